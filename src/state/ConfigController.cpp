/*
 * Moves settings and watch lists between the app state, the settings store, the keychain, the
 * engine's config file and the running engine. The state is the working copy: saves read from it
 * and loads write into it, so a caller changes the state first and then saves. Watch lists travel
 * over the engine's API, with the config file as the fallback for loading. The longer jobs are
 * coroutines that wait for the engine, push the lists and then restart it, in that order, because
 * a push needs an engine that answers.
 */
#include "state/ConfigController.h"

#include "engine/APIClient.h"
#include "engine/ConfigFile.h"
#include "model/Json.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/SettingsKeys.h"
#include "platform/Sleep.h"
#include "services/AppEventClient.h"
#include "services/KeychainStore.h"
#include "state/AppState.h"
#include "state/EngineLifecycle.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QSettings>

namespace kestro::state {

namespace settings = platform::settings;

namespace {

constexpr int kEngineProbeAttempts = 90;
constexpr int kWatcherPushAttempts = 5;

// Waits until the engine answers, giving up quietly after the last probe and its pause, or at
// once when the owner goes.
QCoro::Task<> waitForEngine() {
    // Ends the same way whether the engine answered or all 90 probes failed, so callers must cope
    // with an engine that is still down.
    for (int probe = 0; probe < kEngineProbeAttempts; ++probe) {
        if (co_await engine::api::probeHealth(platform::seam().delays.engineProbeTimeout))
            co_return;
        co_await platform::sleepFor(platform::seam().delays.engineProbeInterval);
    }
}

} // namespace

ConfigController::ConfigController(AppState &state) : m_state(state) {}

// ---- settings persistence -----------------------------------------------------------------------

void ConfigController::saveSettings() {
    // Taken once so the stored value and the tracked one are the same.
    const QString policy = model::machinesTabPolicyRaw(m_state.machinesTabPolicy());
    {
        auto defaults = platform::userDefaults();
        settings::isOnboarded.write(*defaults, m_state.isOnboarded());
        settings::relayChannel.write(*defaults, m_state.relayChannel());
        settings::machinesTabPolicy.write(*defaults, policy);
        settings::tier1Model.write(*defaults, m_state.tier1Model());
        settings::tier2Model.write(*defaults, m_state.tier2Model());
        settings::tier3Model.write(*defaults, m_state.tier3Model());
        settings::tier4Model.write(*defaults, m_state.tier4Model());
        settings::embeddingModel.write(*defaults, m_state.embeddingModel());
        settings::proxyURL.write(*defaults, m_state.proxyURL());
        defaults->sync();
    }

    // Beta mode never reads the key back and always holds the empty beta key; writing it would
    // only wipe the key a production run stored.
    if (model::appmode::isProduction())
        services::keychain::save(m_state.proxyApiKey(), settings::proxyApiKey.key());

    // Built from the state rather than from the store written above, and run even when the
    // keychain step was skipped.
    writeConfig();

    services::AppEventClient::shared().trackSettingsChanged({
        {QStringLiteral("machines_tab_policy"), policy},
        {QStringLiteral("tier1_model"), m_state.tier1Model()},
        {QStringLiteral("tier2_model"), m_state.tier2Model()},
        {QStringLiteral("tier3_model"), m_state.tier3Model()},
        {QStringLiteral("tier4_model"), m_state.tier4Model()},
        {QStringLiteral("embedding_model"), m_state.embeddingModel()},
    });
}

void ConfigController::writeConfig() { writeConfig(configWriterInput()); }

void ConfigController::writeConfig(const engine::config::WriterInput &input) {
    // The engine then goes on with the files it had; the user learns why a change did not reach it.
    if (const std::optional<QString> failure = engine::config::writeConfig(input))
        m_state.appendDaemonLog(*failure);
}

void ConfigController::writeSignedOutConfig() {
    // Only this copy loses its credentials; the state keeps its own, so a later plain writeConfig
    // would write whatever the state holds by then. The credential kept in the environment is
    // removed separately, and a failure there is only logged.
    engine::config::WriterInput in = configWriterInput();
    in.accessToken.clear();
    in.proxyApiKey.clear();
    writeConfig(in);
    QString failure;
    if (!engine::config::removeEnvCredential(&failure))
        m_state.appendDaemonLog(QStringLiteral("Could not remove the credential from ") + failure);
}

engine::config::WriterInput ConfigController::configWriterInput() const {
    engine::config::WriterInput in;
    in.machineName = platform::machineName();
    in.tier1Model = m_state.tier1Model();
    in.tier2Model = m_state.tier2Model();
    in.tier3Model = m_state.tier3Model();
    in.tier4Model = m_state.tier4Model();
    in.proxyURL = m_state.proxyURL();
    in.accessToken = m_state.accessToken();
    in.proxyApiKey = m_state.proxyApiKey();
    in.relayChannel = m_state.relayChannel();
    in.relayWorkerURL = platform::relayWorkerUrl();
    return in;
}

// ---- watcher sync -------------------------------------------------------------------------------

QCoro::Task<> ConfigController::loadWatchers() {
    const engine::api::Response reply =
        co_await engine::api::data(engine::api::makeRequest(QStringLiteral("/api/v1/config/watchers"), "GET"));
    // Only a successful reply is the engine's configuration: an error object would otherwise
    // empty the watch lists, and the next save would push the empty lists back.
    if (!reply.isHttp() || !reply.is2xx()) {
        // Covers an engine that is down or refuses the request: the watch lists then come from the
        // file on disk.
        loadWatchersFromConfig();
        co_return;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &err);
    if (err.error != QJsonParseError::NoError) {
        loadWatchersFromConfig();
        co_return;
    }
    applyWatchersConfig(doc.isObject() ? doc.object() : QJsonObject());
}

// Replaces every watcher setting, not just those present in the reply. A missing or mistyped field
// falls back to an empty list or to 90 percent, so {"cpu_percent": 75} gives 75 for the processor,
// 90 for memory and disk, and no containers, processes or Coolify instances.
void ConfigController::applyWatchersConfig(const QJsonObject &reply) {
    m_state.setWatchedContainers(
        model::json::stringList(reply.value(QLatin1String("containers"))).value_or(QStringList()));
    m_state.setWatchedProcesses(
        model::json::stringList(reply.value(QLatin1String("processes"))).value_or(QStringList()));
    m_state.setCpuThreshold(model::json::number(reply, QLatin1String("cpu_percent")).value_or(90.0));
    m_state.setMemoryThreshold(model::json::number(reply, QLatin1String("memory_percent")).value_or(90.0));
    m_state.setDiskThreshold(model::json::number(reply, QLatin1String("disk_percent")).value_or(90.0));
    QList<model::CoolifyInstance> instances;
    if (const auto objects = model::json::objectList(reply.value(QLatin1String("coolify")))) {
        for (const QJsonObject &o : *objects)
            instances.append(engine::api::coolifyFromDictionary(o));
    }
    m_state.setCoolifyInstances(instances);
}

// Started by the first successful health poll. Only the container and process lists decide on the
// second look; thresholds and Coolify instances do not count. If both lists are still empty after
// it, that result stands.
QCoro::Task<> ConfigController::hydrateWatchers() {
    co_await loadWatchers();
    if (!m_state.watchedContainers().isEmpty() || !m_state.watchedProcesses().isEmpty())
        co_return;
    // A freshly started engine may not have read its configuration yet: look once more.
    co_await platform::sleepFor(platform::seam().delays.watcherRehydrate);
    co_await loadWatchers();
}

// An unreadable file leaves the state as it was. Coolify instances are not touched here, unlike in
// applyWatchersConfig, so the ones already loaded survive the fallback.
void ConfigController::loadWatchersFromConfig() {
    const auto text = engine::config::readUtf8File(engine::config::configFilePath());
    if (!text)
        return;
    const model::WatchersConfig parsed = engine::config::parseConfig(*text);
    m_state.setWatchedContainers(parsed.containers);
    m_state.setWatchedProcesses(parsed.processes);
    m_state.setCpuThreshold(parsed.cpu);
    m_state.setMemoryThreshold(parsed.memory);
    m_state.setDiskThreshold(parsed.disk);
}

// Sends the state as it is at the moment of the call, so a retry picks up changes made in between.
// An ordinary save leaves watchAllContainers unset, while onboarding passes true.
QCoro::Task<engine::api::Status> ConfigController::pushWatchers(std::optional<bool> watchAllContainers) {
    co_return co_await engine::api::saveWatchers(m_state.watchedContainers(), m_state.watchedProcesses(),
                                                 m_state.coolifyInstances(), watchAllContainers, m_state.cpuThreshold(),
                                                 m_state.memoryThreshold(), m_state.diskThreshold());
}

void ConfigController::saveWatchersAndRestart() { m_tasks.start(&ConfigController::saveWatchersThenRestart, this); }

QCoro::Task<> ConfigController::saveWatchersThenRestart() {
    // The push has to finish first, since restartDaemonSoon stops the engine at once. A failed
    // push is reported but does not prevent the restart.
    const engine::api::Status pushed = co_await pushWatchers(std::nullopt);
    if (!pushed) {
        const QString line = QStringLiteral("Save watchers failed: ") + pushed.error().message;
        addFailureLine(m_state, line);
        m_state.showToast(line);
    }
    m_state.restartDaemonSoon();
}

// The lists are taken by value because the coroutine outlives the call that started it, and
// references could dangle after the first wait.
QCoro::Task<> ConfigController::persistOnboardingWatchers(QStringList containers, QStringList processes) {
    const platform::Delays &delays = platform::seam().delays;
    if (!containers.isEmpty() || !processes.isEmpty()) {
        co_await waitForEngine();
        // Set only after the wait, so that a load finishing during it cannot replace the user's
        // choice before the first push.
        m_state.setWatchedContainers(containers);
        m_state.setWatchedProcesses(processes);
        for (int attempt = 1; attempt <= kWatcherPushAttempts; ++attempt) {
            const engine::api::Status pushed = co_await pushWatchers(true);
            if (pushed)
                break;
            // Earlier failures are retried silently; only the fifth is logged. The pause below
            // follows that one too, and the restart goes ahead regardless.
            if (attempt == kWatcherPushAttempts)
                platform::logLine(QStringLiteral("[kestro] persistOnboardingWatchers failed: ") +
                                  pushed.error().message);
            co_await platform::sleepFor(delays.watcherPushRetry);
        }
    }

    // Restart so the engine starts watching what was chosen.
    m_state.engine().stop();
    // startDaemon does nothing while the engine still counts as running or launching, so the
    // stopped one gets time to go.
    co_await platform::sleepFor(delays.engineRestartPause);
    m_state.startDaemon();
    co_await waitForEngine();
    // Polls right away so the state reflects the restarted engine before the demo is offered. The
    // offer is made even if the engine never answered.
    co_await m_state.refresh();
    m_state.setDemoOfferPending(true);
}

} // namespace kestro::state
