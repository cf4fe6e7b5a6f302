#pragma once

// The chat's one conversation: the typed input, the rows, whether a request runs, the engine task
// the conversation is attached to and whether an approval runs. The main window keeps one for its
// whole life, so the conversation survives the chat screen being rebuilt. GUI thread only.

#include "engine/APIClient.h"
#include "model/TaskStatus.h"
#include "state/chat/ChatTypes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestro::state::chat {

class ChatSessionModel : public QObject {
    Q_OBJECT
public:
    explicit ChatSessionModel(QObject *parent = nullptr);

    // ---- published properties (each setter announces every assignment) -----------------------
    const QString &inputText() const { return m_inputText; }
    void setInputText(const QString &value);

    const QList<ChatMessage> &messages() const { return m_messages; }

    bool isLoading() const { return m_isLoading; }
    void setIsLoading(bool value);

    const std::optional<QString> &currentTaskId() const { return m_currentTaskId; }
    void setCurrentTaskId(const std::optional<QString> &value);

    bool isApproving() const { return m_isApproving; }
    void setIsApproving(bool value);

    // ---- what the chat last learnt of each task's status ----------------------------------------
    // From a task reply, a load or restore, the approval's watcher and reply, and the
    // application's poll. A plan offers Approve and Reject only while its task awaits approval,
    // so a plan that ran, or was turned down, is never approved a second time.
    std::optional<model::TaskStatus> taskStatus(const QString &taskId) const;
    bool awaitsApproval(const QString &taskId) const;
    void setTaskStatus(const QString &taskId, const model::TaskStatus &status);
    // A status seen by a poll of the whole task list. It only tells of tasks the chat has heard
    // of, and never puts a task the chat has seen run, end or be turned down back to awaiting
    // approval: a poll answered just before the approval or rejection may still say so.
    void setPolledTaskStatus(const QString &taskId, const model::TaskStatus &status);

    // ---- the rows ------------------------------------------------------------------------------
    // Each change is announced on its own, so observers see rows arrive one by one.
    void appendMessage(const ChatMessage &message);
    // The row's position, or -1 when it is no longer in the conversation.
    qsizetype indexOf(const QUuid &id) const;
    // Edits of one row by identity; false (and no change) when the row has gone.
    bool appendToContent(const QUuid &id, const QString &text);
    bool setContentAndType(const QUuid &id, const QString &content, const QString &type);
    bool removeMessage(const QUuid &id);
    void clearMessages();

    // ---- the latest unit of work -----------------------------------------------------------------
    // Not published. Replaced without cancelling the previous one; the stop operation cancels it.
    const platform::CancelTokenPtr &activeTask() const { return m_activeTask; }
    void setActiveTask(platform::CancelTokenPtr token) { m_activeTask = std::move(token); }

Q_SIGNALS:
    void inputTextChanged();
    void messagesChanged(); // after any change of the rows, besides the finer signals below
    void messageAppended(qsizetype index);
    void messageEdited(qsizetype index);
    void messageRemoved(qsizetype index);
    void messagesReset();
    void isLoadingChanged();
    void currentTaskIdChanged();
    void isApprovingChanged();
    void taskStatusChanged(const QString &taskId);
    void changed(); // after every announced change, for views that redraw wholesale

private:
    QString m_inputText;
    QList<ChatMessage> m_messages;
    bool m_isLoading = false;
    std::optional<QString> m_currentTaskId;
    bool m_isApproving = false;
    QHash<QString, model::TaskStatus> m_taskStatuses;
    platform::CancelTokenPtr m_activeTask;
};

} // namespace kestro::state::chat
