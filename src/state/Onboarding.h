#pragma once

// The first-run flow without its windows: the welcome step's mark and reveal timeline, the order
// of the steps, the watch lists that the stack step commits, and the finish sequence that hands
// them to the engine. Writes that must outlive a step (a flag stored after a delay, the watcher
// hand-over) run on the state object, never on a view.

#include "platform/SettingsKeys.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <optional>

namespace kestro::state {

class AppState;

namespace onboarding {

using Millis = std::chrono::milliseconds;

// ---- welcome ----------------------------------------------------------------------------------

enum class MarkVariant { Static, Animated };
// The brand mark draws itself only on the first run with motion allowed; otherwise it and
// everything under it appear at once.
MarkVariant welcomeMarkVariant(bool reduceMotion, bool hasSeenBrandAnimation);
// Reads the stored played-once flag.
MarkVariant welcomeMarkVariant(bool reduceMotion);

// The animated path: the mark finishes (and the flag is stored) 1.05 s after the step is shown;
// the tagline then fades in over 0.3 s, the button 0.15 s later over 0.3 s.
inline constexpr Millis markFinish{1050};
inline constexpr Millis revealFade{300};
inline constexpr Millis buttonRevealDelay{150};

// One fade, timed from a reference moment (the step or card being shown).
struct Fade {
    Millis start{0};
    Millis duration{0};
    double from = 0;
    double to = 1;
    bool operator==(const Fade &) const = default;
};
// How far the fade has run `elapsed` after the reference, 0 to 1 in time (the view applies its
// easing curve to it).
double fadeProgress(const Fade &fade, Millis elapsed);

struct WelcomePlan {
    MarkVariant variant = MarkVariant::Static;
    std::optional<Millis> storeFlagAt; // the animated path only
    // Nothing: visible at once, without animation.
    std::optional<Fade> tagline;
    std::optional<Fade> button;
    bool operator==(const WelcomePlan &) const = default;
};
WelcomePlan welcomePlan(MarkVariant variant);

// Opacities in time: the view's easing curve shapes the fades between their ends.
struct WelcomeFrame {
    double taglineOpacity = 0;
    double buttonOpacity = 0;
    bool flagStored = false; // whether the played-once flag has been written by now
    bool operator==(const WelcomeFrame &) const = default;
};
// What the welcome step shows `elapsed` after it was first shown.
WelcomeFrame welcomeFrameAt(const WelcomePlan &plan, Millis elapsed);

// Stores true under the key `delay` from now, on a precise timer tied to `context` rather than to
// a view: the write happens even when the view that asked for it is gone.
void storeFlagLater(QObject &context, const platform::settings::Key<bool> &key, Millis delay);

// ---- flow -------------------------------------------------------------------------------------

enum class Step { Welcome, Stack, PhonePair };
inline constexpr int minimumWidth = 680;
inline constexpr int minimumHeight = 520;

} // namespace onboarding

// The step shown, forward only, and the lists the stack step committed. Finishing hands exactly
// those lists to the engine, so a watcher hydration that lands while the user pairs the phone
// cannot replace the user's choices.
class OnboardingFlow : public QObject {
    Q_OBJECT
public:
    explicit OnboardingFlow(AppState &state, QObject *parent = nullptr);

    onboarding::Step step() const { return m_step; }
    void goToStack();
    // The stack step's commit: the lists become the state's watch lists at once and are kept for
    // the finish; then the flow moves to the phone pairing step.
    void commitStack(const QStringList &containers, const QStringList &processes);
    const QStringList &committedContainers() const { return m_containers; }
    const QStringList &committedProcesses() const { return m_processes; }

    // "Proceed" or "Pair later": marks the user as onboarded (the router then shows the main
    // window), saves the settings, starts the engine, hands the committed lists to the engine in
    // a task the state object owns, and asks for notification permission. Runs once.
    void finish();
    bool finished() const { return m_finished; }

Q_SIGNALS:
    void stepChanged();

private:
    void advance(onboarding::Step to);

    AppState &m_state;
    onboarding::Step m_step = onboarding::Step::Welcome;
    QStringList m_containers;
    QStringList m_processes;
    bool m_finished = false;
};

} // namespace kestro::state
