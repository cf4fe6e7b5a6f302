#pragma once

// One row of the conversation per message: the user's bubble, the diagnosis card with its risk
// bar, the plan card with Approve and Reject, the coloured diff, the step result, summary or plain
// result card, and the text card for everything else. Rows keep no state of the conversation:
// they read their message and, for the plan card, the session's attached task and approval.

#include "state/chat/ChatController.h"
#include "state/chat/ChatDisplay.h"
#include "state/chat/ChatSessionModel.h"
#include "state/chat/ChatTypes.h"
#include "ui/chat/ChatWidgets.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>

namespace kestro::ui {
class TextLabel;

namespace chat {

class ChatRow : public QWidget {
    Q_OBJECT
public:
    ChatRow(const state::chat::ChatMessage &message, QWidget *parent);
    const state::chat::ChatMessage &message() const { return m_message; }
    state::chat::display::RowKind kind() const { return m_kind; }
    // Takes an edited message in place (a streamed token); false when the row must be rebuilt.
    virtual bool apply(const state::chat::ChatMessage &message);

protected:
    state::chat::ChatMessage m_message;
    state::chat::display::RowKind m_kind;
};

// The row for a message. `session` and `controller` serve the plan card's buttons and the
// summary card's next actions.
ChatRow *makeMessageRow(const state::chat::ChatMessage &message, state::chat::ChatSessionModel *session,
                        state::chat::ChatController *controller, QWidget *parent);

// The user's words, plain, in an accent bubble at the trailing edge.
class UserBubbleRow : public ChatRow {
    Q_OBJECT
public:
    UserBubbleRow(const state::chat::ChatMessage &message, QWidget *parent);
    bool apply(const state::chat::ChatMessage &message) override;
    TextLabel *bubble() const { return m_bubble; }

private:
    TextLabel *m_bubble;
};

// A text or diagnosis card: inline Markdown, selectable; a diagnosis adds its risk bar and edge.
class TextCardRow : public ChatRow {
    Q_OBJECT
public:
    TextCardRow(const state::chat::ChatMessage &message, QWidget *parent);
    bool apply(const state::chat::ChatMessage &message) override;
    FramedBox *card() const { return m_card; }
    QWidget *riskBar() const { return m_riskBar; } // diagnosis only
    SelectableText *text() const { return m_text; }

private:
    FramedBox *m_card;
    QWidget *m_riskBar = nullptr;
    SelectableText *m_text;
};

// A plan's steps as a column that builds its step rows only near the visible part of the list
// (one screen above and below): a plan of thousands of steps costs what a screenful does. A
// step not built is kept as the height its folded row takes, worked out from the fonts; a row
// that goes away remembers whether it was unfolded.
class PlanStepList : public QWidget {
    Q_OBJECT
public:
    PlanStepList(const QList<model::TaskStep> &steps, QWidget *parent);
    ~PlanStepList() override;
    qsizetype stepCount() const { return m_steps.size(); }
    // The rows built now, in plan order.
    QList<PlanStepRow *> builtRows() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void measure(int width) const;
    int foldedHeight(const model::TaskStep &step, int width) const;
    PlanStepRow *build(qsizetype index);
    void drop(qsizetype index);

    QList<model::TaskStep> m_steps;
    QHash<qsizetype, PlanStepRow *> m_built;
    QSet<qsizetype> m_unfolded;
    mutable int m_width = -1;
    mutable QList<int> m_heights;
    mutable QHash<int, QList<int>> m_foldedByWidth;
    mutable QList<qint64> m_offsets;    // top of each step, and the column's end
    mutable int m_withDescription = -1; // a folded row's height with a one-line description
    mutable int m_withoutDescription = -1;
    mutable std::unique_ptr<TextLabel> m_sample; // lays out descriptions too long for one line
    // The advances of the printable ASCII letters in the description's font, and the most any
    // of them reaches past its advance; empty until first needed.
    struct LetterAdvances {
        QList<qreal> advances;
        qreal overhang = 0;
        // At least the shaped width of `text` (kerning and ligatures change it by a few percent
        // at most), or -1 when it holds other letters.
        qreal roughWidth(const QString &text, const QFontMetricsF &fm);
    };
    mutable LetterAdvances m_advances;
    bool m_syncing = false;
    bool m_watching = false;
};

class PlanCardRow : public ChatRow {
    Q_OBJECT
public:
    PlanCardRow(const state::chat::ChatMessage &message, state::chat::ChatSessionModel *session,
                state::chat::ChatController *controller, QWidget *parent);
    // The step rows built now (all of them while the card is on screen, unless it is very long).
    QList<PlanStepRow *> stepRows() const;
    PlanStepList *stepList() const { return m_stepList; }
    QWidget *actions() const { return m_actions; }
    CapsuleButton *approveButton() const { return m_approve; }
    CapsuleButton *rejectButton() const { return m_reject; }

private:
    void syncActions();

    QPointer<state::chat::ChatSessionModel> m_session;
    QPointer<state::chat::ChatController> m_controller;
    PlanStepList *m_stepList;
    QWidget *m_actions;
    CapsuleButton *m_approve;
    CapsuleButton *m_reject;
};

// A diff's lines, coloured, selectable and scrolling sideways. Each line has a point of room
// above and below its text on a band of its background as wide as the widest line or the view,
// and a point between it and the next band.
class DiffText : public SelectableText {
    Q_OBJECT
public:
    explicit DiffText(const QString &content, QWidget *parent = nullptr);
    static constexpr qreal kLinePadding = 1;
    static constexpr qreal kLineSpacing = 1;
    struct LineBand {
        QRectF rect; // in the scrolled content
        QColor fill; // invalid: none
    };
    // One band per line, top to bottom.
    QList<LineBand> lineBands() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class DiffRow : public ChatRow {
    Q_OBJECT
public:
    DiffRow(const state::chat::ChatMessage &message, QWidget *parent);
    DiffText *text() const { return m_text; }

private:
    DiffText *m_text;
};

// A "result" or "error" row: the summary card, a step's result block or a plain result card.
class ResultRow : public ChatRow {
    Q_OBJECT
public:
    ResultRow(const state::chat::ChatMessage &message, state::chat::ChatController *controller, QWidget *parent);
    state::chat::display::ResultDisplay::Form form() const { return m_form; }
    QWidget *content() const { return m_content; }
    // Plain cards only.
    QString markIcon() const { return m_markIcon; }
    QColor markColor() const { return m_markColor; }

private:
    state::chat::display::ResultDisplay::Form m_form;
    QWidget *m_content = nullptr;
    QString m_markIcon;
    QColor m_markColor;
};

} // namespace chat
} // namespace kestro::ui
