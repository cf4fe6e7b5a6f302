#pragma once

// A deliberately minimal chat screen that stands in until the real one lands: on the window's
// conversation it takes over the task the rest of the application hands to the chat
// (AppState::pendingApprovalTaskId) and restores waiting tasks, as the real screen does, and
// lists the conversation's rows as plain text. Nothing more.

#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"

#include <QPointer>
#include <QWidget>

namespace kestro {

class AppState;
class TextLabel;

class ChatTab : public QWidget {
    Q_OBJECT
public:
    ChatTab(AppState &state, chat::ChatSessionModel &session, chat::ChatController &controller,
            QWidget *parent = nullptr);
    chat::ChatSessionModel *session() const { return m_session; }
    QString text() const;

protected:
    void showEvent(QShowEvent *) override;

private:
    void sync();

    QPointer<AppState> m_state;
    QPointer<chat::ChatSessionModel> m_session;
    QPointer<chat::ChatController> m_controller;
    TextLabel *m_label;
};

} // namespace kestro
