/*
 * Draws, sizes and animates the pieces a chat conversation is built from, from selectable text up
 * to plan steps, command results and summary cards. The larger pieces are assembled in their
 * constructors from the smaller ones and take their colours and fonts from the theme, while
 * wording, limits and markup come from the display functions. Text reports its height for a given
 * width, and the boxes around it pass that on through their layouts. Folding builds on this:
 * foldBox and growOpen measure the full height and animate the box's maximum height towards it.
 * Plan steps and results create their full command and output views when these are first needed,
 * so a conversation of folded rows stays light.
 */
#include "ui/chat/ChatWidgets.h"

#include "platform/MotionPreference.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/ScrollBars.h"
#include "ui/components/TextLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kestro::ui::chat {

using namespace theme;
namespace display = state::chat::display;

// The switch has no default, so a compiler that checks enum switches can point out a new tone left
// unhandled. The return after it covers a value outside the enum.
QColor toneColor(display::Tone tone) {
    switch (tone) {
    case display::Tone::Success:
        return success();
    case display::Tone::Warning:
        return warning();
    case display::Tone::Critical:
        return critical();
    case display::Tone::Accent:
        return accent();
    case display::Tone::TextPrimary:
        return textPrimary();
    case display::Tone::TextSecondary:
        return textSecondary();
    }
    return textPrimary();
}

// Scales the alpha the colour already has instead of replacing it: an opaque colour with 0.2 ends
// at 0.2, one already at 0.5 ends at 0.1.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// ---- SelectableText --------------------------------------------------------------------------------

SelectableText::SelectableText(const QFont &font, const QColor &color, QWidget *parent) : QTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // Horizontal scrolling is off by default, so a long path or word without spaces has to break
    // inside itself to stay readable.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    // Selectable, never editable: no caret blinks in it after a click.
    setCursorWidth(0);
    setFont(font);
    document()->setDefaultFont(font);
    // With no margin of its own the text lines up with the labels around it; setInset brings a
    // margin back for text inside a box.
    document()->setDocumentMargin(0);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Highlight, withAlpha(accent(), 0.45));
    pal.setColor(QPalette::HighlightedText, color);
    setPalette(pal);
    // The viewport paints no background, so the box or card behind the text shows through.
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask for heightForWidth() only when the size policy carries this flag; without it
    // wrapped text would get the height of its size hint whatever its width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    applyThemedScrollBars(this);
    // Any change of the document, a streamed word included, must drop the cached height and make
    // the layout ask again.
    connect(document(), &QTextDocument::contentsChanged, this, &SelectableText::contentChanged);
}

// An empty m_markdown means the document holds plain text, and then the same text again changes
// nothing and keeps the user's selection. After Markdown the comparison is not enough, since equal
// characters may still carry bold or link formats, so the text is set anew. Clearing m_markdown
// makes the next setMarkdown start from an empty document.
void SelectableText::setPlain(const QString &text) {
    if (m_markdown.isEmpty() && text == toPlainText())
        return;
    m_markdown.clear();
    setPlainText(text);
}

void SelectableText::setMarkdown(const QString &text) {
    // Each paragraph is a block of the document, and only the blocks from the first changed one
    // on are replaced: a streamed answer grows in its last paragraph, and the paragraphs above
    // keep their layout.
    const QStringList blocks = display::markdownBlocks(text);
    // Nothing was rendered from Markdown so far; the document may still hold text from setPlain,
    // which is cleared below.
    const bool fresh = m_markdown.isEmpty();
    // Counts the leading paragraphs that are unchanged. With A, B before and A, B2, C now it ends
    // at 1: A stays, the document is cut from block 1 on, and B2 and C are inserted.
    qsizetype same = 0;
    if (!fresh) {
        const qsizetype common = std::min(blocks.size(), m_markdown.size());
        while (same < common && blocks.at(same) == m_markdown.at(same))
            ++same;
        if (same == blocks.size() && same == m_markdown.size())
            return;
    }
    const QString link = accent().name(QColor::HexRgb);
    // The quick way fits only when both lists are equally long and differ in the last paragraph
    // alone, for example three paragraphs each with same at 2. If it declines, it has left the
    // document untouched and the general way below takes over.
    if (!fresh && same + 1 == blocks.size() && same + 1 == m_markdown.size() &&
        appendToLastBlock(blocks.last(), link)) {
        m_markdown = blocks;
        return;
    }
    QTextDocument *doc = document();
    QTextCursor cursor(doc);
    // Groups the removal and the insertions into one change, so the height is not invalidated and
    // the text not laid out for each paragraph.
    cursor.beginEditBlock();
    bool appending = false;
    if (fresh) {
        doc->clear();
    } else if (same < m_markdown.size()) {
        // The paragraph's index serves as block number, so each paragraph must stay exactly one
        // block of the document; markup that opened a block of its own would shift this cut. The
        // block at the cut remains, emptied, and takes the first new paragraph.
        cursor.setPosition(doc->findBlockByNumber(int(same)).position());
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else {
        // All old paragraphs are kept and new ones follow. The last block is in use, so even the
        // first new paragraph needs a block of its own.
        cursor.movePosition(QTextCursor::End);
        appending = true;
    }
    m_lastHtml.clear();
    for (qsizetype i = same; i < blocks.size(); ++i) {
        if (i > same || appending) {
            // Starts the new block with a clean format; otherwise a link or code at the end of the
            // previous paragraph could carry over into it.
            cursor.setCharFormat(QTextCharFormat());
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        }
        // Reset for each paragraph, so that after the loop it describes the last one. If that one
        // is empty, the value stays empty and appendToLastBlock declines the next time.
        m_lastHtml.clear();
        if (!blocks.at(i).isEmpty()) {
            m_lastHtml = display::inlineMarkdownBlockHtml(blocks.at(i), monoFontFamily, link);
            cursor.insertHtml(m_lastHtml);
        }
    }
    cursor.endEditBlock();
    // A paragraph keeps its shaped glyphs: painting then costs no shaping, and the view
    // repaints the paragraphs above a streamed one at every token.
    for (QTextBlock block = doc->findBlockByNumber(int(same)); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    // Must match what the document shows, because the next call compares against it to decide what
    // to keep.
    m_markdown = blocks;
}

// Returns true once the words are in the document, and false with nothing changed, which sends the
// caller to the full rebuild. The caller must have at least one paragraph in m_markdown, and the
// new paragraph must take the place of the last one.
bool SelectableText::appendToLastBlock(const QString &paragraph, const QString &linkColor) {
    // Most tokens only add plain words to the last paragraph: when its new rendering is the old
    // one with those words after it, they are added to the document as they are, without
    // rebuilding the paragraph from its markup.
    const QString &before = m_markdown.last();
    if (m_lastHtml.isEmpty() || !paragraph.startsWith(before))
        return false;
    // The new characters alone: "Run the" growing to "Run the tests" gives " tests". A line break
    // among them is left to the rebuild, as inserting it as text would start another block.
    const QString added = paragraph.sliced(before.size());
    if (added.contains(u'\n'))
        return false;
    const QString html = display::inlineMarkdownBlockHtml(paragraph, monoFontFamily, linkColor);
    const QLatin1String close("</span>");
    if (!m_lastHtml.endsWith(close) || !html.endsWith(close))
        return false;
    // The old markup without its closing tag. The new markup must be exactly this, then the
    // escaped new words, then the closing tag. When the new characters change how earlier ones are
    // rendered, such as a closing mark that turns words bold, the beginnings differ and the
    // paragraph is rebuilt.
    const QStringView kept = QStringView(m_lastHtml).chopped(close.size());
    if (!html.startsWith(kept) ||
        QStringView(html).sliced(kept.size()).chopped(close.size()) != QStringView(added.toHtmlEscaped()))
        return false;
    // The format the markup gives text outside any emphasis, code or link.
    static const QTextCharFormat plain = [] {
        // Worked out once, on the first append, by rendering a single letter in a throwaway
        // document and reading back the format it received.
        QTextDocument scratch;
        QTextCursor(&scratch).insertHtml(display::inlineMarkdownBlockHtml(QStringLiteral("x"), QString(), QString()));
        return scratch.begin().begin().fragment().charFormat();
    }();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // The format is passed explicitly because a cursor at the end would otherwise continue with
    // that of the character before it, which may be code or a link.
    cursor.insertText(added, plain);
    // The next token is compared with this markup, so it has to move along with the document.
    m_lastHtml = html;
    return true;
}

// The inset is a margin on all four sides and part of the document's size, so heightForWidth
// counts it without adding anything.
void SelectableText::setInset(qreal inset) {
    document()->setDocumentMargin(inset);
    contentChanged();
}

// Zero or less means no limit. With a limit the text scrolls inside its box once it is taller,
// which is why the vertical bar is allowed only then.
void SelectableText::setMaxHeight(int height) {
    m_maxHeight = height;
    setVerticalScrollBarPolicy(height > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    contentChanged();
}

void SelectableText::setNoWrap() {
    m_noWrap = true;
    setLineWrapMode(QTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    contentChanged();
}

void SelectableText::contentChanged() {
    // No real width is -1, so the next heightForWidth measures again.
    m_cachedWidth = -1;
    updateGeometry();
}

// Gives the height the text needs at a width and remembers the last answer, since layouts ask for
// the same width repeatedly. Changes to the content, inset, limit or wrapping have to go through
// contentChanged, or a stale height is returned.
int SelectableText::heightForWidth(int width) const {
    if (width == m_cachedWidth)
        return m_cachedHeight;
    QTextDocument *doc = document();
    int height = 0;
    if (m_noWrap) {
        // Unwrapped lines are equally many at any width; only the horizontal bar depends on it.
        // Three lines of 16 with a bar of 12 need 60 when the longest line is too wide, and 48
        // when it fits.
        height = int(std::ceil(doc->size().height()));
        if (doc->idealWidth() > width)
            height += horizontalScrollBar()->sizeHint().height();
    } else {
        // Setting the width lays the whole document out again, even the same width: only when
        // it differs.
        const qreal old = doc->textWidth();
        if (old != width)
            doc->setTextWidth(width);
        height = int(std::ceil(doc->size().height()));
        if (m_maxHeight > 0 && height > m_maxHeight) {
            // With its scroll bar the text has less room and grows, but the box stays at the cap.
            height = m_maxHeight;
        }
        // The layout may be trying out a width that is not the one on screen, so the visible text
        // gets its own width back. A document without a width yet reports a negative one and keeps
        // the width just measured.
        if (old != width && old > 0)
            doc->setTextWidth(old);
    }
    // Applies the limit to unwrapped text as well; wrapped text is already within it here.
    if (m_maxHeight > 0)
        height = std::min(height, m_maxHeight);
    m_cachedWidth = width;
    m_cachedHeight = height;
    return height;
}

QSize SelectableText::sizeHint() const {
    // A widget without a width yet is measured at 200, since measuring at zero would break the
    // text at nearly every character and give an enormous height.
    const int w = width() > 0 ? width() : 200;
    return {w, heightForWidth(w)};
}

QSize SelectableText::minimumSizeHint() const { return {0, 0}; }

// Unwrapped text gains or loses its horizontal bar as the width changes, and so its preferred
// height changes with it.
void SelectableText::resizeEvent(QResizeEvent *event) {
    QTextEdit::resizeEvent(event);
    if (m_noWrap)
        updateGeometry();
}

// ---- FramedBox ----------------------------------------------------------------------------------------

FramedBox::FramedBox(qreal radius, const QColor &fill, const QColor &edge, QWidget *parent)
    : QWidget(parent), m_radius(radius), m_fill(fill), m_edge(edge) {}

void FramedBox::setEdge(const QColor &edge) {
    m_edge = edge;
    update();
}

void FramedBox::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    // A box much taller than the part painted (a long plan, a long answer) is drawn as one that
    // ends a little beyond that part: its corners lie outside it and are not seen, and the
    // outline's cost does not grow with the box.
    QRectF shape(rect());
    // For a box 2000 high with radius 8, painting rows 500 to 599 gives a reach of 10 and a shape
    // from 490 to 610. QRect::bottom() is the last row inside, hence the added 1.
    const QRect painted = event->rect();
    const qreal reach = m_radius + 2;
    shape.setTop(std::max(shape.top(), painted.top() - reach));
    shape.setBottom(std::min(shape.bottom(), painted.bottom() + 1 + reach));
    paintRoundedCard(p, shape, m_radius, m_fill, m_edge);
}

void FramedBox::resizeEvent(QResizeEvent *event) {
    // A box with static contents is painted only where a resize uncovers it: the outline drawn
    // at the old bottom (its corners) is painted again, and a new width moves all of it.
    if (testAttribute(Qt::WA_StaticContents)) {
        const QSize old = event->oldSize();
        if (old.width() != width()) {
            update();
        } else if (old.height() != height()) {
            // Going from 100 to 140 high with radius 8 repaints rows 90 to 99, where the old lower
            // corners were. Going from 140 to 100 repaints the same rows, where the new ones
            // belong; the smaller height serves both directions.
            const int reach = int(std::ceil(m_radius)) + 2;
            const int edge = std::min(old.height(), height());
            update(0, edge - reach, width(), reach);
        }
    }
    QWidget::resizeEvent(event);
}

// Accepting the press keeps it from reaching the parent and brings the matching release here.
void FramedBox::mousePressEvent(QMouseEvent *event) {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

// A click needs a left press that began on this box and a release still inside it, so dragging out
// before letting go cancels it.
void FramedBox::mouseReleaseEvent(QMouseEvent *event) {
    const bool inside = rect().contains(event->position().toPoint());
    if (m_pressed && event->button() == Qt::LeftButton && inside)
        Q_EMIT clicked();
    m_pressed = false;
    event->accept();
}

// ---- CapsuleButton ------------------------------------------------------------------------------------------

CapsuleStyle primaryCapsule(const QColor &tint) {
    // Near-black text on a fill of the given tint. The two numbers at the end are the padding at
    // the sides and above and below the text.
    return {theme::font(fontFamily, 12, Weight::Semibold), QColor::fromRgbF(0, 0, 0, 0.88f), tint, QColor(), 12, 6};
}

CapsuleStyle secondaryCapsule() {
    return {theme::font(fontFamily, 12, Weight::Medium), textPrimary(), surfaceSunken(), hairline(), 12, 6};
}

CapsuleStyle chipCapsule() {
    return {theme::font(fontFamily, 12, Weight::Regular), textSecondary(), surfaceRaised(), hairline(), 12, 6};
}

CapsuleStyle actionCapsule() {
    return {theme::font(fontFamily, 11, Weight::Medium), textPrimary(), surfaceSunken(), hairline(), 10, 5};
}

namespace {
// Both sizeHint and paintContent add these for a busy button; they must use the same values, or
// the text would be cut off or sit off centre.
constexpr qreal kSpinnerSize = 11;
constexpr qreal kSpinnerGap = 6;
} // namespace

namespace {
ButtonLook capsuleLook(const CapsuleStyle &style) {
    const ButtonFace face{.fill = style.fill, .edge = style.edge, .content = style.text};
    // The whole button dims while held.
    return {.radius = ButtonLook::kCapsule, .normal = face, .pressed = faded(face, 0.85)};
}
} // namespace

CapsuleButton::CapsuleButton(const CapsuleStyle &style, const QString &text, QWidget *parent)
    : PaintedButton(capsuleLook(style), parent), m_style(style) {
    setText(text);
    setAccessibleName(text);
    setFont(style.font);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a pointer click leaves the focus where it was (the chat's input).
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Repaints when a press begins and ends, so the dimmed face appears and goes with it.
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

void CapsuleButton::setBusy(bool busy, const QString &busyText) {
    if (busy == m_busy && busyText == m_busyText)
        return;
    m_busy = busy;
    m_busyText = busyText;
    // Comes after both fields are set, because the name, the new size and the painting all
    // describe the new state.
    setAccessibleName(shownText());
    updateGeometry();
    m_spinner.setBusy(busy);
    update();
}

// Rounds up so that a fraction of a pixel is not cut from the text. A text 40.3 wide with side
// padding 12 needs 64.3 and gets 65; when busy, the spinner and its gap add 17, giving 81.3 and so
// 82.
QSize CapsuleButton::sizeHint() const {
    const QFontMetricsF fm(font());
    qreal w = fm.horizontalAdvance(shownText());
    if (m_busy)
        w += kSpinnerSize + kSpinnerGap;
    return {int(std::ceil(w + 2 * m_style.padH)), int(std::ceil(fm.height() + 2 * m_style.padV))};
}

void CapsuleButton::paintContent(QPainter &p, const ButtonFace &face) {
    const QRectF r = QRectF(rect());
    const QFontMetricsF fm(font());
    const qreal textWidth = fm.horizontalAdvance(shownText());
    const qreal contentWidth = textWidth + (m_busy ? kSpinnerSize + kSpinnerGap : 0);
    // Spinner, gap and text are centred as one group. In a button 82 wide with a text of 40.3 the
    // group is 57.3 wide and starts at 12.35, and the text follows at 29.35.
    qreal x = r.center().x() - contentWidth / 2;
    if (m_busy) {
        QPen pen(QColor::fromRgbF(0, 0, 0, 0.7f), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        // Drawn 1 inside its cell on each side, leaving room for half of the 1.6 wide stroke.
        const QRectF spinner(x + 1, r.center().y() - kSpinnerSize / 2 + 1, kSpinnerSize - 2, kSpinnerSize - 2);
        m_spinner.paint(p, spinner, pen);
        x += kSpinnerSize + kSpinnerGap;
    }
    p.setFont(font());
    p.setPen(face.content);
    // The extra 1 keeps rounding from clipping the last letter.
    p.drawText(QRectF(x, r.top(), textWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// ---- RowButton ------------------------------------------------------------------------------------------------

RowButton::RowButton(QWidget *parent) : PaintedButton({}, parent) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus); // as the capsule buttons
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Lets mouse events pass through the child to the button, so a press on an icon or label counts as
// a press on the row. To be called for each child put into the row.
void RowButton::adopt(QWidget *child) { child->setAttribute(Qt::WA_TransparentForMouseEvents); }

QSize RowButton::sizeHint() const { return m_row->sizeHint(); }

// The row may become narrower than its contents, so a long command preview does not widen the
// whole conversation; its height stays protected.
QSize RowButton::minimumSizeHint() const { return {0, m_row->minimumSize().height()}; }

// ---- PlanStepRow ------------------------------------------------------------------------------------------------

namespace {

TextLabel *oneLine(const QFont &f, const QColor &color, QWidget *parent) {
    auto *label = new TextLabel(f, color, parent);
    label->setMaxLines(1);
    // Ignoring the preferred width lets the label take whatever the row gives it, however long its
    // text is.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

FramedBox *sunkenBox(QWidget *parent) { return new FramedBox(radiusSmall, surfaceSunken(), hairline(), parent); }

SelectableText *commandView(qreal size, QWidget *parent) {
    auto *text = new SelectableText(theme::font(monoFontFamily, size, Weight::Regular), textPrimary(), parent);
    text->setInset(10);
    return text;
}

// The layout has no margins and passes the content's height for a width on to the box, which
// fullHeight relies on to measure it.
QWidget *inBox(FramedBox *box, QWidget *content) {
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return box;
}

QString chevronName(bool expanded) {
    return expanded ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right");
}

} // namespace

namespace {
constexpr const char *kOpening = "opening"; // on a fold animation: which way it goes

int fullHeight(const QWidget *box, int width) {
    return box->hasHeightForWidth() ? box->heightForWidth(width) : box->sizeHint().height();
}

// Moves the box's maximum height and leaves the actual resizing to the layout. The animation is a
// child of the box with a known name, so growOpen and foldBox can find a running one, and it goes
// away with the box. It is returned unstarted, for the caller to add its own ending first.
QVariantAnimation *foldAnimation(QWidget *box, bool opening, int from, int to) {
    auto *fold = new QVariantAnimation(box);
    fold->setObjectName(kFoldName);
    fold->setProperty(kOpening, opening);
    fold->setDuration(kFoldMs);
    fold->setEasingCurve(QEasingCurve::InOutQuad);
    fold->setStartValue(from);
    fold->setEndValue(to);
    QObject::connect(fold, &QVariantAnimation::valueChanged, box,
                     [box](const QVariant &v) { box->setMaximumHeight(v.toInt()); });
    QObject::connect(fold, &QVariantAnimation::finished, box, [box] { box->setMaximumHeight(QWIDGETSIZE_MAX); });
    // Applied at once, so the box does not appear at its full height before the first step.
    box->setMaximumHeight(from);
    return fold;
}
} // namespace

void growOpen(QWidget *box, int from) {
    // One that is still running gives way to this one.
    delete box->findChild<QVariantAnimation *>(kFoldName, Qt::FindDirectChildrenOnly);
    // The deleted animation does not report finished and leaves its limit on the box, so the limit
    // is lifted here. That is also the final state when nothing is animated below.
    box->setMaximumHeight(QWIDGETSIZE_MAX);
    if (platform::reduceMotion() || !box->isVisible())
        return;
    // A box just shown may still have an outdated width; laying out the parent first makes the
    // height measured next fit the real one.
    if (QWidget *parent = box->parentWidget(); parent && parent->layout())
        parent->layout()->activate();
    const int to = fullHeight(box, box->width());
    if (to <= from)
        return;
    foldAnimation(box, true, from, to)->start(QAbstractAnimation::DeleteWhenStopped);
}

// Opening starts at the height `rest`, and closing ends there before the box is hidden and
// `closed` runs. A call that changes direction midway continues from the current height, so the
// box does not jump.
void foldBox(QWidget *box, bool open, int rest, const std::function<void()> &closed) {
    auto *running = box->findChild<QVariantAnimation *>(kFoldName, Qt::FindDirectChildrenOnly);
    const bool wasOpening = running && running->property(kOpening).toBool();
    // Returns when the box is already in the wanted state or on its way there, and then `closed`
    // is not called for this request. A box that is open but still closing counts as not open, so
    // opening it turns the movement around.
    if (open ? !box->isHidden() && (!running || wasOpening) : box->isHidden() || (running && !wasOpening))
        return;
    if (open) {
        // Read before growOpen deletes the running animation: the present height when turning
        // around, the resting height for a box that was hidden.
        const int from = running ? box->height() : rest;
        box->show();
        growOpen(box, from);
        return;
    }
    const int from = box->height();
    delete running;
    box->setMaximumHeight(QWIDGETSIZE_MAX);
    // Hides the box before lifting its limit, so it does not spring back to full height for a
    // moment, and leaves it unlimited for the next time it is shown.
    const auto shut = [box, closed] {
        box->hide();
        box->setMaximumHeight(QWIDGETSIZE_MAX);
        if (closed)
            closed();
    };
    // With reduced motion, an invisible box or nothing left to shrink, the box closes at once, and
    // `closed` runs before this function returns.
    if (platform::reduceMotion() || !box->isVisible() || from <= rest) {
        shut();
        return;
    }
    QVariantAnimation *fold = foldAnimation(box, false, from, rest);
    // Runs only when the movement reaches its end. If the box is opened again midway, growOpen
    // deletes this animation, so the box is not hidden and `closed` is not called.
    QObject::connect(fold, &QVariantAnimation::finished, box, shut);
    fold->start(QAbstractAnimation::DeleteWhenStopped);
}

// The position counts from 0 and the number shown from 1, so position 0 is labelled 1.
PlanStepRow::PlanStepRow(int position, const model::TaskStep &step, QWidget *parent)
    : QWidget(parent), m_index(position + 1), m_command(step.value(QStringLiteral("command"))),
      m_description(step.value(QStringLiteral("description"))) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kColumnSpacing);
    row->setAlignment(Qt::AlignTop);
    m_number = new TextLabel(theme::font(monoFontFamily, 11, Weight::Medium), textTertiary(), this);
    m_number->setText(QString::number(m_index));
    m_number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_number->setFixedWidth(kNumberWidth);
    row->addWidget(m_number, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    m_column = column;
    column->setSpacing(4);
    row->addLayout(column, 1);
    m_descriptionLabel = new TextLabel(theme::font(fontFamily, 13, Weight::Medium), textPrimary(), this);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setText(m_description);
    // Hidden when empty, so the command line moves up without a gap.
    m_descriptionLabel->setVisible(!m_description.isEmpty());
    column->addWidget(m_descriptionLabel);

    m_toggle = new RowButton(this);
    m_toggle->row()->setSpacing(6);
    m_chevron = new GlyphIcon(chevronName(false), 9, textTertiary(), m_toggle, kIconStroke);
    m_toggleLabel = oneLine(theme::font(monoFontFamily, 11, Weight::Regular), textSecondary(), m_toggle);
    m_toggle->row()->addWidget(m_chevron, 0, Qt::AlignVCenter);
    m_toggle->row()->addWidget(m_toggleLabel, 1);
    m_toggle->adopt(m_chevron);
    m_toggle->adopt(m_toggleLabel);
    column->addWidget(m_toggle);

    connect(m_toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    // Sets the preview text and the accessible name; a folded start creates no command box.
    setExpanded(false);
}

QString PlanStepRow::commandPreview() const { return display::commandPreview(m_command, display::kPlanPreviewLimit); }

QWidget *PlanStepRow::commandBox() {
    makeCommandBox();
    return m_commandBox;
}

SelectableText *PlanStepRow::commandText() {
    makeCommandBox();
    return m_commandText;
}

// Creates the box on the first unfolding or when an accessor asks for it. Through an accessor it
// stays hidden until the row is unfolded.
void PlanStepRow::makeCommandBox() {
    if (m_commandBox)
        return;
    m_commandBox = sunkenBox(this);
    // Hidden explicitly before it joins the layout, because a layout in a visible parent would
    // otherwise show it, and foldBox would then take it for already open.
    m_commandBox->hide();
    m_commandText = commandView(12, m_commandBox);
    // What the user approves is what runs: the command exactly as the engine will run it.
    m_commandText->setPlain(m_command);
    inBox(m_commandBox, m_commandText);
    m_column->addWidget(m_commandBox);
}

void PlanStepRow::setExpanded(bool expanded) {
    m_expanded = expanded;
    m_chevron->setGlyph(chevronName(expanded), textTertiary());
    m_toggleLabel->setText(expanded ? QStringLiteral("Hide command") : commandPreview());
    m_toggle->setAccessibleName(m_toggleLabel->text());
    // Folding a row whose box was not created yet has nothing to hide, so none is made just for
    // that.
    if (!expanded && !m_commandBox)
        return;
    makeCommandBox();
    foldBox(m_commandBox, expanded);
}

// ---- ResultBlock ----------------------------------------------------------------------------------------------------

ResultBlock::ResultBlock(const QString &icon, const QString &command, const QString &output, bool success,
                         QWidget *parent)
    : QWidget(parent), m_icon(icon), m_command(command), m_output(output), m_success(success) {
    // One colour marks success or failure in both the icon and the card's outline. The theme
    // function is qualified because the parameter of the same name hides it.
    const QColor mark = success ? theme::success() : critical();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_card = new FramedBox(radiusMedium, surfaceRaised(), withAlpha(mark, 0.2), this);
    outer->addWidget(m_card);
    auto *column = new QVBoxLayout(m_card);
    m_column = column;
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);

    m_header = new RowButton(m_card);
    m_header->row()->setSpacing(8);
    m_mark = new TextLabel(theme::font(monoFontFamily, 13, Weight::Semibold), mark, m_header);
    m_mark->setText(icon);
    m_preview = oneLine(theme::font(monoFontFamily, 12, Weight::Regular), textSecondary(), m_header);
    m_preview->setText(commandPreview());
    m_chevron = new GlyphIcon(chevronName(false), 9, textTertiary(), m_header, kIconStroke);
    m_header->row()->addWidget(m_mark);
    m_header->row()->addWidget(m_preview, 1);
    m_header->row()->addWidget(m_chevron, 0, Qt::AlignVCenter);
    for (QWidget *w :
         {static_cast<QWidget *>(m_mark), static_cast<QWidget *>(m_preview), static_cast<QWidget *>(m_chevron)})
        m_header->adopt(w);
    // The button has no text of its own, its labels being separate widgets, so it is given a name
    // for assistive tools.
    m_header->setAccessibleName(icon + QLatin1Char(' ') + commandPreview());
    column->addWidget(m_header);

    // Folded: the first three lines and how many more there are; a click anywhere unfolds.
    m_folded = sunkenBox(m_card);
    m_folded->setCursor(Qt::PointingHandCursor);
    auto *foldedColumn = new QVBoxLayout(m_folded);
    foldedColumn->setContentsMargins(10, 10, 10, 10);
    foldedColumn->setSpacing(4);
    const display::FoldedOutput folded = display::foldOutput(output);
    m_foldedText = new TextLabel(theme::font(monoFontFamily, 11, Weight::Regular), textSecondary(), m_folded);
    m_foldedText->setWordWrap(true);
    // Long lines wrap, so the label needs its own limit to stay at three lines on screen.
    m_foldedText->setMaxLines(3);
    m_foldedText->setText(folded.text);
    m_foldedText->setAttribute(Qt::WA_TransparentForMouseEvents);
    foldedColumn->addWidget(m_foldedText);
    m_showMore = new TextLabel(theme::font(fontFamily, 10, Weight::Medium), textTertiary(), m_folded);
    m_showMore->setText(display::hiddenLinesLabel(folded.hiddenLines));
    m_showMore->setVisible(folded.hiddenLines > 0);
    m_showMore->setAttribute(Qt::WA_TransparentForMouseEvents);
    foldedColumn->addWidget(m_showMore);
    column->addWidget(m_folded);

    // The header folds and unfolds, whereas the folded output only unfolds, since it is out of
    // sight once the block is open.
    connect(m_header, &QAbstractButton::clicked, this, [this] {
        if (isExpandable())
            setExpanded(!m_expanded);
    });
    connect(m_folded, &FramedBox::clicked, this, [this] { setExpanded(true); });
    sync();
}

QString ResultBlock::commandPreview() const { return display::commandPreview(m_command, display::kResultPreviewLimit); }

bool ResultBlock::isExpandable() const { return display::resultIsExpandable(m_command, m_output); }

QWidget *ResultBlock::commandBox() {
    makeUnfoldedViews();
    return m_commandBox;
}

SelectableText *ResultBlock::commandText() {
    makeUnfoldedViews();
    return m_commandText;
}

SelectableText *ResultBlock::expandedOutput() {
    makeUnfoldedViews();
    return m_outputText;
}

// The command box stands for both views: they are created together, hidden, so one check covers
// them. The folded output begins at index 1 of the column; inserting at 1 and then at 2 gives
// header, command, whole output, folded output.
void ResultBlock::makeUnfoldedViews() {
    if (m_commandBox)
        return;
    // Between the header and the folded output.
    m_commandBox = sunkenBox(m_card);
    m_commandBox->hide();
    m_commandText = commandView(11, m_commandBox);
    m_commandText->setPlain(m_command);
    inBox(m_commandBox, m_commandText);
    m_column->insertWidget(1, m_commandBox);

    // The whole output, selectable, scrolling inside at most 240 points.
    auto *outputBox = sunkenBox(m_card);
    outputBox->hide();
    m_outputText = commandView(11, outputBox);
    m_outputText->setMaxHeight(240);
    m_outputText->setPlain(m_output);
    inBox(outputBox, m_outputText);
    m_column->insertWidget(2, outputBox);
}

// Unfolding is refused when there is nothing more to show; folding is accepted at any time.
void ResultBlock::setExpanded(bool expanded) {
    if (expanded && !isExpandable())
        return;
    m_expanded = expanded;
    sync();
}

// Brings the views in line with m_expanded. Until the block is first unfolded it deals with the
// folded output alone and creates nothing else.
void ResultBlock::sync() {
    const bool output = display::hasOutput(m_output);
    m_chevron->setVisible(isExpandable());
    m_chevron->setGlyph(chevronName(m_expanded), textTertiary());
    if (!m_commandBox) {
        if (!m_expanded) {
            m_folded->setVisible(output);
            return;
        }
        makeUnfoldedViews();
    }
    // The output's box has no field of its own and is reached as the parent of its text; another
    // widget placed between them would break this.
    QWidget *outputBox = m_outputText->parentWidget();
    // The full command appears only when the preview left part of it out; otherwise it would
    // repeat the header.
    foldBox(m_commandBox, m_expanded && display::previewHidesCommand(m_command));
    if (!output) {
        outputBox->hide();
        m_folded->hide();
    } else if (m_expanded) {
        // The whole output opens from where the three folded lines end, in their place.
        const int folded = m_folded->isHidden() ? 0 : fullHeight(m_folded, m_folded->width());
        m_folded->hide();
        foldBox(outputBox, true, folded);
    } else {
        // And closes down to them before they take its place again.
        const int width = outputBox->width() > 0 ? outputBox->width() : m_card->contentsRect().width();
        // When the box is already shut foldBox returns without the callback, and the folded lines
        // stay as they are. Otherwise they appear only after the closing ends, so both outputs are
        // not seen at once.
        foldBox(outputBox, false, fullHeight(m_folded, width), [this] {
            if (!m_expanded)
                m_folded->show();
        });
    }
}

// ---- StructuredSummaryCard ------------------------------------------------------------------------------------------

StructuredSummaryCard::StructuredSummaryCard(const state::chat::TaskSummary &summary, QWidget *parent)
    : QWidget(parent), m_summary(summary) {
    const display::StatusStyle style = display::summaryStatusStyle(summary.status);
    const QColor color = toneColor(style.tone);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_card = new FramedBox(radiusMedium, surfaceRaised(), withAlpha(color, 0.3), this);
    outer->addWidget(m_card);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    m_icon = new GlyphIcon(style.icon, 14, color, m_card, kIconStroke);
    m_icon->setTopInset(1);
    header->addWidget(m_icon, 0, Qt::AlignTop);
    m_headline = new TextLabel(theme::font(fontFamily, 14, Weight::Semibold), textPrimary(), m_card);
    m_headline->setWordWrap(true);
    m_headline->setText(summary.headline);
    header->addWidget(m_headline, 1, Qt::AlignTop);
    column->addLayout(header);

    const auto indented = [&](QWidget *w) {
        auto *line = new QHBoxLayout;
        // The indent is the icon's 14 plus the header's spacing of 10, which puts these lines
        // under the start of the headline; change them together.
        line->setContentsMargins(24, 0, 0, 0);
        line->addWidget(w, 1);
        column->addLayout(line);
    };
    if (!summary.detail.isEmpty()) {
        m_detail = new TextLabel(theme::font(fontFamily, 13, Weight::Regular), textSecondary(), m_card);
        m_detail->setWordWrap(true);
        m_detail->setMaxLines(3);
        m_detail->setText(summary.detail);
        indented(m_detail);
        if (display::summaryOffersShowMore(summary.detail)) {
            auto *more = new TextButton(QStringLiteral("Show more"), theme::font(fontFamily, 11, Weight::Medium),
                                        textTertiary(), m_card);
            more->setFocusPolicy(Qt::TabFocus); // as the other buttons of the rows
            m_showMore = more;
            auto *line = new QHBoxLayout;
            line->setContentsMargins(24, 0, 0, 0);
            line->addWidget(more);
            // Takes up the rest of the line, so the button stays at the left in its own width.
            line->addStretch(1);
            column->addLayout(line);
            connect(more, &QAbstractButton::clicked, this, &StructuredSummaryCard::expandDetail);
        }
    }
    if (!summary.nextActions.isEmpty()) {
        m_actions = new QWidget(m_card);
        auto *row = new QHBoxLayout(m_actions);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        for (qsizetype i = 0; i < summary.nextActions.size(); ++i) {
            auto *button = new CapsuleButton(actionCapsule(), summary.nextActions[i].label, m_actions);
            row->addWidget(button);
            m_actionButtons.append(button);
            // The button keeps an index and looks the action up in m_summary when clicked, so that
            // list must keep the order and length it had when the buttons were made.
            connect(button, &QAbstractButton::clicked, this,
                    [this, i] { Q_EMIT actionPressed(m_summary.nextActions.at(i)); });
        }
        row->addStretch(1);
        indented(m_actions);
    }
}

// Goes one way: the detail does not fold again, and a second call does nothing.
void StructuredSummaryCard::expandDetail() {
    if (m_expanded || !m_detail)
        return;
    m_expanded = true;
    // The three-line height has to be read before the limit is lifted, as the growth starts from
    // it. The button is hidden before growOpen, which lays out the card and so already counts the
    // space it frees.
    const int folded = m_detail->height();
    m_detail->setMaxLines(0);
    if (m_showMore)
        m_showMore->hide();
    growOpen(m_detail, folded);
}

} // namespace kestro::ui::chat
