#include "state/TasksAndEvents.h"

#include "engine/Json.h"
#include "state/Mapping.h"

namespace kestro::mapping {

TasksAndEvents mapTasksAndEvents(const QList<QJsonObject> &tasks, const QList<QJsonObject> &events) {
    auto withStatus = [&](TaskStatus::Kind kind) {
        const TaskStatus status = TaskStatus::of(kind);
        QList<QJsonObject> out;
        for (const QJsonObject &t : tasks) {
            if (isEventTask(t, status))
                out.append(t);
        }
        return parseTasks(out, events);
    };
    TasksAndEvents out;
    out.pending = withStatus(TaskStatus::Kind::AwaitingApproval);
    out.planning = withStatus(TaskStatus::Kind::Planning);
    out.failed = filterFailedTasks(withStatus(TaskStatus::Kind::Failed), events);

    const qsizetype n = std::min<qsizetype>(events.size(), 10);
    out.recent.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out.recent.append(eventFromJson(events.at(i)));

    for (const QJsonObject &t : tasks)
        out.todayCost += json::number(t, QLatin1String("total_cost_usd")).value_or(0.0);
    return out;
}

const TasksAndEvents &TasksAndEventsMemo::map(const QList<QJsonObject> &tasks, const QList<QJsonObject> &events) {
    if (!m_valid || tasks != m_tasks || events != m_events) {
        m_result = mapTasksAndEvents(tasks, events);
        m_tasks = tasks;
        m_events = events;
        m_valid = true;
    }
    return m_result;
}

} // namespace kestro::mapping
