#include "state/TasksAndEvents.h"

#include "model/Json.h"
#include "state/Mapping.h"

#include <iterator>
#include <utility>

namespace kestro::state::mapping {

namespace {
// The parts that follow from the task list; `severities` comes from the same cycle's events.
// `mapped` holds the tasks mapped the time before, and afterwards this time's.
void mapTasks(const QList<QJsonObject> &tasks, const SeverityIndex &severities, MappedTasks &mapped,
              TasksAndEvents &out) {
    // One pass sorts the event tasks by status (isEventTask's rule, each task's words read once).
    const model::TaskStatus shown[] = {model::TaskStatus::of(model::TaskStatus::Kind::AwaitingApproval),
                                       model::TaskStatus::of(model::TaskStatus::Kind::Planning),
                                       model::TaskStatus::of(model::TaskStatus::Kind::Failed)};
    QList<QJsonObject> byStatus[std::size(shown)];
    for (const QJsonObject &t : tasks) {
        if (model::json::string(t, QLatin1String("trigger_type")) != QLatin1String("event"))
            continue;
        const std::optional<QString> word = model::json::string(t, QLatin1String("status"));
        for (std::size_t k = 0; word && k < std::size(shown); ++k) {
            if (*word == shown[k].word) {
                byStatus[k].append(t);
                break;
            }
        }
    }
    MappedTasks now;
    out.pending = parseTasks(byStatus[0], severities, mapped, now);
    out.planning = parseTasks(byStatus[1], severities, mapped, now);
    out.failed = filterFailedTasks(parseTasks(byStatus[2], severities, mapped, now), severities);
    mapped = std::move(now);
    out.todayCost = 0;
    for (const QJsonObject &t : tasks)
        out.todayCost += model::json::number(t, QLatin1String("total_cost_usd")).value_or(0.0);
}

QList<model::KestroEvent> recentEvents(const QList<QJsonObject> &events) {
    const qsizetype n = std::min<qsizetype>(events.size(), 10);
    QList<model::KestroEvent> recent;
    recent.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        recent.append(eventFromJson(events.at(i)));
    return recent;
}
} // namespace

TasksAndEvents mapTasksAndEvents(const QList<QJsonObject> &tasks, const QList<QJsonObject> &events) {
    TasksAndEvents out;
    MappedTasks none;
    mapTasks(tasks, severityIndex(events), none, out);
    out.recent = recentEvents(events);
    return out;
}

namespace {
// Whether both lists are one and the same array. The reply memo hands out the very value it
// decoded last time when the bytes did not change, so this decides "unchanged" without looking
// at an element; comparing 1,000 events one by one costs about as much as mapping them again.
bool sameList(const QList<QJsonObject> &a, const QList<QJsonObject> &b) {
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}
} // namespace

const TasksAndEvents &TasksAndEventsMemo::map(const QList<QJsonObject> &tasks, const QList<QJsonObject> &events) {
    // The task list changes far more often than the event list (a task moving on changes only
    // its status), so what comes from the events alone is kept until they change.
    const bool newEvents = !m_valid || !sameList(events, m_events);
    if (newEvents) {
        m_severities = severityIndex(events);
        m_result.recent = recentEvents(events);
        m_events = events;
    }
    if (newEvents || !sameList(tasks, m_tasks)) {
        mapTasks(tasks, m_severities, m_mapped, m_result);
        m_tasks = tasks;
    }
    m_valid = true;
    return m_result;
}

} // namespace kestro::state::mapping
