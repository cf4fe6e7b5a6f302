#pragma once

// The chat screen: the conversation above an input bar, or, while there is no message, an empty
// state with three suggestions. Every control calls the chat controller; the screen keeps no
// state of its own, so leaving it and coming back shows the same conversation, input and running
// request. When shown, and whenever the rest of the application hands a task over
// (AppState::pendingApprovalTaskId) while it is shown, it loads that task; shown with nothing
// handed over and an empty conversation, it restores the tasks that wait for the user.

#include "state/chat/ChatController.h"
#include "state/chat/ChatDisplay.h"
#include "state/chat/ChatSessionModel.h"
#include "ui/components/PaintedButton.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;
class QLineEdit;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class TextLabel;

namespace chat {
class ChatListView;
class CapsuleButton;
class SendButton;

class ChatTab : public QWidget {
    Q_OBJECT
public:
    ChatTab(state::AppState &state, state::chat::ChatSessionModel &session, state::chat::ChatController &controller,
            QWidget *parent = nullptr);

    state::chat::ChatSessionModel *session() const { return m_session; }

    static constexpr int kMaxColumnWidth = 820;
    // The longest text the input takes, in UTF-16 units: any text of up to 4 MiB of UTF-8.
    static constexpr int kMaxInputLength = 4 * 1024 * 1024;
    static QStringList suggestions();

    chat::ChatListView *messageList() const { return m_list; }
    QWidget *emptyState() const { return m_empty; }
    QLineEdit *inputField() const { return m_input; }
    QWidget *inputBar() const { return m_inputBar; }
    chat::SendButton *sendButton() const { return m_send; }
    chat::SendButton *stopButton() const { return m_stop; }
    QList<chat::CapsuleButton *> suggestionChips() const { return m_chips; }

    // A suggestion replaces whatever was typed and is sent as if the user had typed it.
    void sendSuggestion(const QString &text);
    // Escape: stops the running request; nothing while none runs.
    void onExitCommand();
    // What the quick-action strip (a touch strip on hardware that has one) would offer now.
    QList<state::chat::display::QuickAction> quickActions() const;

protected:
    void showEvent(QShowEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The constructor's steps, in the order it takes them.
    void buildEmptyState(QVBoxLayout *layout);
    void buildInputBar(QVBoxLayout *layout);
    void connectInput();
    void followSession(state::AppState &state, state::chat::ChatSessionModel &session);

    void syncInput();
    void syncLoading();
    void syncEmpty();
    void send();

    QPointer<state::AppState> m_state;
    QPointer<state::chat::ChatSessionModel> m_session;
    QPointer<state::chat::ChatController> m_controller;
    chat::ChatListView *m_list;
    QWidget *m_empty;
    QWidget *m_inputBar;
    QLineEdit *m_input;
    chat::SendButton *m_send;
    chat::SendButton *m_stop;
    QList<chat::CapsuleButton *> m_chips;
};

// The round send (arrow) or stop (square) button of the input bar.
class SendButton : public PaintedButton {
    Q_OBJECT
public:
    enum class Kind { Send, Stop };
    SendButton(Kind kind, QWidget *parent = nullptr);
    Kind kind() const { return m_kind; }
    void setColor(const QColor &color);
    QColor color() const { return look().normal.fill; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter &painter, const ButtonFace &face) override;
    QRectF plateRect() const override { return QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5); }

private:
    Kind m_kind;
};

} // namespace chat
} // namespace kestro::ui
