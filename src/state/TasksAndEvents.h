#pragma once

// What one poll publishes from the engine's task list and event list, and a memo that maps them
// again only when either list differs from the previous cycle's.

#include "model/Models.h"
#include "state/Mapping.h"

#include <QJsonObject>
#include <QList>

namespace kestro::state::mapping {

struct TasksAndEvents {
    QList<model::PendingTask> pending;  // event tasks awaiting approval
    QList<model::PendingTask> planning; // event tasks still planning
    QList<model::PendingTask> failed;   // failed event tasks without steps that an event still names
    QList<model::KestroEvent> recent;   // the first ten events
    double todayCost = 0;               // the tasks' costs added up
};

TasksAndEvents mapTasksAndEvents(const QList<QJsonObject> &tasks, const QList<QJsonObject> &events);

class TasksAndEventsMemo {
public:
    // The mapping of these lists; the previous result when both are the previous call's lists
    // (lists decoded from unchanged replies share their data), and the previous recent events
    // when only the task list is new; a task whose object and severity are unchanged keeps its
    // mapping. Lists that merely hold equal values are mapped again, to the same result.
    const TasksAndEvents &map(const QList<QJsonObject> &tasks, const QList<QJsonObject> &events);

private:
    QList<QJsonObject> m_tasks;
    QList<QJsonObject> m_events;
    SeverityIndex m_severities; // from m_events
    MappedTasks m_mapped;       // the tasks of m_result, each with its object
    TasksAndEvents m_result;
    bool m_valid = false;
};

} // namespace kestro::state::mapping
