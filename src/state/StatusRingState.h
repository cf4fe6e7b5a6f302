#pragma once

// The status the dashboard's ring shows, and the ring's rules: breathing period and look per
// state, and when a change of state sends a ripple or restarts the breathing.

#include <QString>

#include <optional>

namespace kestro::state {

struct StatusRingState {
    enum class Kind { Warning, Starting, Offline, Calm, Critical };
    Kind kind = Kind::Starting;
    int count = 0; // how many issues, for Warning only

    static StatusRingState warning(int count) { return {Kind::Warning, count}; }
    static StatusRingState starting() { return {Kind::Starting, 0}; }
    static StatusRingState offline() { return {Kind::Offline, 0}; }
    static StatusRingState calm() { return {Kind::Calm, 0}; }
    static StatusRingState critical() { return {Kind::Critical, 0}; }

    // Same case and, for a warning, the same count.
    bool operator==(const StatusRingState &o) const {
        return kind == o.kind && (kind != Kind::Warning || count == o.count);
    }
    bool operator!=(const StatusRingState &o) const { return !(*this == o); }
    bool isWarningOrCritical() const { return kind == Kind::Warning || kind == Kind::Critical; }
};

QString debugName(const StatusRingState &state); // "warning(2)", "calm", ...

namespace ring {

// Seconds of one breath (in or out); none for offline, which does not breathe.
std::optional<double> breathingPeriod(const StatusRingState &state);
// The core's scale and opacity at rest (breathing false) and breathed in (true).
double breathScale(const StatusRingState &state, bool breathing);
double glowOpacity(const StatusRingState &state, bool breathing);
// A count badge shows for a warning with two or more issues.
bool showsBadge(const StatusRingState &state);

// A ripple plays when the status gets worse: from starting, offline or calm to warning or
// critical, or from warning to critical. Never without a previous state.
bool shouldRipple(const std::optional<StatusRingState> &previous, const StatusRingState &next);
// Breathing restarts without a previous state or when the breathing periods differ.
bool needsRestart(const std::optional<StatusRingState> &previous, const StatusRingState &next);

} // namespace ring
} // namespace kestro::state
