/*
 * Paints a filled circle at the centre of a fixed-size widget, over a radial gradient when the
 * glow is on. The constructor settles the size from the diameter and the glow flag; the setters
 * change colours only, so they repaint without touching the layout.
 */
#include "ui/components/Dot.h"

#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace kestro::ui {

Dot::Dot(qreal diameter, const QColor &color, bool glow, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_color(color), m_glowColor(color), m_glow(glow) {
    // Rounding up keeps a fractional dot from being clipped: a diameter of 7.5 with a glow gives 8
    // + 2 * 4 = 16.
    const int side = int(std::ceil(diameter)) + 2 * margin();
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Dot::setColor(const QColor &color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void Dot::setGlowColor(const QColor &color) {
    if (color == m_glowColor)
        return;
    m_glowColor = color;
    update();
}

void Dot::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const qreal r = m_diameter / 2.0;
    if (m_glow && m_glowColor.alpha() > 0) {
        // The shadow of the dot: the colour at half opacity, fading out over the blur radius.
        QColor inner = m_glowColor;
        inner.setAlphaF(m_glowColor.alphaF() * 0.5f);
        QColor outer = inner;
        outer.setAlpha(0);
        const qreal reach = r + glowMargin;
        QRadialGradient g(centre, reach);
        g.setColorAt(0, inner);
        // Full strength up to the dot's rim, fading only beyond it: a diameter of 8 gives r = 4,
        // reach = 8 and a stop at 0.5.
        g.setColorAt(r / reach, inner);
        g.setColorAt(1, outer);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(centre, reach, reach);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(centre, r, r);
}

} // namespace kestro::ui
