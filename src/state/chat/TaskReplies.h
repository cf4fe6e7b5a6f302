#pragma once

// Turning the engine's task replies into chat rows. Pure functions over JSON, plus the one
// operation that appends a reply's rows to the conversation.

#include "state/chat/ChatTypes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestro::state::chat {

class ChatSessionModel;

namespace replies {

// Step output longer than this many user-perceived characters is cut.
inline constexpr int kOutputLimit = 2000;

// The first `limit` grapheme clusters of `text` followed by `marker` when the text has more than
// `limit` of them; otherwise the text unchanged.
QString cutGraphemes(const QString &text, int limit, const QString &marker);

// A plan: a non-empty list of objects whose values are all strings; nothing otherwise (one
// non-string value anywhere hides the whole plan).
std::optional<QList<model::TaskStep>> planSteps(const QJsonValue &value);

// "1. `command`\n   description" for the step at the zero-based index.
QString planStepLine(int index, const model::TaskStep &step);
QStringList planStepLines(const QList<model::TaskStep> &steps);

// The row of one result of a finished run inside a task reply: a missing exit code counts as
// success, output is not trimmed, a step without output is a text row.
ChatMessage finishedStepMessage(const QJsonObject &result);

// The row of one result while an approval runs: a missing exit code counts as failure, output is
// trimmed, a retried step is marked, a step without a command is named by its position.
ChatMessage stepResultMessage(const QJsonObject &result, int index);

// Appends the rows of one task reply (the stream's final task, the plain command's reply, the
// reply to a follow-up) and attaches the conversation to the reply's task.
void handleTaskResponse(ChatSessionModel &session, const QJsonObject &reply);

// How many step rows an approval has shown already: walking back from the newest row over
// "result" and "error" rows, those that begin with a step mark.
int shownStepRowCount(const QList<ChatMessage> &messages);

// The closing row of an approval from the engine's final task object.
ChatMessage approvalClosingRow(const QJsonObject &reply);

// The results of a task object: "step_results" when it is a list of objects, else none.
QList<QJsonObject> stepResults(const QJsonObject &task);

// One event of the streamed command.
struct StreamEvent {
    enum class Kind { Token, Done, Error };
    Kind kind = Kind::Token;
    QString text;     // Token: the next piece of reply text; Error: the message
    QJsonObject task; // Done: the final task object
};

// The event a stream line carries, or nothing for a line to skip: one not starting with
// "data: ", one whose rest is not a JSON object with a string "type", an unknown type, or a
// known type without its payload of the right JSON type.
std::optional<StreamEvent> parseStreamLine(const QByteArray &line);

// What a stream answered with an error status says went wrong: the body's "error" (or
// "detail") when it is a JSON object holding one as a string, else the message of the first
// "error" event among its lines, else the status alone.
QString failedStreamMessage(int status, const QList<QByteArray> &bodyLines);

} // namespace replies
} // namespace kestro::state::chat
