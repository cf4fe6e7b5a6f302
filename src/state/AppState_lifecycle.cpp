// The state's side of the engine lifecycle (EngineLifecycle owns the launch, the supervisor and
// the poll): the monitoring toggle, the supervisor's reports, and the authorisation streak fed by
// the API client's hooks.

#include "state/AppState.h"

#include "engine/APIClient.h"
#include "engine/DaemonManager.h"
#include "engine/EngineEnvironment.h"
#include "engine/ProcessTools.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "platform/Utf8.h"
#include "state/EngineLifecycle.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <qcoro/qcoronetworkreply.h>

namespace kestro::state {

namespace {
constexpr int daemonLogCap = 300;
constexpr int daemonLogDrop = 150;
} // namespace

// Reports from the API client and the supervisor are queued for the event loop, so the state
// never re-enters the sender that reported them; the state as context drops them once it is gone.
void AppState::installAuthHooks() {
    constexpr auto queuedOnce = static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(&engine::api::notifier(), &engine::api::Notifier::unauthorized, this, &AppState::recordAuthFailure,
            queuedOnce);
    connect(&engine::api::notifier(), &engine::api::Notifier::succeeded, this, &AppState::recordAuthSuccess,
            queuedOnce);
}

void AppState::startDaemon() {
    if (const engine::DaemonManager *daemon = m_engine->daemon();
        daemon && (daemon->isRunning() || daemon->isLaunching()))
        return;
    installAuthHooks();
    // A new attempt: whatever ended the last engine no longer describes this one.
    if (m_daemonFailure)
        setDaemonFailure(std::nullopt);
    m_engine->start();
}

void AppState::appendDaemonLog(const QString &line) {
    // In place: this runs once per engine log line.
    m_daemonLogs.append(line);
    if (m_daemonLogs.size() > daemonLogCap)
        m_daemonLogs.remove(0, daemonLogDrop);
    Q_EMIT daemonLogsChanged();
    Q_EMIT changed();
}

void AppState::handleDaemonExit(const QString &reason) {
    setDaemonFailure(reason);
    setDaemonRunning(false);
    setHealth(model::HealthStatus::Unknown);
}

void AppState::recordAuthFailure() {
    ++m_authFailureStreak;
    if (m_authFailureStreak >= authFailureStreakTrigger)
        setApiAuthFailed(true);
}

void AppState::recordAuthSuccess() {
    m_authFailureStreak = 0;
    if (m_apiAuthFailed)
        setApiAuthFailed(false);
}

void AppState::restartDaemonSoon() {
    m_engine->stop();
    m_tasks.start(&AppState::startDaemonAfterPause, this);
}

QCoro::Task<> AppState::startDaemonAfterPause() {
    co_await platform::sleepFor(platform::seam().delays.engineRestartPause);
    // A later stop does not cancel it (the user asked for a restart); quitting does.
    if (!m_shutDown)
        startDaemon();
}

void AppState::shutdown() {
    m_shutDown = true;
    m_engine->shutdown();
}

void AppState::toggleMonitoring() {
    setMonitoringPaused(!m_monitoringPaused);
    if (m_monitoringPaused)
        m_engine->stop();
    else
        startDaemon();
}

} // namespace kestro::state
