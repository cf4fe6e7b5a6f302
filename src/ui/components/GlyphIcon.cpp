/*
 * Shows glyphs in two kinds of widget, both drawing through icons::paint(). The icon derives a
 * fixed size from its glyph size plus its margins and fills what the margins leave; the button
 * takes its colour from the face that PaintedButton passes to paintContent(). One glyph name is
 * built here from painter paths instead.
 */
#include "ui/components/GlyphIcon.h"

#include "ui/components/Icons.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestro::ui {

namespace {

// A filled circle with a cross cut out of it.
void paintCrossedCircle(QPainter &p, const QRectF &rect, const QColor &color) {
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF circle(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    QPainterPath disc;
    disc.addEllipse(circle);
    // Arm and stroke scale with the circle: at a side of 20 the arms reach 3.6 from the centre
    // along each axis and the stroke is 2 wide.
    const qreal arm = side * 0.18;
    const QPointF c = circle.center();
    QPainterPath cross;
    QPainterPathStroker stroker;
    stroker.setWidth(side * 0.1);
    stroker.setCapStyle(Qt::RoundCap);
    QPainterPath lines;
    lines.moveTo(c + QPointF(-arm, -arm));
    lines.lineTo(c + QPointF(arm, arm));
    lines.moveTo(c + QPointF(arm, -arm));
    lines.lineTo(c + QPointF(-arm, arm));
    // Bare lines enclose no area to subtract, so they are first turned into the outline of their
    // stroke. Subtracting that leaves a real hole, through which whatever lies behind the button
    // shows.
    cross = stroker.createStroke(lines);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(disc.subtracted(cross));
    p.restore();
}

} // namespace

// ---- GlyphIcon -------------------------------------------------------------------------------------------

GlyphIcon::GlyphIcon(const QString &glyph, qreal size, const QColor &color, QWidget *parent, qreal strokeWidth)
    : QWidget(parent), m_glyph(glyph), m_size(size), m_color(color), m_strokeWidth(strokeWidth) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

void GlyphIcon::setGlyph(const QString &glyph, const QColor &color) {
    m_glyph = glyph;
    m_color = color;
    update();
}

void GlyphIcon::setTopInset(int inset) {
    setContentsMargins(0, inset, 0, 0);
    // The widget must grow with the margin, or the inset would eat into the glyph: size 16 with an
    // inset of 3 becomes 16 by 19, and the contents stay 16 by 16.
    setFixedSize(sizeHint());
}

QSize GlyphIcon::sizeHint() const {
    const int side = int(std::ceil(m_size));
    const QMargins m = contentsMargins();
    return {side + m.left() + m.right(), side + m.top() + m.bottom()};
}

void GlyphIcon::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The contents rectangle has whole-number sides, so a glyph size of 13.5 is drawn at 14.
    icons::paint(p, QRectF(contentsRect()), m_glyph, m_color, m_strokeWidth);
}

// ---- GlyphButton -----------------------------------------------------------------------------------------

GlyphButton::GlyphButton(const QString &glyph, qreal size, const QColor &color, QWidget *parent)
    : PaintedButton({.normal = {.content = color}}, parent), m_glyph(glyph), m_size(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize GlyphButton::sizeHint() const { return {int(std::ceil(m_size)), int(std::ceil(m_size))}; }

void GlyphButton::paintContent(QPainter &p, const ButtonFace &face) {
    const QRectF r(QPointF(0, 0), QSizeF(m_size, m_size));
    // This name never reaches icons::paint(). For a size of 13.5 in a widget 14 wide, the shift
    // that centres the disc is 0.25.
    if (m_glyph == QStringLiteral("xmark.circle.fill"))
        paintCrossedCircle(p, r.translated((width() - m_size) / 2, (height() - m_size) / 2), face.content);
    else
        icons::paint(p, r, m_glyph, face.content);
}

} // namespace kestro::ui
