/*
 * Turns a ring status into a debug name and into the numbers and decisions behind the ring's
 * animation. One table, look(), holds the values for each kind; the small accessors pick from it,
 * and needsRestart compares two of its periods. Nothing is remembered here, so the caller supplies
 * the previous status.
 */
#include "state/StatusRingState.h"

namespace kestro::state {

QString debugName(const StatusRingState &s) {
    switch (s.kind) {
    case StatusRingState::Kind::Warning:
        return QStringLiteral("warning(%1)").arg(s.count);
    case StatusRingState::Kind::Starting:
        return QStringLiteral("starting");
    case StatusRingState::Kind::Offline:
        return QStringLiteral("offline");
    case StatusRingState::Kind::Calm:
        return QStringLiteral("calm");
    case StatusRingState::Kind::Critical:
        return QStringLiteral("critical");
    }
    return {};
}

namespace ring {

namespace {
// look() fills these by position, so reordering fields silently changes every row.
struct Look {
    std::optional<double> period;
    double scaleRest, scaleIn, opacityRest, opacityIn;
};
Look look(const StatusRingState &s) {
    switch (s.kind) {
    case StatusRingState::Kind::Starting:
        return {3.0, 1.0, 1.03, 0.55, 0.8};
    case StatusRingState::Kind::Offline:
        // Rest and breathed-in values match, so the breathing flag changes nothing while offline.
        return {std::nullopt, 1.0, 1.0, 0.4, 0.4};
    case StatusRingState::Kind::Calm:
        return {6.0, 1.0, 1.04, 0.85, 1.0};
    case StatusRingState::Kind::Warning:
        return {2.0, 1.0, 1.08, 0.7, 1.0};
    case StatusRingState::Kind::Critical:
        return {1.2, 1.0, 1.08, 0.7, 1.0};
    }
    // Reached only for a value outside the enum: no period, zero scale and opacity.
    return {};
}
} // namespace

std::optional<double> breathingPeriod(const StatusRingState &s) { return look(s).period; }
double breathScale(const StatusRingState &s, bool breathing) {
    const Look l = look(s);
    return breathing ? l.scaleIn : l.scaleRest;
}
double glowOpacity(const StatusRingState &s, bool breathing) {
    const Look l = look(s);
    return breathing ? l.opacityIn : l.opacityRest;
}
bool showsBadge(const StatusRingState &s) { return s.kind == StatusRingState::Kind::Warning && s.count >= 2; }

bool shouldRipple(const std::optional<StatusRingState> &previous, const StatusRingState &next) {
    if (!previous)
        return false;
    using K = StatusRingState::Kind;
    const K from = previous->kind;
    if ((from == K::Starting || from == K::Offline || from == K::Calm) && next.isWarningOrCritical())
        return true;
    // A warning whose count grows, say 1 to 5, does not ripple.
    return from == K::Warning && next.kind == K::Critical;
}

bool needsRestart(const std::optional<StatusRingState> &previous, const StatusRingState &next) {
    if (!previous)
        return true;
    // Exact comparison works because equal kinds yield the same literal: warning(1) to warning(5)
    // stays at 2.0, calm to warning goes 6.0 to 2.0 and restarts.
    return breathingPeriod(*previous) != breathingPeriod(next);
}

} // namespace ring
} // namespace kestro::state
