#include "ui/components/BusySpinner.h"

#include <QPainter>
#include <QTimerEvent>

namespace kestro::ui {

BusySpinner::BusySpinner(QWidget *parent) : QWidget(parent) {
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&m_gate, &AnimationGate::openChanged, this, &BusySpinner::seen);
}

void BusySpinner::seen(bool open) {
    if (open && !m_timer) {
        m_timer = startTimer(50);
    } else if (!open && m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
}

void BusySpinner::timerEvent(QTimerEvent *) {
    m_angle = (m_angle + 30) % 360;
    update();
}

void BusySpinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaled to 0.8 around its centre.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(0.8, 0.8);
    QPen pen(Qt::white, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r(-6, -6, 12, 12);
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

} // namespace kestro::ui
