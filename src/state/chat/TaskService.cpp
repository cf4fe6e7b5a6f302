/*
 * Sends the chat's requests to the engine and reads the replies. Each request is a coroutine that
 * builds its path and compact JSON body, then awaits the shared API layer. Task messages and plain
 * commands come back as a task object or an error, whereas approval and the task list come back
 * unparsed, leaving status and body to the caller. The parsing helpers report bad JSON as an error
 * value rather than throwing.
 */
#include "state/chat/TaskService.h"

#include "model/Json.h"
#include "platform/Platform.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace kestro::state::chat::tasks {

namespace {

engine::api::Request jsonPost(const QString &path) {
    engine::api::Request r = engine::api::makeRequest(path, "POST");
    r.setJsonContentType();
    return r;
}

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QString taskPath(const QString &taskId, const char *tail) {
    return QStringLiteral("/api/v1/tasks/") + engine::api::pathSegment(taskId) + QLatin1String(tail);
}
QString messagePath(const QString &taskId) { return taskPath(taskId, "/message"); }
QString stopPath(const QString &taskId) { return taskPath(taskId, "/stop"); }

Error notJson(const QString &why) {
    return Error{engine::api::ErrorKind::Json, QNetworkReply::NoError,
                 QStringLiteral("The engine's reply is not valid JSON (") + why + QLatin1Char(')')};
}

} // namespace

QString cancelledDescription() { return QStringLiteral("Operation canceled"); }

// Uses the same network code Qt gives an aborted reply, so a cancellation made here and one made
// by the network layer can be recognised by the same test.
Error cancelledError() {
    return Error{engine::api::ErrorKind::Transport, QNetworkReply::OperationCanceledError, cancelledDescription()};
}

Result<QJsonValue> readJson(const QByteArray &body) {
    QJsonParseError err{};
    if (std::optional<QJsonValue> value = model::json::parse(body, &err))
        return std::move(*value);
    return notJson(err.errorString());
}

Result<QJsonValue> parseBody(const QByteArray &body) {
    Result<QJsonValue> parsed = readJson(body);
    // A body such as 42 or "ok" may parse as JSON, yet it is refused here because a reply has to
    // be an object or a list. readTaskObject has no such check and reports only invalid JSON.
    if (parsed.ok() && !parsed.value().isObject() && !parsed.value().isArray())
        return notJson(QStringLiteral("no object or list"));
    return parsed;
}

Result<QJsonObject> readTaskObject(const QByteArray &body) {
    const Result<QJsonValue> parsed = readJson(body);
    if (!parsed.ok())
        return parsed.error();
    return parsed.value().toObject(); // empty for anything but an object
}

QList<QJsonObject> taskList(const QJsonValue &parsed) {
    QList<QJsonObject> out;
    if (!parsed.isArray())
        return out;
    const QJsonArray arr = parsed.toArray();
    out.reserve(arr.size());
    for (const auto &v : arr) {
        // One element that is not an object discards the whole list, including the tasks already
        // collected.
        if (!v.isObject())
            return {};
        out.append(v.toObject());
    }
    return out;
}

// The pointer refers into the list passed in, so that list must outlive it and stay unmodified.
// With duplicate ids the first task wins; a task whose session id is missing or not a string never
// matches.
const QJsonObject *findTask(const QList<QJsonObject> &tasks, const QString &id) {
    const auto found = std::ranges::find_if(
        tasks, [&](const QJsonObject &t) { return model::json::string(t, QLatin1String("session_id")) == id; });
    return found == tasks.end() ? nullptr : &*found;
}

// The parameters are taken by value so that the coroutine frame owns them across the suspension; a
// reference could dangle once the caller has moved on.
QCoro::Task<Result<QJsonObject>> postTaskMessage(QString taskId, QString text, platform::CancelTokenPtr cancel) {
    // Bodies are built before the co_await: an initializer list inside the awaited expression
    // trips g++ 12.
    const QByteArray body = compact(QJsonObject{{QStringLiteral("message"), text}});
    const Response r = co_await engine::api::data(jsonPost(messagePath(taskId)), body, cancel);
    // A failed request is returned before its body is read, so the caller gets the request's error
    // and not a JSON one.
    if (r.error)
        co_return *r.error;
    co_return readTaskObject(r.body);
}

QCoro::Task<Result<QJsonObject>> sendCommand(QString text, platform::CancelTokenPtr cancel) {
    const QByteArray body = compact(QJsonObject{{QStringLiteral("command"), text}});
    const Response r = co_await engine::api::data(jsonPost(QStringLiteral("/api/v1/command")), body, cancel);
    if (r.error)
        co_return *r.error;
    co_return readTaskObject(r.body);
}

QCoro::Task<std::unique_ptr<engine::api::StreamReply>> openCommandStream(QString text,
                                                                         platform::CancelTokenPtr cancel) {
    engine::api::Request request = jsonPost(QStringLiteral("/api/v1/command/stream"));
    // The timeout is set on the request before it is sent. The caller then owns the returned
    // stream reply.
    request.setTimeoutMs(kStreamTimeoutMs);
    const QByteArray body = compact(QJsonObject{{QStringLiteral("command"), text}});
    co_return co_await engine::api::bytes(request, body, cancel);
}

QCoro::Task<Response> approve(QString taskId, platform::CancelTokenPtr cancel) {
    engine::api::Request request = jsonPost(QStringLiteral("/api/v1/approve"));
    request.setTimeoutMs(kApproveTimeoutMs);
    // The approved flag is fixed to true, so this call cannot express a rejection.
    const QJsonObject body{{QStringLiteral("session_id"), taskId}, {QStringLiteral("approved"), true}};
    co_return co_await engine::api::data(request, compact(body), cancel);
}

// Outcome and error are both dropped, so the caller learns only that the request has ended. It
// takes no cancel token, which keeps cancelling the running work from also cancelling the request
// to stop it.
QCoro::Task<> requestStop(QString taskId) {
    co_await engine::api::data(engine::api::makeRequest(stopPath(taskId), "POST"));
}

QCoro::Task<Response> loadTasks(platform::CancelTokenPtr cancel) {
    // The empty braces stand for the body, which a GET does without; they are needed to reach the
    // token parameter.
    co_return co_await engine::api::data(engine::api::makeRequest(QStringLiteral("/api/v1/tasks"), "GET"), {}, cancel);
}

// Unlike loadTasks, this passes a full URL built from the engine's base address, takes no cancel
// token, and yields the bytes or an error instead of a Response.
QCoro::Task<Result<QByteArray>> fetchTasks() {
    co_return co_await engine::api::get(platform::engineBaseUrl() + QStringLiteral("/api/v1/tasks"));
}

} // namespace kestro::state::chat::tasks
