// Engine lifecycle: start, stop, shutdown and the monitoring toggle.

#include "state/AppState.h"

#include "engine/DaemonManager.h"

namespace kestro {

// Until the process supervisor takes over, starting writes the configuration and polls an
// engine that is already running.
void AppState::startDaemon() {
    writeConfig();
    startPolling();
}

void AppState::stopDaemon() {
    stopPolling();
    setDaemonRunning(false);
}

void AppState::shutdown() { stopPolling(); }

void AppState::toggleMonitoring() {
    if (m_monitoringPaused) {
        setMonitoringPaused(false);
        startDaemon();
    } else {
        setMonitoringPaused(true);
        stopDaemon();
    }
}

}  // namespace kestro
