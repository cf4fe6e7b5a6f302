#include "ui/components/TextLabel.h"

#include "ui/components/Accessibility.h"

#include <QEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTextLine>

#include <cmath>

namespace kestro::ui {

TextLabel::TextLabel(const QFont &font, const QColor &color, QWidget *parent) : QWidget(parent), m_color(color) {
    setFont(font);
    setAttribute(Qt::WA_TranslucentBackground);
    accessibility::setRole(this, QAccessible::StaticText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setSizePolicy(policy);
}

void TextLabel::setText(const QString &text) {
    if (text == m_text)
        return;
    m_text = text;
    dropLayoutCache();
    setAccessibleName(text);
    updateGeometry();
    update();
}

void TextLabel::setColor(const QColor &color) {
    m_color = color;
    update();
}

void TextLabel::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

void TextLabel::setWordWrap(bool wrap) {
    m_wrap = wrap;
    dropLayoutCache();
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
}

void TextLabel::setMaxLines(int lines) {
    m_maxLines = lines;
    dropLayoutCache();
    updateGeometry();
    update();
}

void TextLabel::setPadding(const QMargins &padding) {
    m_padding = padding;
    updateGeometry();
    update();
}

void TextLabel::setOpacity(double opacity) {
    const double clamped = qBound(0.0, opacity, 1.0);
    if (clamped == m_opacity)
        return;
    m_opacity = clamped;
    update();
}

void TextLabel::changeEvent(QEvent *e) {
    if (e->type() == QEvent::FontChange) {
        dropLayoutCache();
        updateGeometry();
    } else if (e->type() == QEvent::LayoutDirectionChange) {
        dropLayoutCache();
    }
    QWidget::changeEvent(e);
}

namespace {
// The text's lines: every line break (CR LF, LF, CR, NEL and the Unicode line and paragraph
// separators) ends one.
QStringList hardLines(const QString &text) {
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|[\\n\\r\\x{0085}\\x{2028}\\x{2029}]"));
    return text.split(breaks);
}
} // namespace

int TextLabel::naturalWidth() const {
    measureHardLines();
    return m_naturalWidth;
}

void TextLabel::measureHardLines() const {
    if (m_naturalWidth >= 0)
        return;
    const QFontMetricsF fm(font());
    const QStringList lines = hardLines(m_text);
    qreal widest = 0;
    for (const QString &line : lines) {
        // Line breaking counts the ink of the last glyph where it reaches past its advance (an
        // italic or a "t" may): without it a label at its own width would wrap its last word.
        const qreal overhang = line.isEmpty() ? 0 : std::max<qreal>(0, -fm.rightBearing(line.back()));
        widest = std::max(widest, fm.horizontalAdvance(line) + overhang);
    }
    m_naturalWidth = int(std::ceil(widest));
    m_hardLineCount = lines.size();
}

void TextLabel::dropLayoutCache() {
    m_laidOut.fill(LaidOut());
    m_naturalWidth = -1;
    m_paintedWidth = -1;
    m_painted.clear();
}

const QList<TextLabel::Line> &TextLabel::layoutLines(qreal width) const {
    for (const LaidOut &slot : m_laidOut) {
        if (slot.width == width)
            return slot.lines;
    }
    LaidOut &slot = m_laidOut[m_nextSlot];
    m_nextSlot = (m_nextSlot + 1) % m_laidOut.size();
    slot.lines = computeLines(width);
    slot.width = width;
    return slot.lines;
}

QList<TextLabel::Line> TextLabel::computeLines(qreal width) const {
    QList<Line> lines;
    if (m_text.isEmpty())
        return lines;
    const QFontMetricsF fm(font());
    // `cut`: more text follows that will not be shown, so the line ends in an ellipsis even
    // when it fits.
    auto add = [&](const QString &text, bool cut) {
        const QString shown = fm.elidedText(cut ? text + QChar(0x2026) : text, Qt::ElideRight, width);
        lines.append({shown, fm.horizontalAdvance(shown)});
    };
    auto lastAllowed = [&] { return m_maxLines > 0 && lines.size() == m_maxLines - 1; };
    const QStringList paragraphs = hardLines(m_text);
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs[p];
        const bool moreFollows = p + 1 < paragraphs.size();
        if (!m_wrap || paragraph.isEmpty()) {
            const bool last = lastAllowed();
            add(paragraph, last && moreFollows);
            if (last)
                break;
            continue;
        }
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool full = false;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            if (lastAllowed()) {
                // The last allowed line takes the rest of the paragraph, elided. Blanks stay as
                // sent: indentation and the columns of a command's output carry meaning.
                add(paragraph.mid(line.textStart()), moreFollows);
                full = true;
                break;
            }
            // Only the blanks the line was broken at go.
            QStringView part = QStringView(paragraph).mid(line.textStart(), line.textLength());
            while (!part.isEmpty() && part.back().isSpace())
                part.chop(1);
            lines.append({part.toString(), fm.horizontalAdvance(part.toString())});
        }
        layout.endLayout();
        if (full)
            break;
    }
    return lines;
}

namespace {
// The glyphs `text` is drawn with from its start, as painting it as text would place them (left
// to right in `direction`, no tab stops), the baseline at 0.
QList<QGlyphRun> shapeLine(const QString &text, const QFont &font, Qt::LayoutDirection direction) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(direction);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return {};
    QList<QGlyphRun> runs = line.glyphRuns();
    for (QGlyphRun &run : runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF &position : positions)
            position.ry() -= line.ascent();
        run.setPositions(positions);
    }
    return runs;
}
} // namespace

QList<TextLabel::ShapedLine> &TextLabel::paintedLines(qreal width) const {
    if (width == m_paintedWidth)
        return m_painted;
    m_painted.clear();
    const QFont f = font();
    // Text drawing moves a tab by its own width and draws decorations over whole items; such
    // lines are drawn as text.
    const bool decorated = f.underline() || f.overline() || f.strikeOut();
    for (const Line &line : layoutLines(width))
        m_painted.append({line, decorated || line.text.contains(QLatin1Char('\t')), std::nullopt});
    m_paintedWidth = width;
    return m_painted;
}

QStringList TextLabel::shownLines(int width) const {
    QStringList out;
    for (const Line &line : layoutLines(width))
        out.append(line.text);
    return out;
}

int TextLabel::lineCount(int width) const { return int(layoutLines(width).size()); }

int TextLabel::heightForWidth(int width) const {
    // Layouts ask at the width they have, which may be more than the label can take.
    width = std::min(width, maximumWidth());
    const int content = qMax(1, width - m_padding.left() - m_padding.right());
    const int lines = qMax(1, int(layoutLines(content).size()));
    const int lineHeight = int(std::ceil(QFontMetricsF(font()).lineSpacing()));
    return lines * lineHeight + m_padding.top() + m_padding.bottom();
}

QSize TextLabel::sizeHint() const {
    const int w = naturalWidth() + m_padding.left() + m_padding.right();
    const int lineHeight = int(std::ceil(QFontMetricsF(font()).lineSpacing()));
    // At its natural width each of the text's own lines takes one line.
    measureHardLines();
    qsizetype lines = m_hardLineCount;
    if (m_maxLines > 0)
        lines = std::min<qsizetype>(lines, m_maxLines);
    return {w, int(lines) * lineHeight + m_padding.top() + m_padding.bottom()};
}

QSize TextLabel::minimumSizeHint() const {
    if (m_wrap)
        return {0, heightForWidth(width())};
    return sizeHint();
}

void TextLabel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A wrapping label's minimum height is its height at its width: a new width makes the
    // layouts' remembered minimum stale (a label first measured before it had any width would
    // otherwise hold its parent to one character a line).
    if (m_wrap && event->oldSize().width() != width())
        updateGeometry();
}

void TextLabel::paintEvent(QPaintEvent *) {
    if (m_opacity <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setOpacity(m_opacity);
    p.setFont(font());
    p.setPen(m_color);
    const QRectF area = QRectF(rect()).marginsRemoved(m_padding.toMarginsF());
    QList<ShapedLine> &lines = paintedLines(area.width());
    // Kept glyphs land on the pixels of drawn text wherever the painter only moves, by whole or
    // part pixels, at 1x; a scaled painter places text in steps of its own, so there it is drawn
    // as text.
    const bool keepShapes =
        p.device()->devicePixelRatio() == 1.0 && p.deviceTransform().type() <= QTransform::TxTranslate;
    const QFontMetricsF fm(font());
    const qreal lineHeight = std::ceil(fm.lineSpacing());
    const qreal total = lineHeight * lines.size();
    qreal y = area.top();
    if (m_alignment & Qt::AlignVCenter)
        y = area.top() + (area.height() - total) / 2;
    else if (m_alignment & Qt::AlignBottom)
        y = area.bottom() - total;
    for (ShapedLine &shaped : lines) {
        const Line &line = shaped.line;
        qreal x = area.left();
        if (m_alignment & Qt::AlignHCenter)
            x = area.left() + (area.width() - line.width) / 2;
        else if (m_alignment & Qt::AlignRight)
            x = area.right() - line.width;
        const QPointF baseline(x, y + fm.ascent());
        if (keepShapes && !shaped.asText) {
            if (!shaped.runs)
                shaped.runs = shapeLine(line.text, font(), layoutDirection());
            for (const QGlyphRun &run : *shaped.runs)
                p.drawGlyphRun(baseline, run);
        } else {
            p.drawText(baseline, line.text);
        }
        y += lineHeight;
    }
}

} // namespace kestro::ui
