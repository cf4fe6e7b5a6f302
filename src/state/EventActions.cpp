#include "state/EventActions.h"

#include "engine/APIClient.h"
#include "model/Json.h"
#include "platform/Platform.h"
#include "state/AppState.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace kestro::state {

EventActions::EventActions(AppState &state) : m_state(state) {}

QCoro::Task<CreateTaskResult> EventActions::createTaskFromEventSummary(QString summary, std::optional<qint64> eventId) {
    const QString trimmed = summary.trimmed();
    if (trimmed.isEmpty())
        co_return CreateTaskResult{CreateTaskResult::Kind::Failed, QStringLiteral("empty event")};

    // An alert that Docker is unreachable may be stale: when the engine now sees Docker again,
    // close the alert instead of diagnosing it.
    const QString lower = trimmed.toLower();
    if (lower.contains(QLatin1String("docker")) && lower.contains(QLatin1String("unreachable"))) {
        const engine::api::Result<QByteArray> health =
            co_await engine::api::get(platform::engineBaseUrl() + QStringLiteral("/health"));
        if (health) {
            // Any JSON but an object counts as an empty one.
            const QJsonObject object = model::json::parse(health.value()).value_or(QJsonValue()).toObject();
            if (model::json::boolean(object, QLatin1String("docker_available")) == true) {
                co_await resolveEventsBackend(trimmed);
                co_await m_state.refresh();
                co_return CreateTaskResult{CreateTaskResult::Kind::Message,
                                           QStringLiteral("Docker is back. Closing stale alert.")};
            }
        }
    }

    const QString prompt = QStringLiteral("This alert is active on my machine: \"") + trimmed +
                           QStringLiteral("\". Diagnose it and propose a fix I can approve.");
    QJsonObject body{{QStringLiteral("command"), prompt}, {QStringLiteral("trigger_summary"), trimmed}};
    if (eventId)
        body.insert(QStringLiteral("event_id"), QJsonValue(*eventId));
    engine::api::Request request = engine::api::makeRequest(QStringLiteral("/api/v1/command"), "POST");
    request.setJsonContentType();
    request.setTimeoutMs(60000);
    const engine::api::Response reply =
        co_await engine::api::data(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (reply.error) {
        addFailureLine(m_state, QStringLiteral("createTaskFromEventSummary failed: ") + reply.error->message);
        co_return CreateTaskResult{CreateTaskResult::Kind::Failed, reply.error->message};
    }
    // The status is not looked at: an engine error object simply has no session id. Only a body
    // that is not JSON at all is a failure of its own; a bare scalar has no session id either.
    QJsonParseError err{};
    const std::optional<QJsonValue> parsed = model::json::parse(reply.body, &err);
    if (!parsed) {
        addFailureLine(m_state, QStringLiteral("createTaskFromEventSummary failed: ") + err.errorString());
        co_return CreateTaskResult{CreateTaskResult::Kind::Failed, err.errorString()};
    }
    const std::optional<QString> sessionId = model::json::string(parsed->toObject(), QLatin1String("session_id"));
    if (!sessionId)
        co_return CreateTaskResult{CreateTaskResult::Kind::Failed, QStringLiteral("daemon returned no session_id")};
    // Refresh first, so the new task may already be in the state when the caller goes on.
    co_await m_state.refresh();
    co_return CreateTaskResult{CreateTaskResult::Kind::Started, *sessionId};
}

QCoro::Task<> EventActions::resolveEventsBackend(QString summary) {
    engine::api::Request request = engine::api::makeRequest(QStringLiteral("/api/v1/events/resolve"), "POST");
    request.setJsonContentType();
    request.setTimeoutMs(10000);
    // "prefix": the engine closes every local event whose summary begins with the text.
    const QJsonObject body{{QStringLiteral("summary"), summary},
                           {QStringLiteral("machine"), QStringLiteral("local")},
                           {QStringLiteral("prefix"), true}};
    const engine::api::Response reply =
        co_await engine::api::data(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (reply.error)
        addFailureLine(m_state, QStringLiteral("resolveEventsBackend failed: ") + reply.error->message);
}

QCoro::Task<> EventActions::rejectTask(QString sessionId) {
    // The card goes at once; the next refresh brings the task back if the engine still has it.
    QList<model::PendingTask> remaining = m_state.pendingTasks();
    remaining.removeIf([&](const model::PendingTask &t) { return t.id == sessionId; });
    m_state.setPendingTasks(remaining);

    engine::api::Request request = engine::api::makeRequest(QStringLiteral("/api/v1/approve"), "POST");
    request.setJsonContentType();
    const QJsonObject body{{QStringLiteral("session_id"), sessionId}, {QStringLiteral("approved"), false}};
    co_await engine::api::data(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    co_await m_state.refresh();
}

void EventActions::startRejectingTask(const QString &sessionId) {
    m_tasks.start(&EventActions::rejectTask, this, sessionId);
}

} // namespace kestro::state
