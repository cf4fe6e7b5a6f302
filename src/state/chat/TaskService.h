#pragma once

// The engine's task endpoints as the chat uses them. No HTTP status is interpreted here: the
// engine reports problems in the reply's "error" key, in the stream's "error" event, or by not
// answering. Task ids are percent-encoded where they go into a path.

#include "engine/APIClient.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace kestro::state::chat::tasks {

using engine::api::Error;
using engine::api::Response;
using engine::api::Result;

inline constexpr int kStreamTimeoutMs = 120000;
inline constexpr int kApproveTimeoutMs = 300000;

// The description shown for a unit of work stopped by the user before its request could answer.
QString cancelledDescription();
Error cancelledError();

// A body read as any JSON, a bare string, number, Boolean or null included; a failure
// (ErrorKind::Json) only when it is not JSON at all.
Result<QJsonValue> readJson(const QByteArray &body);
// A body parsed as JSON whose top level is an object or a list; a failure (ErrorKind::Json)
// for anything else, a bare string, number, Boolean or null included (the approval's reply).
Result<QJsonValue> parseBody(const QByteArray &body);
// A reply read as one task object: an object; an empty object for other JSON, a bare scalar
// included; a failure when the body is not JSON.
Result<QJsonObject> readTaskObject(const QByteArray &body);
// A task list: the objects of a top-level list; an empty list for any other JSON (also a list
// holding anything but objects).
QList<QJsonObject> taskList(const QJsonValue &parsed);
// The first task of the list whose "session_id" is `id`; null when none is.
const QJsonObject *findTask(const QList<QJsonObject> &tasks, const QString &id);

// POST /api/v1/tasks/<id>/message {"message": text}.
QCoro::Task<Result<QJsonObject>> postTaskMessage(QString taskId, QString text, platform::CancelTokenPtr cancel);
// POST /api/v1/command {"command": text}.
QCoro::Task<Result<QJsonObject>> sendCommand(QString text, platform::CancelTokenPtr cancel);
// POST /api/v1/command/stream {"command": text}, 120 s; the stream whatever its status.
QCoro::Task<std::unique_ptr<engine::api::StreamReply>> openCommandStream(QString text, platform::CancelTokenPtr cancel);
// POST /api/v1/approve {"session_id": id, "approved": true}, 300 s; the raw reply.
QCoro::Task<Response> approve(QString taskId, platform::CancelTokenPtr cancel);
// POST /api/v1/tasks/<id>/stop without a body; the outcome is dropped.
QCoro::Task<> requestStop(QString taskId);
// GET /api/v1/tasks through the request builder (loading one task).
QCoro::Task<Response> loadTasks(platform::CancelTokenPtr cancel);
// GET /api/v1/tasks as a full address (restore and the approval watcher); a 401 fails.
QCoro::Task<Result<QByteArray>> fetchTasks();

} // namespace kestro::state::chat::tasks
