#include "ui/components/StatusRing.h"

#include "platform/MotionPreference.h"
#include "ui/components/KestroTheme.h"

#include <QPainter>
#include <QRadialGradient>
#include <QShowEvent>

#include <cmath>

namespace kestro {

namespace {
constexpr double kHaloBlur = 30;   // blur radius of the halo
constexpr double kShadowBlur = 20; // radius of the core's shadow
constexpr double kResumeDelay = 0.05;
constexpr double kRippleSeconds = 0.6;

QColor mix(const QColor &a, const QColor &b, double t) {
    auto lerp = [t](double x, double y) { return qBound(0.0, x + (y - x) * t, 1.0); };
    return QColor::fromRgbF(float(lerp(a.redF(), b.redF())), float(lerp(a.greenF(), b.greenF())),
                            float(lerp(a.blueF(), b.blueF())), float(lerp(a.alphaF(), b.alphaF())));
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(qBound(0.0, c.alphaF() * alpha, 1.0)));
    return c;
}

// A filled disc of `radius` blurred by a Gaussian of `sigma`, as a radial gradient.
void paintBlurredDisc(QPainter &p, const QPointF &centre, double radius, double sigma, const QColor &color) {
    const double outer = radius + 3 * sigma;
    QRadialGradient g(centre, outer);
    constexpr int kStops = 14;
    for (int i = 0; i <= kStops; ++i) {
        const double r = outer * i / kStops;
        const double coverage = 0.5 * std::erfc((r - radius) / (sigma * M_SQRT2));
        g.setColorAt(double(i) / kStops, withAlpha(color, coverage));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, outer, outer);
}
} // namespace

QColor statusRingColor(const StatusRingState &state) {
    switch (state.kind) {
    case StatusRingState::Kind::Starting:
    case StatusRingState::Kind::Offline:
        return KestroTheme::textTertiary();
    case StatusRingState::Kind::Calm:
        return KestroTheme::accent();
    case StatusRingState::Kind::Warning:
        return KestroTheme::warning();
    case StatusRingState::Kind::Critical:
        return KestroTheme::critical();
    }
    return KestroTheme::accent();
}

qreal StatusRing::overflow(qreal size) {
    // The halo's blurred edge reaches 0.6 size + 1.5 blur radius from the centre.
    return std::max(0.0, std::ceil(0.6 * size + 1.5 * kHaloBlur - 0.65 * size));
}

StatusRing::StatusRing(const StatusRingState &state, qreal size, QWidget *parent)
    : QWidget(parent), m_state(state), m_size(size), m_fromColor(statusRingColor(state)),
      m_toColor(statusRingColor(state)), m_colorMix(KestroTheme::springSnappy, 1.0) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    m_elapsed.start();
    m_frame.setInterval(16);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, [this] {
        update();
        updateFrameTimer();
    });
    connect(&m_colorMix, &SpringAnimator::valueChanged, this, qOverload<>(&QWidget::update));
    m_ripple.setStartValue(0.0);
    m_ripple.setEndValue(1.0);
    m_ripple.setDuration(int(kRippleSeconds * 1000));
    m_ripple.setEasingCurve(easeOutCurve());
    connect(&m_ripple, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const double p = v.toDouble();
        m_rippleScale = 1.0 + 0.5 * p;
        m_rippleOpacity = 0.8 * (1.0 - p);
        update();
    });
    setAccessibleName(debugName(state));
}

QSize StatusRing::sizeHint() const {
    const int side = int(std::ceil(frameSide() + 2 * overflow(m_size)));
    return {side, side};
}

void StatusRing::placeFrame(const QPointF &topLeft) {
    const double o = overflow(m_size);
    move(int(std::round(topLeft.x() - o)), int(std::round(topLeft.y() - o)));
}

double StatusRing::now() const { return m_clock ? m_clock() : m_elapsed.nsecsElapsed() / 1e9; }

void StatusRing::setClock(std::function<double()> clock) { m_clock = std::move(clock); }

double StatusRing::breathFraction() const {
    if (!m_breathing)
        return 0;
    if (!m_pulseStart || !m_pulsePeriod || *m_pulsePeriod <= 0)
        return 1;
    // Ease-in-out towards the breathed-in look over one period, then back, for ever.
    const double x = std::fmod(std::max(0.0, now() - *m_pulseStart) / *m_pulsePeriod, 2.0);
    const double leg = x < 1 ? x : 2 - x;
    static const QEasingCurve curve = easeInOutCurve();
    return curve.valueForProgress(leg);
}

double StatusRing::coreScale() const {
    const double rest = ring::breathScale(m_state, false);
    return rest + (ring::breathScale(m_state, true) - rest) * breathFraction();
}

double StatusRing::coreOpacity() const {
    const double rest = ring::glowOpacity(m_state, false);
    return rest + (ring::glowOpacity(m_state, true) - rest) * breathFraction();
}

QColor StatusRing::displayedColor() const { return mix(m_fromColor, m_toColor, m_colorMix.value()); }

void StatusRing::setState(const StatusRingState &state) {
    if (state == m_state)
        return;
    const QColor shown = displayedColor();
    m_state = state;
    setAccessibleName(debugName(state));
    const QColor target = statusRingColor(state);
    if (target != m_toColor) {
        m_fromColor = shown;
        m_toColor = target;
        m_colorMix.jumpTo(0);
        m_colorMix.setTarget(1);
    }
    stateChanged(state);
    update();
}

void StatusRing::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    m_onScreen = true;
    // A spontaneous show (the window restored) is no new appearance: the breathing goes on
    // where its clock stands, with the frames it stopped while hidden.
    if (!e->spontaneous())
        appear();
    else
        updateFrameTimer();
}

void StatusRing::hideEvent(QHideEvent *e) {
    QWidget::hideEvent(e);
    m_onScreen = false;
    m_frame.stop();
}

void StatusRing::appear() {
    // A new appearance starts from the initial view state.
    m_breathing = false;
    m_pulseStart.reset();
    m_pulsePeriod.reset();
    m_ripple.stop();
    m_rippleScale = 1.0;
    m_rippleOpacity = 0.0;
    m_previous.reset();
    m_fromColor = m_toColor = statusRingColor(m_state);
    m_colorMix.jumpTo(1);
    startBreathing();
    update();
}

void StatusRing::startBreathing() {
    if (m_state.kind != StatusRingState::Kind::Offline) {
        m_breathing = true;
        if (platform::reduceMotion())
            m_pulseStart.reset(); // the breathed-in look, still
        else
            startPulse(ring::breathingPeriod(m_state));
    }
    m_previous = m_state;
    updateFrameTimer();
}

void StatusRing::stateChanged(const StatusRingState &to) {
    const bool ripple = ring::shouldRipple(m_previous, to);
    const bool restart = ring::needsRestart(m_previous, to);
    if (ripple)
        playRipple();
    m_previous = to;
    if (restart)
        restartBreathing();
}

void StatusRing::playRipple() {
    if (platform::reduceMotion())
        return;
    ++m_ripples;
    m_rippleScale = 1.0;
    m_rippleOpacity = 0.8;
    m_ripple.stop();
    m_ripple.start();
}

void StatusRing::restartBreathing() {
    ++m_restarts;
    m_breathing = false;
    m_pulseStart.reset();
    m_pulsePeriod.reset();
    if (platform::reduceMotion()) {
        m_breathing = true;
        updateFrameTimer();
        return;
    }
    // The pause lets the core settle at rest before the new pace begins; the resume uses the
    // state the ring has now.
    const std::optional<double> period = ring::breathingPeriod(m_state);
    QTimer::singleShot(int(kResumeDelay * 1000), this, [this, period] {
        m_breathing = true;
        if (period)
            startPulse(period);
        update();
        updateFrameTimer();
    });
    updateFrameTimer();
}

void StatusRing::startPulse(std::optional<double> period) {
    if (!period) {
        m_pulseStart.reset();
        m_pulsePeriod.reset();
        return;
    }
    m_pulseStart = now();
    m_pulsePeriod = period;
}

void StatusRing::updateFrameTimer() {
    const bool moving = isPulsing() || m_ripple.state() == QAbstractAnimation::Running;
    // A minimised window leaves its widgets visible; the ring draws only while on screen.
    if (moving && m_onScreen && !m_frame.isActive())
        m_frame.start();
    else if ((!moving || !m_onScreen) && m_frame.isActive())
        m_frame.stop();
}

void StatusRing::paintRing(QPainter &p, const QPointF &frameTopLeft) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = displayedColor();
    const double half = m_size / 2;
    const QPointF c = frameTopLeft + QPointF(frameSide() / 2, frameSide() / 2);

    // 1. Ripple.
    if (m_rippleOpacity > 0) {
        QPen pen(withAlpha(color, m_rippleOpacity), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, half * m_rippleScale, half * m_rippleScale);
    }
    // 2. Halo.
    paintBlurredDisc(p, c, 0.6 * m_size, kHaloBlur / 2, withAlpha(color, 0.08));
    // 3. Track.
    {
        QPen pen(withAlpha(color, 0.2), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, half, half);
    }
    // 4. Core with its shadow.
    const double coreRadius = 0.55 * m_size / 2 * coreScale();
    const double glow = coreOpacity();
    paintBlurredDisc(p, c, coreRadius, kShadowBlur / 2, withAlpha(color, 0.4 * glow));
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(color, glow));
    p.drawEllipse(c, coreRadius, coreRadius);
    // 5. Count badge.
    if (ring::showsBadge(m_state)) {
        const QPointF bc = c + QPointF(0.28 * m_size, -0.28 * m_size);
        p.setBrush(KestroTheme::warning());
        p.drawEllipse(bc, 14, 14);
        p.setPen(Qt::black);
        p.setFont(KestroTheme::font(KestroTheme::fontFamily, 13, KestroTheme::Weight::Semibold));
        p.drawText(QRectF(bc.x() - 14, bc.y() - 14, 28, 28), Qt::AlignCenter, QString::number(m_state.count));
    }
    p.restore();
}

void StatusRing::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const double o = overflow(m_size);
    paintRing(p, QPointF(o, o));
}

} // namespace kestro
