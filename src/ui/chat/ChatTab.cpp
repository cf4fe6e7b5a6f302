/*
 * Builds the chat page and keeps it in step with the session: a message list or an empty state
 * with suggestion chips, above a centred input bar. Typed text goes into the session through
 * textChanged and comes back through inputTextChanged. Sending passes no text along, because the
 * controller is told to send only after the session holds the input. The session's signals then
 * decide which of two pairs of widgets is shown: list or empty state, Send or Stop. Escape from
 * the field or from elsewhere in the tab stops a running reply, and showing the tab hands the app
 * state to the controller.
 */
#include "ui/chat/ChatTab.h"

#include "state/AppState.h"
#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "ui/chat/ChatListView.h"
#include "ui/chat/ChatWidgets.h"
#include "ui/components/Buttons.h"
#include "ui/components/CentredRow.h"
#include "ui/components/Icons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/Surfaces.h"
#include "ui/components/TextLabel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace kestro::ui::chat {

using namespace theme;
namespace display = state::chat::display;

namespace {

constexpr qreal kSendGlyph = 20;

// The single-line field of the input bar: raised fill, hairline edge, room around the text.
class ChatInputField : public QLineEdit {
public:
    // The style's own frame is switched off and the palette's base made transparent, because
    // paintEvent draws the field's plate and edge itself; an opaque base could cover them.
    explicit ChatInputField(QWidget *parent) : QLineEdit(parent) {
        setFrame(false);
        setFont(theme::font(fontFamily, 14, Weight::Regular));
        setTextMargins(12, 9, 12, 9);
        setPlaceholderText(QStringLiteral("Ask Kestro…"));
        // A pasted log is a real message: far more than the field's default of 32,767 characters.
        setMaxLength(ChatTab::kMaxInputLength);
        setAccessibleName(QStringLiteral("Message"));
        setAttribute(Qt::WA_MacShowFocusRect, false);
        QPalette pal = palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Text, textPrimary());
        pal.setColor(QPalette::PlaceholderText, textTertiary());
        pal.setColor(QPalette::Highlight, chat::withAlpha(accent(), 0.45));
        pal.setColor(QPalette::HighlightedText, textPrimary());
        setPalette(pal);
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        {
            // The inner scope ends this painter before QLineEdit::paintEvent opens its own on the
            // same widget; two active painters on one widget are not allowed. The card goes first
            // so that text, selection and caret land on top of it.
            QPainter p(this);
            paintRoundedCard(p, QRectF(rect()), 8, surfaceRaised(), hairline());
        }
        QLineEdit::paintEvent(event);
    }
};

} // namespace

namespace {
// A disc of `color` that fades while held; the glyph is cut in the window's background colour.
ButtonLook discLook(const QColor &color) {
    const ButtonFace face{.fill = color, .content = theme::background()};
    return {.radius = ButtonLook::kCapsule, .normal = face, .pressed = faded(face, 0.7)};
}
} // namespace

SendButton::SendButton(Kind kind, QWidget *parent)
    : PaintedButton(discLook(kind == Kind::Send ? textTertiary() : critical()), parent), m_kind(kind) {
    // A click leaves the keyboard focus where it was, so typing can go on in the input field after
    // sending or stopping.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(kind == Kind::Send ? QStringLiteral("Send") : QStringLiteral("Stop"));
}

// syncInput calls this on every change of the text, so an unchanged colour returns before a new
// look is built and set.
void SendButton::setColor(const QColor &color) {
    if (color == this->color())
        return;
    setLook(discLook(color));
}

// With the fixed size policy this hint is the button's actual size in a layout: a 20 by 20 square.
QSize SendButton::sizeHint() const {
    const int side = int(std::ceil(kSendGlyph));
    return {side, side};
}

// On a plate 20 wide, the arrow is inset by 4 on each side and gets 12, while the stop square
// takes 0.36 of the width, 7.2, centred on the plate.
void SendButton::paintContent(QPainter &p, const ButtonFace &face) {
    const QRectF r = plateRect();
    const QColor glyph = face.content;
    if (m_kind == Kind::Send) {
        icons::paint(p, r.adjusted(4, 4, -4, -4), QStringLiteral("arrow-up"), glyph, 3);
    } else {
        const qreal side = r.width() * 0.36;
        p.setPen(Qt::NoPen);
        p.setBrush(glyph);
        p.drawRoundedRect(QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side), 1.5, 1.5);
    }
}

QStringList ChatTab::suggestions() {
    return {QStringLiteral("Is everything running?"), QStringLiteral("Check disk usage"),
            QStringLiteral("Show top CPU processes")};
}

// The widgets are built before anything is connected or synced, because the slots and sync methods
// use the list, field and buttons without null checks. The three syncs at the end bring in what
// the session already holds, since its signals report later changes only.
ChatTab::ChatTab(state::AppState &state, state::chat::ChatSessionModel &session,
                 state::chat::ChatController &controller, QWidget *parent)
    : QWidget(parent), m_state(&state), m_session(&session), m_controller(&controller) {
    setObjectName(QStringLiteral("chatTab"));
    paintBackground(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The conversation, or the empty state in its place.
    m_list = new chat::ChatListView(session, &controller, this);
    layout->addWidget(m_list, 1);
    buildEmptyState(layout);
    layout->addWidget(new Divider(this));
    buildInputBar(layout);
    connectInput();
    followSession(state, session);
    syncInput();
    syncLoading();
    syncEmpty();
}

// The empty state: an icon, a title, a line of what to ask and the suggestion chips.
void ChatTab::buildEmptyState(QVBoxLayout *layout) {
    m_empty = new QWidget(this);
    m_empty->setObjectName(QStringLiteral("chatEmptyState"));
    auto *outer = new QVBoxLayout(m_empty);
    outer->setContentsMargins(int(spacingL), int(spacingL), int(spacingL), int(spacingL));
    outer->setSpacing(int(spacingM));
    outer->addStretch(1);
    auto *icon = new GlyphIcon(QStringLiteral("messages-square"), 36, textTertiary(), m_empty, chat::kIconStroke);
    outer->addWidget(icon, 0, Qt::AlignHCenter);
    auto *title = new TextLabel(theme::font(fontFamily, 20, Weight::Medium), textPrimary(), m_empty);
    title->setText(QStringLiteral("Ask Kestro anything"));
    title->setAlignment(Qt::AlignCenter);
    outer->addWidget(title, 0, Qt::AlignHCenter);
    auto *subtitle = new TextLabel(theme::font(fontFamily, 13, Weight::Regular), textSecondary(), m_empty);
    subtitle->setObjectName(QStringLiteral("chatEmptySubtitle"));
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    subtitle->setText(QStringLiteral("Status checks, code edits, deployments, debugging — type what you need."));
    subtitle->setMaximumWidth(380);
    addCentred(outer, subtitle);
    auto *chips = new QHBoxLayout;
    chips->setContentsMargins(0, int(spacingXS), 0, 0);
    chips->setSpacing(8);
    chips->addStretch(1);
    for (const QString &text : suggestions()) {
        auto *chip = new chat::CapsuleButton(chat::chipCapsule(), text, m_empty);
        // The text is captured by value: the list that suggestions() returns is gone by the time a
        // chip is clicked.
        connect(chip, &QAbstractButton::clicked, this, [this, text] { sendSuggestion(text); });
        chips->addWidget(chip);
        m_chips.append(chip);
    }
    chips->addStretch(1);
    outer->addLayout(chips);
    outer->addStretch(1);
    // Takes the same stretch as the list, so whichever of the two syncEmpty shows fills the space
    // above the input bar.
    layout->addWidget(m_empty, 1);
}

// The input bar: at most 820 wide, centred.
void ChatTab::buildInputBar(QVBoxLayout *layout) {
    auto *barRow = new QHBoxLayout;
    barRow->setContentsMargins(int(spacingM), int(spacingM), int(spacingM), int(spacingM));
    // The bar has the stretch and grows first; once it reaches its maximum, the two zero stretches
    // share what is left. With 1000 of room the bar stops at 820 and 90 stays free on either side.
    barRow->addStretch(0);
    m_inputBar = new QWidget(this);
    m_inputBar->setMaximumWidth(kMaxColumnWidth);
    auto *bar = new QHBoxLayout(m_inputBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(int(spacingXS));
    m_input = new ChatInputField(m_inputBar);
    m_input->setObjectName(QStringLiteral("chatInput"));
    bar->addWidget(m_input, 1);
    m_send = new chat::SendButton(chat::SendButton::Kind::Send, m_inputBar);
    m_stop = new chat::SendButton(chat::SendButton::Kind::Stop, m_inputBar);
    bar->addWidget(m_send);
    bar->addWidget(m_stop);
    barRow->addWidget(m_inputBar, 1);
    barRow->addStretch(0);
    layout->addLayout(barRow);
}

// Typing, Return, "Send" and "Stop".
void ChatTab::connectInput() {
    m_input->installEventFilter(this);
    // Every change of the text, not only keystrokes: text set by a program or by assistive
    // technology is sent like typed text.
    connect(m_input, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_session)
            m_session->setInputText(text);
    });
    // Return sends, also while a reply is loading; blank text is ignored by the send itself.
    connect(m_input, &QLineEdit::returnPressed, this, &ChatTab::send);
    connect(m_send, &QAbstractButton::clicked, this, &ChatTab::send);
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->stopTask();
    });
}

// The session's input, loading state and rows, and a pending approval of the state.
void ChatTab::followSession(state::AppState &state, state::chat::ChatSessionModel &session) {
    connect(&session, &state::chat::ChatSessionModel::inputTextChanged, this, &ChatTab::syncInput);
    connect(&session, &state::chat::ChatSessionModel::isLoadingChanged, this, &ChatTab::syncLoading);
    // The list scrolls to the newest row when rows come or go, not when one grows.
    const auto countChanged = [this] {
        // Swaps the empty state for the list first, so that the list is already shown when the
        // first message makes it scroll.
        syncEmpty();
        m_list->scrollToBottom(true);
    };
    connect(&session, &state::chat::ChatSessionModel::messageAppended, this, countChanged);
    connect(&session, &state::chat::ChatSessionModel::messageRemoved, this, countChanged);
    connect(&session, &state::chat::ChatSessionModel::messagesReset, this, countChanged);
    // A task attached or detached: scroll a moment later, once its rows are in.
    connect(&session, &state::chat::ChatSessionModel::currentTaskIdChanged, this,
            [this] { QTimer::singleShot(100, this, [this] { m_list->scrollToBottom(true); }); });
    connect(&state, &state::AppState::pendingApprovalTaskIdChanged, this, [this] {
        // A hidden tab ignores the change; the next showEvent passes the same state to the
        // controller through onAppear.
        if (isVisible() && m_state && m_controller)
            m_controller->onPendingApprovalChange(*m_state);
    });
}

void ChatTab::send() {
    if (m_controller)
        m_controller->sendMessage();
}

// The text must be in the session before send(), which takes no argument. The input field follows
// through inputTextChanged.
void ChatTab::sendSuggestion(const QString &text) {
    if (!m_session)
        return;
    m_session->setInputText(text);
    send();
}

// Does nothing unless a reply is loading, yet both callers consume the Escape key either way.
void ChatTab::onExitCommand() {
    if (m_session && m_session->isLoading() && m_controller)
        m_controller->stopTask();
}

// Worked out afresh from the session on each call. The approval is asked about only when a task is
// attached, and an empty conversation is passed as a null last message.
QList<display::QuickAction> ChatTab::quickActions() const {
    if (!m_session)
        return {};
    const QList<state::chat::ChatMessage> &messages = m_session->messages();
    const std::optional<QString> &attached = m_session->currentTaskId();
    return display::quickActions(m_session->isLoading(), attached, attached && m_session->awaitsApproval(*attached),
                                 messages.isEmpty() ? nullptr : &messages.last());
}

void ChatTab::syncInput() {
    if (!m_session)
        return;
    const QString &text = m_session->inputText();
    // Ends the round trip: typing sets the session's text, which calls back here with the field
    // already equal. Setting it again would also move the caret to the end while the user edits in
    // the middle.
    if (m_input->text() != text)
        m_input->setText(text);
    // This governs clicks only; Return calls send() whatever the button's state.
    m_send->setEnabled(display::sendEnabled(text));
    m_send->setColor(display::sendHighlighted(text) ? accent() : textTertiary());
}

// A missing session counts as not loading, so exactly one of the two buttons is shown in every
// case.
void ChatTab::syncLoading() {
    const bool loading = m_session && m_session->isLoading();
    m_stop->setVisible(loading);
    m_send->setVisible(!loading);
}

void ChatTab::syncEmpty() {
    const bool empty = !m_session || m_session->messages().isEmpty();
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
}

void ChatTab::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; they neither call onAppear again nor move the reader's scroll position.
    if (event->spontaneous())
        return;
    if (m_state && m_controller)
        m_controller->onAppear(*m_state);
    m_list->scrollToBottom(false);
}

bool ChatTab::focusNextPrevChild(bool next) {
    // A row's button that has the focus and goes (hidden, disabled) hands it back to the input,
    // not to the next control of the window: Escape, typing and Space stay with the chat.
    QWidget *focused = QApplication::focusWidget();
    // Qt also asks for the next focus widget when the focused one is hidden or disabled, and the
    // request climbs through the parents to this tab. An ordinary Tab press finds the focused
    // button still visible and enabled, and takes the default path below.
    if (focused && m_list->isAncestorOf(focused) && (!focused->isVisible() || !focused->isEnabled())) {
        m_input->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

// Catches Escape when the focus is on a child that leaves the key unhandled, or on the tab itself;
// the input field's Escape is taken earlier, in eventFilter.
void ChatTab::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        onExitCommand();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ChatTab::eventFilter(QObject *watched, QEvent *event) {
    // The filter runs before the field handles the key. Returning true keeps the event from the
    // field and so from keyPressEvent, which would otherwise be able to run the exit command a
    // second time.
    if (watched == m_input && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        onExitCommand();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kestro::ui::chat
