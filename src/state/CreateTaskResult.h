#pragma once

// What became of a request to diagnose an alert (EventActions::createTaskFromEventSummary).

#include <QString>

namespace kestro::state {

struct CreateTaskResult {
    enum class Kind {
        Started, // text: the new task's session id
        Message, // text: why no task was started, shown to the user as it is
        Failed,  // text: the error, shown after "Couldn't start diagnosis: "
    };
    Kind kind = Kind::Failed;
    QString text;
    bool operator==(const CreateTaskResult &) const = default;
};

} // namespace kestro::state
