/*
 * Reads a task's closing summary from JSON, strict about the fields a summary can't do without and
 * lenient about the rest. An action that can't be offered is left out by itself, and the others
 * keep their order.
 */
#include "state/chat/ChatTypes.h"

#include "model/Json.h"

namespace kestro::state::chat {

std::optional<TaskSummary::NextAction> TaskSummary::NextAction::fromJson(const QJsonObject &json) {
    const std::optional<QString> label = model::json::string(json, QLatin1String("label"));
    if (!label)
        return std::nullopt;
    const std::optional<QString> action = model::json::string(json, QLatin1String("action"));
    if (!action)
        return std::nullopt;
    // Resolving or closing is the engine's own business; the chat never offers it.
    if (*action == QLatin1String("resolve") || *action == QLatin1String("close"))
        return std::nullopt;
    // A missing command doesn't reject the action; it is kept with no command set.
    return NextAction{*label, *action, model::json::string(json, QLatin1String("command"))};
}

std::optional<TaskSummary> TaskSummary::fromJson(const QJsonObject &json) {
    const std::optional<QString> status = model::json::string(json, QLatin1String("status"));
    if (!status)
        return std::nullopt;
    const std::optional<QString> headline = model::json::string(json, QLatin1String("headline"));
    if (!headline)
        return std::nullopt;
    TaskSummary s;
    s.status = *status;
    s.headline = *headline;
    s.detail = model::json::string(json, QLatin1String("detail")).value_or(QString());
    if (const auto list = model::json::objectList(json.value(QLatin1String("next_actions")))) {
        for (const QJsonObject &element : *list) {
            // Of three actions whose middle one is "close", the first and third remain.
            if (auto action = NextAction::fromJson(element))
                s.nextActions.append(std::move(*action));
        }
    }
    return s;
}

} // namespace kestro::state::chat
