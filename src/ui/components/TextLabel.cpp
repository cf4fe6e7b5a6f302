#include "ui/components/TextLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace kestro {

TextLabel::TextLabel(const QFont &font, const QColor &color, QWidget *parent) : QWidget(parent), m_color(color) {
    setFont(font);
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setSizePolicy(policy);
}

void TextLabel::setText(const QString &text) {
    if (text == m_text)
        return;
    m_text = text;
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
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
}

void TextLabel::setMaxLines(int lines) {
    m_maxLines = lines;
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
    if (e->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(e);
}

int TextLabel::naturalWidth() const { return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_text))); }

QList<TextLabel::Line> TextLabel::layoutLines(qreal width) const {
    QList<Line> lines;
    if (m_text.isEmpty())
        return lines;
    const QFontMetricsF fm(font());
    if (!m_wrap) {
        const QString shown = fm.elidedText(m_text, Qt::ElideRight, width);
        lines.append({shown, fm.horizontalAdvance(shown)});
        return lines;
    }
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (m_maxLines > 0 && lines.size() == m_maxLines - 1) {
            // The last allowed line takes the rest of the text, elided.
            const QString rest = m_text.mid(line.textStart()).simplified();
            const QString shown = fm.elidedText(rest, Qt::ElideRight, width);
            lines.append({shown, fm.horizontalAdvance(shown)});
            break;
        }
        const QString part = m_text.mid(line.textStart(), line.textLength()).trimmed();
        lines.append({part, fm.horizontalAdvance(part)});
    }
    layout.endLayout();
    return lines;
}

int TextLabel::lineCount(int width) const { return int(layoutLines(width).size()); }

int TextLabel::heightForWidth(int width) const {
    const int content = qMax(1, width - m_padding.left() - m_padding.right());
    const int lines = qMax(1, int(layoutLines(content).size()));
    const int lineHeight = int(std::ceil(QFontMetricsF(font()).lineSpacing()));
    return lines * lineHeight + m_padding.top() + m_padding.bottom();
}

QSize TextLabel::sizeHint() const {
    const int w = naturalWidth() + m_padding.left() + m_padding.right();
    const int lineHeight = int(std::ceil(QFontMetricsF(font()).lineSpacing()));
    return {w, lineHeight + m_padding.top() + m_padding.bottom()};
}

QSize TextLabel::minimumSizeHint() const {
    if (m_wrap)
        return {0, heightForWidth(width())};
    return sizeHint();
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
    const QList<Line> lines = layoutLines(area.width());
    const QFontMetricsF fm(font());
    const qreal lineHeight = std::ceil(fm.lineSpacing());
    const qreal total = lineHeight * lines.size();
    qreal y = area.top();
    if (m_alignment & Qt::AlignVCenter)
        y = area.top() + (area.height() - total) / 2;
    else if (m_alignment & Qt::AlignBottom)
        y = area.bottom() - total;
    for (const Line &line : lines) {
        qreal x = area.left();
        if (m_alignment & Qt::AlignHCenter)
            x = area.left() + (area.width() - line.width) / 2;
        else if (m_alignment & Qt::AlignRight)
            x = area.right() - line.width;
        p.drawText(QPointF(x, y + fm.ascent()), line.text);
        y += lineHeight;
    }
}

} // namespace kestro
