#include "ui/monitoring/MonitoringWidgets.h"

#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace kestro::ui {

using namespace theme;

Dot::Dot(qreal diameter, const QColor &color, bool glow, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_color(color), m_glowColor(color), m_glow(glow) {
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

Card::Card(const QColor &edge, QWidget *parent) : QWidget(parent), m_edge(edge) {}

void Card::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintRoundedCard(p, rect(), radiusLarge, surfaceRaised(), m_edge);
}

Divider::Divider(QWidget *parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), hairline());
}

Dot *addTopPaddedDot(QHBoxLayout *row, const QColor &color, QWidget *parent) {
    auto *box = new QVBoxLayout;
    box->setContentsMargins(0, 6, 0, 0);
    auto *dot = new Dot(8, color, false, parent);
    box->addWidget(dot);
    box->addStretch(1);
    row->addLayout(box);
    return dot;
}

TextLabel *makeSectionTitle(const QString &title, QWidget *parent) {
    auto *label = new TextLabel(theme::font(fontFamily, 11, Weight::Semibold, 1.2), textTertiary(), parent);
    label->setText(title.toUpper());
    return label;
}

void paintBackground(QWidget *widget) {
    widget->setAutoFillBackground(true);
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, background());
    widget->setPalette(pal);
}

} // namespace kestro::ui
