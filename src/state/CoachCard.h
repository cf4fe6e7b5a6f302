#pragma once

// The dashboard's one-time "All set" card without its window: its timeline from being shown to
// being gone, on any clock, and the flag that keeps it from showing twice.

#include "platform/SettingsKeys.h"
#include "state/Onboarding.h"

#include <QString>

#include <chrono>
#include <optional>

namespace kestro::state::coachcard {

using Millis = std::chrono::milliseconds;

inline constexpr Millis fadeInDelay{500};
inline constexpr Millis fadeInDuration{300};
inline constexpr Millis autoDismiss{8000};
inline constexpr Millis fadeOutDuration{250};
inline constexpr Millis hideAfterDismiss{300};

// The stored shown-once flag.
inline constexpr const platform::settings::Key<bool> &flagKey = platform::settings::hasSeenFirstRunCoach;

QString title(); // "All set"
QString body();  // the line under it

struct Frame {
    bool visible = false; // the card is in the view tree
    double opacity = 0;   // in time; the view eases the fades
    bool flagStored = false;
    bool operator==(const Frame &) const = default;
};

// The card's life from one showing of the dashboard. `flagWasSet` is the flag read when the
// dashboard showed it: then nothing shows and nothing is scheduled. Otherwise the card fades in
// 0.5 s after `shown`, is dismissed by a click or 8 s after `shown`, whichever comes first (the
// 8 s timer is not cancelled by a click and has no visible effect then), fades out over 0.25 s
// and leaves 0.3 s after the dismissal. Times are on one clock (for example milliseconds since the
// start of the process).
struct Timeline {
    bool flagWasSet = false;
    Millis shown{0};
    std::optional<Millis> clicked;

    // When the card is dismissed: the click, or the automatic dismissal, whichever is first.
    std::optional<Millis> dismissedAt() const;
    // The fades, timed from `shown`.
    std::optional<onboarding::Fade> fadeIn() const;
    std::optional<onboarding::Fade> fadeOut() const;
    Frame at(Millis now) const;
};

} // namespace kestro::state::coachcard
