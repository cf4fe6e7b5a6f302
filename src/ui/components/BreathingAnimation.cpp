#include "ui/components/BreathingAnimation.h"

#include "ui/components/KestroTheme.h"
#include "ui/components/SpringAnimator.h"

#include <QEasingCurve>

#include <algorithm>
#include <cmath>

namespace kestro::ui {

namespace {

// The largest change of a colour channel, in 255ths, that one step may make.
constexpr double kStepLevels = 5;

double eased(double x) {
    static const QEasingCurve curve = easeInOutCurve();
    return curve.valueForProgress(std::clamp(x, 0.0, 1.0));
}

// Where in [0, 1] the eased rise reaches `target` (it rises monotonically): the first point at or
// above it, or with `below` the last point under it.
double riseReaches(double target, bool below = false) {
    double lo = 0;
    double hi = 1;
    for (int i = 0; i < 48; ++i) {
        const double mid = (lo + hi) / 2;
        (eased(mid) < target ? lo : hi) = mid;
    }
    return below ? lo : hi;
}

} // namespace

double BreathSteps::fraction(double t) const {
    const double x = std::fmod(std::max(0.0, t) / halfPeriod, 2.0);
    return eased(x < 1 ? x : 2 - x);
}

int BreathSteps::step(double t) const { return int(std::lround(fraction(t) * steps)); }

double BreathSteps::nextChange(double t) const {
    t = std::max(0.0, t);
    const double cycles = std::floor(t / halfPeriod / 2);
    const double x = t / halfPeriod - 2 * cycles; // 0 to 2: rising below 1, falling above
    const int shown = step(t);
    // The step changes where the eased fraction crosses half-way between two steps.
    double at = 0;
    if (x < 1 && shown < steps)
        at = riseReaches((shown + 0.5) / steps);
    else if (x < 1 || shown > 0)
        at = 2 - riseReaches((shown - 0.5) / steps, true);
    else
        at = 2 + riseReaches(0.5 / steps);
    // Never at or before `t`, whatever the rounding at the crossing did.
    return std::max((2 * cycles + at) * halfPeriod, t) + 1e-6;
}

int breathStepsFor(const QColor &color, double from, double to) {
    const QColor &under = theme::background();
    const double alpha = color.alphaF();
    const double reach = std::max({std::abs(color.redF() - under.redF()), std::abs(color.greenF() - under.greenF()),
                                   std::abs(color.blueF() - under.blueF())});
    const double levels = 255 * reach * alpha * std::abs(to - from);
    return std::max(1, int(std::ceil(levels / kStepLevels)));
}

BreathingAnimation::BreathingAnimation(double from, double to, int halfPeriodMs, int steps, QObject *parent)
    : QObject(parent), m_from(from), m_to(to), m_breath{halfPeriodMs / 1000.0, std::max(1, steps)}, m_value(from) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire early, before the step is due
    connect(&m_timer, &QTimer::timeout, this, &BreathingAnimation::advance);
}

double BreathingAnimation::elapsed() const { return m_before + (m_running ? m_clock.nsecsElapsed() / 1e9 : 0.0); }

void BreathingAnimation::setRunning(bool run) {
    if (run == m_running)
        return;
    if (!run) {
        m_before = elapsed();
        m_running = false;
        m_timer.stop();
        return;
    }
    m_running = true;
    m_clock.start();
    advance();
}

void BreathingAnimation::advance() {
    const double t = elapsed();
    const int step = m_breath.step(t);
    if (step != m_step) {
        m_step = step;
        m_value = m_from + (m_to - m_from) * step / m_breath.steps;
        Q_EMIT valueChanged(m_value);
    }
    const double wait = m_breath.nextChange(t) - t;
    m_timer.start(int(std::ceil(wait * 1000)));
}

} // namespace kestro::ui
