/*
 * Converts model enums to fixed words and back, derives the run mode from the environment, and
 * compares demo phases. The two switch-based name functions end in a shared return, so a value
 * outside the enum still yields a word. No state is kept between calls.
 */
#include "model/Models.h"

#include <QtGlobal>

namespace kestro::model {

QString healthStatusName(HealthStatus s) {
    switch (s) {
    case HealthStatus::Healthy:
        return QStringLiteral("healthy");
    case HealthStatus::Warning:
        return QStringLiteral("warning");
    case HealthStatus::Critical:
        return QStringLiteral("critical");
    case HealthStatus::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString machinesTabPolicyRaw(MachinesTabPolicy p) {
    switch (p) {
    case MachinesTabPolicy::AlwaysShow:
        return QStringLiteral("alwaysShow");
    case MachinesTabPolicy::AlwaysHide:
        return QStringLiteral("alwaysHide");
    case MachinesTabPolicy::Auto:
        break;
    }
    return QStringLiteral("auto");
}

// Must accept the same words machinesTabPolicyRaw writes, or a stored policy stops reading back.
// An empty string or "Auto" gives nothing, not the Auto policy, so the caller picks the default.
std::optional<MachinesTabPolicy> machinesTabPolicyFromRaw(const QString &raw) {
    if (raw == QLatin1String("auto"))
        return MachinesTabPolicy::Auto;
    if (raw == QLatin1String("alwaysShow"))
        return MachinesTabPolicy::AlwaysShow;
    if (raw == QLatin1String("alwaysHide"))
        return MachinesTabPolicy::AlwaysHide;
    return std::nullopt;
}

namespace appmode {
bool isProduction() {
    // Present and exactly "production": no trimming, case-sensitive.
    return qEnvironmentVariableIsSet("KESTRO_MODE") &&
           qEnvironmentVariable("KESTRO_MODE") == QLatin1String("production");
}
AppMode current() { return isProduction() ? AppMode::Production : AppMode::Beta; }
QString raw(AppMode m) { return m == AppMode::Production ? QStringLiteral("production") : QStringLiteral("beta"); }
} // namespace appmode

// Fields the kind does not use are ignored: two Skipped phases with equal messages match even if
// breaksAt differs.
bool DemoBreakPhase::operator==(const DemoBreakPhase &o) const {
    if (kind != o.kind)
        return false;
    switch (kind) {
    case Kind::Armed:
        return breaksAt == o.breaksAt;
    case Kind::Incident:
        return sessionId == o.sessionId && status == o.status;
    case Kind::Skipped:
        return message == o.message;
    // Idle, Arming and Resolved need only equal kinds; a new kind with data needs its own case.
    default:
        return true;
    }
}

} // namespace kestro::model
