#pragma once

// The one observable state object of the application. Every published property has a getter,
// a setter that announces every assignment (changed or not) through its own NOTIFY signal and
// the catch-all changed(), and lives on the GUI thread.

#include "model/Models.h"
#include "platform/SettingsKeys.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <qcoro/qcorofwd.h>

#include <chrono>
#include <memory>
#include <optional>

namespace kestro::platform {
class TaskRunner;
}

namespace kestro::state {

class ConfigController;
class DemoBreakController;
class EngineLifecycle;
class EventActions;
namespace mapping {
class TasksAndEventsMemo;
}

// The published properties, one X(Type, name, Setter, initial value) each. The class expands the
// list twice: the accessors where it stands in its public section, the storage in its private one,
// so neither expansion changes the access level around it. The NOTIFY signals are declared in the
// class's signal list.
#define KESTRO_APPSTATE_PUBLISHED(X)                                                                                   \
    X(int, machineCount, setMachineCount, 1)                                                                           \
    X(model::MachinesTabPolicy, machinesTabPolicy, setMachinesTabPolicy, model::MachinesTabPolicy::Auto)               \
    X(int, issueCount, setIssueCount, 0)                                                                               \
    X(QList<model::KestroEvent>, recentEvents, setRecentEvents)                                                        \
    X(QList<model::PendingTask>, pendingTasks, setPendingTasks)                                                        \
    X(QList<model::PendingTask>, planningTasks, setPlanningTasks)                                                      \
    X(QList<model::PendingTask>, failedTasks, setFailedTasks)                                                          \
    X(bool, diagnosingInProgress, setDiagnosingInProgress, false)                                                      \
    X(double, todayCost, setTodayCost, 0.0)                                                                            \
    X(QList<model::DailyCost>, dailyCosts, setDailyCosts)                                                              \
    X(double, weeklyTotal, setWeeklyTotal, 0.0)                                                                        \
    X(bool, daemonRunning, setDaemonRunning, false)                                                                    \
    X(bool, monitoringPaused, setMonitoringPaused, false)                                                              \
    X(QStringList, daemonLogs, setDaemonLogs)                                                                          \
    X(std::optional<QString>, daemonFailure, setDaemonFailure)                                                         \
    X(bool, isAuthenticated, setIsAuthenticated, false)                                                                \
    X(QString, accessToken, setAccessToken)                                                                            \
    X(bool, isOnboarded, setIsOnboarded, false)                                                                        \
    X(QStringList, watchedContainers, setWatchedContainers)                                                            \
    X(QStringList, watchedProcesses, setWatchedProcesses)                                                              \
    X(QList<model::CoolifyInstance>, coolifyInstances, setCoolifyInstances)                                            \
    X(model::StringMap, watchedStatus, setWatchedStatus)                                                               \
    X(QString, relayChannel, setRelayChannel)                                                                          \
    X(QString, relaySigningKeyHex, setRelaySigningKeyHex)                                                              \
    X(QString, tier1Model, setTier1Model)                                                                              \
    X(QString, tier2Model, setTier2Model)                                                                              \
    X(QString, tier3Model, setTier3Model)                                                                              \
    X(QString, tier4Model, setTier4Model)                                                                              \
    X(QString, embeddingModel, setEmbeddingModel)                                                                      \
    X(QString, proxyURL, setProxyURL)                                                                                  \
    X(QString, proxyApiKey, setProxyApiKey)                                                                            \
    X(bool, showAdvanced, setShowAdvanced, false)                                                                      \
    X(std::optional<QString>, pendingApprovalTaskId, setPendingApprovalTaskId)                                         \
    X(std::optional<QString>, pendingSettingsTab, setPendingSettingsTab)                                               \
    X(double, cpuThreshold, setCpuThreshold, 90.0)                                                                     \
    X(double, memoryThreshold, setMemoryThreshold, 90.0)                                                               \
    X(double, diskThreshold, setDiskThreshold, 90.0)                                                                   \
    X(bool, phoneConnected, setPhoneConnected, false)                                                                  \
    X(QList<double>, cpuHistory, setCpuHistory)                                                                        \
    X(QList<double>, memoryHistory, setMemoryHistory)                                                                  \
    X(double, diskPercent, setDiskPercent, 0.0)                                                                        \
    X(QString, uptime, setUptime)                                                                                      \
    X(double, cpuCurrent, setCpuCurrent, 0.0)                                                                          \
    X(double, memoryCurrent, setMemoryCurrent, 0.0)                                                                    \
    X(bool, dockerAvailable, setDockerAvailable, true)                                                                 \
    X(model::StringMap, watcherErrors, setWatcherErrors)                                                               \
    X(bool, metricsReady, setMetricsReady, false)                                                                      \
    X(bool, apiAuthFailed, setApiAuthFailed, false)                                                                    \
    X(std::optional<QString>, transientToast, setTransientToast)                                                       \
    X(model::DemoBreakPhase, demoPhase, setDemoPhase)                                                                  \
    X(bool, demoOfferPending, setDemoOfferPending, false)

// getter + setter that announces every assignment.
#define KESTRO_PUBLISHED_ACCESSORS(Type, name, Setter, ...)                                                            \
    const Type &name() const { return m_##name; }                                                                      \
    void Setter(const Type &value) {                                                                                   \
        m_##name = value;                                                                                              \
        Q_EMIT name##Changed();                                                                                        \
        Q_EMIT changed();                                                                                              \
    }

#define KESTRO_PUBLISHED_STORAGE(Type, name, Setter, ...) Type m_##name{__VA_ARGS__};

class AppState : public QObject {
    Q_OBJECT
public:
    // Builds the state: defaults, user defaults, the engine configuration file, the run mode's
    // models and (production) the stored session; then starts the engine as the mode requires.
    explicit AppState(QObject *parent = nullptr);
    ~AppState() override;

    // ---- published properties -------------------------------------------------------------
public:
    model::HealthStatus health() const { return m_health; }
    void setHealth(model::HealthStatus value); // hands changes to the notifier (see .cpp)

    bool phonePairDeferred() const { return m_phonePairDeferred; }
    void setPhonePairDeferred(bool value); // persisted on every assignment

    KESTRO_APPSTATE_PUBLISHED(KESTRO_PUBLISHED_ACCESSORS)

public:
    // ---- plain properties ------------------------------------------------------------------
    // Whether the first watcher hydration has been started (once per run, at the first good
    // health reply).
    bool isWatchersHydrated() const { return watchersHydrated; }
    void setWatchersHydrated(bool value) { watchersHydrated = value; }
    // Consecutive 401 replies since the last authorised success.
    int authFailureStreak() const { return m_authFailureStreak; }
    static constexpr int authFailureStreakTrigger = 3;

    // Hosted LLM proxy (build setting) and the beta proxy key.
    static QString hostedProxyURL();
    static QString betaProxyApiKey() { return {}; }

    // ---- derived event lists (computed on every read) -----------------------------------------
    QList<model::KestroEvent> unhandledEvents() const;
    QList<model::KestroEvent> groupedEvents() const;

    // ---- engine lifecycle -------------------------------------------------------------------
    void startDaemon();
    void shutdown();
    void toggleMonitoring();
    // Stops the engine now and starts it again after the seam's engineRestartPause. The start is
    // the state's own work, so it happens when the screen that asked for it is gone; only quitting
    // drops it.
    void restartDaemonSoon();
    // A supervisor line, with the cap of the in-memory log.
    void appendDaemonLog(const QString &line);
    // The engine is gone for good (clean exit, given up, failed launch). `reason` is the
    // supervisor's failure line; empty after a clean exit. It stays in daemonFailure until the
    // next start.
    void handleDaemonExit(const QString &reason = {});
    // Bodies of the API client's 401 and success hooks.
    void recordAuthFailure();
    void recordAuthSuccess();

    // ---- sign-in and sign-out (production) -------------------------------------------------------
    // The sign-in screen stored a new session: the state is signed in with its access token and the
    // engine starts as it does at a launch with a stored session.
    void completeSignIn(const QString &accessToken);
    // Log Out: forgets the stored session, rewrites the engine's files without its credential and
    // marks the state signed out. A launch refresh still under way can no longer save or sign out.
    void signOut();

    // ---- transient toast -----------------------------------------------------------------------
    // Shows `text` as the toast and clears it after the seam's toastDismiss unless replaced.
    void showToast(const QString &text);

    // ---- the controllers the state owns -----------------------------------------------------------
    // The engine launch, its supervisor, stopping, and the poll's schedule.
    EngineLifecycle &engine() { return *m_engine; }
    // Where settings reach the disk and the engine's configuration, and the watcher sync.
    ConfigController &config() { return *m_config; }
    // Diagnosing an alert, closing events, turning a task down.
    EventActions &eventActions() { return *m_eventActions; }
    // The owner of the demo-break machine and its clean-ups.
    static constexpr const char *demoBreakActiveKey = platform::settings::demoBreakActive.name;
    DemoBreakController &demo() { return *m_demo; }

    // ---- poll loop ---------------------------------------------------------------------------------
    // One poll cycle: every endpoint's reply into the published properties.
    QCoro::Task<void> refresh();

    // The owner of work that nobody awaits and that must outlive the view that asked for it; it
    // ends with the state.
    platform::TaskRunner &tasks();

    // Units of work the state owns that have not ended yet: the engine start, refreshes, the
    // watcher hydration, the demo break and its clean-ups. While none runs, nothing the state
    // started earlier can still reach the engine.
    int runningWork() const;

Q_SIGNALS:
    void changed();
    void healthChanged();
    void phonePairDeferredChanged();
    void machineCountChanged();
    void machinesTabPolicyChanged();
    void issueCountChanged();
    void recentEventsChanged();
    void pendingTasksChanged();
    void planningTasksChanged();
    void failedTasksChanged();
    void diagnosingInProgressChanged();
    void todayCostChanged();
    void dailyCostsChanged();
    void weeklyTotalChanged();
    void daemonRunningChanged();
    void monitoringPausedChanged();
    void daemonLogsChanged();
    void daemonFailureChanged();
    void isAuthenticatedChanged();
    void accessTokenChanged();
    void isOnboardedChanged();
    void watchedContainersChanged();
    void watchedProcessesChanged();
    void coolifyInstancesChanged();
    void watchedStatusChanged();
    void relayChannelChanged();
    void relaySigningKeyHexChanged();
    void tier1ModelChanged();
    void tier2ModelChanged();
    void tier3ModelChanged();
    void tier4ModelChanged();
    void embeddingModelChanged();
    void proxyURLChanged();
    void proxyApiKeyChanged();
    void showAdvancedChanged();
    void pendingApprovalTaskIdChanged();
    void pendingSettingsTabChanged();
    void cpuThresholdChanged();
    void memoryThresholdChanged();
    void diskThresholdChanged();
    void phoneConnectedChanged();
    void cpuHistoryChanged();
    void memoryHistoryChanged();
    void diskPercentChanged();
    void uptimeChanged();
    void cpuCurrentChanged();
    void memoryCurrentChanged();
    void dockerAvailableChanged();
    void watcherErrorsChanged();
    void metricsReadyChanged();
    void apiAuthFailedChanged();
    void transientToastChanged();
    void demoPhaseChanged();
    void demoOfferPendingChanged();
    // A unit of work counted by runningWork() has ended.
    void workFinished();
    // A refresh read the engine's whole task list (every task, whatever its status or trigger).
    void taskListFetched(const QList<QJsonObject> &tasks);

private:
    void construct();
    void installAuthHooks();
    QCoro::Task<void> refreshStoredSession(QString refreshToken);
    // Steps 8 and 9 of construction: the engine, and notification permission for an onboarded user.
    void startEngineForSession();
    QCoro::Task<void> startDaemonAfterPause();

    // Steps of one refresh cycle.
    void applyHealth(const QJsonObject &reply);
    void markDaemonUnreachable();
    void applyMachineStats(const QJsonObject &reply);
    void applyRelayStatus(const QJsonObject &reply);
    void applyWatchedStatus(const QJsonObject &reply);
    void applyTasksAndEvents(const QList<QJsonObject> &tasks, const QList<QJsonObject> &events);
    void applyCosts(const QJsonObject &reply);
    void applyHealthRule(const QList<QJsonObject> &events);

    model::HealthStatus m_health = model::HealthStatus::Unknown;
    bool m_phonePairDeferred = false;
    // Written by the poll cycle itself, hence its plain name.
    bool watchersHydrated = false;
    // The poll's endpoints whose request is still waiting for its reply: one at most each, so an
    // engine that hangs on one endpoint does not collect a new connection every cycle.
    enum class PollEndpoint : unsigned { Health, MachineStats, Relay, Tasks, Events, Watched, Costs };
    unsigned m_pollInFlight = 0; // one bit per endpoint
    friend class PollRequest;
    int m_authFailureStreak = 0;
    // Counts sign-ins and sign-outs: a session refresh that began under another count is stale.
    quint64 m_sessionEpoch = 0;
    bool m_shutDown = false; // set at quit: no delayed start may launch an engine after that
    KESTRO_APPSTATE_PUBLISHED(KESTRO_PUBLISHED_STORAGE)
    // The engine launch, its supervisor and the poll.
    const std::unique_ptr<EngineLifecycle> m_engine;
    const std::unique_ptr<DemoBreakController> m_demo;
    const std::unique_ptr<ConfigController> m_config;
    const std::unique_ptr<EventActions> m_eventActions;
    // The last cycle's task and event lists and what they mapped to.
    const std::unique_ptr<mapping::TasksAndEventsMemo> m_tasksAndEvents;
    // Last, so it goes first: work still running ends while the rest of the state is intact.
    // Held through a pointer so that this header need not pull in the coroutine machinery.
    const std::unique_ptr<platform::TaskRunner> m_taskRunner;
    platform::TaskRunner &m_tasks = *m_taskRunner;
};

// Appends a failure line of an action to the engine log lines. Unlike the engine's own output,
// these lines are not capped.
void addFailureLine(AppState &state, const QString &line);

} // namespace kestro::state
