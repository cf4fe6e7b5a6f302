/*
 * Turns one snapshot of the application state into the texts and controls the dashboard shows.
 * DashboardInputs::from() takes the snapshot and ringState() ranks the problems in it. The
 * headline, subtitle and calm footer each work the ring out again from the same snapshot, so they
 * agree with one another without sharing a stored result. derive() gathers the pieces for one
 * redraw. Within these functions the order of the tests is the priority between problems present
 * at once, so moving a test changes what the user sees.
 */
#include "state/DashboardState.h"

#include "engine/APIClient.h"
#include "platform/Platform.h"
#include "platform/TaskRunner.h"
#include "state/AppState.h"

namespace kestro::state {

DashboardInputs DashboardInputs::from(const AppState &s) {
    DashboardInputs in;
    in.health = s.health();
    in.daemonRunning = s.daemonRunning();
    in.daemonFailure = s.daemonFailure();
    in.apiAuthFailed = s.apiAuthFailed();
    in.metricsReady = s.metricsReady();
    in.pendingTasks = s.pendingTasks();
    in.planningTasks = s.planningTasks();
    in.diagnosingInProgress = s.diagnosingInProgress();
    in.dockerAvailable = s.dockerAvailable();
    in.watcherErrors = s.watcherErrors();
    in.watchedProcesses = s.watchedProcesses();
    in.watchedContainers = s.watchedContainers();
    in.unhandledEvents = s.unhandledEvents();
    in.machineCount = s.machineCount();
    in.cpuHistory = s.cpuHistory();
    return in;
}

namespace dashboard {

namespace {
const QString kCritical = QStringLiteral("critical");

bool isCritical(const model::KestroEvent &e) { return e.severity == kCritical; }

// The pointer leads into the list held by the inputs, so it must not outlive them. Null means
// nothing is pending.
const model::PendingTask *firstPending(const DashboardInputs &in) {
    return in.pendingTasks.isEmpty() ? nullptr : &in.pendingTasks.constFirst();
}

// Only a count of one stays singular: 1 with "step" and " planned" gives "1 step planned", while 0
// with "event" and " today" gives "0 events today".
QString counted(qsizetype n, const char *noun, const char *tail) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(noun) + (n == 1 ? QString() : QStringLiteral("s")) +
           QLatin1String(tail);
}
} // namespace

int criticalEventCount(const DashboardInputs &in) {
    int n = 0;
    for (const model::KestroEvent &e : in.unhandledEvents)
        n += isCritical(e) ? 1 : 0;
    return n;
}

// First means list order; nothing here sorts by time. The caller gets a copy that may outlive the
// inputs.
std::optional<model::KestroEvent> firstCriticalEvent(const DashboardInputs &in) {
    for (const model::KestroEvent &e : in.unhandledEvents) {
        if (isCritical(e))
            return e;
    }
    return std::nullopt;
}

StatusRingState ringState(const DashboardInputs &in) {
    // A failure line that is set but empty still counts as a failure, because the optional is
    // tested and not its text. The ring then shows offline instead of starting forever.
    if (!in.daemonRunning && in.health == model::HealthStatus::Unknown && !in.daemonFailure)
        return StatusRingState::starting();
    if (!in.daemonRunning)
        return StatusRingState::offline();
    if (in.apiAuthFailed)
        return StatusRingState::offline();
    if (!in.metricsReady)
        return StatusRingState::starting();
    // Pending tasks are judged before Docker and the watchers. Two tasks without critical severity
    // give a warning with count 2, but one critical event beside them makes the ring critical.
    if (!in.pendingTasks.isEmpty()) {
        for (const model::PendingTask &t : in.pendingTasks) {
            if (t.severity == kCritical)
                return StatusRingState::critical();
        }
        if (criticalEventCount(in) > 0)
            return StatusRingState::critical();
        return StatusRingState::warning(int(in.pendingTasks.size()));
    }
    if (in.dockerAvailable && in.watcherErrors.isEmpty()) {
        // With nothing pending, critical events raise only a warning that carries their number:
        // three of them give a count of 3, not the critical ring.
        const int critical = criticalEventCount(in);
        return critical == 0 ? StatusRingState::calm() : StatusRingState::warning(critical);
    }
    // Docker being off or any number of watcher errors counts as a single issue.
    return StatusRingState::warning(1);
}

QString headline(const DashboardInputs &in) {
    const StatusRingState ring = ringState(in);
    switch (ring.kind) {
    case StatusRingState::Kind::Offline:
        return in.apiAuthFailed ? QStringLiteral("Daemon authentication failed") : QStringLiteral("Daemon not running");
    case StatusRingState::Kind::Starting:
        // The ring is starting for two reasons: a running daemon without metrics yet, or a daemon
        // not up so far. This test tells them apart.
        return in.daemonRunning && !in.metricsReady ? QStringLiteral("Collecting metrics…")
                                                    : QStringLiteral("Starting daemon…");
    case StatusRingState::Kind::Calm:
        return QStringLiteral("All clear");
    case StatusRingState::Kind::Critical:
        // Critical arises only with a pending task.
        return firstPending(in) ? firstPending(in)->trigger : QString();
    case StatusRingState::Kind::Warning:
        // With a task pending, the count is the number of pending tasks, so 1 means this task is
        // the sole one. With more, no single trigger speaks for them all and the other causes are
        // tried.
        if (ring.count == 1 && firstPending(in))
            return firstPending(in)->trigger;
        if (!in.dockerAvailable)
            return QStringLiteral("Docker Desktop isn't running");
        if (!in.watcherErrors.isEmpty())
            return in.watcherErrors.constBegin().value(); // first by key: a fixed order
        // Found only when nothing is pending, since a critical event beside a pending task would
        // have made the ring critical.
        if (const auto event = firstCriticalEvent(in))
            return event->summary;
        return QString();
    }
    return QString();
}

QString subtitle(const DashboardInputs &in) {
    const StatusRingState ring = ringState(in);
    const model::PendingTask *first = firstPending(in);
    switch (ring.kind) {
    case StatusRingState::Kind::Offline:
        if (in.apiAuthFailed)
            return QStringLiteral("The daemon's API token doesn't match. Restart the daemon via "
                                  "Settings → Daemon → Restart.");
        // Why the engine is gone, when the supervisor said.
        if (!in.daemonRunning && in.daemonFailure && !in.daemonFailure->isEmpty())
            return *in.daemonFailure;
        return QStringLiteral("Start Kestro to begin monitoring.");
    case StatusRingState::Kind::Starting:
        return in.daemonRunning && !in.metricsReady ? QStringLiteral("First sample arrives in a few seconds.")
                                                    : QStringLiteral("Connecting watchers…");
    case StatusRingState::Kind::Calm: {
        // Processes come before containers, and the text names at most four: three processes and
        // two containers show the processes and the first container.
        const QStringList names = in.watchedProcesses + in.watchedContainers;
        if (names.isEmpty())
            return QStringLiteral("no watchers configured");
        return QStringLiteral("watching ") + names.mid(0, 4).join(QStringLiteral(", "));
    }
    case StatusRingState::Kind::Critical:
        if (first && !first->diagnosis.isEmpty())
            return first->diagnosis;
        return QStringLiteral("Kestro caught the issue.");
    case StatusRingState::Kind::Warning:
        // Unlike the headline, this uses the first task's diagnosis however many tasks are
        // pending. An empty diagnosis falls through to the general texts.
        if (first && !first->diagnosis.isEmpty())
            return first->diagnosis;
        if (!in.dockerAvailable)
            return QStringLiteral("Start Docker Desktop so Kestro can monitor your containers.");
        if (const auto event = firstCriticalEvent(in))
            return QStringLiteral("Kestro is tracking this. ") + event->summary;
        return QStringLiteral("Kestro caught the issue.");
    }
    return QString();
}

std::optional<QString> planSummary(const DashboardInputs &in) {
    const model::PendingTask *first = firstPending(in);
    if (!first || first->steps.isEmpty())
        return std::nullopt;
    return counted(first->steps.size(), "step", " planned");
}

// The count takes in the unhandled events of whatever severity; in the calm state none of them is
// critical.
std::optional<QString> calmFooter(const DashboardInputs &in) {
    if (ringState(in).kind != StatusRingState::Kind::Calm)
        return std::nullopt;
    return counted(in.unhandledEvents.size(), "event", " today");
}

Layout layout(const DashboardInputs &in) { return in.pendingTasks.size() >= 2 ? Layout::MultiIssue : Layout::Hero; }

// The first matching case wins and returns, so the row never mixes the buttons of two situations.
ActionRow actionRow(const DashboardInputs &in, bool runtimeInstalled) {
    using S = ActionItem::Style;
    using V = ActionRow::Variant;
    const model::PendingTask *first = firstPending(in);
    ActionRow row;
    if (!in.dockerAvailable) {
        row.variant = V::DockerOff;
        if (runtimeInstalled)
            row.items.append({S::Primary, QStringLiteral("Open Docker"), Action::OpenDocker});
        // A task can be opened only by its id; without one the logs are offered instead.
        if (first && !first->id.isEmpty())
            row.items.append({S::Secondary, QStringLiteral("See diagnosis"), Action::SeeDiagnosis});
        else
            row.items.append({S::Secondary, QStringLiteral("Open logs"), Action::SeeLogs});
        return row;
    }
    // Approval needs both an id to act on and steps to approve. A task lacking either falls to the
    // next case, which shows a status text and no button.
    if (first && !first->id.isEmpty() && !first->steps.isEmpty()) {
        row.variant = V::PlanReady;
        row.items.append({S::Primary, QStringLiteral("Review & approve"), Action::ApproveTask});
        return row;
    }
    if (first) {
        row.variant = V::PlanNotReady;
        row.items.append({S::Status, QStringLiteral("Preparing the fix…"), Action::None});
        return row;
    }
    if (!in.watcherErrors.isEmpty()) {
        row.variant = V::WatcherError;
        row.items.append({S::Secondary, QStringLiteral("Open daemon logs"), Action::SeeLogs});
        return row;
    }
    // Tested before the incident case, so a new diagnosis is not offered while one is under way.
    if (in.diagnosingInProgress || !in.planningTasks.isEmpty()) {
        row.variant = V::Diagnosing;
        row.items.append({S::Status, QStringLiteral("Diagnosing…"), Action::None});
        return row;
    }
    if (firstCriticalEvent(in)) {
        row.variant = V::Incident;
        row.items.append({S::Primary, QStringLiteral("Diagnose & fix"), Action::DiagnoseCritical});
        row.items.append({S::Secondary, QStringLiteral("See events"), Action::SeeEvents});
        return row;
    }
    // The empty row is for direct callers. derive() asks for a row only when the ring is warning
    // or critical, and then one of the cases above applies.
    return row;
}

Derived derive(const DashboardInputs &in, bool runtimeInstalled) {
    Derived d;
    d.ring = ringState(in);
    d.headline = headline(in);
    d.subtitle = subtitle(in);
    d.planSummary = planSummary(in);
    d.calmFooter = calmFooter(in);
    d.layout = layout(in);
    d.showsActionRow = d.ring.isWarningOrCritical();
    if (d.showsActionRow)
        d.actionRow = actionRow(in, runtimeInstalled);
    d.showsSparkLine = d.ring.kind == StatusRingState::Kind::Calm && in.machineCount <= 1 && !in.cpuHistory.isEmpty();
    d.firstCriticalEvent = firstCriticalEvent(in);
    return d;
}

void openDocker(AppState &state) {
    // The request goes out before the launch, but the launch does not wait for the engine's
    // answer.
    state.tasks().start(&engine::api::setWatcherGrace, QStringLiteral("container"), 20, QStringLiteral("local"));
    platform::launchContainerRuntime();
}

} // namespace dashboard
} // namespace kestro::state
