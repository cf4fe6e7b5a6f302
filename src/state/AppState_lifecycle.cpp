// Engine lifecycle: starting (with the stale-engine check), stopping, the quit path, the
// monitoring toggle, and the authorisation streak fed by the API client's hooks.

#include "state/AppState.h"

#include "engine/DaemonManager.h"
#include "engine/EngineEnvironment.h"
#include "engine/ProcessTools.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "platform/Utf8.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

namespace kestro {

namespace {
constexpr int daemonLogCap = 300;
constexpr int daemonLogDrop = 150;
constexpr int staleChecks = 30;
} // namespace

// Reports from the API client and the supervisor are queued for the event loop, so the state
// never re-enters the sender that reported them; the state as context drops them once it is gone.
void AppState::installAuthHooks() {
    constexpr auto queuedOnce = static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(&APIClient::notifier(), &APIClient::Notifier::unauthorized, this, &AppState::recordAuthFailure, queuedOnce);
    connect(&APIClient::notifier(), &APIClient::Notifier::succeeded, this, &AppState::recordAuthSuccess, queuedOnce);
}

void AppState::startDaemon() {
    if (m_daemon && m_daemon->isRunning())
        return;
    installAuthHooks();
    m_tasks.start(&AppState::startDaemonTask, this, ++m_launchGeneration);
}

QCoro::Task<> AppState::startDaemonTask(quint64 generation) {
    const platform::Alive alive = m_tasks.guard();
    const auto superseded = [&] { return !alive || m_launchGeneration != generation; };
    const platform::Delays &delays = platform::seam().delays;
    const int port = engine::enginePort();

    const bool answering = co_await APIClient::probeHealth(delays.staleProbeTimeout);
    if (superseded())
        co_return;
    if (answering) {
        // An engine this launch did not start holds the port, most likely one left by an
        // earlier run. Ask a Python one to stop and wait for the port to fall silent; the
        // supervisor's port clearing deals with any other listener.
        co_await killStaleDaemon(port, generation);
        if (superseded())
            co_return;
        for (int i = 0; i < staleChecks; ++i) {
            co_await platform::sleepFor(delays.staleWaitPause);
            if (superseded())
                co_return;
            const bool still = co_await APIClient::probeHealth(delays.staleCheckTimeout);
            if (superseded())
                co_return;
            if (!still)
                break;
        }
        QStringList logs = m_daemonLogs;
        logs.append(QStringLiteral("Killed stale daemon on port %1 to pick up latest backend code.").arg(port));
        setDaemonLogs(logs);
    }
    launchFreshDaemon();
}

void AppState::launchFreshDaemon() {
    if (m_daemon) {
        m_daemon->stop();
        m_daemon.release()->deleteLater();
    }
    auto manager = std::make_unique<DaemonManager>();
    manager->preSetup = !m_isOnboarded;
    connect(manager.get(), &DaemonManager::logLine, this, &AppState::appendDaemonLog, Qt::QueuedConnection);
    connect(
        manager.get(), &DaemonManager::exited, this,
        [this, reporter = QPointer<DaemonManager>(manager.get())] {
            // A report from a supervisor that has since been replaced is stale.
            if (reporter && m_daemon.get() == reporter.data())
                handleDaemonExit();
        },
        Qt::QueuedConnection);
    m_daemon = std::move(manager);

    writeConfig();
    if (!m_daemon->isRunning())
        m_daemon->start();
    startPolling();
}

QCoro::Task<> AppState::killStaleDaemon(int port, std::optional<quint64> launch) {
    const platform::Alive alive = m_tasks.guard();
    const auto superseded = [&] { return !alive || (launch && m_launchGeneration != *launch); };
    const platform::Seam &seam = platform::seam();
    const QString lsof = platform::findTool(seam.lsofCandidates);
    if (lsof.isEmpty())
        co_return;
    proc::ToolOptions options;
    options.timeout = seam.delays.toolTimeout;
    QStringList arguments;
    arguments << QStringLiteral("-nP") << QStringLiteral("-iTCP:%1").arg(port) << QStringLiteral("-sTCP:LISTEN")
              << QStringLiteral("-F") << QStringLiteral("pc");
    const proc::ToolRun listing = co_await proc::run(lsof, arguments, options);
    if (superseded() || !listing.started || !listing.finished)
        co_return;
    // With several listeners the last one listed counts.
    const proc::LsofListener listener = proc::parseLsofFields(platform::decodeUtf8(listing.output).value_or(QString()));
    if (!listener.pid || !listener.command)
        co_return;
    if (!listener.command->toLower().contains(QLatin1String("python")))
        co_return;
    bool ok = false;
    const qint64 pid = listener.pid->toLongLong(&ok, 10);
    if (!ok)
        co_return;
    const proc::Ownership owner = proc::classify(pid);
    if (owner == proc::Ownership::Self || owner == proc::Ownership::OtherUser) {
        QStringList logs = m_daemonLogs;
        logs.append(proc::leftAloneLine(pid, port, owner));
        setDaemonLogs(logs);
        co_return;
    }
    if (owner != proc::Ownership::Ours)
        co_return;
    const QString kill = platform::findTool(seam.killCandidates);
    if (kill.isEmpty())
        co_return;
    QStringList killArguments;
    killArguments << QStringLiteral("-TERM") << QString::number(pid);
    co_await proc::run(kill, killArguments, options);
}

void AppState::appendDaemonLog(const QString &line) {
    // In place: this runs once per engine log line.
    m_daemonLogs.append(line);
    if (m_daemonLogs.size() > daemonLogCap)
        m_daemonLogs.remove(0, daemonLogDrop);
    Q_EMIT daemonLogsChanged();
    Q_EMIT changed();
}

void AppState::handleDaemonExit() {
    setDaemonRunning(false);
    setHealth(HealthStatus::Unknown);
}

void AppState::recordAuthFailure() {
    ++authFailureStreak;
    if (authFailureStreak >= authFailureStreakTrigger)
        setApiAuthFailed(true);
}

void AppState::recordAuthSuccess() {
    authFailureStreak = 0;
    if (m_apiAuthFailed)
        setApiAuthFailed(false);
}

void AppState::stopDaemon() {
    ++m_launchGeneration;
    if (m_daemon)
        m_daemon->stop();
    setDaemonRunning(false);
    if (m_pollTimer)
        m_pollTimer->stop();
}

void AppState::shutdown() {
    ++m_launchGeneration;
    stopPolling();
    if (m_daemon) {
        m_daemon->stop();
        m_daemon.reset();
    }
    setDaemonRunning(false);
}

void AppState::toggleMonitoring() {
    setMonitoringPaused(!m_monitoringPaused);
    if (m_monitoringPaused)
        stopDaemon();
    else
        startDaemon();
}

} // namespace kestro
