/*
 * Shows one first-run step at a time and animates the change to the next. A step's callback moves
 * the flow on, the flow's stepChanged signal leads to showStep, and that builds the new view and
 * keeps the old one as the leaving view. placeSteps then derives position and opacity of both from
 * one progress value, 0 to 1, and disposes of the leaving view at 1.
 */
#include "ui/onboarding/OnboardingView.h"

#include "platform/MotionPreference.h"
#include "state/AppState.h"
#include "state/LocalStack.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SpringAnimator.h"
#include "ui/components/Surfaces.h"
#include "ui/components/TextLabel.h"
#include "ui/components/WidgetOpacity.h"
#include "ui/onboarding/PhonePairingView.h"
#include "ui/onboarding/StackRevealView.h"
#include "ui/onboarding/WelcomeStepView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kestro::ui {

using namespace theme;

// ---- OnboardingView ------------------------------------------------------------------------------------

namespace {
constexpr int kTransitionMs = 250;
constexpr double kStepOffset = 12; // a step enters from, and leaves to, this far to the right
} // namespace

OnboardingView::OnboardingView(state::AppState &state, QWidget *parent)
    : OnboardingView(state, state::systemLocalStack(), state::stackreveal::Timing{}, parent) {}

// Only a reference to `stack` is kept, so it must outlive this view.
OnboardingView::OnboardingView(state::AppState &state, state::LocalStack &stack, state::stackreveal::Timing timing,
                               QWidget *parent)
    : QWidget(parent), m_state(&state), m_stack(stack), m_timing(timing),
      m_flow(new state::OnboardingFlow(state, this)) {
    setObjectName(QStringLiteral("onboardingView"));
    paintBackground(this);
    setMinimumSize(state::onboarding::minimumWidth, state::onboarding::minimumHeight);
    m_transition.setStartValue(0.0);
    m_transition.setEndValue(1.0);
    m_transition.setDuration(kTransitionMs);
    m_transition.setEasingCurve(easeOutCurve());
    connect(&m_transition, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { placeSteps(v.toDouble()); });
    connect(&m_transition, &QVariantAnimation::finished, this, [this] { placeSteps(1); });
    connect(m_flow, &state::OnboardingFlow::stepChanged, this, &OnboardingView::showStep);
    // The first step is built here directly; stepChanged brings only the later ones.
    showStep();
}

QSize OnboardingView::minimumSizeHint() const {
    return {state::onboarding::minimumWidth, state::onboarding::minimumHeight};
}

QWidget *OnboardingView::makeStepView(Step step) {
    state::AppState &state = *m_state;
    switch (step) {
    case Step::Welcome:
        return new WelcomeStepView(
            state, [this] { m_flow->goToStack(); }, this);
    case Step::Stack:
        return new StackRevealView(
            m_stack,
            [this](const state::StackRevealModel::Choice &choice) {
                m_flow->commitStack(choice.containers, choice.processes);
            },
            this, m_timing);
    case Step::PhonePair:
        return new PhonePairingView(
            state, [this] { m_flow->finish(); }, this);
    }
    return nullptr;
}

// The new step slides in from the right while fading in, the old one slides on and fades out.
// The old one is deleted later: it may be the one whose button moved the flow on.
void OnboardingView::showStep() {
    if (!m_state)
        return;
    // If the flow moves on mid-transition, an older view is still leaving; it must go before its
    // pointer is overwritten, or it would stay on as a child.
    if (m_leaving)
        m_leaving->deleteLater();
    m_leaving = m_current;
    m_current = makeStepView(m_flow->step());
    m_current->show();
    m_current->raise();
    if (m_leaving && !platform::reduceMotion() && isVisible()) {
        // A second click on the leaving step must not move the flow on again.
        m_leaving->setEnabled(false);
        placeSteps(0);
        // start() does nothing on a running animation, so it is stopped first to begin again from
        // 0.
        m_transition.stop();
        m_transition.start();
    } else {
        placeSteps(1);
    }
}

void OnboardingView::placeSteps(double progress) {
    const QRect area = rect();
    if (m_current) {
        // At progress 0.25 the new step is 9 to the right at opacity 0.25, the old one 3 to the
        // right at 0.75.
        m_current->setGeometry(area.translated(qRound(kStepOffset * (1 - progress)), 0));
        setWidgetOpacity(m_current, progress);
    }
    if (m_leaving) {
        m_leaving->setGeometry(area.translated(qRound(kStepOffset * progress), 0));
        setWidgetOpacity(m_leaving, 1 - progress);
        if (progress >= 1) {
            m_leaving->hide();
            m_leaving->deleteLater();
            m_leaving = nullptr;
        }
    }
}

void OnboardingView::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    // A resize mid-transition keeps its progress. When idle, 1 is used, because the animation's
    // value before its first run would leave the step transparent.
    placeSteps(m_transition.state() == QAbstractAnimation::Running ? m_transition.currentValue().toDouble() : 1);
}

} // namespace kestro::ui
