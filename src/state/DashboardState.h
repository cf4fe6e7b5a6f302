#pragma once

// What the dashboard shows, derived afresh from the application state on every redraw: the ring
// state, headline, subtitle, plan summary, calm footer, layout and action row. Pure functions of
// the inputs below; the only outside fact (whether a container runtime is installed) is passed in.

#include "model/Models.h"
#include "state/StatusRingState.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestro::state {

class AppState;

struct DashboardInputs {
    model::HealthStatus health = model::HealthStatus::Unknown;
    bool daemonRunning = false;
    // Set once the supervisor reported the engine gone for good: its failure line, empty after a
    // clean exit. The engine is then not starting any more, whatever health says.
    std::optional<QString> daemonFailure;
    bool apiAuthFailed = false;
    bool metricsReady = false;
    QList<model::PendingTask> pendingTasks;
    QList<model::PendingTask> planningTasks;
    bool diagnosingInProgress = false;
    bool dockerAvailable = true;
    model::StringMap watcherErrors;
    QStringList watchedProcesses;
    QStringList watchedContainers;
    QList<model::KestroEvent> unhandledEvents;
    int machineCount = 1;
    QList<double> cpuHistory;

    // One snapshot of the state (reads unhandledEvents once).
    static DashboardInputs from(const AppState &state);
};

namespace dashboard {

// Events of the list whose severity is exactly "critical" (case-sensitive, whole text).
int criticalEventCount(const DashboardInputs &in);
std::optional<model::KestroEvent> firstCriticalEvent(const DashboardInputs &in);

StatusRingState ringState(const DashboardInputs &in);
QString headline(const DashboardInputs &in);
QString subtitle(const DashboardInputs &in);
std::optional<QString> planSummary(const DashboardInputs &in);
std::optional<QString> calmFooter(const DashboardInputs &in);

enum class Layout { Hero, MultiIssue };
Layout layout(const DashboardInputs &in);

// What a dashboard control asks the window to do.
enum class Action { None, OpenDocker, SeeDiagnosis, SeeLogs, ApproveTask, DiagnoseCritical, SeeEvents };

struct ActionItem {
    enum class Style { Primary, Secondary, Status };
    Style style = Style::Status;
    QString text;
    Action action = Action::None;
    bool operator==(const ActionItem &o) const = default;
};

struct ActionRow {
    enum class Variant { DockerOff, PlanReady, PlanNotReady, WatcherError, Diagnosing, Incident, Nothing };
    Variant variant = Variant::Nothing;
    QList<ActionItem> items;
    bool operator==(const ActionRow &o) const = default;
};

// The action row; `runtimeInstalled` says whether "Open Docker" has something to open.
ActionRow actionRow(const DashboardInputs &in, bool runtimeInstalled);

// Everything at once, for one redraw.
struct Derived {
    StatusRingState ring;
    QString headline;
    QString subtitle;
    std::optional<QString> planSummary;
    std::optional<QString> calmFooter;
    Layout layout = Layout::Hero;
    bool showsActionRow = false; // only in the warning and critical states
    ActionRow actionRow;
    bool showsSparkLine = false; // calm, one machine, some CPU history
    std::optional<model::KestroEvent> firstCriticalEvent;
};
Derived derive(const DashboardInputs &in, bool runtimeInstalled);

// "Open Docker": opens the container runtime and gives the engine's container watcher a grace
// period first, so the runtime's start is not reported as an incident. The request is the
// state's work (the reply is not looked at).
void openDocker(AppState &state);

} // namespace dashboard
} // namespace kestro::state
