/*
 * Reveals text step by step and paints a pulsing dot, alone or before a label. Showing a
 * TypewriterText starts it; advance() then asks the schedule how many characters are due, repaints
 * if that changed, and arms a single-shot timer for the next event until the completion callback
 * has run. With an installed clock no timer is armed, and the clock's owner calls advance(). The
 * dot takes its phase from a breathing animation that runs while its gate is open. Under reduced
 * motion the text appears whole and the dot stands still.
 */
#include "ui/components/AnimatedText.h"

#include "platform/MotionPreference.h"
#include "ui/components/Accessibility.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SpringAnimator.h"
#include "ui/components/TextLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QRadialGradient>
#include <QShowEvent>
#include <QTextBoundaryFinder>

#include <cmath>

namespace kestro::ui {

// Cutting at grapheme boundaries keeps a letter and its combining mark in one entry: "e", U+0301,
// "x" are three code units but two entries. Empty text gives an empty list.
QStringList userCharacters(const QString &text) {
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

int TypewriterSchedule::visibleCountAt(double elapsed) const {
    // A small tolerance keeps a tick that lands exactly on a character's time from missing it.
    constexpr double kSlack = 1e-9;
    if (characters <= 0 || elapsed < firstAt() - kSlack)
        return 0;
    // Without a delay everything shows at once; this also keeps the division below from dividing
    // by zero.
    if (charDelay <= 0)
        return characters;
    // With the first character at 0.5 s and a delay of 0.25 s, 1.0 s gives floor(2) + 1 = 3
    // characters, due at 0.5, 0.75 and 1.0.
    const double steps = std::floor((elapsed - firstAt()) / charDelay + kSlack);
    // The minimum is taken as a double, so a very long elapsed time cannot overflow the int.
    return int(std::min<double>(characters, steps + 1));
}

// Four characters from 0 s at 0.1 s each: at 0.25 s three are shown and the next is due at 0 + 3 *
// 0.1 = 0.3 s; from then on only the completion at 0.4 s is left, and after it nothing. Empty text
// goes straight to completion, which then equals firstAt().
std::optional<double> TypewriterSchedule::nextEventAfter(double elapsed) const {
    if (visibleCountAt(elapsed) == 0 && characters > 0)
        return firstAt();
    const int shown = visibleCountAt(elapsed);
    if (shown < characters)
        return firstAt() + shown * charDelay;
    if (elapsed < completionAt())
        return completionAt();
    return std::nullopt;
}

// ---- TypewriterText -----------------------------------------------------------------------------

TypewriterText::TypewriterText(const QString &text, const QFont &font, const QColor &color, double charDelay,
                               double startDelay, std::function<void()> onComplete, QWidget *parent)
    : QWidget(parent), m_text(text), m_characters(userCharacters(text)), m_color(color),
      m_onComplete(std::move(onComplete)) {
    setFont(font);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); // full width, leading-aligned
    setAccessibleName(text);
    accessibility::setRole(this, QAccessible::StaticText);
    // The count is in user characters, matching the list visibleText() cuts from. Delays that are
    // not finite become 0, and a negative charDelay does too.
    m_schedule = {int(m_characters.size()), std::isfinite(startDelay) ? startDelay : 0.0,
                  std::isfinite(charDelay) ? std::max(charDelay, 0.0) : 0.0};
    m_timer.setSingleShot(true);
    // Qt's default coarse timer may be off by some percent, which would make the typing uneven.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TypewriterText::advance);
    m_elapsed.start();
}

QString TypewriterText::visibleText() const { return m_characters.mid(0, m_visibleCount).join(QString()); }

double TypewriterText::now() const { return m_clock ? m_clock() : m_elapsed.nsecsElapsed() / 1e9; }

void TypewriterText::setClock(std::function<double()> clock) { m_clock = std::move(clock); }

void TypewriterText::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    startIfNeeded();
}

void TypewriterText::startIfNeeded() {
    if (m_hasStarted)
        return;
    m_hasStarted = true;
    if (platform::reduceMotion()) {
        // Reduced motion jumps to the end state and calls back at once, from within the show event
        // when that is what started it.
        m_visibleCount = int(m_characters.size());
        m_completed = true;
        update();
        if (m_onComplete)
            m_onComplete();
        return;
    }
    // Times count from this moment, not from construction. A clock has to be installed before it,
    // because readings of two clocks cannot be subtracted.
    m_startedAt = now();
    advance();
}

void TypewriterText::advance() {
    // Ensures the callback runs once, however often advance() is called; m_completed is set before
    // the callback for the same reason.
    if (!m_hasStarted || m_completed)
        return;
    const double t = now() - m_startedAt;
    const int count = m_schedule.visibleCountAt(t);
    if (count != m_visibleCount) {
        m_visibleCount = count;
        update();
    }
    // The last character being visible is not the end: completion waits one more charDelay. The
    // tolerance lets a tick landing exactly on that time count.
    if (t >= m_schedule.completionAt() - 1e-9 && m_visibleCount == m_schedule.characters) {
        m_completed = true;
        if (m_onComplete)
            m_onComplete();
        return;
    }
    scheduleNext();
}

void TypewriterText::scheduleNext() {
    if (m_clock)
        return; // a fake clock is advanced by its owner
    const double t = now() - m_startedAt;
    // Rounding up to whole milliseconds keeps the timer from firing before the character is due:
    // 33.3 ms left becomes 34. A moment already past gives 0, and no next event leaves the timer
    // idle.
    if (const auto next = m_schedule.nextEventAfter(t))
        m_timer.start(int(std::ceil(std::max(0.0, *next - t) * 1000)));
}

QSize TypewriterText::sizeHint() const {
    const QFontMetricsF fm(font());
    // Measured on the whole text, so the layout does not move as characters appear.
    return {int(std::ceil(fm.horizontalAdvance(m_text))), int(std::ceil(fm.height()))};
}

void TypewriterText::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont f = font();
    p.setFont(f);
    p.setPen(m_color);
    const QFontMetricsF fm(f);
    // drawText takes the baseline: in a height of 20 with a line of 16 and an ascent of 12, it
    // lies at 2 + 12 = 14.
    p.drawText(QPointF(0, (height() - fm.height()) / 2 + fm.ascent()), visibleText());
}

// ---- LoadingDot -----------------------------------------------------------------------------------

namespace {
// How far the glow reaches past the dot's edge; the widget's size and the label's spacing both
// count on it.
constexpr qreal kGlowRadius = 4;
// The low end of the pulse, equal to the initial m_phase in the header, so a dot that never pulses
// is drawn at this phase.
constexpr qreal kRestPhase = 0.7;
} // namespace

LoadingDot::LoadingDot(qreal size, QWidget *parent)
    : QWidget(parent), m_size(size), m_pulse(kRestPhase, 1.0, 1000, breathStepsFor(theme::accent(), kRestPhase, 1.0)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("Thinking"));
    accessibility::setRole(this, QAccessible::Animation);
    connect(&m_pulse, &BreathingAnimation::valueChanged, this, [this](double v) {
        m_phase = v;
        update();
    });
    connect(&m_gate, &AnimationGate::openChanged, this, &LoadingDot::seen);
}

QSize LoadingDot::sizeHint() const {
    // The glow needs room on both sides: a dot of 8 gives 8 + 2 * 4 = 16.
    const int side = int(std::ceil(m_size + 2 * kGlowRadius));
    return {side, side};
}

// The dot pulses only while it can be seen: hidden, in a minimised window or in one that is not
// exposed, it keeps its phase and goes on from there once seen again.
void LoadingDot::seen(bool open) { m_pulse.setRunning(open && !platform::reduceMotion()); }

void LoadingDot::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    const qreal r = m_size / 2;
    QColor glow = theme::accent();
    glow.setAlphaF(float(0.6 * m_phase));
    QRadialGradient g(c, r + kGlowRadius);
    // The fade begins at the dot's edge: for a dot of 8, r is 4 and the gradient's radius 8, so
    // the first stop sits at 0.5 and the glow runs out at 1.
    g.setColorAt(r / (r + kGlowRadius), glow);
    // Same colour at zero alpha, so the glow fades without shifting its hue.
    QColor clear = glow;
    clear.setAlphaF(0);
    g.setColorAt(1, clear);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, r + kGlowRadius, r + kGlowRadius);
    QColor dot = theme::accent();
    dot.setAlphaF(float(m_phase));
    p.setBrush(dot);
    p.drawEllipse(c, r, r);
}

LoadingDotLabel::LoadingDotLabel(const QString &label, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The dot's glow margin sits inside its widget; the visible gap stays 8.
    row->setSpacing(int(8 - kGlowRadius));
    m_dot = new LoadingDot(8, this);
    m_label = new TextLabel(theme::font(theme::fontFamily, 13, theme::Weight::Regular), theme::textSecondary(), this);
    m_label->setText(label);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    // Takes up the spare width, keeping dot and label together at the leading edge.
    row->addStretch(1);
}

QString LoadingDotLabel::label() const { return m_label->text(); }

} // namespace kestro::ui
