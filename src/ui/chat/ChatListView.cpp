#include "ui/chat/ChatListView.h"

#include "platform/MotionPreference.h"
#include "state/chat/ChatSessionModel.h"
#include "ui/chat/ChatRows.h"
#include "ui/components/AnimatedText.h"
#include "ui/components/ScrollBars.h"

#include <QChildEvent>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace kestro::ui::chat {

namespace {
// A row's height before it was ever built: about a one-line card.
constexpr int kEstimatedHeight = 64;
// The loading row's room on its leading side.
constexpr int kLoadingInset = 8;
} // namespace

ChatListView::ChatListView(state::chat::ChatSessionModel &session, state::chat::ChatController *controller,
                           QWidget *parent)
    : QAbstractScrollArea(parent), m_session(&session), m_controller(controller) {
    setObjectName(QStringLiteral("chatMessageList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    applyThemedScrollBars(this);
    // Reached with Tab to scroll by keys; a click on a row (or a row's button) leaves the focus
    // with the input, so typing and Escape still reach the chat.
    scrollByKeyboard(this, Qt::TabFocus);
    verticalScrollBar()->setSingleStep(24);

    m_loading = new LoadingDotLabel(QStringLiteral("Thinking…"), viewport());
    m_loading->hide();

    m_scroll.setStartValue(0.0);
    m_scroll.setEndValue(1.0);
    m_scroll.setDuration(250);
    m_scroll.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const double t = v.toDouble();
        const int target = bottomTarget();
        // An end many screens away is not scrolled through row by row (each screen's rows
        // would be built for one frame): the scroll starts one screen before it.
        const int screen = viewport()->height();
        m_scrollFrom = std::clamp(m_scrollFrom, target - screen, target + screen);
        setScrollValue(int(m_scrollFrom + (target - m_scrollFrom) * t));
    });
    connect(&m_scroll, &QVariantAnimation::finished, this, [this] { scrollToBottom(false); });

    connect(&session, &state::chat::ChatSessionModel::messageAppended, this, &ChatListView::onAppended);
    connect(&session, &state::chat::ChatSessionModel::messageEdited, this, &ChatListView::onEdited);
    connect(&session, &state::chat::ChatSessionModel::messageRemoved, this, &ChatListView::onRemoved);
    connect(&session, &state::chat::ChatSessionModel::messagesReset, this, &ChatListView::onReset);
    connect(&session, &state::chat::ChatSessionModel::isLoadingChanged, this, &ChatListView::onLoadingChanged);
    onReset();
}

ChatListView::~ChatListView() { m_scroll.stop(); }

ChatRow *ChatListView::rowAt(qsizetype index) const {
    if (index < 0 || index >= m_ids.size())
        return nullptr;
    return m_built.value(m_ids.at(index));
}

QRect ChatListView::rowRect(qsizetype index) const {
    if (index < 0 || index >= m_ids.size() || m_offsets.size() != m_ids.size() + 1)
        return {};
    return QRect(kPadding, int(kPadding + m_offsets.at(index)), std::max(m_columnWidth, 0), heightAt(index));
}

int ChatListView::contentHeight() const {
    if (m_ids.isEmpty() || m_offsets.size() != m_ids.size() + 1)
        return 0;
    qint64 h = kPadding + m_offsets.last() - kSpacing + kPadding;
    if (m_session && m_session->isLoading())
        h += kSpacing + loadingHeight();
    return int(h);
}

int ChatListView::scrollValue() const { return verticalScrollBar()->value(); }

int ChatListView::bottomTarget() const {
    if (m_ids.isEmpty() || m_offsets.size() != m_ids.size() + 1)
        return 0;
    return scrollMaximum();
}

void ChatListView::onLoadingChanged() {
    // A view at the end of the conversation follows "Thinking…" in, as it would a new row; one
    // scrolled up to read stays where it is.
    const bool loading = m_session && m_session->isLoading();
    bool atEnd = false;
    if (loading && !m_ids.isEmpty() && m_offsets.size() == m_ids.size() + 1) {
        const qsizetype last = m_ids.size() - 1;
        const qint64 lastBottom = kPadding + m_offsets.at(last) + heightAt(last) + kPadding;
        atEnd = scrollValue() >= lastBottom - viewport()->height();
    }
    relayout();
    if (atEnd)
        scrollToBottom(true);
}

void ChatListView::scrollToBottom(bool animated) {
    if (m_ids.isEmpty())
        return;
    if (animated && !platform::reduceMotion() && isVisible()) {
        m_scrollFrom = scrollValue();
        m_scroll.stop();
        m_scroll.start();
        return;
    }
    m_scroll.stop();
    // Rows near the end get built and measured on the way, which moves the end: settle on it.
    for (int pass = 0; pass < 6; ++pass) {
        const int target = bottomTarget();
        setScrollValue(target);
        relayout();
        if (bottomTarget() == target && scrollValue() == target)
            break;
    }
}

void ChatListView::scrollToRow(qsizetype index) {
    if (index < 0 || index >= m_ids.size())
        return;
    m_scroll.stop();
    for (int pass = 0; pass < 4; ++pass) {
        // The row's top where the first row's is at the start: below the column's padding.
        const int target = int(m_offsets.value(index));
        setScrollValue(target);
        relayout();
        if (scrollValue() == std::min(target, verticalScrollBar()->maximum()))
            break;
    }
}

void ChatListView::setScrollValue(int value) {
    QScrollBar *bar = verticalScrollBar();
    if (value > bar->maximum()) {
        // The range may lag behind rows measured since; bring it up to date first.
        bar->setRange(0, scrollMaximum());
    }
    bar->setValue(value);
}

bool ChatListView::viewportEvent(QEvent *event) {
    // A row's size hint changed (unfolded, a token arrived, a label grew): measure again.
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ChatListView::scrollContentsBy(int, int) {
    if (!m_inLayout)
        relayout();
}

void ChatListView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

bool ChatListView::eventFilter(QObject *watched, QEvent *event) {
    // Parts a row makes later (a long plan's steps, an unfolded box) are watched as they come.
    if (event->type() == QEvent::ChildPolished) {
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child());
            child && viewport()->isAncestorOf(child))
            watchWheel(child);
        return QAbstractScrollArea::eventFilter(watched, event);
    }
    // The scroll area watches its own scroll bars too: only the rows' wheel events are ours.
    auto *widget = qobject_cast<QWidget *>(watched);
    if (event->type() != QEvent::Wheel || !widget || !viewport()->isAncestorOf(widget))
        return QAbstractScrollArea::eventFilter(watched, event);
    // A row's own scroll bar (long output) is handed the wheel by its box: leave it to it.
    if (qobject_cast<QScrollBar *>(widget))
        return false;
    auto *wheel = static_cast<QWheelEvent *>(event);
    // A box of a row that can itself still scroll that way (long output, a wide diff) keeps it.
    auto *area = qobject_cast<QAbstractScrollArea *>(widget->parentWidget());
    if (area && area->viewport() == watched) {
        const bool sideways = qAbs(wheel->angleDelta().x()) > qAbs(wheel->angleDelta().y());
        const QScrollBar *bar = sideways ? area->horizontalScrollBar() : area->verticalScrollBar();
        if (bar->maximum() > bar->minimum())
            return false;
    }
    QAbstractScrollArea::wheelEvent(wheel);
    return true;
}

void ChatListView::onAppended(qsizetype index) {
    if (!m_session)
        return;
    m_ids.insert(index, m_session->messages().at(index).id);
    m_heights.insert(index, -1);
    if (index != m_ids.size() - 1) {
        onReset();
        return;
    }
    m_positions.insert(m_ids.last(), index);
    if (!appendBeyondView())
        relayout();
}

bool ChatListView::appendBeyondView() {
    // A row that lands below what gets built (a long run's results arriving one by one) only
    // lengthens the column: its place and the scroll range follow without a walk over the rows.
    const qsizetype index = m_ids.size() - 1;
    if (m_inLayout || m_offsets.size() != index + 1 || m_columnWidth < 0)
        return false;
    const int viewHeight = viewport()->height();
    const int value = scrollValue();
    const qint64 top = kPadding + m_offsets.last();
    if (top <= value + 2 * qint64(viewHeight))
        return false;
    m_offsets.append(m_offsets.last() + heightAt(index) + kSpacing);
    placeLoading(value);
    // The scroll range follows once the run is in: each change of it has the scroll bar lay
    // itself out again a moment later.
    if (!m_rangeQueued) {
        m_rangeQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_rangeQueued = false;
                relayout();
            },
            Qt::QueuedConnection);
    }
    return true;
}

int ChatListView::scrollMaximum() const { return std::max(0, contentHeight() - viewport()->height()); }

void ChatListView::onEdited(qsizetype index) {
    if (!m_session || index < 0 || index >= m_ids.size())
        return;
    const state::chat::ChatMessage &message = m_session->messages().at(index);
    if (ChatRow *row = m_built.value(m_ids.at(index))) {
        if (!row->apply(message))
            drop(m_ids.at(index));
    } else {
        m_heights[index] = -1;
    }
    relayout();
}

void ChatListView::onRemoved(qsizetype index) {
    if (index < 0 || index >= m_ids.size())
        return;
    drop(m_ids.at(index));
    m_ids.removeAt(index);
    m_heights.removeAt(index);
    indexPositions();
    relayout();
}

void ChatListView::onReset() {
    for (const QUuid &id : m_built.keys())
        drop(id);
    m_ids.clear();
    m_heights.clear();
    if (m_session) {
        const QList<state::chat::ChatMessage> &messages = m_session->messages();
        m_ids.reserve(messages.size());
        for (const state::chat::ChatMessage &m : messages)
            m_ids.append(m.id);
        m_heights.fill(-1, messages.size());
    }
    indexPositions();
    relayout();
}

void ChatListView::indexPositions() {
    m_positions.clear();
    m_positions.reserve(m_ids.size());
    for (qsizetype i = 0; i < m_ids.size(); ++i)
        m_positions.insert(m_ids.at(i), i);
}

int ChatListView::heightAt(qsizetype index) const {
    const int h = m_heights.at(index);
    return h >= 0 ? h : kEstimatedHeight;
}

void ChatListView::recomputeOffsets() {
    m_offsets.resize(m_ids.size() + 1);
    qint64 y = 0;
    for (qsizetype i = 0; i < m_ids.size(); ++i) {
        m_offsets[i] = y;
        y += heightAt(i) + kSpacing;
    }
    m_offsets[m_ids.size()] = y;
}

int ChatListView::measure(QWidget *row) const {
    return row->hasHeightForWidth() ? row->heightForWidth(m_columnWidth) : row->sizeHint().height();
}

int ChatListView::loadingHeight() const { return m_loading->sizeHint().height(); }

ChatRow *ChatListView::build(qsizetype index) {
    ChatRow *row = makeMessageRow(m_session->messages().at(index), m_session, m_controller, viewport());
    watchWheel(row);
    m_built.insert(m_ids.at(index), row);
    return row;
}

void ChatListView::watchWheel(QWidget *widget) {
    // The wheel over a row scrolls the list (the toolkit hands it on only to the row's own parents).
    widget->installEventFilter(this);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->installEventFilter(this);
}

void ChatListView::drop(const QUuid &id) {
    if (ChatRow *row = m_built.take(id)) {
        // The row may be the one under the mouse; it goes on the next turn of the event loop.
        row->hide();
        row->deleteLater();
    }
}

void ChatListView::relayout() {
    if (m_inLayout) {
        m_layoutAgain = true;
        return;
    }
    m_inLayout = true;
    for (int pass = 0; pass < 4; ++pass) {
        m_layoutAgain = false;
        layoutPass();
        if (!m_layoutAgain)
            break;
    }
    m_inLayout = false;
}

void ChatListView::layoutPass() {
    if (!m_session)
        return;
    const int viewHeight = viewport()->height();
    const int width = std::clamp(viewport()->width() - 2 * kPadding, 0, kMaxWidth);
    if (width != m_columnWidth) {
        m_columnWidth = width;
        m_heights.fill(-1);
    }
    QScrollBar *bar = verticalScrollBar();
    int value = bar->value();

    // Keep the first row on screen where it is while rows above it get their real heights.
    qsizetype anchor = -1;
    qint64 anchorDelta = 0;
    if (m_offsets.size() == m_ids.size() + 1 && !m_ids.isEmpty() && !isScrolling()) {
        const auto it = std::upper_bound(m_offsets.cbegin(), m_offsets.cend() - 1, qint64(value - kPadding));
        anchor = std::max<qsizetype>(0, (it - m_offsets.cbegin()) - 1);
        anchorDelta = kPadding + m_offsets.at(anchor) - value;
    }

    // Built rows: measure again (cheap when nothing changed: the layouts cache their answers).
    // Looked up by the built rows, not by a walk over all the rows: rows arrive one by one,
    // and a run of thousands must not cost a walk over all before it for each.
    QHash<QUuid, qsizetype> builtIndex;
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it) {
        const qsizetype i = m_positions.value(it.key(), -1);
        if (i < 0)
            continue;
        builtIndex.insert(it.key(), i);
        m_heights[i] = measure(it.value());
    }
    recomputeOffsets();
    if (anchor >= 0 && anchor < m_ids.size())
        value = int(kPadding + m_offsets.at(anchor) - anchorDelta);

    // Build the rows from one screen above to one below the visible part, until they stop moving.
    for (int round = 0; round < 6; ++round) {
        const qint64 top = value - viewHeight - kPadding;
        const qint64 bottom = value + 2 * qint64(viewHeight);
        auto first = std::upper_bound(m_offsets.cbegin(), m_offsets.cend() - 1, top);
        qsizetype i = std::max<qsizetype>(0, (first - m_offsets.cbegin()) - 1);
        bool built = false;
        for (; i < m_ids.size() && m_offsets.at(i) <= bottom; ++i) {
            if (m_built.contains(m_ids.at(i)))
                continue;
            ChatRow *row = build(i);
            builtIndex.insert(m_ids.at(i), i);
            m_heights[i] = measure(row);
            built = true;
        }
        if (!built)
            break;
        recomputeOffsets();
        if (anchor >= 0 && anchor < m_ids.size())
            value = int(kPadding + m_offsets.at(anchor) - anchorDelta);
    }

    const int maximum = scrollMaximum();
    bar->setRange(0, maximum);
    bar->setPageStep(std::max(1, viewHeight));
    value = std::clamp(value, 0, maximum);
    bar->setValue(value);

    // Rows far from view go; their heights stay known.
    const qint64 keepTop = value - 3 * qint64(viewHeight);
    const qint64 keepBottom = value + 4 * qint64(viewHeight);
    QList<QUuid> far;
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it) {
        const qsizetype i = builtIndex.value(it.key(), -1);
        if (i < 0 || kPadding + m_offsets.at(i + 1) < keepTop || kPadding + m_offsets.at(i) > keepBottom)
            far.append(it.key());
    }
    for (const QUuid &id : far)
        drop(id);

    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it) {
        const qsizetype i = builtIndex.value(it.key());
        const QRect geometry(kPadding, int(kPadding + m_offsets.at(i) - value), m_columnWidth, heightAt(i));
        ChatRow *row = it.value();
        if (row->geometry() != geometry)
            row->setGeometry(geometry);
        if (row->isHidden())
            row->show();
    }

    placeLoading(value);
    keepReadingOrder(builtIndex);
}

void ChatListView::placeLoading(int value) {
    const bool loading = m_session && m_session->isLoading() && !m_ids.isEmpty();
    if (loading) {
        const QSize size = m_loading->sizeHint();
        const qint64 y = kPadding + m_offsets.last() - value;
        m_loading->setGeometry(kPadding + kLoadingInset, int(y), size.width(), size.height());
    }
    m_loading->setVisible(loading);
}

void ChatListView::keepReadingOrder(const QHash<QUuid, qsizetype> &builtIndex) {
    // Assistive technology reads the viewport's children in their stacking order: keep it the
    // order the rows are drawn in, top to bottom, with the loading row below the last one.
    QList<std::pair<qsizetype, QWidget *>> drawn;
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it)
        drawn.append({builtIndex.value(it.key()), it.value()});
    std::sort(drawn.begin(), drawn.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    if (m_loading->isVisibleTo(viewport()))
        drawn.append({m_ids.size(), m_loading});
    QList<QWidget *> stacked;
    for (QObject *child : viewport()->children())
        if (auto *w = qobject_cast<QWidget *>(child);
            w && std::any_of(drawn.cbegin(), drawn.cend(), [w](const auto &d) { return d.second == w; }))
            stacked.append(w);
    bool inOrder = stacked.size() == drawn.size();
    for (qsizetype i = 0; inOrder && i < stacked.size(); ++i)
        inOrder = stacked[i] == drawn[i].second;
    if (!inOrder)
        for (const auto &d : std::as_const(drawn))
            d.second->raise();
}

} // namespace kestro::ui::chat
