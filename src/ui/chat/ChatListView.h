#pragma once

// The conversation as a scrolling column of rows, built lazily: only the rows near the visible
// part exist as widgets; the others are kept as a height (measured once built, estimated
// before). A streamed token re-measures its own row and moves the few rows on screen, so a
// long conversation costs little to grow, and nothing to keep, beyond what is shown.

#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "state/chat/ChatTypes.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QVariantAnimation>

namespace kestro::ui {
class LoadingDotLabel;

namespace chat {

class ChatRow;

class ChatListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    ChatListView(state::chat::ChatSessionModel &session, state::chat::ChatController *controller,
                 QWidget *parent = nullptr);
    ~ChatListView() override;

    // The column: padding around it, its widest width, and the room between rows.
    static constexpr int kPadding = 24;
    static constexpr int kMaxWidth = 820;
    static constexpr int kSpacing = 12;

    // The row of the message at `index` when it is built now (near the visible part), else null.
    ChatRow *rowAt(qsizetype index) const;
    qsizetype builtRowCount() const { return m_built.size(); }
    // The "Thinking…" row, shown below the last message while a request runs.
    LoadingDotLabel *loadingRow() const { return m_loading; }
    // Where the message at `index` sits in the scrolled content.
    QRect rowRect(qsizetype index) const;
    int contentHeight() const;
    int scrollValue() const;
    // Where the end of the column meets the bottom of the view: the last message's bottom, or
    // "Thinking…"'s while it shows.
    int bottomTarget() const;
    // Scrolls to the last message (nothing when there is none).
    void scrollToBottom(bool animated);
    // Brings the message at `index` into view, its top one padding below the top.
    void scrollToRow(qsizetype index);
    bool isScrolling() const { return m_scroll.state() == QAbstractAnimation::Running; }

protected:
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onAppended(qsizetype index);
    void onEdited(qsizetype index);
    void onRemoved(qsizetype index);
    void onReset();
    void onLoadingChanged();
    bool appendBeyondView();
    void placeLoading(int value);
    int scrollMaximum() const;
    void relayout();
    void layoutPass();
    void keepReadingOrder(const QHash<QUuid, qsizetype> &builtIndex);
    void recomputeOffsets();
    void indexPositions();
    int heightAt(qsizetype index) const;
    ChatRow *build(qsizetype index);
    void watchWheel(QWidget *widget);
    void drop(const QUuid &id);
    int measure(QWidget *row) const;
    int loadingHeight() const;
    void setScrollValue(int value);

    QPointer<state::chat::ChatSessionModel> m_session;
    QPointer<state::chat::ChatController> m_controller;
    QList<QUuid> m_ids;                  // the messages' identities, in order
    QList<int> m_heights;                // measured heights; -1 until built once at this width
    QList<qint64> m_offsets;             // top of each row in the column, and the column's end
    QHash<QUuid, qsizetype> m_positions; // where each message is in m_ids
    QHash<QUuid, ChatRow *> m_built;
    LoadingDotLabel *m_loading;
    int m_columnWidth = -1;
    bool m_inLayout = false;
    bool m_layoutAgain = false;
    bool m_rangeQueued = false;
    QVariantAnimation m_scroll;
    int m_scrollFrom = 0;
};

} // namespace chat
} // namespace kestro::ui
