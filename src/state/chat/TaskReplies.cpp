/*
 * Turns engine replies, step results and stream lines into chat rows or events. Most of the work
 * is done by functions that only read their arguments; handleTaskResponse alone touches the
 * session, recording the status, attaching the task and appending rows in reading order. While an
 * approval runs, stepResultMessage makes a row per result, shownStepRowCount recognises such rows
 * by their leading mark, and approvalClosingRow sums up the outcome. The row's wording and type
 * are therefore also data that later code reads back.
 */
#include "state/chat/TaskReplies.h"

#include "model/Json.h"
#include "model/TaskStatus.h"
#include "state/chat/ChatSessionModel.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTextBoundaryFinder>

namespace kestro::state::chat::replies {

namespace {

// These marks open the step rows and are also what shownStepRowCount searches for, so a step row
// that starts with anything else is not counted.
const QString kMarkSuccess = QStringLiteral("\u2713"); // ✓
const QString kMarkFailure = QStringLiteral("\u2717"); // ✗
const QString kMarkRetried = QStringLiteral("\u21BB"); // ↻

// The fallback replaces a missing or non-string value; an empty string that is present is returned
// as it is.
QString stringOr(const QJsonObject &o, const char *key, const QString &fallback = QString()) {
    return model::json::string(o, QLatin1String(key)).value_or(fallback);
}

// Leaves the missing case open because callers differ: finishedStepMessage takes it as 0,
// stepResultMessage as -1, and approvalClosingRow as not successful.
std::optional<qint64> exitCode(const QJsonObject &result) {
    return model::json::integral(result.value(QLatin1String("exit_code")));
}

} // namespace

QString cutGraphemes(const QString &text, int limit, const QString &marker) {
    // Fewer code units than the limit can never hold more graphemes than the limit.
    if (text.size() <= limit)
        return text;
    // The cut position is noted at the limit but used only once a further grapheme turns up. With
    // limit 3, "abcd" becomes "abc" plus the marker, while four code units forming three graphemes
    // come back whole. The limit has to be at least 1, since the cut is set only when the count
    // equals it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype cut = -1;
    while (finder.toNextBoundary() >= 0) {
        ++count;
        if (count == limit)
            cut = finder.position();
        else if (count > limit)
            return text.left(cut) + marker;
    }
    return text;
}

std::optional<QList<model::TaskStep>> planSteps(const QJsonValue &value) {
    const std::optional<QList<QJsonObject>> list = model::json::objectList(value);
    // An empty list counts as no plan, so handleTaskResponse adds no row for it.
    if (!list || list->isEmpty())
        return std::nullopt;
    QList<model::TaskStep> steps;
    steps.reserve(list->size());
    for (const QJsonObject &o : *list) {
        std::optional<model::StringMap> step = model::json::stringMap(o);
        if (!step)
            return std::nullopt;
        steps.append(std::move(*step));
    }
    return steps;
}

QString planStepLine(int index, const model::TaskStep &step) {
    // Index 0 with command "ls" and description "List files" gives "1. `ls`", then an indented
    // "List files" on the next line. A key the step lacks leaves its place empty.
    return QString::number(index + 1) + QStringLiteral(". `") + step.value(QStringLiteral("command")) +
           QStringLiteral("`\n   ") + step.value(QStringLiteral("description"));
}

QStringList planStepLines(const QList<model::TaskStep> &steps) {
    QStringList lines;
    lines.reserve(steps.size());
    for (int i = 0; i < steps.size(); ++i)
        lines.append(planStepLine(i, steps.at(i)));
    return lines;
}

ChatMessage finishedStepMessage(const QJsonObject &result) {
    const QString command = stringOr(result, "command");
    const QString stdoutText = stringOr(result, "stdout");
    const QString stderrText = stringOr(result, "stderr");
    const qint64 exit = exitCode(result).value_or(0);
    const bool failed = exit != 0;
    const QString mark = failed ? kMarkFailure : kMarkSuccess;
    // Standard error is shown only when standard output is empty, even for a failed step; the two
    // are never joined.
    QString output = stdoutText.isEmpty() ? stderrText : stdoutText;
    if (output.isEmpty())
        return ChatMessage::assistant(mark + QLatin1Char(' ') + command, failed ? kind::error : kind::text);
    output = cutGraphemes(output, kOutputLimit, QStringLiteral("\n...[truncated]"));
    return ChatMessage::assistant(mark + QLatin1Char(' ') + command + QLatin1Char('\n') + output,
                                  failed ? kind::error : kind::result);
}

ChatMessage stepResultMessage(const QJsonObject &result, int index) {
    const qint64 exit = exitCode(result).value_or(-1);
    const bool failed = exit != 0;
    const QString command = stringOr(result, "command", QStringLiteral("Step ") + QString::number(index + 1));
    // Trimming comes before the choice of output, so a standard output of only blank lines gives
    // way to standard error: "\n" and "denied" show "denied".
    const QString stdoutText = stringOr(result, "stdout").trimmed();
    const QString stderrText = stringOr(result, "stderr").trimmed();
    QString mark = failed ? kMarkFailure : kMarkSuccess;
    // The retry mark goes in front of the outcome mark, as in "↻ ✓ make", so a retried row begins
    // with neither outcome mark.
    if (model::json::boolean(result, QLatin1String("retried")).value_or(false))
        mark.prepend(kMarkRetried + QLatin1Char(' '));
    QString content = mark + QLatin1Char(' ') + command;
    const QString output = stdoutText.isEmpty() ? stderrText : stdoutText;
    if (!output.isEmpty())
        content += QLatin1Char('\n') + cutGraphemes(output, kOutputLimit, QStringLiteral("\n..."));
    return ChatMessage::assistant(content, failed ? kind::error : kind::result);
}

QList<QJsonObject> stepResults(const QJsonObject &task) {
    return model::json::objectList(task.value(QLatin1String("step_results"))).value_or(QList<QJsonObject>());
}

// Works through the reply from the most to the least conclusive form: error, finished run, plain
// answer, then diagnosis with plan and code change. Each early return keeps the later forms from
// adding rows, so the order of the blocks decides what the user sees.
void handleTaskResponse(ChatSessionModel &session, const QJsonObject &reply) {
    // 1. An error reply shows only its text; its task, if any, is not attached.
    if (const auto error = model::json::string(reply, QLatin1String("error"))) {
        session.appendMessage(ChatMessage::assistant(*error, kind::error));
        // Of the paths through this function, only this one clears the loading flag; the others
        // leave it as it was.
        session.setIsLoading(false);
        return;
    }

    // 2. What the reply says.
    const model::TaskStatus status = model::taskStatusOf(reply).value_or(model::TaskStatus{});
    const bool complete = status.is(model::TaskStatus::Kind::Complete);
    const bool awaitingInput = status.is(model::TaskStatus::Kind::AwaitingInput);
    const QString taskKind = stringOr(reply, "kind").toLower();
    const QList<QJsonObject> results = stepResults(reply);
    std::optional<TaskSummary> summary;
    if (const QJsonValue s = reply.value(QLatin1String("summary")); s.isObject())
        summary = TaskSummary::fromJson(s.toObject());

    // 3. Attach the conversation to the reply's task (the empty id included).
    const std::optional<QString> sessionId = model::json::string(reply, QLatin1String("session_id"));
    // Without a session id the conversation stays attached to its previous task. The status is
    // recorded before the id is set, so a slot on currentTaskIdChanged can already ask for the new
    // task's status. A reply with an empty status word leaves the recorded status alone.
    if (sessionId) {
        if (!status.word.isEmpty())
            session.setTaskStatus(*sessionId, status);
        session.setCurrentTaskId(sessionId);
    }

    // 4. A finished run: its results and one closing row, nothing else.
    if (complete && !results.isEmpty()) {
        for (const QJsonObject &result : results)
            session.appendMessage(finishedStepMessage(result));
        QString closing;
        // With a summary the row's text stays empty, because the summary travels on the row
        // itself. Without one the diagnosis comes first, then a fixed sentence: kind "Query" was
        // lowered to "query" and gives "Query complete."
        if (!summary) {
            const QString diagnosis = stringOr(reply, "diagnosis");
            if (!diagnosis.isEmpty())
                closing = diagnosis;
            else
                closing = taskKind == QLatin1String("query") ? QStringLiteral("Query complete.")
                                                             : QStringLiteral("Task complete.");
        }
        ChatMessage row = ChatMessage::assistant(closing, kind::result);
        row.summary = summary;
        session.appendMessage(row);
        return;
    }

    // 5. A plain answer, or a diagnosis followed by its plan.
    const QString diagnosis = stringOr(reply, "diagnosis");
    if (!diagnosis.isEmpty()) {
        // Here the diagnosis is the answer itself, so it becomes a plain text row without
        // severity, and any plan or code change in the reply is not shown.
        if (awaitingInput || complete) {
            session.appendMessage(ChatMessage::assistant(diagnosis, kind::text));
            return;
        }
        ChatMessage row = ChatMessage::assistant(diagnosis, kind::diagnosis);
        row.severity = model::json::string(reply, QLatin1String("risk"));
        session.appendMessage(row);
    } else if (awaitingInput || complete) {
        return;
    }

    // 6. The plan.
    if (const auto steps = planSteps(reply.value(QLatin1String("steps")))) {
        // The plan is stored twice: as readable text in the content, and as structured steps with
        // the task id, by which the screen can match the plan to the attached task.
        ChatMessage row = ChatMessage::assistant(planStepLines(*steps).join(QLatin1Char('\n')), kind::steps);
        row.steps = *steps;
        row.taskId = sessionId;
        session.appendMessage(row);
    }

    // 7. A proposed code change.
    if (const QJsonValue change = reply.value(QLatin1String("code_change")); change.isObject()) {
        const QString diff = stringOr(change.toObject(), "diff");
        if (!diff.isEmpty())
            session.appendMessage(ChatMessage::assistant(diff, kind::diff));
    }
}

// For the rows plan, "✓ a", "✗ b" and an error without a mark, the walk passes over the error,
// counts two and stops at the plan. Stopping at the first row of another type keeps steps of
// earlier runs out of the count when such a row lies between.
int shownStepRowCount(const QList<ChatMessage> &messages) {
    int count = 0;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const ChatMessage &m = messages.at(i);
        if (m.type != kind::result && m.type != kind::error)
            break;
        if (m.content.startsWith(kMarkSuccess) || m.content.startsWith(kMarkFailure) ||
            m.content.startsWith(kMarkRetried))
            ++count;
    }
    return count;
}

ChatMessage approvalClosingRow(const QJsonObject &reply) {
    const model::TaskStatus status = model::taskStatusOf(reply).value_or(model::TaskStatus{});
    const QList<QJsonObject> results = stepResults(reply);
    const QString diagnosis = stringOr(reply, "diagnosis");
    qsizetype successes = 0;
    for (const QJsonObject &r : results) {
        // A missing exit code never equals 0, so that step counts as a failure, as it does in
        // stepResultMessage.
        if (exitCode(r) == qint64(0))
            ++successes;
    }
    const qsizetype total = results.size();
    const qsizetype failures = total - successes;
    std::optional<TaskSummary> summary;
    if (const QJsonValue s = reply.value(QLatin1String("summary")); s.isObject())
        summary = TaskSummary::fromJson(s.toObject());

    // The status decides before the counts do: a failed task gets an error row even when each of
    // its steps exited with 0.
    if (status.is(model::TaskStatus::Kind::Failed)) {
        ChatMessage row = ChatMessage::assistant(
            diagnosis.isEmpty() ? QStringLiteral("Fix attempted but the issue isn't resolved.") : diagnosis,
            kind::error);
        row.summary = summary;
        return row;
    }
    if (status.is(model::TaskStatus::Kind::Complete)) {
        // One success reads "All 1 step completed.", three read "All 3 steps completed."; a
        // diagnosis replaces this sentence.
        const QString counted = QStringLiteral("All ") + QString::number(successes) + QStringLiteral(" step") +
                                (successes == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" completed.");
        ChatMessage row = ChatMessage::assistant(diagnosis.isEmpty() ? counted : diagnosis, kind::result);
        row.summary = summary;
        return row;
    }
    // Any other status is judged by the counts. An empty result list also ends here, as 0 minus 0
    // leaves no failures.
    if (failures == 0)
        return ChatMessage::assistant(QStringLiteral("Execution finished with no definitive status."), kind::text);
    // Three results with one success give "2 of 3 steps failed."
    return ChatMessage::assistant(QString::number(failures) + QStringLiteral(" of ") + QString::number(total) +
                                      QStringLiteral(" step") + (total == 1 ? QString() : QStringLiteral("s")) +
                                      QStringLiteral(" failed."),
                                  kind::error);
}

std::optional<StreamEvent> parseStreamLine(const QByteArray &line) {
    static const QByteArray prefix = QByteArrayLiteral("data: ");
    if (!line.startsWith(prefix))
        return std::nullopt;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.mid(prefix.size()), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const std::optional<QString> type = model::json::string(o, QLatin1String("type"));
    if (!type)
        return std::nullopt;
    // A known type whose payload is missing or of the wrong JSON type drops out of its branch to
    // the final return, so the line is skipped like an unknown one.
    if (*type == QLatin1String("token")) {
        if (auto content = model::json::string(o, QLatin1String("content")))
            return StreamEvent{StreamEvent::Kind::Token, *content, {}};
    } else if (*type == QLatin1String("done")) {
        if (const QJsonValue task = o.value(QLatin1String("task")); task.isObject())
            return StreamEvent{StreamEvent::Kind::Done, {}, task.toObject()};
    } else if (*type == QLatin1String("error")) {
        if (auto message = model::json::string(o, QLatin1String("message")))
            return StreamEvent{StreamEvent::Kind::Error, *message, {}};
    }
    return std::nullopt;
}

QString failedStreamMessage(int status, const QList<QByteArray> &bodyLines) {
    // The lines are joined again because a JSON body may span several of them. If the result is
    // not an object, object() is empty, both lookups fail, and the lines are then tried as stream
    // events.
    const QJsonDocument doc = QJsonDocument::fromJson(bodyLines.join('\n'));
    for (const QLatin1String key : {QLatin1String("error"), QLatin1String("detail")}) {
        if (const std::optional<QString> message = model::json::string(doc.object(), key))
            return *message;
    }
    for (const QByteArray &line : bodyLines) {
        if (const std::optional<StreamEvent> event = parseStreamLine(line);
            event && event->kind == StreamEvent::Kind::Error)
            return event->text;
    }
    return QStringLiteral("the engine answered with status ") + QString::number(status);
}

} // namespace kestro::state::chat::replies
