#include "ui/components/StatusRing.h"

#include "platform/MotionPreference.h"
#include "ui/components/Accessibility.h"
#include "ui/components/KestroTheme.h"

#include <QPainter>
#include <QRadialGradient>
#include <QShowEvent>

#include <cmath>

namespace kestro::ui {

namespace {
constexpr double kHaloBlur = 30;   // blur radius of the halo
constexpr double kShadowBlur = 20; // radius of the core's shadow
constexpr double kResumeDelay = 0.05;
constexpr double kRippleSeconds = 0.6;
// The breath is drawn in steps no further apart than this many device pixels of the core's
// radius and this much of its opacity, and in no more than kMaxBreathSteps (each step is a
// cached image of the core).
constexpr double kStepPixels = 0.3;
constexpr double kStepOpacity = 5.0 / 255;
constexpr int kMaxBreathSteps = 16;
constexpr int kFastestFrameMs = 16;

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

QColor statusRingColor(const state::StatusRingState &state) {
    switch (state.kind) {
    case state::StatusRingState::Kind::Starting:
    case state::StatusRingState::Kind::Offline:
        return theme::textTertiary();
    case state::StatusRingState::Kind::Calm:
        return theme::accent();
    case state::StatusRingState::Kind::Warning:
        return theme::warning();
    case state::StatusRingState::Kind::Critical:
        return theme::critical();
    }
    return theme::accent();
}

qreal StatusRing::overflow(qreal size) {
    // The halo's blurred edge reaches 0.6 size + 1.5 blur radius from the centre.
    return std::max(0.0, std::ceil(0.6 * size + 1.5 * kHaloBlur - 0.65 * size));
}

StatusRing::StatusRing(const state::StatusRingState &state, qreal size, QWidget *parent)
    : QWidget(parent), m_state(state), m_size(size), m_fromColor(statusRingColor(state)),
      m_toColor(statusRingColor(state)), m_colorMix(theme::springSnappy, 1.0) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    m_elapsed.start();
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer); // a coarse timer may fire before the step is due
    connect(&m_frame, &QTimer::timeout, this, &StatusRing::frame);
    connect(&m_gate, &AnimationGate::openChanged, this, [this](bool open) {
        // Nothing is drawn while nobody can see the ring; its cached breath goes too.
        if (!open)
            m_layers.cores.clear();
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
    accessibility::setRole(this, QAccessible::Graphic);
    setAccessibleName(state::debugName(state));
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
    return breath().fraction(now() - *m_pulseStart);
}

BreathSteps StatusRing::breath() const { return {m_pulsePeriod.value_or(1.0), breathSteps()}; }

namespace {
double coreScaleAt(const state::StatusRingState &state, double fraction) {
    const double rest = state::ring::breathScale(state, false);
    return rest + (state::ring::breathScale(state, true) - rest) * fraction;
}

double coreOpacityAt(const state::StatusRingState &state, double fraction) {
    const double rest = state::ring::glowOpacity(state, false);
    return rest + (state::ring::glowOpacity(state, true) - rest) * fraction;
}
} // namespace

double StatusRing::coreScale() const { return coreScaleAt(m_state, breathFraction()); }

double StatusRing::coreOpacity() const { return coreOpacityAt(m_state, breathFraction()); }

int StatusRing::breathSteps() const {
    const double radius = 0.55 * m_size / 2 * devicePixelRatioF();
    const double travel =
        radius * std::abs(state::ring::breathScale(m_state, true) - state::ring::breathScale(m_state, false));
    const double fade = std::abs(state::ring::glowOpacity(m_state, true) - state::ring::glowOpacity(m_state, false));
    const int steps = int(std::ceil(std::max(travel / kStepPixels, fade / kStepOpacity)));
    return std::clamp(steps, 1, kMaxBreathSteps);
}

int StatusRing::breathStep() const { return int(std::lround(breathFraction() * breathSteps())); }

QColor StatusRing::displayedColor() const { return mix(m_fromColor, m_toColor, m_colorMix.value()); }

void StatusRing::setState(const state::StatusRingState &state) {
    if (state == m_state)
        return;
    const QColor shown = displayedColor();
    m_state = state;
    setAccessibleName(state::debugName(state));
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
    // A spontaneous show (the window restored) is no new appearance: the breathing goes on
    // where its clock stands, with the frames it stopped while hidden (the gate restarts them).
    if (!e->spontaneous())
        appear();
}

void StatusRing::hideEvent(QHideEvent *e) {
    QWidget::hideEvent(e);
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
    if (m_state.kind != state::StatusRingState::Kind::Offline) {
        m_breathing = true;
        if (platform::reduceMotion())
            m_pulseStart.reset(); // the breathed-in look, still
        else
            startPulse(state::ring::breathingPeriod(m_state));
    }
    m_previous = m_state;
    updateFrameTimer();
}

void StatusRing::stateChanged(const state::StatusRingState &to) {
    const bool ripple = state::ring::shouldRipple(m_previous, to);
    const bool restart = state::ring::needsRestart(m_previous, to);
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
    const std::optional<double> period = state::ring::breathingPeriod(m_state);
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
    // Frames only for the breathing, and only while the ring can be seen (a minimised or
    // covered window leaves its widgets visible); a ripple and the colour animate on their own.
    // Each frame is timed for the moment the core reaches its next step, so none is spent on a
    // core that looks the same.
    const bool run = isPulsing() && m_gate.isOpen() && *m_pulsePeriod > 0;
    if (!run) {
        m_frame.stop();
        return;
    }
    const double t = now() - *m_pulseStart;
    m_frame.start(std::max(kFastestFrameMs, int(std::ceil((breath().nextChange(t) - t) * 1000))));
}

void StatusRing::frame() {
    // Only the core breathes: it alone is drawn again, and only when it reached another step.
    if (breathStep() != m_paintedStep)
        update(coreRect());
    updateFrameTimer();
}

QPointF StatusRing::centre(const QPointF &frameTopLeft) const {
    return frameTopLeft + QPointF(frameSide() / 2, frameSide() / 2);
}

QRect StatusRing::coreRect() const {
    const double o = overflow(m_size);
    const QPointF c = centre(QPointF(o, o));
    const double scale = std::max(state::ring::breathScale(m_state, false), state::ring::breathScale(m_state, true));
    const double reach = 0.55 * m_size / 2 * scale + 1.5 * kShadowBlur + 1;
    return QRectF(c - QPointF(reach, reach), c + QPointF(reach, reach)).toAlignedRect() & rect();
}

QRect StatusRing::badgeRect() const {
    const double o = overflow(m_size);
    const QPointF bc = centre(QPointF(o, o)) + QPointF(0.28 * m_size, -0.28 * m_size);
    return QRectF(bc - QPointF(15, 15), bc + QPointF(15, 15)).toAlignedRect();
}

void StatusRing::paintRipple(QPainter &p, const QPointF &c, const QColor &color) const {
    if (m_rippleOpacity <= 0)
        return;
    QPen pen(withAlpha(color, m_rippleOpacity), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, m_size / 2 * m_rippleScale, m_size / 2 * m_rippleScale);
}

void StatusRing::paintBase(QPainter &p, const QPointF &c, const QColor &color) const {
    // Halo, then the track.
    paintBlurredDisc(p, c, 0.6 * m_size, kHaloBlur / 2, withAlpha(color, 0.08));
    QPen pen(withAlpha(color, 0.2), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, m_size / 2, m_size / 2);
}

void StatusRing::paintCore(QPainter &p, const QPointF &c, const QColor &color, double fraction) const {
    // The core with its shadow.
    const double coreRadius = 0.55 * m_size / 2 * coreScaleAt(m_state, fraction);
    const double glow = coreOpacityAt(m_state, fraction);
    paintBlurredDisc(p, c, coreRadius, kShadowBlur / 2, withAlpha(color, 0.4 * glow));
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(color, glow));
    p.drawEllipse(c, coreRadius, coreRadius);
}

void StatusRing::paintBadge(QPainter &p, const QPointF &c) const {
    if (!state::ring::showsBadge(m_state))
        return;
    const QPointF bc = c + QPointF(0.28 * m_size, -0.28 * m_size);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::warning());
    p.drawEllipse(bc, 14, 14);
    p.setPen(Qt::black);
    p.setFont(theme::font(theme::fontFamily, 13, theme::Weight::Semibold));
    p.drawText(QRectF(bc.x() - 14, bc.y() - 14, 28, 28), Qt::AlignCenter, QString::number(m_state.count));
}

void StatusRing::paintRing(QPainter &p, const QPointF &frameTopLeft) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = displayedColor();
    const QPointF c = centre(frameTopLeft);
    paintRipple(p, c, color);
    paintBase(p, c, color);
    paintCore(p, c, color, breathFraction());
    paintBadge(p, c);
    p.restore();
}

namespace {
// `draw` painted once into a transparent pixmap covering `area` of the widget.
template <typename Draw> QPixmap drawnLayer(const QRect &area, qreal dpr, Draw draw) {
    QPixmap pixmap((QSizeF(area.size()) * dpr).toSize());
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-area.topLeft());
    draw(p);
    return pixmap;
}
} // namespace

void StatusRing::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const double o = overflow(m_size);
    // While the colour moves there is nothing worth keeping: every frame has its own.
    if (m_colorMix.isAnimating()) {
        m_paintedStep = -1;
        paintRing(p, QPointF(o, o));
        return;
    }
    // Gradients are costly to fill, so each layer is drawn once per colour, state and pixel
    // ratio into a pixmap, and the frames only copy pixmaps.
    const QColor color = displayedColor();
    const qreal dpr = devicePixelRatioF();
    if (m_layers.color != color.rgba() || m_layers.dpr != dpr || m_layers.state != m_state || m_layers.base.isNull()) {
        m_layers = Layers{color.rgba(), dpr, m_state, {}, {}, {}};
        const QPointF c = centre(QPointF(o, o));
        m_layers.base = drawnLayer(rect(), dpr, [&](QPainter &lp) { paintBase(lp, c, color); });
        if (state::ring::showsBadge(m_state))
            m_layers.badge = drawnLayer(badgeRect(), dpr, [&](QPainter &lp) { paintBadge(lp, c); });
    }
    const QPointF c = centre(QPointF(o, o));
    const int steps = breathSteps();
    const int step = breathStep();
    QPixmap &core = m_layers.cores[step];
    if (core.isNull())
        core =
            drawnLayer(coreRect(), dpr, [&](QPainter &lp) { paintCore(lp, c, color, double(step) / double(steps)); });
    m_paintedStep = step;

    p.setRenderHint(QPainter::Antialiasing);
    paintRipple(p, c, color);
    p.drawPixmap(0, 0, m_layers.base);
    p.drawPixmap(coreRect().topLeft(), core);
    if (!m_layers.badge.isNull())
        p.drawPixmap(badgeRect().topLeft(), m_layers.badge);
}

} // namespace kestro::ui
