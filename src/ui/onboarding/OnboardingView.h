#pragma once

// The first-run flow: welcome, stack, phonePair, forward only. Finishing the last step marks the
// user as onboarded (the router then shows the main window), saves the settings, starts the engine
// and hands the lists committed by the stack step to the engine in the background.

#include "state/Onboarding.h"
#include "state/StackReveal.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QAbstractButton;

namespace kestro::state {
class AppState;
class LocalStack;
} // namespace kestro::state

namespace kestro::ui {

class TextLabel;

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    using Step = state::onboarding::Step;
    // The real machine's stack.
    explicit OnboardingView(state::AppState &state, QWidget *parent = nullptr);
    // A given stack and detection timing (tests).
    OnboardingView(state::AppState &state, state::LocalStack &stack, state::stackreveal::Timing timing,
                   QWidget *parent = nullptr);

    Step step() const { return m_flow->step(); }
    state::OnboardingFlow &flow() { return *m_flow; }
    // The step's view now shown (a WelcomeStepView, StackRevealView or PhonePairingView).
    QWidget *stepView() const { return m_current; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QWidget *makeStepView(Step step);
    void showStep();
    void placeSteps(double progress);

    QPointer<state::AppState> m_state;
    state::LocalStack &m_stack;
    state::stackreveal::Timing m_timing;
    state::OnboardingFlow *m_flow;
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_leaving;
    QVariantAnimation m_transition;
};

} // namespace kestro::ui
