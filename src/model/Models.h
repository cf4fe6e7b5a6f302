#pragma once

#include "model/TaskStatus.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestro::model {

enum class HealthStatus { Healthy, Warning, Critical, Unknown };
QString healthStatusName(HealthStatus s); // "healthy", "warning", "critical", "unknown"

enum class MachinesTabPolicy { Auto, AlwaysShow, AlwaysHide };
QString machinesTabPolicyRaw(MachinesTabPolicy p);                             // "auto", "alwaysShow", "alwaysHide"
std::optional<MachinesTabPolicy> machinesTabPolicyFromRaw(const QString &raw); // exact, case-sensitive

// The run mode. Read from the environment on every call, never cached.
enum class AppMode { Beta, Production };
namespace appmode {
bool isProduction(); // KESTRO_MODE present and exactly "production"
AppMode current();
QString raw(AppMode m); // "beta", "production"
} // namespace appmode

// The demo-break state machine's phase.
struct DemoBreakPhase {
    enum class Kind { Idle, Arming, Armed, Incident, Resolved, Skipped };
    Kind kind = Kind::Idle;
    QDateTime breaksAt;             // Armed
    QString sessionId;              // Incident
    TaskStatus status;              // Incident: the task's status as last seen
    std::optional<QString> message; // Skipped

    static DemoBreakPhase idle() { return {}; }
    static DemoBreakPhase arming() { return {Kind::Arming, {}, {}, {}, {}}; }
    static DemoBreakPhase armed(const QDateTime &at) { return {Kind::Armed, at, {}, {}, {}}; }
    static DemoBreakPhase incident(const QString &sid, const TaskStatus &st) {
        return {Kind::Incident, {}, sid, st, {}};
    }
    static DemoBreakPhase resolved() { return {Kind::Resolved, {}, {}, {}, {}}; }
    static DemoBreakPhase skipped(std::optional<QString> msg = std::nullopt) {
        return {Kind::Skipped, {}, {}, {}, std::move(msg)};
    }
    bool operator==(const DemoBreakPhase &o) const;
};

struct SpikeEntry {
    QString ts;
    double value = 0;
};

// One engine event as the screens show it.
struct KestroEvent {
    QUuid id; // fresh each time an event is mapped
    QString severity;
    QString summary;
    QString machine;
    int spikeCount = 1;
    QList<SpikeEntry> spikes;
    std::optional<QString> pattern;
    std::optional<QString> sessionId;
    std::optional<qint64> eventId;
};

using StringMap = QMap<QString, QString>;
using TaskStep = StringMap;

// One event-triggered engine task.
struct PendingTask {
    QString id; // session id
    QString trigger;
    QString diagnosis;
    QList<TaskStep> steps;
    QString severity;
    double createdAt = 0; // seconds since 1970
};

struct CoolifyInstance {
    QUuid id = QUuid::createUuid(); // never sent to the engine
    QString name;
    QString url;
    QString apiToken;
    std::optional<QStringList> apps;
    std::optional<double> pollInterval;
    bool operator==(const CoolifyInstance &o) const = default;
};

struct DailyCost {
    QString day;
    double total = 0;
    bool operator==(const DailyCost &o) const = default;
};

// Watch lists and thresholds read from the engine configuration file.
struct WatchersConfig {
    QStringList containers;
    QStringList processes;
    double cpu = 90.0;
    double memory = 90.0;
    double disk = 90.0;
};

} // namespace kestro::model
