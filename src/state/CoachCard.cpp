/*
 * Works out the card's look at a given moment purely from the flag, the time it was shown and an
 * optional click. No timer or state is kept, so moments can be asked for in any order; the
 * dismissal time drives the fade-out, the flag and the hiding.
 */
#include "state/CoachCard.h"

#include <algorithm>

namespace kestro::state::coachcard {

QString title() { return QStringLiteral("All set"); }

QString body() { return QStringLiteral("Everything's green. You'll know the moment it isn't."); }

std::optional<Millis> Timeline::dismissedAt() const {
    if (flagWasSet)
        return std::nullopt;
    const Millis automatic = shown + autoDismiss;
    // A click stamped before the showing is ignored. Shown at 1000, a click at 3000 dismisses at
    // 3000, one at 12000 at 9000.
    if (clicked && *clicked >= shown)
        return std::min(*clicked, automatic);
    return automatic;
}

std::optional<onboarding::Fade> Timeline::fadeIn() const {
    if (flagWasSet)
        return std::nullopt;
    return onboarding::Fade{fadeInDelay, fadeInDuration, 0, 1};
}

std::optional<onboarding::Fade> Timeline::fadeOut() const {
    const auto dismissed = dismissedAt();
    if (!dismissed)
        return std::nullopt;
    // Fades from wherever the fade-in had got to (a click during the fade-in starts lower).
    const double from = onboarding::fadeProgress(*fadeIn(), *dismissed - shown);
    return onboarding::Fade{*dismissed - shown, fadeOutDuration, from, 0};
}

Frame Timeline::at(Millis now) const {
    // Past this check the flag is unset, so the optionals dereferenced below hold values.
    if (flagWasSet || now < shown)
        return {};
    const Millis elapsed = now - shown;
    const Millis dismissed = *dismissedAt();
    Frame f;
    f.flagStored = now >= dismissed;
    f.visible = now < dismissed + hideAfterDismiss;
    if (!f.visible)
        return f;
    if (now < dismissed) {
        f.opacity = onboarding::fadeProgress(*fadeIn(), elapsed);
    } else {
        const onboarding::Fade out = *fadeOut();
        f.opacity = out.from + (out.to - out.from) * onboarding::fadeProgress(out, elapsed);
    }
    return f;
}

} // namespace kestro::state::coachcard
