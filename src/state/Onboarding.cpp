/*
 * Computes the welcome step's reveal as a function of elapsed time and drives the first-run steps
 * up to the hand-over to the engine. A mark variant gives a plan, and welcomeFrameAt turns the
 * plan and a time into opacities without keeping state. OnboardingFlow holds the current step and
 * the committed lists; commitStack fills those lists and finish passes them on through the state
 * object's config controller.
 */
#include "state/Onboarding.h"

#include "platform/TaskRunner.h"
#include "services/NotificationManager.h"
#include "state/AppState.h"
#include "state/ConfigController.h"

#include <QTimer>

#include <algorithm>

namespace kestro::state {
namespace onboarding {

MarkVariant welcomeMarkVariant(bool reduceMotion, bool hasSeenBrandAnimation) {
    return reduceMotion || hasSeenBrandAnimation ? MarkVariant::Static : MarkVariant::Animated;
}

MarkVariant welcomeMarkVariant(bool reduceMotion) {
    return welcomeMarkVariant(reduceMotion, platform::settings::hasSeenBrandAnimation.read());
}

double fadeProgress(const Fade &fade, Millis elapsed) {
    if (elapsed < fade.start)
        return 0;
    // The test for an empty duration also guards the division below: such a fade jumps to its end
    // at its start time.
    if (fade.duration.count() <= 0 || elapsed >= fade.start + fade.duration)
        return 1;
    // With start 1050 and duration 300, 1200 ms gives 150 / 300 = 0.5.
    return double((elapsed - fade.start).count()) / double(fade.duration.count());
}

namespace {
double fadeLinear(const std::optional<Fade> &fade, Millis elapsed) {
    if (!fade)
        return 1;
    return fade->from + (fade->to - fade->from) * fadeProgress(*fade, elapsed);
}
} // namespace

WelcomePlan welcomePlan(MarkVariant variant) {
    if (variant == MarkVariant::Static)
        return {};
    // The tagline fades from 1050 to 1350 ms and the button from 1200 to 1500 ms, so they overlap:
    // at 1350 the tagline is full and the button half visible.
    return {MarkVariant::Animated, markFinish, Fade{markFinish, revealFade, 0, 1},
            Fade{markFinish + buttonRevealDelay, revealFade, 0, 1}};
}

WelcomeFrame welcomeFrameAt(const WelcomePlan &plan, Millis elapsed) {
    return {fadeLinear(plan.tagline, elapsed), fadeLinear(plan.button, elapsed),
            plan.storeFlagAt.has_value() && elapsed >= *plan.storeFlagAt};
}

void storeFlagLater(QObject &context, const platform::settings::Key<bool> &key, Millis delay) {
    // The key is a constant of the settings table; copying it keeps the timer independent of the
    // caller's reference.
    const platform::settings::Key<bool> copy = key;
    // If the context object is destroyed before the delay ends, Qt drops the call and nothing is
    // written, so the context has to outlive the delay.
    QTimer::singleShot(delay, Qt::PreciseTimer, &context, [copy] { copy.write(true); });
}

} // namespace onboarding

using onboarding::Step;

OnboardingFlow::OnboardingFlow(AppState &state, QObject *parent) : QObject(parent), m_state(state) {}

void OnboardingFlow::advance(Step to) {
    // Forward only: there is no way back to an earlier step.
    if (int(to) <= int(m_step))
        return;
    m_step = to;
    Q_EMIT stepChanged();
}

void OnboardingFlow::goToStack() { advance(Step::Stack); }

void OnboardingFlow::commitStack(const QStringList &containers, const QStringList &processes) {
    if (m_step != Step::Stack)
        return;
    m_containers = containers;
    m_processes = processes;
    m_state.setWatchedContainers(containers);
    m_state.setWatchedProcesses(processes);
    // Comes last, so that whoever handles stepChanged already finds the new lists here and in the
    // state.
    advance(Step::PhonePair);
}

void OnboardingFlow::finish() {
    if (m_finished)
        return;
    // Set before the calls below, so a second finish triggered from within one of them returns at
    // once.
    m_finished = true;
    m_state.setIsOnboarded(true);
    m_state.config().saveSettings();
    m_state.startDaemon();
    m_state.config().tasks().start(&ConfigController::persistOnboardingWatchers, &m_state.config(), m_containers,
                                   m_processes);
    services::NotificationManager::shared().requestAuthorization();
}

} // namespace kestro::state
