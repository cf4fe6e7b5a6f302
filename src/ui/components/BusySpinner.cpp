/*
 * Keeps one Spinner, set busy once in the constructor, and paints its arc centred in the fixed
 * box.
 */
#include "ui/components/BusySpinner.h"

#include <QPainter>

namespace kestro::ui {

BusySpinner::BusySpinner(QWidget *parent) : QWidget(parent) {
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner.setBusy(true);
}

void BusySpinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaled to 0.8 around its centre.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(0.8, 0.8);
    // The scale applies to the pen too: the stroke comes out 1.6 wide.
    QPen pen(Qt::white, 2);
    pen.setCapStyle(Qt::RoundCap);
    m_spinner.paint(p, QRectF(-6, -6, 12, 12), pen);
}

} // namespace kestro::ui
