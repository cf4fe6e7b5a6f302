// Settings persistence, watcher sync and the demo-break machine.

#include "state/AppState.h"

#include "engine/ConfigFile.h"

namespace kestro {

void AppState::saveSettings() { writeConfig(); }

QCoro::Task<> AppState::loadWatchers() {
    loadWatchersFromConfig();
    co_return;
}

QCoro::Task<> AppState::hydrateWatchers() { co_await loadWatchers(); }

void AppState::loadWatchersFromConfig() {
    const auto text = config::readUtf8File(config::configFilePath());
    if (!text)
        return;
    const WatchersConfig parsed = config::parseConfig(*text);
    setWatchedContainers(parsed.containers);
    setWatchedProcesses(parsed.processes);
    setCpuThreshold(parsed.cpu);
    setMemoryThreshold(parsed.memory);
    setDiskThreshold(parsed.disk);
}

QCoro::Task<APIClient::Status> AppState::pushWatchers(std::optional<bool> watchAllContainers) {
    co_return co_await APIClient::saveWatchers(m_watchedContainers, m_watchedProcesses, m_coolifyInstances,
                                               watchAllContainers, m_cpuThreshold, m_memoryThreshold,
                                               m_diskThreshold);
}

void AppState::persistOnboardingWatchers(const QStringList &containers, const QStringList &processes) {
    setWatchedContainers(containers);
    setWatchedProcesses(processes);
}

void AppState::tickDemo(const QList<QJsonObject> &) {}

}  // namespace kestro
