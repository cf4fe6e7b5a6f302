/*
 * Turns a three-quarter arc while busy: setBusy() and the gate both lead to sync(), which runs the
 * timer whose ticks advance the angle that paint() draws.
 */
#include "ui/components/Spinner.h"

#include "platform/MotionPreference.h"

#include <QPainter>
#include <QPen>
#include <QTimerEvent>
#include <QWidget>

#include <cmath>

namespace kestro::ui {

Spinner::Spinner(QWidget *widget, Pace pace) : m_widget(widget), m_pace(pace), m_gate(widget) {
    connect(&m_gate, &AnimationGate::openChanged, this, &Spinner::sync);
}

void Spinner::setBusy(bool busy) {
    if (busy && !m_busy)
        m_angle = 0; // each busy spell starts from the top
    m_busy = busy;
    sync();
}

// Safe to repeat: a nonzero m_timer means running, so a second timer is never started.
void Spinner::sync() {
    const bool turn = m_busy && m_gate.isOpen() && !platform::reduceMotion();
    if (turn && !m_timer) {
        m_timer = startTimer(m_pace.intervalMs);
    } else if (!turn && m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
}

void Spinner::timerEvent(QTimerEvent *) {
    m_angle = std::fmod(m_angle + m_pace.step, 360.0);
    m_widget->update();
}

void Spinner::paint(QPainter &painter, const QRectF &rect, const QPen &pen) const {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, counterclockwise; the minus makes a growing angle
    // turn clockwise.
    painter.drawArc(rect, int(-m_angle * 16), 270 * 16);
}

} // namespace kestro::ui
