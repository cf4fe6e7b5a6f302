#pragma once

// Pure functions that turn the engine's task and event objects into model values, pick the task
// lists the state shows, and derive the grouped event lists. No network, no state.

#include "model/Models.h"

#include <QHash>
#include <QJsonObject>
#include <QList>

#include <optional>

namespace kestro::state::mapping {

// "status" is the given status and "trigger_type" equals "event" (both exact).
bool isEventTask(const QJsonObject &task, const model::TaskStatus &status);

// Session id -> severity of the first event (in list order) that carries it ("info" when that
// event's severity is not a string). Built once, it serves every task list of a cycle.
using SeverityIndex = QHash<QString, QString>;
SeverityIndex severityIndex(const QList<QJsonObject> &events);

// One PendingTask per task object that has a string "session_id", in reply order.
QList<model::PendingTask> parseTasks(const QList<QJsonObject> &tasks, const QList<QJsonObject> &events);
QList<model::PendingTask> parseTasks(const QList<QJsonObject> &tasks, const SeverityIndex &severities);

// Tasks mapped before, by session id, with the object each was mapped from.
struct MappedTask {
    QJsonObject source;
    model::PendingTask task;
};
using MappedTasks = QHash<QString, MappedTask>;
// The same, taking a task of `before` again when its object and severity are unchanged (a poll
// hands the very objects of unchanged elements back, which compare at once); every task of the
// result goes into `now`.
QList<model::PendingTask> parseTasks(const QList<QJsonObject> &tasks, const SeverityIndex &severities,
                                     const MappedTasks &before, MappedTasks &now);
std::optional<model::PendingTask> pendingTaskFromJson(const QJsonObject &task, const QList<QJsonObject> &events);

// Failed tasks shown as failed: no steps, and some event of the cycle carries their session id.
QList<model::PendingTask> filterFailedTasks(const QList<model::PendingTask> &tasks, const QList<QJsonObject> &events);
QList<model::PendingTask> filterFailedTasks(const QList<model::PendingTask> &tasks, const SeverityIndex &severities);

model::KestroEvent eventFromJson(const QJsonObject &event); // always yields an event with a fresh id
std::optional<qint64> parseEventId(const QJsonObject &event);

// "CPU", "Memory" or "Disk" from the summary's prefix; nothing otherwise.
std::optional<QString> resourceKind(const model::KestroEvent &event);

// Recent events grouped by machine and resource kind (or summary), without the events of
// pending tasks; a dropped duplicate raises the kept event's spike count by one.
QList<model::KestroEvent> unhandledEvents(const QList<model::KestroEvent> &recent,
                                          const QList<model::PendingTask> &pending);
// The same grouping over every recent event.
QList<model::KestroEvent> groupedEvents(const QList<model::KestroEvent> &recent);

} // namespace kestro::state::mapping
