/*
 * Lays out the welcome step and fades in the tagline and the button by elapsed time, not by
 * counting frames. The constructor fixes a plan from the reduced motion preference; the plan
 * decides which mark is built, whether and when the played-once flag is stored, and how opaque
 * things are at a given moment. The first show event runs begin(), which notes the start time, and
 * from then on advance() turns the clock into a frame that apply() draws. The frame timer stops
 * once both fades are complete.
 */
#include "ui/onboarding/WelcomeStepView.h"

#include "platform/MotionPreference.h"
#include "platform/SettingsKeys.h"
#include "state/AppState.h"
#include "ui/components/BrandMark.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SpringAnimator.h"
#include "ui/components/Surfaces.h"
#include "ui/components/TextLabel.h"
#include "ui/components/WidgetOpacity.h"
#include "ui/onboarding/OnboardingWidgets.h"

#include <QVBoxLayout>

namespace kestro::ui {

using namespace theme;
using state::onboarding::MarkVariant;

namespace {
constexpr double kMarkSize = 96;
constexpr int kFrameInterval = 16; // ms between fade frames
} // namespace

WelcomeStepView::WelcomeStepView(state::AppState &state, std::function<void()> onContinue, QWidget *parent)
    : QWidget(parent), m_state(state),
      m_plan(state::onboarding::welcomePlan(state::onboarding::welcomeMarkVariant(platform::reduceMotion()))) {
    setObjectName(QStringLiteral("welcomeStep"));
    paintBackground(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(40, 0, 40, 0);
    column->setSpacing(28);
    column->addStretch(1);

    if (m_plan.variant == MarkVariant::Animated) {
        m_mark = new AnimatedKestroMark(kMarkSize, textPrimary(), AnimatedKestroMark::Timing{}, {}, this);
    } else {
        m_mark = new KestroMark(kMarkSize, textPrimary(), this);
    }
    m_mark->setObjectName(QStringLiteral("welcomeMark"));
    column->addWidget(m_mark, 0, Qt::AlignHCenter);

    m_tagline = new TextLabel(theme::font(fontFamily, 40, Weight::Semibold, -0.5), textPrimary(), this);
    m_tagline->setObjectName(QStringLiteral("welcomeTagline"));
    m_tagline->setAlignment(Qt::AlignCenter);
    m_tagline->setWordWrap(true);
    m_tagline->setText(QStringLiteral("Sleep through the next crash."));
    column->addWidget(m_tagline);

    m_showMe = new RoundedButton(RoundedButton::Style::OnboardingPrimary, QStringLiteral("Show me"), this);
    m_showMe->setObjectName(QStringLiteral("welcomeShowMe"));
    m_showMe->setFixedHeight(48);
    // Present and clickable (and on Return) from the start, whatever its opacity.
    connect(m_showMe, &QAbstractButton::clicked, this, [onContinue = std::move(onContinue)] {
        // An empty callback is allowed; the button then does nothing.
        if (onContinue)
            onContinue();
    });
    bindReturnKey(this, m_showMe);
    column->addWidget(m_showMe, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // Started here so that now() has a valid reading by the time begin() takes the start time.
    m_elapsed.start();
    m_frames.setTimerType(Qt::PreciseTimer);
    m_frames.setInterval(kFrameInterval);
    connect(&m_frames, &QTimer::timeout, this, &WelcomeStepView::advance);
    // Draws the plan's opening frame before the first show, so nothing appears at full opacity and
    // then drops back.
    apply(state::onboarding::welcomeFrameAt(m_plan, state::onboarding::Millis(0)));
}

// Install the clock before the step is first shown: begin() takes its start time from whichever
// clock is in use, and times from two clocks cannot be subtracted.
void WelcomeStepView::setClock(std::function<double()> clock) { m_clock = std::move(clock); }

double WelcomeStepView::now() const {
    if (m_clock)
        return m_clock();
    // Nanoseconds to seconds: 1500000000 becomes 1.5.
    return double(m_elapsed.nsecsElapsed()) / 1e9;
}

void WelcomeStepView::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    begin();
}

// The timeline starts when the step is first shown, once.
void WelcomeStepView::begin() {
    if (m_begun)
        return;
    m_begun = true;
    m_shownAt = now();
    // The flag's timer lives on the state object: it fires even when this step is gone by then.
    if (m_plan.storeFlagAt)
        state::onboarding::storeFlagLater(m_state, platform::settings::hasSeenBrandAnimation, *m_plan.storeFlagAt);
    // Sets both opacities, which the test below reads: a plan that begins fully opaque never
    // starts the timer. With an installed clock the timer stays off too, and the caller has to
    // advance the fades.
    advance();
    if (!m_clock && (m_taglineOpacity < 1 || m_buttonOpacity < 1))
        m_frames.start();
}

// Does nothing before begin(), when m_shownAt is still 0 and the difference would not be the time
// since the step appeared.
void WelcomeStepView::advance() {
    if (!m_begun)
        return;
    // The clock counts in seconds and the plan in milliseconds: shown at 12.0 and now at 12.25
    // gives 250. A late or skipped tick therefore only makes the fade coarser, not longer.
    const auto elapsed = state::onboarding::Millis(qRound64((now() - m_shownAt) * 1000));
    apply(state::onboarding::welcomeFrameAt(m_plan, elapsed));
    if (m_taglineOpacity >= 1 && m_buttonOpacity >= 1)
        m_frames.stop();
}

// The curve has to give 1 for a progress of 1, because begin() and advance() compare the eased
// values with 1 to decide whether the timer is needed.
void WelcomeStepView::apply(const state::onboarding::WelcomeFrame &frame) {
    // The fades run from 0 to 1, so the linear opacity is their progress; ease it out.
    static const QEasingCurve curve = easeOutCurve();
    m_taglineOpacity = curve.valueForProgress(frame.taglineOpacity);
    m_buttonOpacity = curve.valueForProgress(frame.buttonOpacity);
    m_tagline->setOpacity(m_taglineOpacity);
    setWidgetOpacity(m_showMe, m_buttonOpacity);
}

} // namespace kestro::ui
