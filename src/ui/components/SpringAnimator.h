#pragma once

// A damped spring reproduced from its response (the undamped period) and damping fraction:
// stiffness (2*pi/response)^2 and damping 4*pi*zeta/response for a unit mass. The animator can be
// re-targeted while it moves: the new motion starts from the current position and velocity.

#include "ui/components/KestroTheme.h"

#include <QEasingCurve>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace kestro::ui {

struct SpringMotion {
    double position = 0;
    double velocity = 0;
};

// Where a spring released at `start` stands `t` seconds later, moving towards `target`.
SpringMotion springAt(const theme::Spring &spring, double target, SpringMotion start, double t);

// The ease curves of the views: ease-out (0, 0, 0.58, 1) and ease-in-out (0.42, 0, 0.58, 1).
QEasingCurve easeOutCurve();
QEasingCurve easeInOutCurve();

class SpringAnimator : public QObject {
    Q_OBJECT
public:
    SpringAnimator(const theme::Spring &spring, double initial, QObject *parent = nullptr);

    double value() const { return m_current.position; }
    double velocity() const { return m_current.velocity; }
    double target() const { return m_target; }
    bool isAnimating() const { return m_animating; }

    // Moves towards `target`, keeping the present velocity; jumps there at once when the desktop
    // asks for reduced motion.
    void setTarget(double target);
    // Stands still at `value` at once.
    void jumpTo(double value);

    // A monotonic clock in seconds; tests install a fake one and call tick() themselves.
    void setClock(std::function<double()> clock);
    // Recomputes the position for the clock's present time (the frame timer calls it).
    void tick();

    // Positions closer than this to the target, at speeds below it (per second), count as rest.
    void setRestThreshold(double threshold) { m_rest = threshold; }

Q_SIGNALS:
    void valueChanged(double value);
    void settled();

private:
    double now() const;

    theme::Spring m_spring;
    double m_target;
    SpringMotion m_start;   // motion at the start of the present segment
    SpringMotion m_current; // motion at the last tick
    double m_segmentStart = 0;
    bool m_animating = false;
    double m_rest = 0.001;
    QTimer m_frame;
    QElapsedTimer m_elapsed;
    std::function<double()> m_clock;
};

} // namespace kestro::ui
