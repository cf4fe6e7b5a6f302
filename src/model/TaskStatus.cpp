/*
 * Translates status words to kinds and back through one table, then groups kinds into the
 * questions callers ask about a task's end. Text from a task object passes through
 * parseTaskStatus, which keeps an unknown word beside the kind Other. Both directions scan the
 * same table, so they cannot disagree.
 */
#include "model/TaskStatus.h"

#include "model/Json.h"

#include <array>
#include <utility>

namespace kestro::model {

namespace {

using Kind = TaskStatus::Kind;

// Other has no entry because it stands for no single word.
constexpr std::array<std::pair<Kind, const char *>, 9> kWords{{
    {Kind::Planning, "planning"},
    {Kind::AwaitingApproval, "awaiting_approval"},
    {Kind::AwaitingInput, "awaiting_input"},
    {Kind::Executing, "executing"},
    {Kind::Complete, "complete"},
    {Kind::Completed, "completed"},
    {Kind::Failed, "failed"},
    {Kind::Rejected, "rejected"},
    {Kind::Stuck, "stuck"},
}};

} // namespace

TaskStatus parseTaskStatus(const QString &word) {
    for (const auto &[kind, text] : kWords) {
        if (word == QLatin1String(text))
            return {kind, word};
    }
    return {Kind::Other, word};
}

TaskStatus TaskStatus::of(Kind kind) {
    for (const auto &[k, text] : kWords) {
        if (k == kind)
            return {kind, QString::fromLatin1(text)};
    }
    // Reached for Other, giving a null word.
    return {};
}

// A missing or non-string status gives nothing, but an empty string gives Other.
std::optional<TaskStatus> taskStatusOf(const QJsonObject &task) {
    if (const auto word = json::string(task, QLatin1String("status")))
        return parseTaskStatus(*word);
    return std::nullopt;
}

bool isCompleted(const TaskStatus &status) { return status.is(Kind::Complete) || status.is(Kind::Completed); }

bool isFinished(const TaskStatus &status) {
    return isCompleted(status) || status.is(Kind::Failed) || status.is(Kind::Rejected);
}

bool endsApprovalWatch(const TaskStatus &status) {
    return status.is(Kind::Complete) || status.is(Kind::Failed) || status.is(Kind::Stuck);
}

} // namespace kestro::model
