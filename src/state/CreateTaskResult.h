#pragma once

// The outcome of asking the engine to diagnose an event (AppState::createTaskFromEventSummary).

#include <QString>

namespace kestro {

struct CreateTaskResult {
    enum class Kind { Started, Message, Failed };
    Kind kind = Kind::Failed;
    QString text; // Started: the session id; Message: the text to show as is; Failed: the error

    static CreateTaskResult started(const QString &sessionId) { return {Kind::Started, sessionId}; }
    static CreateTaskResult message(const QString &text) { return {Kind::Message, text}; }
    static CreateTaskResult failed(const QString &error) { return {Kind::Failed, error}; }
    bool operator==(const CreateTaskResult &o) const = default;
};

} // namespace kestro
