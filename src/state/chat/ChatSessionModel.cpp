/*
 * Keeps one conversation's state in memory and announces changes by signal. A setter or row
 * operation stores the new state first, then emits the specific signal, then messagesChanged where
 * rows are concerned, and changed last, so a directly connected slot already reads the new state.
 * Row edits find their row by id at the moment of the edit, which lets a late edit of a removed
 * row fail harmlessly instead of hitting a neighbour. Task statuses are kept apart from the rows,
 * so clearing the rows leaves them in place.
 */
#include "state/chat/ChatSessionModel.h"

namespace kestro::state::chat {

ChatSessionModel::ChatSessionModel(QObject *parent) : QObject(parent) {}

void ChatSessionModel::setInputText(const QString &value) {
    m_inputText = value;
    Q_EMIT inputTextChanged();
    Q_EMIT changed();
}

void ChatSessionModel::setIsLoading(bool value) {
    m_isLoading = value;
    Q_EMIT isLoadingChanged();
    Q_EMIT changed();
}

void ChatSessionModel::setCurrentTaskId(const std::optional<QString> &value) {
    m_currentTaskId = value;
    Q_EMIT currentTaskIdChanged();
    Q_EMIT changed();
}

void ChatSessionModel::setIsApproving(bool value) {
    m_isApproving = value;
    Q_EMIT isApprovingChanged();
    Q_EMIT changed();
}

std::optional<model::TaskStatus> ChatSessionModel::taskStatus(const QString &taskId) const {
    const auto it = m_taskStatuses.constFind(taskId);
    if (it == m_taskStatuses.cend())
        return std::nullopt;
    return *it;
}

bool ChatSessionModel::awaitsApproval(const QString &taskId) const {
    const auto it = m_taskStatuses.constFind(taskId);
    // A task with no recorded status counts as not awaiting approval.
    return it != m_taskStatuses.cend() && it->is(model::TaskStatus::Kind::AwaitingApproval);
}

void ChatSessionModel::setTaskStatus(const QString &taskId, const model::TaskStatus &status) {
    const auto it = m_taskStatuses.constFind(taskId);
    // An unchanged status emits nothing, so a poll repeating the same answer causes no redraw.
    if (it != m_taskStatuses.cend() && *it == status)
        return;
    m_taskStatuses.insert(taskId, status);
    Q_EMIT taskStatusChanged(taskId);
    Q_EMIT changed();
}

void ChatSessionModel::setPolledTaskStatus(const QString &taskId, const model::TaskStatus &status) {
    const auto it = m_taskStatuses.constFind(taskId);
    if (it == m_taskStatuses.cend())
        return;
    using Kind = model::TaskStatus::Kind;
    // Only the step back to AwaitingApproval is refused: after Executing, a polled Failed is
    // stored, while a polled AwaitingApproval is dropped.
    const bool movedOn = it->is(Kind::Executing) || it->is(Kind::Complete) || it->is(Kind::Completed) ||
                         it->is(Kind::Failed) || it->is(Kind::Rejected) || it->is(Kind::Stuck);
    if (movedOn && status.is(Kind::AwaitingApproval))
        return;
    setTaskStatus(taskId, status);
}

void ChatSessionModel::appendMessage(const ChatMessage &message) {
    m_messages.append(message);
    Q_EMIT messageAppended(m_messages.size() - 1);
    Q_EMIT messagesChanged();
    Q_EMIT changed();
}

qsizetype ChatSessionModel::indexOf(const QUuid &id) const {
    // Edits almost always concern one of the newest rows.
    for (qsizetype i = m_messages.size() - 1; i >= 0; --i) {
        if (m_messages.at(i).id == id)
            return i;
    }
    return -1;
}

bool ChatSessionModel::appendToContent(const QUuid &id, const QString &text) {
    const qsizetype i = indexOf(id);
    if (i < 0)
        return false;
    // The non-const index detaches the list, so a copy of messages() taken earlier keeps the old
    // text.
    m_messages[i].content += text;
    Q_EMIT messageEdited(i);
    Q_EMIT messagesChanged();
    Q_EMIT changed();
    return true;
}

bool ChatSessionModel::setContentAndType(const QUuid &id, const QString &content, const QString &type) {
    const qsizetype i = indexOf(id);
    if (i < 0)
        return false;
    ChatMessage &m = m_messages[i];
    m.content = content;
    m.type = type;
    Q_EMIT messageEdited(i);
    Q_EMIT messagesChanged();
    Q_EMIT changed();
    return true;
}

bool ChatSessionModel::removeMessage(const QUuid &id) {
    const qsizetype i = indexOf(id);
    if (i < 0)
        return false;
    m_messages.removeAt(i);
    // The index is the position the row had before removal; later rows have already moved up by
    // one.
    Q_EMIT messageRemoved(i);
    Q_EMIT messagesChanged();
    Q_EMIT changed();
    return true;
}

void ChatSessionModel::clearMessages() {
    m_messages.clear();
    Q_EMIT messagesReset();
    Q_EMIT messagesChanged();
    Q_EMIT changed();
}

} // namespace kestro::state::chat
