/*
 * Draws the card and divider in their own paint events with theme colours, while the window
 * background goes through the palette for Qt to fill.
 */
#include "ui/components/Surfaces.h"

#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"

#include <QPainter>

namespace kestro::ui {

using namespace theme;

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

void paintBackground(QWidget *widget) {
    widget->setAutoFillBackground(true);
    // Works on a copy of the current palette, so the widget's other colour roles keep their
    // values.
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, background());
    widget->setPalette(pal);
}

} // namespace kestro::ui
