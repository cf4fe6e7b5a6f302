/*
 * Moves a value towards a target along the exact solution of a damped spring, computed from the
 * time since the segment began rather than by adding up frame steps, so late or dropped frames
 * cause no drift. Setting a target opens a segment from the present position and velocity; each
 * tick evaluates it and reports the value until both distance and speed fall below the rest
 * threshold. With an installed clock no frame timer is started, and the caller ticks.
 */
#include "ui/components/SpringAnimator.h"

#include "platform/MotionPreference.h"

#include <QPointF>
#include <QtMath>

#include <cmath>

namespace kestro::ui {

SpringMotion springAt(const theme::Spring &spring, double target, SpringMotion start, double t) {
    // The floor keeps w0 finite when the response is zero.
    const double response = qMax(spring.response, 1e-6);
    const double zeta = qMax(spring.dampingFraction, 0.0);
    const double w0 = 2 * M_PI / response; // sqrt(stiffness)
    const double d0 = start.position - target;
    const double v0 = start.velocity;
    double d = 0;
    double v = 0;
    // The narrow band around 1 goes to the critical formula, because wd here and r1 - r2 below
    // approach zero there and both are divisors.
    if (zeta < 1 - 1e-9) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        const double decay = std::exp(-zeta * w0 * t);
        const double b = (v0 + zeta * w0 * d0) / wd;
        const double c = std::cos(wd * t);
        const double s = std::sin(wd * t);
        d = decay * (d0 * c + b * s);
        v = decay * ((b * wd - zeta * w0 * d0) * c - (d0 * wd + zeta * w0 * b) * s);
    } else if (zeta <= 1 + 1e-9) {
        const double decay = std::exp(-w0 * t);
        const double b = v0 + w0 * d0;
        d = (d0 + b * t) * decay;
        v = (b - w0 * (d0 + b * t)) * decay;
    } else {
        const double root = std::sqrt(zeta * zeta - 1);
        const double r1 = -w0 * (zeta - root);
        const double r2 = -w0 * (zeta + root);
        const double a = (v0 - r2 * d0) / (r1 - r2);
        const double b = d0 - a;
        d = a * std::exp(r1 * t) + b * std::exp(r2 * t);
        v = a * r1 * std::exp(r1 * t) + b * r2 * std::exp(r2 * t);
    }
    return {target + d, v};
}

QEasingCurve easeOutCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QEasingCurve easeInOutCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

SpringAnimator::SpringAnimator(const theme::Spring &spring, double initial, QObject *parent)
    : QObject(parent), m_spring(spring), m_target(initial), m_start{initial, 0}, m_current{initial, 0} {
    m_frame.setInterval(16);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &SpringAnimator::tick);
    m_elapsed.start();
}

double SpringAnimator::now() const { return m_clock ? m_clock() : m_elapsed.nsecsElapsed() / 1e9; }

void SpringAnimator::setClock(std::function<double()> clock) {
    m_clock = std::move(clock);
    // Readings of two clocks have no common zero, so the segment start is taken again from the new
    // one.
    m_segmentStart = now();
}

void SpringAnimator::setTarget(double target) {
    if (platform::reduceMotion()) {
        jumpTo(target);
        return;
    }
    // This tick may itself reach rest and emit settled() for the old target before the new segment
    // opens.
    if (m_animating)
        tick(); // bring the present motion up to date before starting from it
    m_target = target;
    m_start = m_current;
    m_segmentStart = now();
    // With the default threshold of 0.001, a still value at 0.9995 sent to 1 lands at once instead
    // of running frames.
    if (std::abs(m_current.position - target) < m_rest && std::abs(m_current.velocity) < m_rest) {
        jumpTo(target);
        return;
    }
    m_animating = true;
    if (!m_clock)
        m_frame.start();
}

// All state is final before the signals go out, so a slot reading value() or isAnimating() sees
// the end. settled() is emitted only if a motion was cut short.
void SpringAnimator::jumpTo(double value) {
    const bool moved = value != m_current.position;
    const bool wasAnimating = m_animating;
    m_frame.stop();
    m_animating = false;
    m_target = value;
    m_start = m_current = {value, 0};
    if (moved)
        Q_EMIT valueChanged(value);
    if (wasAnimating)
        Q_EMIT settled();
}

void SpringAnimator::tick() {
    if (!m_animating)
        return;
    const double t = qMax(0.0, now() - m_segmentStart);
    m_current = springAt(m_spring, m_target, m_start, t);
    // Speed counts too, since an underdamped spring crosses its target while still moving fast.
    if (std::abs(m_current.position - m_target) < m_rest && std::abs(m_current.velocity) < m_rest) {
        m_frame.stop();
        m_animating = false;
        m_start = m_current = {m_target, 0};
        Q_EMIT valueChanged(m_target);
        Q_EMIT settled();
        return;
    }
    Q_EMIT valueChanged(m_current.position);
}

} // namespace kestro::ui
