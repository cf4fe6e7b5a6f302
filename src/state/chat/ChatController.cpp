#include "state/chat/ChatController.h"

#include "model/Json.h"
#include "model/TaskStatus.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "platform/Text.h"
#include "services/AppEventClient.h"
#include "state/AppState.h"
#include "state/EventActions.h"
#include "state/chat/TaskReplies.h"
#include "state/chat/TaskService.h"

#include <QElapsedTimer>
#include <QJsonObject>

namespace kestro::state::chat {

namespace {
// How long buffered stream lines are shown in a row before the event loop gets a turn.
constexpr qint64 kStreamSliceMs = 8;
} // namespace

// The state one approval shares with its progress watcher. Only the approval writes `done`, once,
// at its very end; the watcher reads it before and after every poll.
struct ChatController::ApprovalRun {
    bool done = false;
    platform::CancelTokenPtr watcherStop = std::make_shared<platform::CancelToken>();
};

ChatController::ChatController(AppState *state, QObject *parent) : QObject(parent), m_state(state) {
    connect(&m_units, &platform::TaskRunner::taskFinished, this, &ChatController::unitFinished);
    if (state)
        connect(state, &AppState::taskListFetched, this, &ChatController::learnPolledStatuses);
}

void ChatController::learnPolledStatuses(const QList<QJsonObject> &tasks) {
    for (const QJsonObject &task : tasks) {
        const std::optional<QString> id = model::json::string(task, QLatin1String("session_id"));
        const std::optional<model::TaskStatus> status = model::taskStatusOf(task);
        if (id && status)
            m_session.setPolledTaskStatus(*id, *status);
    }
}

ChatController::~ChatController() = default;

// ---- sending ------------------------------------------------------------------------------------

void ChatController::sendMessage() {
    const QString text = platform::trimBlanks(m_session.inputText());
    if (text.isEmpty())
        return;
    services::AppEventClient::shared().trackUIAction(QStringLiteral("chat_send"));
    m_session.setInputText(QString());
    m_session.appendMessage(ChatMessage::make(role::user, text, kind::text));
    m_session.setIsLoading(true);
    // The earlier unit, if any, is replaced without being cancelled and goes on to its end.
    auto cancel = std::make_shared<platform::CancelToken>();
    m_session.setActiveTask(cancel);
    m_units.start(&ChatController::performSend, this, text, cancel);
}

void ChatController::handleNextAction(const TaskSummary::NextAction &action) {
    if (action.action != QLatin1String("run_command") || !action.command || action.command->isEmpty())
        return;
    m_session.setInputText(*action.command);
    sendMessage();
}

QCoro::Task<> ChatController::performSend(QString text, platform::CancelTokenPtr cancel) {
    const std::optional<QString> taskId = m_session.currentTaskId();
    if (!taskId) {
        co_await streamCommand(text, cancel);
        co_return;
    }

    const auto reply = co_await tasks::postTaskMessage(*taskId, text, cancel);
    if (cancel->isCancelled()) {
        // Stopped: like any failed follow-up the task is let go, so the next message starts a new
        // command instead of reaching the stopped task; this one is not retried as a new command.
        if (m_session.currentTaskId() == taskId)
            m_session.setCurrentTaskId(std::nullopt);
        showCancelled();
        co_return;
    }
    if (!reply.ok()) {
        // The task is presumed gone; the text starts a new command instead. The error is not shown.
        m_session.setCurrentTaskId(std::nullopt);
        co_await streamCommand(text, cancel);
        co_return;
    }
    if (const auto error = model::json::string(reply.value(), QLatin1String("error"));
        error && error->contains(QLatin1String("not found"))) {
        m_session.setCurrentTaskId(std::nullopt);
        co_await streamCommand(text, cancel);
        co_return;
    }
    m_session.setIsLoading(false);
    replies::handleTaskResponse(m_session, reply.value());
}

QCoro::Task<> ChatController::streamCommand(QString text, platform::CancelTokenPtr cancel) {
    if (cancel->isCancelled()) {
        showCancelled();
        co_return;
    }
    const ChatMessage placeholder = ChatMessage::assistant(QString(), kind::text);
    const QUuid placeholderId = placeholder.id;
    m_session.appendMessage(placeholder);

    std::unique_ptr<engine::api::StreamReply> stream = co_await tasks::openCommandStream(text, cancel);
    // A stream that could not be opened goes to the plain request instead. One the engine
    // answered with an error status has reached it: sending the command again could start a
    // second task, so the engine's error is shown and nothing more is sent.
    const int status = stream->status();
    bool broken = stream->error().has_value() || status == 0 || cancel->isCancelled();
    if (!broken && (status < 200 || status > 299)) {
        const QString message = co_await failedStreamMessage(*stream);
        const QString content = QStringLiteral("Error: ") + message;
        if (!m_session.setContentAndType(placeholderId, content, kind::error))
            m_session.appendMessage(ChatMessage::assistant(content, kind::error));
        m_session.setIsLoading(false);
        co_return;
    }

    // Lines that have arrived together are handed out without a wait; after a slice of showing
    // them the window gets a turn, so a burst of tokens cannot hold it frozen.
    QElapsedTimer slice;
    slice.start();
    while (!broken) {
        if (slice.hasExpired(kStreamSliceMs)) {
            co_await platform::sleepFor(std::chrono::milliseconds(1));
            slice.start();
        }
        const std::optional<QByteArray> line = co_await stream->nextLine();
        if (cancel->isCancelled()) {
            broken = true;
            break;
        }
        if (!line) {
            if (stream->error()) {
                broken = true;
                break;
            }
            // The body ended before a final event: what streamed stays as an ordinary text row.
            m_session.setIsLoading(false);
            co_return;
        }
        const std::optional<replies::StreamEvent> event = replies::parseStreamLine(*line);
        if (!event)
            continue;
        switch (event->kind) {
        case replies::StreamEvent::Kind::Token:
            // Dropped when another task's load has replaced the rows meanwhile.
            m_session.appendToContent(placeholderId, event->text);
            break;
        case replies::StreamEvent::Kind::Done:
            m_session.removeMessage(placeholderId);
            m_session.setIsLoading(false);
            replies::handleTaskResponse(m_session, event->task);
            co_return;
        case replies::StreamEvent::Kind::Error: {
            const QString content = QStringLiteral("Error: ") + event->text;
            // When the placeholder has gone, the error still shows, in a row of its own.
            if (!m_session.setContentAndType(placeholderId, content, kind::error))
                m_session.appendMessage(ChatMessage::assistant(content, kind::error));
            m_session.setIsLoading(false);
            co_return;
        }
        }
    }

    stream.reset(); // aborts what is left of the exchange
    m_session.removeMessage(placeholderId);
    co_await fallbackCommand(text, cancel);
}

QCoro::Task<QString> ChatController::failedStreamMessage(engine::api::StreamReply &stream) {
    // An error body is short; a longer one is not read to its end.
    constexpr qsizetype kErrorBodyLimit = qsizetype{64} * 1024;
    QList<QByteArray> lines;
    qsizetype read = 0;
    while (read < kErrorBodyLimit) {
        std::optional<QByteArray> line = co_await stream.nextLine();
        if (!line)
            break;
        read += line->size();
        lines.append(std::move(*line));
    }
    co_return replies::failedStreamMessage(stream.status(), lines);
}

QCoro::Task<> ChatController::fallbackCommand(QString text, platform::CancelTokenPtr cancel) {
    if (cancel->isCancelled()) {
        // Stopped: no plain request after a stopped stream.
        showCancelled();
        co_return;
    }
    const auto reply = co_await tasks::sendCommand(text, cancel);
    m_session.setIsLoading(false);
    if (!reply.ok()) {
        m_session.appendMessage(ChatMessage::assistant(QStringLiteral("Error: ") + reply.error().message, kind::error));
        co_return;
    }
    replies::handleTaskResponse(m_session, reply.value());
}

void ChatController::showCancelled() {
    m_session.setIsLoading(false);
    m_session.appendMessage(
        ChatMessage::assistant(QStringLiteral("Error: ") + tasks::cancelledDescription(), kind::error));
}

// ---- loading and restore ---------------------------------------------------------------------------

void ChatController::onAppear(AppState &state) { onAppear<AppState>(state); }

void ChatController::onPendingApprovalChange(AppState &state) { onPendingApprovalChange<AppState>(state); }

void ChatController::startLoadTask(const QString &taskId) {
    auto cancel = std::make_shared<platform::CancelToken>();
    m_session.setActiveTask(cancel);
    m_units.start(&ChatController::loadTask, this, taskId, cancel);
}

QCoro::Task<> ChatController::loadTask(QString taskId, platform::CancelTokenPtr cancel) {
    const engine::api::Response response = co_await tasks::loadTasks(cancel);
    auto failed = [this](const QString &description) {
        m_session.appendMessage(
            ChatMessage::assistant(QStringLiteral("Failed to load task: ") + description, kind::error));
    };
    if (response.error) {
        failed(response.error->message);
        co_return;
    }
    // Any JSON that is not a list of objects counts as an empty list; only a body that is not
    // JSON at all fails.
    const auto parsed = tasks::readJson(response.body);
    if (!parsed.ok()) {
        failed(parsed.error().message);
        co_return;
    }
    const QList<QJsonObject> tasks = tasks::taskList(parsed.value());

    const QJsonObject *task = tasks::findTask(tasks, taskId);
    if (!task) {
        m_session.appendMessage(ChatMessage::assistant(QStringLiteral("Task not found."), kind::error));
        co_return;
    }
    if (const std::optional<model::TaskStatus> status = model::taskStatusOf(*task))
        m_session.setTaskStatus(taskId, *status);
    if (m_session.currentTaskId() == taskId && !m_session.messages().isEmpty())
        co_return; // on screen already
    if (m_session.currentTaskId() != taskId)
        m_session.clearMessages();
    m_session.setCurrentTaskId(taskId);

    if (const QString trigger = model::json::string(*task, QLatin1String("trigger_detail")).value_or(QString());
        !trigger.isEmpty())
        m_session.appendMessage(ChatMessage::make(role::user, trigger, kind::text));
    if (const QString diagnosis = model::json::string(*task, QLatin1String("diagnosis")).value_or(QString());
        !diagnosis.isEmpty()) {
        ChatMessage row = ChatMessage::assistant(diagnosis, kind::diagnosis);
        row.severity = model::json::string(*task, QLatin1String("risk"));
        m_session.appendMessage(row);
    }
    if (const auto steps = replies::planSteps(task->value(QLatin1String("steps")))) {
        ChatMessage row = ChatMessage::assistant(QString(), kind::steps);
        row.steps = *steps;
        row.taskId = taskId;
        m_session.appendMessage(row);
    }
}

void ChatController::loadPendingTasks() {
    // A second showing while a restore is in flight must not append the same tasks again.
    if (!m_session.messages().isEmpty() || m_restoring)
        return;
    m_restoring = true;
    m_units.start(&ChatController::fetchPendingTasks, this);
}

QCoro::Task<> ChatController::fetchPendingTasks() {
    const auto body = co_await tasks::fetchTasks();
    m_restoring = false;
    if (!body.ok())
        co_return;
    const auto parsed = tasks::readJson(body.value());
    if (!parsed.ok())
        co_return;
    QList<QJsonObject> waiting;
    for (const QJsonObject &t : tasks::taskList(parsed.value())) {
        const std::optional<model::TaskStatus> status = model::taskStatusOf(t);
        if (status && (status->is(model::TaskStatus::Kind::AwaitingApproval) ||
                       status->is(model::TaskStatus::Kind::AwaitingInput)))
            waiting.append(t);
    }
    if (!waiting.isEmpty())
        restorePendingTasks(waiting);
}

void ChatController::restorePendingTasks(const QList<QJsonObject> &tasks) {
    for (const QJsonObject &task : tasks) {
        const std::optional<QString> sessionId = model::json::string(task, QLatin1String("session_id"));
        if (!sessionId)
            continue;
        if (const std::optional<model::TaskStatus> status = model::taskStatusOf(task))
            m_session.setTaskStatus(*sessionId, *status);
        if (const QString trigger = model::json::string(task, QLatin1String("trigger_detail")).value_or(QString());
            !trigger.isEmpty())
            m_session.appendMessage(ChatMessage::make(role::user, trigger, kind::text));
        if (const QString diagnosis = model::json::string(task, QLatin1String("diagnosis")).value_or(QString());
            !diagnosis.isEmpty()) {
            if (const auto status = model::taskStatusOf(task);
                status && status->is(model::TaskStatus::Kind::AwaitingInput)) {
                m_session.appendMessage(ChatMessage::assistant(diagnosis, kind::text));
            } else {
                ChatMessage row = ChatMessage::assistant(diagnosis, kind::diagnosis);
                row.severity = model::json::string(task, QLatin1String("risk"));
                m_session.appendMessage(row);
            }
        }
        if (const auto steps = replies::planSteps(task.value(QLatin1String("steps")))) {
            ChatMessage row = ChatMessage::assistant(QString(), kind::steps);
            row.steps = *steps;
            row.taskId = sessionId;
            m_session.appendMessage(row);
        }
        m_session.setCurrentTaskId(sessionId);
    }
}

// ---- approval ----------------------------------------------------------------------------------------

void ChatController::approveTask() {
    const std::optional<QString> taskId = m_session.currentTaskId();
    if (!taskId) {
        platform::stdoutLine(QStringLiteral("[Kestro] approveTask: no session.currentTaskId"));
        return;
    }
    if (m_session.isApproving()) {
        platform::stdoutLine(QStringLiteral("[Kestro] approveTask: already approving ") + *taskId +
                             QStringLiteral(", ignoring tap"));
        return;
    }
    if (!m_session.awaitsApproval(*taskId)) {
        // Its plan ran already, runs, or was turned down: approving again could run it twice.
        platform::stdoutLine(QStringLiteral("[Kestro] approveTask: ") + *taskId +
                             QStringLiteral(" does not await approval, ignoring tap"));
        return;
    }
    m_session.setIsApproving(true);
    services::AppEventClient::shared().trackUIAction(QStringLiteral("approve"), QStringLiteral("chat"));
    platform::stdoutLine(QStringLiteral("[Kestro] approveTask: approving ") + *taskId);
    m_session.setIsLoading(true);
    m_session.appendMessage(ChatMessage::assistant(QStringLiteral("Executing…"), kind::text));

    auto run = std::make_shared<ApprovalRun>();
    m_units.start(&ChatController::watchTaskProgress, this, *taskId, run);
    auto cancel = std::make_shared<platform::CancelToken>();
    m_session.setActiveTask(cancel);
    m_units.start(&ChatController::sendApproval, this, *taskId, run, cancel);
}

QCoro::Task<> ChatController::watchTaskProgress(QString taskId, std::shared_ptr<ApprovalRun> run) {
    int shown = 0;
    if (run->done)
        co_return;
    for (;;) {
        // A stopped watcher wakes early and ends below.
        co_await platform::sleepFor(platform::seam().delays.approvalPoll, run->watcherStop);
        if (run->done)
            co_return;
        const auto body = co_await tasks::fetchTasks();
        // Checked again after the fetch, so no step row follows the approval's closing row.
        if (run->done)
            co_return;
        if (!body.ok())
            continue;
        const auto parsed = tasks::parseBody(body.value());
        if (!parsed.ok())
            continue;
        const QList<QJsonObject> tasks = tasks::taskList(parsed.value());
        const QJsonObject *task = tasks::findTask(tasks, taskId);
        if (!task)
            continue;
        const QList<QJsonObject> results = replies::stepResults(*task);
        for (int i = shown; i < results.size(); ++i)
            m_session.appendMessage(replies::stepResultMessage(results.at(i), i));
        shown = std::max(shown, int(results.size()));
        const model::TaskStatus status = model::taskStatusOf(*task).value_or(model::TaskStatus{});
        if (!status.word.isEmpty())
            m_session.setTaskStatus(taskId, status);
        if (model::endsApprovalWatch(status))
            co_return; // the closing row is the approval's
    }
}

QCoro::Task<> ChatController::sendApproval(QString taskId, std::shared_ptr<ApprovalRun> run,
                                           platform::CancelTokenPtr cancel) {
    const engine::api::Response response = co_await tasks::approve(taskId, cancel);
    if (response.error)
        approvalFailed(response.error->message, run);
    else
        finishApproval(taskId, response.body, run);
}

void ChatController::finishApproval(const QString &taskId, const QByteArray &body,
                                    const std::shared_ptr<ApprovalRun> &run) {
    const auto parsed = tasks::parseBody(body);
    if (!parsed.ok()) {
        approvalFailed(parsed.error().message, run);
        return;
    }
    const QJsonObject reply = parsed.value().isObject() ? parsed.value().toObject() : QJsonObject();
    // The engine took the approval: whatever word its reply carries, the plan no longer awaits one.
    const std::optional<model::TaskStatus> status = model::taskStatusOf(reply);
    m_session.setTaskStatus(taskId, status && !status->is(model::TaskStatus::Kind::AwaitingApproval)
                                        ? *status
                                        : model::TaskStatus::of(model::TaskStatus::Kind::Executing));
    const QList<QJsonObject> results = replies::stepResults(reply);
    for (int i = replies::shownStepRowCount(m_session.messages()); i < results.size(); ++i)
        m_session.appendMessage(replies::stepResultMessage(results.at(i), i));
    m_session.setIsLoading(false);
    m_session.appendMessage(replies::approvalClosingRow(reply));
    m_session.setIsApproving(false);
    run->done = true;
    run->watcherStop->cancel();
}

void ChatController::approvalFailed(const QString &description, const std::shared_ptr<ApprovalRun> &run) {
    m_session.setIsLoading(false);
    m_session.setIsApproving(false);
    m_session.setCurrentTaskId(std::nullopt);
    m_session.appendMessage(ChatMessage::assistant(QStringLiteral("Error: ") + description, kind::error));
    run->done = true;
    run->watcherStop->cancel();
}

// ---- rejection and stop --------------------------------------------------------------------------

void ChatController::rejectTask() {
    if (m_session.isApproving())
        return;
    const std::optional<QString> taskId = m_session.currentTaskId();
    if (!taskId || !m_session.awaitsApproval(*taskId))
        return;
    services::AppEventClient::shared().trackUIAction(QStringLiteral("deny"), QStringLiteral("chat"));
    // The engine hears of it the way the rest of the application tells it: the task leaves the
    // pending tasks at once and a refresh follows. The chat does not wait for the engine, and the
    // sending is the state's work, so closing the chat neither cuts it off nor ends its refresh.
    m_session.setTaskStatus(*taskId, model::TaskStatus::of(model::TaskStatus::Kind::Rejected));
    if (m_state)
        m_state->eventActions().startRejectingTask(*taskId);
    m_session.setCurrentTaskId(std::nullopt);
    m_session.appendMessage(ChatMessage::assistant(QStringLiteral("Task rejected."), kind::text));
}

void ChatController::stopTask() {
    const platform::CancelTokenPtr active = m_session.activeTask();
    m_session.setActiveTask(nullptr);
    m_session.setIsLoading(false);
    if (const std::optional<QString> taskId = m_session.currentTaskId())
        m_units.start(&ChatController::requestStop, this, *taskId);
    m_session.appendMessage(ChatMessage::assistant(QStringLiteral("Stopped."), kind::text));
    // Cancelled last: aborting a reply can resume its unit at once, and the unit's own failure
    // row belongs after "Stopped.". The stop request has already gone out with the task id.
    if (active)
        active->cancel();
}

QCoro::Task<> ChatController::requestStop(QString taskId) { co_await tasks::requestStop(taskId); }

} // namespace kestro::state::chat
