#pragma once

// The value types of the chat: one row of the conversation and the closing summary of a task.

#include "model/Models.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestro::state::chat {

// Roles and row kinds. Views draw every kind other than the five typed ones as plain text.
namespace role {
inline const QString user = QStringLiteral("user");
inline const QString assistant = QStringLiteral("assistant");
} // namespace role

namespace kind {
inline const QString text = QStringLiteral("text");
inline const QString diagnosis = QStringLiteral("diagnosis");
inline const QString steps = QStringLiteral("steps");
inline const QString diff = QStringLiteral("diff");
inline const QString result = QStringLiteral("result");
inline const QString error = QStringLiteral("error");
} // namespace kind

struct TaskSummary {
    struct NextAction {
        QString label;
        QString action; // only "run_command" is acted on
        std::optional<QString> command;

        // Nothing when "label" or "action" is not a string, or when the action is "resolve" or
        // "close" (never offered).
        static std::optional<NextAction> fromJson(const QJsonObject &json);
        bool operator==(const NextAction &) const = default;
    };

    QString status;
    QString headline;
    QString detail;
    QList<NextAction> nextActions;

    // Nothing when "status" or "headline" is not a string. Values of other JSON types are never
    // converted: a numeric "detail" counts as missing, and a "next_actions" list holding anything
    // but objects counts as no actions at all.
    static std::optional<TaskSummary> fromJson(const QJsonObject &json);
    bool operator==(const TaskSummary &) const = default;
};

struct ChatMessage {
    QUuid id = QUuid::createUuid();
    QString role;
    QString content;
    QString type;
    std::optional<QString> severity;             // the engine's risk word, diagnosis rows only
    std::optional<QList<model::TaskStep>> steps; // the plan, "steps" rows only
    std::optional<TaskSummary> summary;          // closing rows only
    // The session id of the task a plan belongs to, so the screen offers Approve and Reject only
    // beside the plan of the task the conversation is attached to. "steps" rows only.
    std::optional<QString> taskId;

    static ChatMessage make(const QString &role, const QString &content, const QString &type) {
        ChatMessage m;
        m.role = role;
        m.content = content;
        m.type = type;
        return m;
    }
    static ChatMessage assistant(const QString &content, const QString &type) {
        return make(role::assistant, content, type);
    }

    bool operator==(const ChatMessage &) const = default;
};

} // namespace kestro::state::chat

Q_DECLARE_METATYPE(kestro::state::chat::ChatMessage)
