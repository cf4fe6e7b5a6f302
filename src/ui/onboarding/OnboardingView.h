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

namespace kestro {

class AppState;
class LocalStack;
class TextLabel;

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    using Step = onboarding::Step;
    // The real machine's stack.
    explicit OnboardingView(AppState &state, QWidget *parent = nullptr);
    // A given stack and detection timing (tests).
    OnboardingView(AppState &state, LocalStack &stack, stackreveal::Timing timing, QWidget *parent = nullptr);

    Step step() const { return m_flow->step(); }
    OnboardingFlow &flow() { return *m_flow; }
    // The step's view now shown (a WelcomeStepView, StackRevealView or PhonePairingView).
    QWidget *stepView() const { return m_current; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QWidget *makeStepView(Step step);
    void showStep();
    void placeSteps(double progress);

    QPointer<AppState> m_state;
    LocalStack &m_stack;
    stackreveal::Timing m_timing;
    OnboardingFlow *m_flow;
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_leaving;
    QVariantAnimation m_transition;
};

} // namespace kestro
