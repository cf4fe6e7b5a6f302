#include "ui/components/BreathingAnimation.h"

#include "ui/components/SpringAnimator.h"

namespace kestro::ui {

BreathingAnimation::BreathingAnimation(double from, double to, int halfPeriodMs, QObject *parent)
    : QVariantAnimation(parent) {
    setStartValue(from);
    setEndValue(to);
    setDuration(halfPeriodMs);
    setEasingCurve(easeInOutCurve());
    connect(this, &QAbstractAnimation::finished, this, [this] {
        setDirection(direction() == Forward ? Backward : Forward);
        if (m_running)
            start();
    });
}

void BreathingAnimation::setRunning(bool run) {
    m_running = run;
    if (!run) {
        if (state() == Running)
            pause();
        return;
    }
    if (state() == Paused)
        resume();
    else if (state() == Stopped)
        start();
}

} // namespace kestro::ui
