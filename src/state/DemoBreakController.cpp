/*
 * Drives the guided demo as a state machine. User actions, poll cycles and the engine's answer
 * become events; apply() passes them to demo::transition(), publishes the resulting phase and
 * starts the work the step asks for. The break request feeds its answer back through apply(),
 * while a clean-up ends by removing the stored marker of an active demo. The phase lives in
 * AppState, the approval time in the controller and the marker in the settings. The transition
 * functions read no clock, so the time has to come with the event.
 */
#include "state/DemoBreakController.h"

#include "model/Json.h"
#include "platform/Platform.h"
#include "platform/SettingsKeys.h"
#include "state/AppState.h"
#include "state/EventActions.h"

namespace kestro::state {

namespace settings = platform::settings;

namespace demo {

namespace {

const QString kSnag = QStringLiteral("The demo hit a snag — skipping.");

Step onPoll(const model::DemoBreakPhase &phase, const std::optional<QDateTime> &approvedAt, const Poll &poll) {
    switch (phase.kind) {
    case model::DemoBreakPhase::Kind::Armed:
        // The task is looked for before the deadline is checked, so one that turns up late still
        // starts the incident.
        if (const auto task = findDemoTask(poll.tasks))
            return {model::DemoBreakPhase::incident(task->sessionId, task->status), Effect::None};
        // The limit is exclusive: with a break announced for 12:00:00, a poll at 12:01:00 still
        // waits and one at 12:01:01 gives up.
        if (poll.now > phase.breaksAt.addSecs(graceSeconds))
            return {model::DemoBreakPhase::skipped(kSnag), Effect::CleanUp};
        return {};
    case model::DemoBreakPhase::Kind::Incident: {
        // The last known status stands when the list holds neither a matching demo task nor this
        // session.
        model::TaskStatus status = phase.status;
        if (const auto task = findDemoTask(poll.tasks))
            status = task->status;
        else if (const auto seen = statusForSession(phase.sessionId, poll.tasks))
            status = *seen;

        // Engines report "completed"; some builds say "complete".
        if (model::isCompleted(status))
            return {model::DemoBreakPhase::resolved(), Effect::CleanUpAfterFix};
        if (status.is(model::TaskStatus::Kind::Failed))
            return {model::DemoBreakPhase::skipped(kSnag), Effect::CleanUpAfterFailure};
        // The user turned the fix down: the demo is over, and its container still broken.
        if (status.is(model::TaskStatus::Kind::Rejected))
            return {model::DemoBreakPhase::skipped(), Effect::CleanUpAfterFailure};
        const bool executing = status.is(model::TaskStatus::Kind::Executing);
        // Must come before the test for an unchanged status, because a long fix stays in the
        // executing status from poll to poll. With approval at 12:00:00, the demo lets go at the
        // first poll after 12:03:00.
        if (executing && approvedAt && poll.now > approvedAt->addSecs(executingLimitSeconds)) {
            // No clean-up: the engine's fix goes on and can be followed in the chat.
            return {model::DemoBreakPhase::skipped(QStringLiteral("Still working — you can watch it in Chat.")),
                    Effect::None};
        }
        // An empty step leaves the phase unassigned. It also keeps the approval time from moving
        // forward on each poll of a running fix.
        if (status == phase.status)
            return {};
        return {model::DemoBreakPhase::incident(phase.sessionId, status),
                executing ? Effect::RecordApproval : Effect::None};
    }
    case model::DemoBreakPhase::Kind::Idle:
    case model::DemoBreakPhase::Kind::Arming:
    case model::DemoBreakPhase::Kind::Resolved:
    case model::DemoBreakPhase::Kind::Skipped:
        return {};
    }
    return {};
}

Step onBreakAnswered(const BreakAnswered &answer) {
    switch (answer.result.kind) {
    case engine::api::DemoBreakResult::Kind::Started:
        // The countdown runs from the moment of the answer: 10 seconds answered at 12:00:00 puts
        // the break at 12:00:10, and the wait for a task ends after 12:01:10.
        return {model::DemoBreakPhase::armed(answer.now.addSecs(answer.result.breaksIn)), Effect::MarkActive};
    case engine::api::DemoBreakResult::Kind::Conflict:
        return {model::DemoBreakPhase::skipped(QStringLiteral("Couldn't run the demo — skipping.")), Effect::None};
    case engine::api::DemoBreakResult::Kind::Failed:
        break;
    }
    return {model::DemoBreakPhase::skipped(), Effect::None};
}

Step onSkip(const model::DemoBreakPhase &phase) {
    Effect effect = Effect::None;
    if (phase.kind == model::DemoBreakPhase::Kind::Incident) {
        // A fix already running is left to finish; only a task still waiting is turned down.
        if (phase.status.is(model::TaskStatus::Kind::Planning) ||
            phase.status.is(model::TaskStatus::Kind::AwaitingApproval))
            effect = Effect::TurnDownAndCleanUp;
    } else if (phase.kind == model::DemoBreakPhase::Kind::Armed) {
        // No task is known in this phase, so there is none to reject and only the container has to
        // go.
        effect = Effect::CleanUp;
    }
    return {model::DemoBreakPhase::skipped(), effect};
}

} // namespace

Step transition(const model::DemoBreakPhase &phase, const std::optional<QDateTime> &approvedAt, const Event &event) {
    if (std::holds_alternative<Start>(event)) {
        // A second start during a demo, or before its outcome is dismissed, does nothing, so a new
        // break is requested only from the idle phase.
        if (phase.kind != model::DemoBreakPhase::Kind::Idle)
            return {};
        return {model::DemoBreakPhase::arming(), Effect::RunBreak};
    }
    if (const auto *answer = std::get_if<BreakAnswered>(&event))
        return onBreakAnswered(*answer);
    if (std::holds_alternative<Skip>(event))
        return onSkip(phase);
    if (std::holds_alternative<Dismiss>(event)) {
        if (phase.kind != model::DemoBreakPhase::Kind::Resolved && phase.kind != model::DemoBreakPhase::Kind::Skipped)
            return {};
        return {model::DemoBreakPhase::idle(), Effect::ForgetApproval};
    }
    // Poll is the one alternative left. A new event type needs its own branch above, or std::get
    // throws here.
    return onPoll(phase, approvedAt, std::get<Poll>(event));
}

std::optional<DemoTask> findDemoTask(const QList<QJsonObject> &tasks) {
    for (const QJsonObject &task : tasks) {
        const auto trigger = model::json::string(task, QLatin1String("trigger_detail"));
        const auto sessionId = model::json::string(task, QLatin1String("session_id"));
        const std::optional<model::TaskStatus> status = model::taskStatusOf(task);
        // The quotes are part of the match, so a container called 'kestro-demo-2' is not taken for
        // the demo. Tasks missing a field are passed over.
        if (!trigger || !sessionId || !status || !trigger->contains(QLatin1String("'kestro-demo'")))
            continue;
        // Skipping finished tasks keeps the result of an earlier demo from being taken for the new
        // one. The end of the current one is therefore found by session id, in statusForSession().
        if (model::isFinished(*status))
            continue;
        return DemoTask{*sessionId, *status};
    }
    return std::nullopt;
}

std::optional<model::TaskStatus> statusForSession(const QString &sessionId, const QList<QJsonObject> &tasks) {
    for (const QJsonObject &task : tasks) {
        // A task without a session id matches nothing, not even an empty id. The first match
        // decides, even if its status cannot be read.
        if (model::json::string(task, QLatin1String("session_id")) == sessionId)
            return model::taskStatusOf(task);
    }
    return std::nullopt;
}

} // namespace demo

namespace {
const QString kDemoEventsSummary = QStringLiteral("Container 'kestro-demo'");
} // namespace

DemoBreakController::DemoBreakController(AppState &state) : m_state(state) {}

void DemoBreakController::start() { apply(demo::Start{}); }

void DemoBreakController::skip() { apply(demo::Skip{}); }

void DemoBreakController::dismiss() { apply(demo::Dismiss{}); }

void DemoBreakController::tick(const QList<QJsonObject> &tasks) {
    if (!m_sweepDone) {
        // Once per process: a demo that an earlier run left behind is cleaned up.
        m_sweepDone = true;
        // The idle check keeps the sweep from removing a demo that this run has already started.
        if (settings::demoBreakActive.read() && m_state.demoPhase().kind == model::DemoBreakPhase::Kind::Idle)
            m_tasks.start(&DemoBreakController::cleanUp, this, demo::Effect::CleanUp, QString());
    }
    apply(demo::Poll{tasks, platform::now()});
}

void DemoBreakController::apply(const demo::Event &event) {
    using demo::Effect;
    // A copy, taken before the phase changes: the clean-up below needs the session id of the
    // incident being left.
    const model::DemoBreakPhase left = m_state.demoPhase();
    const demo::Step step = demo::transition(left, m_approvedAt, event);

    // What the new phase stands for is in place before anyone hears of it.
    if (step.effect == Effect::MarkActive)
        settings::demoBreakActive.write(true);
    else if (step.effect == Effect::RecordApproval)
        m_approvedAt = std::get<demo::Poll>(event).now;

    // Published before the work starts, so an answer to the break request cannot be overwritten by
    // the arming phase.
    if (step.next)
        m_state.setDemoPhase(*step.next);

    switch (step.effect) {
    case Effect::None:
    case Effect::MarkActive:
    case Effect::RecordApproval:
        break;
    case Effect::RunBreak:
        m_tasks.start(&DemoBreakController::runBreak, this);
        break;
    case Effect::ForgetApproval:
        m_approvedAt.reset();
        break;
    case Effect::CleanUp:
    case Effect::CleanUpAfterFix:
    case Effect::CleanUpAfterFailure:
    case Effect::TurnDownAndCleanUp:
        m_tasks.start(&DemoBreakController::cleanUp, this, step.effect, left.sessionId);
        break;
    }
}

QCoro::Task<> DemoBreakController::runBreak() {
    const engine::api::DemoBreakResult result = co_await engine::api::demoBreak();
    apply(demo::BreakAnswered{result, platform::now()});
}

// The session id comes by value because the coroutine outlives the call that starts it.
QCoro::Task<> DemoBreakController::cleanUp(demo::Effect effect, QString sessionId) {
    using demo::Effect;
    switch (effect) {
    case Effect::CleanUp:
        co_await engine::api::demoCleanup();
        break;
    case Effect::CleanUpAfterFix:
        co_await engine::api::demoCleanup();
        co_await m_state.eventActions().resolveEventsBackend(kDemoEventsSummary);
        break;
    case Effect::CleanUpAfterFailure:
        co_await m_state.eventActions().resolveEventsBackend(kDemoEventsSummary);
        co_await engine::api::demoCleanup();
        break;
    case Effect::TurnDownAndCleanUp:
        // The rejection comes first, while the task still waits for a decision; its events and
        // container follow.
        co_await m_state.eventActions().rejectTask(sessionId);
        co_await m_state.eventActions().resolveEventsBackend(kDemoEventsSummary);
        co_await engine::api::demoCleanup();
        break;
    case Effect::None:
    case Effect::RunBreak:
    case Effect::MarkActive:
    case Effect::RecordApproval:
    case Effect::ForgetApproval:
        // These effects are not clean-ups, so they leave without touching the stored marker.
        co_return;
    }
    // Reached only after the awaited calls have ended. If the application quits before that, the
    // marker remains and the next run's sweep tries again.
    settings::demoBreakActive.remove();
}

} // namespace kestro::state
