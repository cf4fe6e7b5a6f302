/*
 * Brings up the engine's supervisor, clears the port for it first, and schedules the refreshes
 * that follow. start() runs launch(), which probes the port, has a leftover engine asked to stop,
 * waits for silence and then hands over to launchFreshDaemon(), which ends by starting the poll.
 * Launch and poll each hold a shared cancel token: the member is used to cancel, and the coroutine
 * keeps its own copy to test. As stop(), shutdown() or another start() can run during any wait,
 * launch() tests its token after each one before it touches shared state.
 */
#include "state/EngineLifecycle.h"

#include "engine/APIClient.h"
#include "engine/DaemonManager.h"
#include "engine/EngineEnvironment.h"
#include "engine/ProcessTools.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "platform/Utf8.h"
#include "state/AppState.h"
#include "state/ConfigController.h"

namespace kestro::state {

namespace {
// Upper limit of the rounds that wait for the port to fall silent; after the last one the launch
// goes on even if something still answers.
constexpr int staleChecks = 30;
} // namespace

EngineLifecycle::EngineLifecycle(AppState &state) : m_state(state) {}

// Defined here because the header only declares DaemonManager, and destroying the unique_ptr needs
// the complete type.
EngineLifecycle::~EngineLifecycle() = default;

void EngineLifecycle::cancelLaunch() {
    // Dropping the pointer alone would not end the launch, since the coroutine holds the token
    // too; it has to be cancelled first.
    if (m_launch)
        m_launch->cancel();
    m_launch.reset();
}

void EngineLifecycle::start() {
    // Covers only a supervisor that exists. While a launch is still checking the port there may be
    // none, and a second start() then replaces that launch.
    if (m_daemon && (m_daemon->isRunning() || m_daemon->isLaunching()))
        return;
    cancelLaunch();
    m_launch = std::make_shared<platform::CancelToken>();
    m_tasks.start(&EngineLifecycle::launch, this, m_launch);
}

QCoro::Task<> EngineLifecycle::launch(platform::CancelTokenPtr run) {
    const auto superseded = [&] { return run->isCancelled(); };
    const platform::Delays &delays = platform::seam().delays;
    const int port = engine::enginePort();

    const bool answering = co_await engine::api::probeHealth(delays.staleProbeTimeout);
    // Without this test a launch overtaken during the probe would go on and create a supervisor
    // after a stop() or beside a newer launch.
    if (superseded())
        co_return;
    if (answering) {
        // An engine this launch did not start holds the port, most likely one left by an
        // earlier run. Ask a Python one to stop and wait for the port to fall silent; the
        // supervisor's port clearing deals with any other listener.
        co_await killStaleDaemon(port, run);
        if (superseded())
            co_return;
        // Each round pauses before it probes, to give the old process time to exit, and the first
        // probe without an answer ends the wait early.
        for (int i = 0; i < staleChecks; ++i) {
            co_await platform::sleepFor(delays.staleWaitPause, run);
            if (superseded())
                co_return;
            const bool still = co_await engine::api::probeHealth(delays.staleCheckTimeout);
            if (superseded())
                co_return;
            if (!still)
                break;
        }
        QStringList logs = m_state.daemonLogs();
        logs.append(QStringLiteral("Killed stale daemon on port %1 to pick up latest backend code.").arg(port));
        m_state.setDaemonLogs(logs);
    }
    launchFreshDaemon();
}

void EngineLifecycle::launchFreshDaemon() {
    if (m_daemon) {
        m_daemon->stop();
        // release() empties the member at once, while the object itself lives until the event loop
        // deletes it.
        m_daemon.release()->deleteLater();
    }
    auto manager = std::make_unique<engine::DaemonManager>();
    manager->preSetup = !m_state.isOnboarded();
    connect(manager.get(), &engine::DaemonManager::logLine, &m_state, &AppState::appendDaemonLog, Qt::QueuedConnection);
    // The report is queued and can arrive after a replacement or a shutdown. The null test matters
    // as well as the comparison: after shutdown() both pointers can be null and would otherwise
    // match.
    connect(
        manager.get(), &engine::DaemonManager::exited, this,
        [this, reporter = QPointer<engine::DaemonManager>(manager.get())](const QString &reason) {
            // A report from a supervisor that has since been replaced is stale.
            if (reporter && m_daemon.get() == reporter.data())
                m_state.handleDaemonExit(reason);
        },
        Qt::QueuedConnection);
    m_daemon = std::move(manager);

    // Written before the supervisor starts, so that the new engine does not come up ahead of its
    // configuration.
    m_state.config().writeConfig();
    if (!m_daemon->isRunning())
        m_daemon->start();
    startPolling();
}

QCoro::Task<> EngineLifecycle::killStaleDaemon(int port, platform::CancelTokenPtr launch) {
    // Without a token the call counts as never superseded and runs to its end.
    const auto superseded = [&] { return launch && launch->isCancelled(); };
    const platform::Seam &seam = platform::seam();
    const QString lsof = platform::findTool(seam.lsofCandidates);
    if (lsof.isEmpty())
        co_return;
    engine::proc::ToolOptions options;
    options.timeout = seam.delays.toolTimeout;
    QStringList arguments;
    // Asks for listeners on this port only, without host or port name lookups, and as one field
    // per line holding the pid and the command, which the parser below reads.
    arguments << QStringLiteral("-nP") << QStringLiteral("-iTCP:%1").arg(port) << QStringLiteral("-sTCP:LISTEN")
              << QStringLiteral("-F") << QStringLiteral("pc");
    const engine::proc::ToolRun listing = co_await engine::proc::run(lsof, arguments, options);
    if (superseded() || !listing.started || !listing.finished)
        co_return;
    // With several listeners the last one listed counts.
    const engine::proc::LsofListener listener =
        engine::proc::parseLsofFields(platform::decodeUtf8(listing.output).value_or(QString()));
    if (!listener.pid || !listener.command)
        co_return;
    // Compared in lower case and as a part of the name, so both "Python" and "python3" match; any
    // other listener is left to the supervisor.
    if (!listener.command->toLower().contains(QLatin1String("python")))
        co_return;
    bool ok = false;
    const qint64 pid = listener.pid->toLongLong(&ok, 10);
    if (!ok)
        co_return;
    const engine::proc::Ownership owner = engine::proc::classify(pid);
    // These two cases leave a line in the log to explain why the port stays taken; the other cases
    // that are not Ours end silently below.
    if (owner == engine::proc::Ownership::Self || owner == engine::proc::Ownership::OtherUser) {
        QStringList logs = m_state.daemonLogs();
        logs.append(engine::proc::leftAloneLine(pid, port, owner));
        m_state.setDaemonLogs(logs);
        co_return;
    }
    if (owner != engine::proc::Ownership::Ours)
        co_return;
    // Nothing has been awaited since the token was tested after the listing, so the launch cannot
    // have been superseded in between.
    const QString kill = platform::findTool(seam.killCandidates);
    if (kill.isEmpty())
        co_return;
    QStringList killArguments;
    killArguments << QStringLiteral("-TERM") << QString::number(pid);
    co_await engine::proc::run(kill, killArguments, options);
}

void EngineLifecycle::stop() {
    // Comes first, so that a launch waiting on the port cannot create a new supervisor after this
    // stop.
    cancelLaunch();
    if (m_daemon)
        m_daemon->stop();
    m_state.setDaemonRunning(false);
    endPollRun();
}

void EngineLifecycle::shutdown() {
    cancelLaunch();
    stopPolling();
    if (m_daemon) {
        m_daemon->stop();
        // Deleted on the spot, unlike the replaced supervisor in launchFreshDaemon(), which is
        // left to the event loop.
        m_daemon.reset();
    }
    m_state.setDaemonRunning(false);
}

void EngineLifecycle::startPolling() {
    // Ends any earlier run, so that two timers never tick side by side.
    stopPolling();
    m_pollRun = std::make_shared<platform::CancelToken>();
    m_tasks.start(&EngineLifecycle::refreshSoon, this, m_pollRun);
    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(platform::seam().delays.pollInterval);
    // The cycle runs in the state's runner and does not get the poll token, so ending the poll
    // stops new cycles but does not cancel one already started.
    connect(timer, &QTimer::timeout, this, [this] { m_state.tasks().start(&AppState::refresh, &m_state); });
    timer->start();
    m_pollTimer = timer;
}

void EngineLifecycle::endPollRun() {
    if (m_pollRun)
        m_pollRun->cancel();
    m_pollRun.reset();
    if (m_pollTimer)
        m_pollTimer->stop();
}

void EngineLifecycle::stopPolling() {
    endPollRun();
    if (m_pollTimer)
        m_pollTimer->deleteLater();
    // The timer lives on until the event loop deletes it, so the pointer is cleared now to keep
    // pollTimer() from returning it.
    m_pollTimer.clear();
}

// Takes the token by value, which keeps it valid after endPollRun() has dropped the member.
QCoro::Task<> EngineLifecycle::refreshSoon(platform::CancelTokenPtr run) {
    co_await platform::sleepFor(platform::seam().delays.firstRefresh, run);
    // The cycle itself is the state's, like the timer's cycles.
    if (!run->isCancelled())
        m_state.tasks().start(&AppState::refresh, &m_state);
}

} // namespace kestro::state
