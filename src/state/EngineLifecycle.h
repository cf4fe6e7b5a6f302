#pragma once

// The one owner of the engine's lifecycle: the launch (with the check for an engine left on the
// port), the supervisor, stopping and the quit path, and the two-second poll that the launch
// starts. Every launch and every poll is a run with its own cancellation token: a later start, a
// stop or the quit cancels the run, and its waits end there. What one poll cycle does is the state
// object's (AppState::refresh); this only schedules the cycles.

#include "platform/CancelToken.h"
#include "platform/TaskRunner.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <memory>

namespace kestro::engine {
class DaemonManager;
} // namespace kestro::engine

namespace kestro::state {

class AppState;

class EngineLifecycle : public QObject {
    Q_OBJECT
public:
    explicit EngineLifecycle(AppState &state);
    ~EngineLifecycle() override;

    // Starts a launch unless the current supervisor's engine runs; a launch still under way is
    // superseded by the new one.
    void start();
    // Stops the supervisor (kept) and the poll (its stopped timer kept); a launch under way ends.
    void stop();
    // The quit path: the poll and the supervisor are stopped and dropped.
    void shutdown();

    // A new poll run: the timer is replaced and a first cycle follows after the seam's delay.
    void startPolling();
    // Ends the poll run and drops its timer.
    void stopPolling();

    // SIGTERM to the process of this user listening on the port when it runs under Python; ends
    // early once `launch` (when given) is cancelled.
    QCoro::Task<> killStaleDaemon(int port, platform::CancelTokenPtr launch = {});

    engine::DaemonManager *daemon() const { return m_daemon.get(); }
    QTimer *pollTimer() const { return m_pollTimer.data(); }
    const platform::TaskRunner &tasks() const { return m_tasks; }

private:
    QCoro::Task<> launch(platform::CancelTokenPtr run);
    void launchFreshDaemon();
    QCoro::Task<> refreshSoon(platform::CancelTokenPtr run);
    // Cancels the poll run and stops its timer; the timer object stays until dropped.
    void endPollRun();
    void cancelLaunch();

    AppState &m_state;
    std::unique_ptr<engine::DaemonManager> m_daemon;
    platform::CancelTokenPtr m_launch;
    platform::CancelTokenPtr m_pollRun;
    QPointer<QTimer> m_pollTimer;
    // Last, so it goes first: work still running ends while the rest is intact.
    platform::TaskRunner m_tasks;
};

} // namespace kestro::state
