#pragma once

// The "status" word of an engine task, parsed once into a kind. Words are matched exactly:
// case, spacing and spelling must agree, so "Failed" or "failed " is a word of its own (`Other`).
// The word itself is kept, for display and for words this application does not know.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestro::model {

struct TaskStatus {
    enum class Kind {
        Planning,         // "planning": the engine is diagnosing and planning
        AwaitingApproval, // "awaiting_approval": a plan waits for the user
        AwaitingInput,    // "awaiting_input": the engine asks the user something
        Executing,        // "executing": an approved plan runs
        Complete,         // "complete": how task replies and the chat say a task finished well
        Completed,        // "completed": how the demo's task list says it
        Failed,           // "failed"
        Rejected,         // "rejected": the user turned the plan down
        Stuck,            // "stuck": the run stopped without an outcome
        Other,            // any other word, the empty one included
    };

    Kind kind = Kind::Other;
    QString word; // as the engine sent it

    // The status a known kind stands for, with its word.
    static TaskStatus of(Kind kind);

    bool is(Kind k) const { return kind == k; }
    // The same word: each known kind has one word, and `Other` words differ by their text.
    bool operator==(const TaskStatus &other) const { return word == other.word; }
};

TaskStatus parseTaskStatus(const QString &word);
// A task object's "status", when it is a string.
std::optional<TaskStatus> taskStatusOf(const QJsonObject &task);

// Finished well, in either spelling.
bool isCompleted(const TaskStatus &status);
// The task will not run again: completed (either spelling), failed or rejected. A task that is
// not finished is still active: the demo follows only such a task.
bool isFinished(const TaskStatus &status);
// What ends the chat's watch over an approved plan: its outcome is known ("complete", "failed")
// or will not come ("stuck"). Unlike `isFinished`, the chat knows only the "complete" spelling
// and does not stop on "rejected", but does stop on "stuck".
bool endsApprovalWatch(const TaskStatus &status);

} // namespace kestro::model
