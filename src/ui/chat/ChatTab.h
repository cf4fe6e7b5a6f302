#pragma once

// A deliberately minimal chat screen that stands in until the real one lands: it takes over the
// task the rest of the application hands to the chat (AppState::pendingApprovalTaskId) exactly
// as the real screen does, and shows which task the conversation is attached to. Nothing more.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace kestro {

class AppState;
class TextLabel;

// The conversation the main window keeps for its whole life (minimal: the attached task only).
class ChatSessionModel : public QObject {
    Q_OBJECT
public:
    explicit ChatSessionModel(QObject *parent = nullptr) : QObject(parent) {}
    const std::optional<QString> &currentTaskId() const { return m_currentTaskId; }
    void setCurrentTaskId(const std::optional<QString> &id) {
        m_currentTaskId = id;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> m_currentTaskId;
};

class ChatTab : public QWidget {
    Q_OBJECT
public:
    ChatTab(AppState &state, ChatSessionModel &session, QWidget *parent = nullptr);
    ChatSessionModel &session() const { return *m_session; }
    QString text() const;

protected:
    void showEvent(QShowEvent *) override;

private:
    void takeHandoff();
    void sync();

    QPointer<AppState> m_state;
    QPointer<ChatSessionModel> m_session;
    TextLabel *m_label;
};

}  // namespace kestro
