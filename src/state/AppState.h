#pragma once

// The one observable state object of the application. Every published property has a getter,
// a setter that announces every assignment (changed or not) through its own NOTIFY signal and
// the catch-all changed(), and lives on the GUI thread.

#include "engine/APIClient.h"
#include "platform/SettingsKeys.h"
#include "platform/TaskRunner.h"
#include "state/CreateTaskResult.h"
#include "state/Models.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace kestro {

class DaemonManager;

// getter + setter + storage; the NOTIFY signal is declared in the class's signal list.
#define KESTRO_PUBLISHED(Type, name, Setter, ...)                                                                      \
public:                                                                                                                \
    const Type &name() const { return m_##name; }                                                                      \
    void Setter(const Type &value) {                                                                                   \
        m_##name = value;                                                                                              \
        Q_EMIT name##Changed();                                                                                        \
        Q_EMIT changed();                                                                                              \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name { __VA_ARGS__ }

class AppState : public QObject {
    Q_OBJECT
public:
    // Builds the state: defaults, user defaults, the engine configuration file, the run mode's
    // models and (production) the stored session; then starts the engine as the mode requires.
    explicit AppState(QObject *parent = nullptr);
    ~AppState() override;

    // ---- published properties -------------------------------------------------------------
public:
    HealthStatus health() const { return m_health; }
    void setHealth(HealthStatus value); // hands changes to the notifier (see .cpp)

    bool phonePairDeferred() const { return m_phonePairDeferred; }
    void setPhonePairDeferred(bool value); // persisted on every assignment

    KESTRO_PUBLISHED(int, machineCount, setMachineCount, 1);
    KESTRO_PUBLISHED(MachinesTabPolicy, machinesTabPolicy, setMachinesTabPolicy, MachinesTabPolicy::Auto);
    KESTRO_PUBLISHED(int, issueCount, setIssueCount, 0);
    KESTRO_PUBLISHED(QList<KestroEvent>, recentEvents, setRecentEvents);
    KESTRO_PUBLISHED(QList<PendingTask>, pendingTasks, setPendingTasks);
    KESTRO_PUBLISHED(QList<PendingTask>, planningTasks, setPlanningTasks);
    KESTRO_PUBLISHED(QList<PendingTask>, failedTasks, setFailedTasks);
    KESTRO_PUBLISHED(bool, diagnosingInProgress, setDiagnosingInProgress, false);
    KESTRO_PUBLISHED(double, todayCost, setTodayCost, 0.0);
    KESTRO_PUBLISHED(QList<DailyCost>, dailyCosts, setDailyCosts);
    KESTRO_PUBLISHED(double, weeklyTotal, setWeeklyTotal, 0.0);
    KESTRO_PUBLISHED(bool, daemonRunning, setDaemonRunning, false);
    KESTRO_PUBLISHED(bool, monitoringPaused, setMonitoringPaused, false);
    KESTRO_PUBLISHED(QStringList, daemonLogs, setDaemonLogs);
    KESTRO_PUBLISHED(bool, isAuthenticated, setIsAuthenticated, false);
    KESTRO_PUBLISHED(QString, accessToken, setAccessToken);
    KESTRO_PUBLISHED(bool, isOnboarded, setIsOnboarded, false);
    KESTRO_PUBLISHED(QStringList, watchedContainers, setWatchedContainers);
    KESTRO_PUBLISHED(QStringList, watchedProcesses, setWatchedProcesses);
    KESTRO_PUBLISHED(QList<CoolifyInstance>, coolifyInstances, setCoolifyInstances);
    KESTRO_PUBLISHED(StringMap, watchedStatus, setWatchedStatus);
    KESTRO_PUBLISHED(QString, relayChannel, setRelayChannel);
    KESTRO_PUBLISHED(QString, relaySigningKeyHex, setRelaySigningKeyHex);
    KESTRO_PUBLISHED(QString, tier1Model, setTier1Model);
    KESTRO_PUBLISHED(QString, tier2Model, setTier2Model);
    KESTRO_PUBLISHED(QString, tier3Model, setTier3Model);
    KESTRO_PUBLISHED(QString, tier4Model, setTier4Model);
    KESTRO_PUBLISHED(QString, embeddingModel, setEmbeddingModel);
    KESTRO_PUBLISHED(QString, proxyURL, setProxyURL);
    KESTRO_PUBLISHED(QString, proxyApiKey, setProxyApiKey);
    KESTRO_PUBLISHED(bool, showAdvanced, setShowAdvanced, false);
    KESTRO_PUBLISHED(std::optional<QString>, pendingApprovalTaskId, setPendingApprovalTaskId);
    KESTRO_PUBLISHED(std::optional<QString>, pendingSettingsTab, setPendingSettingsTab);
    KESTRO_PUBLISHED(double, cpuThreshold, setCpuThreshold, 90.0);
    KESTRO_PUBLISHED(double, memoryThreshold, setMemoryThreshold, 90.0);
    KESTRO_PUBLISHED(double, diskThreshold, setDiskThreshold, 90.0);
    KESTRO_PUBLISHED(bool, phoneConnected, setPhoneConnected, false);
    KESTRO_PUBLISHED(QList<double>, cpuHistory, setCpuHistory);
    KESTRO_PUBLISHED(QList<double>, memoryHistory, setMemoryHistory);
    KESTRO_PUBLISHED(double, diskPercent, setDiskPercent, 0.0);
    KESTRO_PUBLISHED(QString, uptime, setUptime);
    KESTRO_PUBLISHED(double, cpuCurrent, setCpuCurrent, 0.0);
    KESTRO_PUBLISHED(double, memoryCurrent, setMemoryCurrent, 0.0);
    KESTRO_PUBLISHED(bool, dockerAvailable, setDockerAvailable, true);
    KESTRO_PUBLISHED(StringMap, watcherErrors, setWatcherErrors);
    KESTRO_PUBLISHED(bool, metricsReady, setMetricsReady, false);
    KESTRO_PUBLISHED(bool, apiAuthFailed, setApiAuthFailed, false);
    KESTRO_PUBLISHED(std::optional<QString>, transientToast, setTransientToast);
    KESTRO_PUBLISHED(DemoBreakPhase, demoPhase, setDemoPhase);
    KESTRO_PUBLISHED(bool, demoOfferPending, setDemoOfferPending, false);

public:
    // ---- plain properties ------------------------------------------------------------------
    bool watchersHydrated = false;
    int authFailureStreak = 0;
    static constexpr int authFailureStreakTrigger = 3;
    bool demoSweepDone = false;
    std::optional<QDateTime> demoApprovedAt;
    DaemonManager *daemon() const;
    QTimer *pollTimer() const { return m_pollTimer.data(); }

    // Hosted LLM proxy (build setting) and the beta proxy key.
    static QString hostedProxyURL();
    static QString betaProxyApiKey() { return {}; }

    // ---- derived event lists (computed on every read) -----------------------------------------
    QList<KestroEvent> unhandledEvents() const;
    QList<KestroEvent> groupedEvents() const;

    // ---- engine lifecycle -------------------------------------------------------------------
    void startDaemon();
    void stopDaemon();
    void shutdown();
    void toggleMonitoring();
    // SIGTERM to the process of this user listening on the port when it runs under Python.
    // Given a launch generation, it gives up once that launch has been superseded.
    QCoro::Task<> killStaleDaemon(int port, std::optional<quint64> launch = std::nullopt);
    // A supervisor line, with the cap of the in-memory log.
    void appendDaemonLog(const QString &line);
    // The engine is gone for good (clean exit, given up, failed launch).
    void handleDaemonExit();
    // Bodies of the API client's 401 and success hooks.
    void recordAuthFailure();
    void recordAuthSuccess();

    // ---- settings persistence and watcher sync -------------------------------------------------
    void saveSettings();
    QCoro::Task<> loadWatchers();
    void loadWatchersFromConfig();
    void applyWatchersConfig(const QJsonObject &reply);
    QCoro::Task<APIClient::Status> pushWatchers(std::optional<bool> watchAllContainers);
    QCoro::Task<> persistOnboardingWatchers(QStringList containers, QStringList processes);

    // ---- event actions -------------------------------------------------------------------------
    QCoro::Task<CreateTaskResult> createTaskFromEventSummary(QString summary, std::optional<qint64> eventId);
    QCoro::Task<> resolveEventsBackend(QString summary);
    QCoro::Task<> rejectTask(QString sessionId);

    // ---- demo break ------------------------------------------------------------------------------
    static constexpr const char *demoBreakActiveKey = platform::settings::demoBreakActive.name;
    void startDemoBreak();
    void skipDemo();
    void dismissDemo();
    void tickDemo(const QList<QJsonObject> &tasks);
    struct DemoTask {
        QString sessionId;
        TaskStatus status;
    };
    static std::optional<DemoTask> findDemoTask(const QList<QJsonObject> &tasks);
    static std::optional<TaskStatus> statusForSession(const QString &sessionId, const QList<QJsonObject> &tasks);

    // ---- poll loop ---------------------------------------------------------------------------------
    void startPolling();
    void stopPolling();
    QCoro::Task<> refresh();

    // ---- engine configuration file ---------------------------------------------------------------
    void writeConfig();

    // The owner of work that nobody awaits and that must outlive the view that asked for it; it
    // ends with the state.
    platform::TaskRunner &tasks() { return m_tasks; }

    // Units of work the state owns that have not ended yet: the engine start, refreshes, the
    // watcher hydration, the demo break and its clean-ups. While none runs, nothing the state
    // started earlier can still reach the engine.
    int runningWork() const { return m_tasks.running(); }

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

private:
    void construct();
    // The launch task of startDaemon; ends early once a later start, stop or quit supersedes it.
    QCoro::Task<> startDaemonTask(quint64 generation);
    void launchFreshDaemon();
    void installAuthHooks();
    QCoro::Task<> refreshStoredSession(QString refreshToken);
    QCoro::Task<> refreshSoon(quint64 stopsAtStart);
    void dropPollTimer();
    QCoro::Task<> hydrateWatchers();

    // Demo-break steps that run after the call that started them has returned.
    QCoro::Task<> runDemoBreak();
    void applyDemoBreakResult(const APIClient::DemoBreakResult &result);
    QCoro::Task<> cleanUpSkippedDemo(DemoBreakPhase left);
    enum class DemoCleanup { LeftOver, NoTask, Completed, Failed };
    QCoro::Task<> cleanUpDemo(DemoCleanup which);
    void clearDemoBreakActive();

    // Steps of one refresh cycle.
    void applyHealth(const QJsonObject &reply);
    void markDaemonUnreachable();
    void applyMachineStats(const QJsonObject &reply);
    void applyRelayStatus(const QJsonObject &reply);
    void applyWatchedStatus(const QJsonObject &reply);
    void applyTasksAndEvents(const QList<QJsonObject> &tasks, const QList<QJsonObject> &events);
    void applyCosts(const QJsonObject &reply);
    void applyHealthRule(const QList<QJsonObject> &events);

    HealthStatus m_health = HealthStatus::Unknown;
    bool m_phonePairDeferred = false;
    QPointer<QTimer> m_pollTimer;
    quint64 m_pollStops = 0;
    std::unique_ptr<DaemonManager> m_daemon;
    // Bumped by every start, stop and quit: a launch task that finds it changed after a wait
    // neither starts an engine nor polling.
    quint64 m_launchGeneration = 0;
    // Last, so it goes first: work still running ends while the rest of the state is intact.
    platform::TaskRunner m_tasks;
};

} // namespace kestro
