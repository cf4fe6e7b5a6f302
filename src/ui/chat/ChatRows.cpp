/*
 * Turns one chat message into the widget that shows it and keeps that widget in step with edits.
 * makeMessageRow picks a row class from the message's kind, and apply later either updates the row
 * in place or returns false so that the list builds another. Plan steps form a lazy column of
 * their own: PlanStepList knows a height for every step but keeps widgets only near the visible
 * part, with measure supplying the offsets that sync uses to build, drop and place them. Diff
 * lines carry their band colours in the text document, to be painted beneath the text.
 */
#include "ui/chat/ChatRows.h"

#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "ui/chat/ChatWidgets.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SystemColors.h"
#include "ui/components/TextLabel.h"

#include <QAbstractScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kestro::ui::chat {

using namespace theme;
namespace display = state::chat::display;
using display::RowKind;

namespace {

// With no margins or spacing of its own, the column makes a row exactly as tall as its card, so
// the height the list measures has nothing added to it.
QVBoxLayout *bareColumn(QWidget *w) {
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// The user's bubble: plain text on the soft accent with an accent edge.
class Bubble : public TextLabel {
public:
    explicit Bubble(QWidget *parent) : TextLabel(theme::font(fontFamily, 14, Weight::Regular), textPrimary(), parent) {
        setWordWrap(true);
        setPadding(QMargins(14, 9, 14, 9));
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        {
            // The painter's scope closes before the base class paints, because a widget accepts
            // only one active painter at a time. The card has to come first, or it would cover the
            // text.
            QPainter p(this);
            paintRoundedCard(p, QRectF(rect()), 12, accentSoft(), withAlpha(accent(), 0.35));
        }
        TextLabel::paintEvent(event);
    }
};

// A strip of fixed width that marks a diagnosis with its risk colour. The expanding vertical
// policy lets it stretch to the height of the text beside it.
class RiskBar : public QWidget {
public:
    RiskBar(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color) {
        setFixedWidth(3);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        paintRoundedCard(p, QRectF(rect()), 2, m_color);
    }

private:
    QColor m_color;
};

} // namespace

// The kind is fixed here for the row's whole life. Subclasses build their widgets from it, and an
// apply that finds another kind must refuse the message.
ChatRow::ChatRow(const state::chat::ChatMessage &message, QWidget *parent)
    : QWidget(parent), m_message(message), m_kind(display::rowKind(message.role, message.type)) {}

// A row that does not override this accepts only an unchanged message. For any other it returns
// false, and ChatListView::onEdited then drops the row so that the next layout can build a fresh
// one.
bool ChatRow::apply(const state::chat::ChatMessage &message) { return message == m_message; }

// The caller gets a child of the given parent that has neither geometry nor measured height yet;
// ChatListView measures it, places it and shows it.
ChatRow *makeMessageRow(const state::chat::ChatMessage &message, state::chat::ChatSessionModel *session,
                        state::chat::ChatController *controller, QWidget *parent) {
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later. Kinds that share a class are told apart inside it through m_kind.
    switch (display::rowKind(message.role, message.type)) {
    case RowKind::UserBubble:
        return new UserBubbleRow(message, parent);
    case RowKind::Diagnosis:
    case RowKind::Text:
        return new TextCardRow(message, parent);
    case RowKind::Plan:
        return new PlanCardRow(message, session, controller, parent);
    case RowKind::Diff:
        return new DiffRow(message, parent);
    case RowKind::Result:
    case RowKind::Error:
        return new ResultRow(message, controller, parent);
    }
    // Reached only by a value that none of the cases names; it is shown as a text card rather than
    // giving the list a null row.
    return new TextCardRow(message, parent);
}

// ---- user bubble -------------------------------------------------------------------------------------

UserBubbleRow::UserBubbleRow(const state::chat::ChatMessage &message, QWidget *parent) : ChatRow(message, parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch stands ahead of the bubble and takes the spare width, which pushes the bubble to
    // the trailing edge.
    row->addStretch(1);
    m_bubble = new Bubble(this);
    m_bubble->setText(message.content);
    row->addWidget(m_bubble);
}

// Only a change of kind needs a different class of row; any other edit just replaces the text.
bool UserBubbleRow::apply(const state::chat::ChatMessage &message) {
    if (display::rowKind(message.role, message.type) != m_kind)
        return false;
    m_message = message;
    m_bubble->setText(message.content);
    return true;
}

// ---- text and diagnosis cards -----------------------------------------------------------------------------

TextCardRow::TextCardRow(const state::chat::ChatMessage &message, QWidget *parent) : ChatRow(message, parent) {
    const bool diagnosis = m_kind == RowKind::Diagnosis;
    // The risk colour is worked out for plain text too, but only a diagnosis uses it, for the
    // card's edge and the bar.
    const QColor risk = toneColor(display::riskTone(message.severity));
    m_card = new FramedBox(radiusMedium, surfaceRaised(), diagnosis ? withAlpha(risk, 0.25) : hairline(), this);
    bareColumn(this)->addWidget(m_card);
    auto *row = new QHBoxLayout(m_card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    if (diagnosis) {
        m_riskBar = new RiskBar(risk, m_card);
        row->addWidget(m_riskBar);
    }
    m_text = new SelectableText(theme::font(fontFamily, 14, Weight::Regular), textPrimary(), m_card);
    m_text->setMarkdown(message.content);
    row->addWidget(m_text, 1);
    // A streamed answer grows at its end, a line every few tokens: only what the growth
    // uncovers is painted again, not all of the answer in view.
    for (QWidget *grows : {static_cast<QWidget *>(this), static_cast<QWidget *>(m_card), static_cast<QWidget *>(m_text),
                           m_text->viewport()})
        grows->setAttribute(Qt::WA_StaticContents);
}

// The edge and the bar get their colour only in the constructor, so a changed severity is refused
// and leads to a new row.
bool TextCardRow::apply(const state::chat::ChatMessage &message) {
    if (display::rowKind(message.role, message.type) != m_kind || message.severity != m_message.severity)
        return false;
    // The comparison has to come before m_message is overwritten. It spares setting the Markdown
    // again when the edit touched something other than the content.
    if (message.content != m_message.content)
        m_text->setMarkdown(message.content);
    m_message = message;
    return true;
}

// ---- plan steps ------------------------------------------------------------------------------------------------

namespace {
constexpr int kStepSpacing = 12;
// Room built beyond what is seen, above and below, at least.
constexpr int kStepMargin = 400;

// A step row's height at a width: without a description nothing in it wraps.
int rowHeight(const QWidget *row, int width) {
    return row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
}

// A break inside the text forces a second line however wide the row is, which a comparison of
// widths alone would miss. Besides newline and carriage return, this covers the Unicode line
// separator, paragraph separator and next-line characters.
bool hasLineBreak(const QString &text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85);
    });
}
} // namespace

// The size policy announces that height depends on width, so the surrounding layout asks
// heightForWidth. No step widget is made here; sync makes them once the list is visible and has a
// width.
PlanStepList::PlanStepList(const QList<model::TaskStep> &steps, QWidget *parent) : QWidget(parent), m_steps(steps) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

PlanStepList::~PlanStepList() = default;

// The keys are sorted first, so callers get the rows in step order whatever order they were built
// in. Steps without a widget at the moment are missing from the list.
QList<PlanStepRow *> PlanStepList::builtRows() const {
    QList<qsizetype> order = m_built.keys();
    std::sort(order.begin(), order.end());
    QList<PlanStepRow *> rows;
    rows.reserve(order.size());
    for (const qsizetype i : order)
        rows.append(m_built.value(i));
    return rows;
}

// Estimates the width of a text from its letters, erring on the wide side, or returns -1 when a
// character lies outside 0x20 to 0x7e. The table is filled from the first metrics passed in, so
// every call on one object must use the same font. Advances adding up to 200 with an overhang of 1
// give 200 * 1.1 + 1 + 2 = 223, and the text counts as fitting from 223 pixels up.
qreal PlanStepList::LetterAdvances::roughWidth(const QString &text, const QFontMetricsF &fm) {
    constexpr char16_t kFirst = 0x20;
    constexpr char16_t kLast = 0x7e;
    if (advances.isEmpty()) {
        advances.reserve(kLast - kFirst + 1);
        for (char16_t c = kFirst; c <= kLast; ++c) {
            advances.append(fm.horizontalAdvance(QChar(c)));
            // A negative right bearing means that the glyph's ink reaches past its advance. The
            // largest such excess is kept, since any letter may be the last one.
            overhang = std::max(overhang, -fm.rightBearing(QChar(c)));
        }
    }
    qreal sum = 0;
    for (const QChar c : text) {
        if (c.unicode() < kFirst || c.unicode() > kLast)
            return -1;
        sum += advances.at(c.unicode() - kFirst);
    }
    return sum * 1.1 + overhang + 2;
}

int PlanStepList::foldedHeight(const model::TaskStep &step, int width) const {
    if (m_withDescription < 0) {
        // The heights of a folded row as its layout makes them, from two samples.
        PlanStepRow with(0, {{QStringLiteral("command"), QStringLiteral("x")},
                             {QStringLiteral("description"), QStringLiteral("x")}});
        PlanStepRow without(0, {{QStringLiteral("command"), QStringLiteral("x")}});
        // At 1000 pixels the one-letter description takes a single line, so this is the one-line
        // height to which further lines are added below. Both heights are taken once and serve for
        // every width.
        m_withDescription = rowHeight(&with, 1000);
        m_withoutDescription = rowHeight(&without, 1000);
    }
    // A missing description and an empty one both read as empty here. Returning early also
    // guarantees that description.back() further down has a character to return.
    const QString description = step.value(QStringLiteral("description"));
    if (description.isEmpty())
        return m_withoutDescription;
    // Most descriptions fit on one line with room to spare, which the sum of their letters'
    // advances tells without shaping them. Those near the edge are measured by their shaped
    // advance, and the others laid out as the row's label will lay them out.
    const QFont font = theme::font(fontFamily, 13, Weight::Medium);
    // What remains for the description beside the number column, held to at least 1 so that a very
    // narrow row does not ask for a zero or negative width.
    const int textWidth = std::max(1, width - PlanStepRow::kNumberWidth - PlanStepRow::kColumnSpacing);
    const QFontMetricsF fm(font);
    // Only a fit is trusted from the estimate; a result that is too wide goes on to the exact
    // check. Line breaks lie outside the table's range, so they give -1 and cannot take this
    // shortcut.
    if (const qreal rough = m_advances.roughWidth(description, fm); rough >= 0 && rough <= textWidth)
        return m_withDescription;
    int lines = 1;
    if (hasLineBreak(description) ||
        fm.horizontalAdvance(description) + std::max<qreal>(0, -fm.rightBearing(description.back())) > textWidth) {
        // One label is made on first need and reused for all the steps, so measuring a long plan
        // does not create a label for each wrapped description.
        if (!m_sample) {
            m_sample = std::make_unique<TextLabel>(font, textPrimary());
            m_sample->setWordWrap(true);
        }
        m_sample->setText(description);
        lines = std::max(1, m_sample->lineCount(textWidth));
    }
    // The first line is already part of the one-line height. With a height of 60, a line spacing
    // of 16.3 and three lines, this gives 60 + 2 * 17 = 94.
    return m_withDescription + (lines - 1) * int(std::ceil(fm.lineSpacing()));
}

// Brings m_width, m_heights and m_offsets to the given width: folded heights for all steps first,
// then the real heights of built rows over them, then the running offsets. The folded heights are
// reused while width and step count stay the same, but built rows are asked each time, as they may
// have been folded or unfolded.
void PlanStepList::measure(int width) const {
    const bool fresh = width != m_width || m_heights.size() != m_steps.size();
    if (fresh) {
        // Layouts ask at a few widths over and over: the folded heights of the last few are kept.
        m_width = width;
        auto known = m_foldedByWidth.constFind(width);
        if (known == m_foldedByWidth.cend()) {
            // The cache is emptied as a whole once it holds four widths, so a window being resized
            // cannot make it grow without end.
            if (m_foldedByWidth.size() >= 4)
                m_foldedByWidth.clear();
            QList<int> heights(m_steps.size());
            for (qsizetype i = 0; i < m_steps.size(); ++i)
                heights[i] = foldedHeight(m_steps.at(i), width);
            known = m_foldedByWidth.insert(width, heights);
        }
        // The working heights are a separate list: real heights written into it below must not
        // change the cached folded ones.
        m_heights = *known;
    }
    // While the width stays the same, a step keeps the height written here after its widget is
    // dropped, so scrolling an unfolded step away does not shift the steps below it.
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it)
        m_heights[it.key()] = rowHeight(it.value(), width);
    // There is one entry more than there are steps, the last being the end of the column without
    // trailing spacing. Heights of 40, 60 and 40 give tops at 0, 52 and 124, and an end at 176 -
    // 12 = 164.
    m_offsets.resize(m_steps.size() + 1);
    qint64 y = 0;
    for (qsizetype i = 0; i < m_steps.size(); ++i) {
        m_offsets[i] = y;
        y += m_heights.at(i) + kStepSpacing;
    }
    m_offsets[m_steps.size()] = m_steps.isEmpty() ? 0 : y - kStepSpacing;
}

// Although const, this switches the shared heights and offsets to the width asked about. Code that
// needs them for the actual width must call measure again first, as sync does.
int PlanStepList::heightForWidth(int width) const {
    measure(width);
    return int(m_offsets.last());
}

QSize PlanStepList::sizeHint() const {
    // A width never given by a layout (a new widget's default) would measure every step again
    // at a width nobody shows: the width last measured serves until one is given.
    const int w = testAttribute(Qt::WA_Resized) && width() > 0 ? width() : m_width > 0 ? m_width : 400;
    return {w, heightForWidth(w)};
}

QSize PlanStepList::minimumSizeHint() const { return {0, 0}; }

// A child made under a visible parent starts out hidden; sync shows it after setting its geometry.
// The unfolded state remembered by drop is restored before the row is measured.
PlanStepRow *PlanStepList::build(qsizetype index) {
    auto *row = new PlanStepRow(int(index), m_steps.at(index), this);
    if (m_unfolded.contains(index))
        row->setExpanded(true);
    m_built.insert(index, row);
    return row;
}

// Whether the step was unfolded is noted by index before the widget goes, so that build can
// restore it. Deletion waits for the event loop, as the row may still be handling an event.
void PlanStepList::drop(qsizetype index) {
    if (PlanStepRow *row = m_built.take(index)) {
        if (row->isExpanded())
            m_unfolded.insert(index);
        else
            m_unfolded.remove(index);
        row->hide();
        row->deleteLater();
    }
}

bool PlanStepList::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::Show:
        // The filters are installed once, at the first show, when the parents are in place. The
        // walk ends with the nearest scroll area, which is itself watched.
        if (!m_watching) {
            // Moving any of the views around it moves what is seen of it.
            m_watching = true;
            for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
                up->installEventFilter(this);
                if (qobject_cast<QAbstractScrollArea *>(up))
                    break;
            }
        }
        sync();
        break;
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::LayoutRequest: // a built row folded or unfolded
        sync();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// The event is only observed and then passed on, so the watched views still handle their own moves
// and resizes.
bool PlanStepList::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
        sync();
    return QWidget::eventFilter(watched, event);
}

void PlanStepList::sync() {
    // Showing or placing rows can send events that lead back here, and a nested run would change
    // m_built while it is being walked. A hidden list has no visible region to go by.
    if (m_syncing || !isVisible() || width() <= 0)
        return;
    m_syncing = true;
    const int width = this->width();
    // The height as last worked out, before the built rows are measured again.
    const qint64 before = m_width == width && !m_offsets.isEmpty() ? m_offsets.last() : -1;
    measure(width);
    // The visible region is already clipped by the surrounding views and is in this widget's
    // coordinates, so it compares directly with the offsets. If it is empty, last stays at -1 and
    // every built row is dropped.
    const QRect seen = visibleRegion().boundingRect();
    qsizetype first = 0;
    qsizetype last = -1;
    if (!seen.isEmpty()) {
        // The margin is one visible height, but at least 400. If 1000 to 1599 is seen, the height
        // is 600 and steps touching 400 to 2199 are kept.
        const int margin = std::max(kStepMargin, seen.height());
        const qint64 top = seen.top() - margin;
        const qint64 bottom = seen.bottom() + margin;
        // Finds the last step that starts at or above the top edge. With tops at 0, 52 and 124 and
        // an edge at 60, the search stops at 124 and one step back gives index 1, which spans the
        // edge. The closing offset is left out, as it belongs to no step.
        first = std::max<qsizetype>(
            0, (std::upper_bound(m_offsets.cbegin(), m_offsets.cend() - 1, top) - m_offsets.cbegin()) - 1);
        last = first;
        while (last + 1 < m_steps.size() && m_offsets.at(last + 1) <= bottom)
            ++last;
    }
    // The loop runs over a copy of the keys, because drop removes entries from m_built.
    for (const qsizetype i : m_built.keys()) {
        if (i < first || i > last)
            drop(i);
    }
    for (qsizetype i = first; i <= last; ++i) {
        if (!m_built.contains(i))
            build(i);
    }
    // New rows now replace their estimated heights with real ones, which can move every step below
    // them, so the offsets are worked out again before anything is placed.
    measure(width);
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it) {
        const QRect geometry(0, int(m_offsets.at(it.key())), width, m_heights.at(it.key()));
        if (it.value()->geometry() != geometry)
            it.value()->setGeometry(geometry);
        if (it.value()->isHidden())
            it.value()->show();
    }
    // The parent layout is told only when the total height differs, since each notice brings
    // another round of layout. When the last measurement was for another width, before is -1,
    // which no total equals, so the notice is always sent.
    if (m_offsets.last() != before)
        updateGeometry();
    m_syncing = false;
}

// ---- plan card ------------------------------------------------------------------------------------------------

PlanCardRow::PlanCardRow(const state::chat::ChatMessage &message, state::chat::ChatSessionModel *session,
                         state::chat::ChatController *controller, QWidget *parent)
    : ChatRow(message, parent), m_session(session), m_controller(controller) {
    auto *card = new FramedBox(radiusMedium, surfaceRaised(), hairline(), this);
    bareColumn(this)->addWidget(card);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(int(spacingS));

    auto *header = new TextLabel(theme::font(fontFamily, 10, Weight::Semibold, 1.2), textTertiary(), card);
    header->setText(QStringLiteral("PLAN"));
    column->addWidget(header);

    // A plan message without steps gets an empty list, not a missing widget, so stepRows can rely
    // on m_stepList.
    m_stepList = new PlanStepList(message.steps.value_or(QList<model::TaskStep>{}), card);
    column->addWidget(m_stepList);

    // Both buttons sit in one container, so hiding it also removes their top margin and the gap
    // before them.
    m_actions = new QWidget(card);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 6, 0, 0);
    actions->setSpacing(8);
    m_approve = new CapsuleButton(primaryCapsule(success()), QStringLiteral("Approve"), m_actions);
    m_reject = new CapsuleButton(secondaryCapsule(), QStringLiteral("Reject"), m_actions);
    actions->addWidget(m_approve);
    actions->addWidget(m_reject);
    actions->addStretch(1);
    column->addWidget(m_actions);

    connect(m_approve, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->approveTask();
    });
    connect(m_reject, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->rejectTask();
    });
    if (session) {
        // These three signals cover the session state that syncActions reads. The row is the
        // receiver, so Qt ends the connections when the list drops the row.
        connect(session, &state::chat::ChatSessionModel::currentTaskIdChanged, this, &PlanCardRow::syncActions);
        connect(session, &state::chat::ChatSessionModel::isApprovingChanged, this, &PlanCardRow::syncActions);
        connect(session, &state::chat::ChatSessionModel::taskStatusChanged, this, &PlanCardRow::syncActions);
    }
    // The signals report only later changes, so the state at the time of building is read once
    // here.
    syncActions();
}

QList<PlanStepRow *> PlanCardRow::stepRows() const { return m_stepList->builtRows(); }

void PlanCardRow::syncActions() {
    // An attached id implies that the session exists, which is why the session can be used below
    // without another check once attached is known to hold a value.
    const std::optional<QString> attached = m_session ? m_session->currentTaskId() : std::nullopt;
    const bool offered =
        attached && display::planOffersActions(m_message, attached, m_session->awaitsApproval(*attached));
    // Both buttons are disabled while an approval runs, so a second click can neither repeat it
    // nor reject the task halfway.
    const bool approving = m_session && m_session->isApproving();
    m_actions->setVisible(offered);
    m_approve->setEnabled(!approving);
    m_reject->setEnabled(!approving);
    m_approve->setBusy(approving, QStringLiteral("Approving…"));
}

// ---- diff ---------------------------------------------------------------------------------------------------

namespace {
// Where a line's band colour rides on its block: the document paints no block background of its
// own, as its backgrounds end where each line's text does.
constexpr int kBandFill = QTextFormat::UserProperty + 1;
} // namespace

DiffText::DiffText(const QString &content, QWidget *parent)
    : SelectableText(theme::font(monoFontFamily, 12, Weight::Regular), textPrimary(), parent) {
    // Without wrapping, each diff line is one block with one text line, which lineBands depends on
    // when it reads only the first line of a block.
    setNoWrap();
    QTextDocument *doc = document();
    doc->clear();
    QTextCursor cursor(doc);
    const QStringList lines = display::diffLines(content);
    // Margins between blocks do not add up: the larger one counts. So each block's top margin
    // holds the room below the line before it, the spacing and its own room above.
    const qreal between = 2 * kLinePadding + kLineSpacing;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const display::DiffLineStyle style = display::diffLineStyle(lines[i]);
        QTextBlockFormat block;
        block.setLeftMargin(6);
        block.setRightMargin(6);
        block.setTopMargin(i == 0 ? kLinePadding : between);
        // No block follows the last one to hold the room below it in its top margin, so it carries
        // that room itself.
        if (i == lines.size() - 1)
            block.setBottomMargin(kLinePadding);
        switch (style.background) {
        case display::LineBackground::Green:
            block.setProperty(kBandFill, withAlpha(systemcolors::green(), 0.08));
            break;
        case display::LineBackground::Red:
            block.setProperty(kBandFill, withAlpha(systemcolors::red(), 0.08));
            break;
        // No property is set here, so lineBands reports an invalid colour and paintEvent leaves
        // the line without a band.
        case display::LineBackground::Clear:
            break;
        }
        QTextCharFormat chars;
        chars.setForeground(toneColor(style.text));
        // A cleared document still holds one empty block. The first line fills it, as inserting a
        // block would leave a blank line at the top.
        if (i == 0)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        cursor.insertText(lines[i], chars);
    }
}

// Works out one band per diff line, in document coordinates. Neighbouring bands each take
// kLinePadding from the margin between their lines, which leaves kLineSpacing clear between them.
QList<DiffText::LineBand> DiffText::lineBands() const {
    const QTextDocument *doc = document();
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    // The wider of the two is used, so a band spans the view when the lines are short and still
    // reaches the end when a long line is scrolled sideways.
    const qreal width = std::max<qreal>(viewport()->width(), doc->size().width());
    QList<LineBand> bands;
    bands.reserve(doc->blockCount());
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QRectF box = layout->blockBoundingRect(block); // lays the block out when it is not yet
        const QTextLayout *lines = block.layout();
        qreal top = box.top();
        qreal height = box.height();
        // The text line's own position and height are preferred, so the padding is added around
        // the text itself; the block's box serves only when it has no laid-out line.
        if (lines && lines->lineCount() > 0) {
            const QTextLine line = lines->lineAt(0);
            top = lines->position().y() + line.y();
            height = line.height();
        }
        const QVariant fill = block.blockFormat().property(kBandFill);
        bands.append({QRectF(0, top - kLinePadding, width, height + 2 * kLinePadding),
                      fill.isValid() ? fill.value<QColor>() : QColor()});
    }
    return bands;
}

void DiffText::paintEvent(QPaintEvent *event) {
    {
        QPainter p(viewport());
        // The bands are in document coordinates, so both scroll offsets are subtracted to keep
        // them under their lines. This painter has to end before the base class paints the text
        // over them.
        p.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        for (const LineBand &band : lineBands()) {
            if (band.fill.isValid())
                p.fillRect(band.rect, band.fill);
        }
    }
    SelectableText::paintEvent(event);
}

DiffRow::DiffRow(const state::chat::ChatMessage &message, QWidget *parent) : ChatRow(message, parent) {
    auto *box = new FramedBox(radiusMedium, surfaceSunken(), hairline(), this);
    bareColumn(this)->addWidget(box);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    m_text = new DiffText(message.content, box);
    layout->addWidget(m_text);
}

// ---- results ------------------------------------------------------------------------------------------------

ResultRow::ResultRow(const state::chat::ChatMessage &message, state::chat::ChatController *controller, QWidget *parent)
    : ChatRow(message, parent) {
    // makeMessageRow sends only results and errors here, so anything that is not a result is
    // styled as an error.
    const bool ok = m_kind == RowKind::Result;
    const display::ResultDisplay shown = display::classifyResult(message.content, message.summary.has_value());
    m_form = shown.form;
    QVBoxLayout *layout = bareColumn(this);
    switch (shown.form) {
    case display::ResultDisplay::Form::Summary: {
        // The summary is dereferenced without a check, so this relies on classifyResult choosing
        // this form only when it was told that a summary exists.
        auto *card = new StructuredSummaryCard(*message.summary, this);
        // The lambda holds a guarded pointer, which turns null if the controller is destroyed
        // before the card; pressing an action then does nothing.
        QPointer<state::chat::ChatController> handler(controller);
        connect(card, &StructuredSummaryCard::actionPressed, this,
                [handler](const state::chat::TaskSummary::NextAction &action) {
                    if (handler)
                        handler->handleNextAction(action);
                });
        m_content = card;
        break;
    }
    case display::ResultDisplay::Form::Block:
        m_content = new ResultBlock(shown.icon, shown.command, shown.output, ok, this);
        break;
    case display::ResultDisplay::Form::Plain: {
        m_markColor = ok ? success() : critical();
        m_markIcon = ok ? QStringLiteral("circle-check") : QStringLiteral("triangle-alert");
        auto *card = new FramedBox(radiusMedium, surfaceRaised(), withAlpha(m_markColor, 0.25), this);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(10);
        auto *icon = new GlyphIcon(m_markIcon, 14, m_markColor, card, kIconStroke);
        icon->setTopInset(1);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *text = new SelectableText(theme::font(fontFamily, 13, Weight::Regular), textPrimary(), card);
        // The content is set as plain text, unlike in TextCardRow, so characters that mean
        // something in Markdown appear as they are.
        text->setPlain(message.content);
        row->addWidget(text, 1);
        m_content = card;
        break;
    }
    }
    // Each form has set m_content by now. A form added later must do the same, as this is the only
    // place where the content enters the row's layout.
    layout->addWidget(m_content);
}

} // namespace kestro::ui::chat
