#pragma once

// What the machine screen shows, derived from the state: the metric rows, the watched rows with
// their status, the pending approvals and the first open events. The view only lays these out.

#include "model/Models.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestro::state {

class AppState;

namespace machinescreen {

// The colours the screen chooses between; the view maps them to theme tokens or system colours.
enum class Tone { Success, Warning, Critical, Tertiary, SystemRed, SystemOrange, SystemGreen };

enum class WatchedStatus { Running, Stopped, Failed, NotFound, Unreachable, Unknown };
QList<WatchedStatus> allStatuses();
QString raw(WatchedStatus s);   // "running", "stopped", "failed", "not_found", "unreachable", "unknown"
QString label(WatchedStatus s); // "running", "stopped", "failed", "not found", "Docker off", "checking…"
Tone tone(WatchedStatus s);
std::optional<WatchedStatus> statusFromRaw(const QString &value); // exact, case-sensitive

// A value rounded half away from zero, written as a whole number and "%": 42.5 -> "43%".
// Values that are not finite, or too large for a whole number, show as "—".
QString percentText(double value);

struct Metric {
    QString label;
    QString percentText;
    QList<double> data; // fractions, 1.0 = 100 %; empty: no spark line
};
inline constexpr int diskSamples = 30;

struct Inputs {
    bool metricsReady = false;
    double cpuCurrent = 0;
    QList<double> cpuHistory;
    double memoryCurrent = 0;
    QList<double> memoryHistory;
    double diskPercent = 0;
    QString uptime;
};
QList<Metric> metrics(const Inputs &in);
// "up <uptime>", nothing when ready without an uptime, "collecting…" before the first metrics.
QString uptimeText(const Inputs &in);

struct WatchedRow {
    QString name;
    WatchedStatus status;
    bool dividerBelow;
    bool operator==(const WatchedRow &o) const = default;
};
// Containers then processes, as stored; a name without a status is "unknown", as is an unknown
// status word. A row has a divider below it unless its name is the list's last name.
QList<WatchedRow> watchedRows(const QStringList &containers, const QStringList &processes,
                              const model::StringMap &status);

inline constexpr int recentEventLimit = 5;
// The dot of an open event: red for "critical", orange for "warning", green otherwise.
Tone eventTone(const QString &severity);

// "healthy" while the engine runs, else "offline".
QString engineLabel(bool daemonRunning);

// The host name under the machine name: the computer's name, or "local" when there is none.
QString hostLabel(const QString &computerName);

Inputs inputsFrom(const AppState &state);

} // namespace machinescreen

} // namespace kestro::state
