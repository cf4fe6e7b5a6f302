// Settings persistence, watcher sync, event actions, and the hand-over to the demo-break machine.

#include "state/AppState.h"

#include "engine/APIClient.h"
#include "engine/ConfigFile.h"
#include "model/Json.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/SettingsKeys.h"
#include "platform/Sleep.h"
#include "services/AppEventClient.h"
#include "services/KeychainStore.h"
#include "state/DemoBreakController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <qcoro/qcoronetworkreply.h>

namespace kestro::state {

namespace settings = platform::settings;

namespace {

constexpr int kEngineProbeAttempts = 90;
constexpr int kWatcherPushAttempts = 5;

// A failure line of an event action. Unlike the engine's own output, these lines are not capped.
void addFailureLine(AppState &state, const QString &line) {
    QStringList logs = state.daemonLogs();
    logs.append(line);
    state.setDaemonLogs(logs);
}

// Waits until the engine answers, giving up quietly after the last probe and its pause, or at
// once when the state goes.
QCoro::Task<> waitForEngine(platform::Alive alive) {
    for (int probe = 0; probe < kEngineProbeAttempts && alive; ++probe) {
        if (co_await engine::api::probeHealth(platform::seam().delays.engineProbeTimeout))
            co_return;
        co_await platform::sleepFor(platform::seam().delays.engineProbeInterval);
    }
}

} // namespace

// ---- settings persistence -----------------------------------------------------------------------

void AppState::saveSettings() {
    {
        auto defaults = platform::userDefaults();
        settings::isOnboarded.write(*defaults, m_isOnboarded);
        settings::relayChannel.write(*defaults, m_relayChannel);
        settings::machinesTabPolicy.write(*defaults, model::machinesTabPolicyRaw(m_machinesTabPolicy));
        settings::tier1Model.write(*defaults, m_tier1Model);
        settings::tier2Model.write(*defaults, m_tier2Model);
        settings::tier3Model.write(*defaults, m_tier3Model);
        settings::tier4Model.write(*defaults, m_tier4Model);
        settings::embeddingModel.write(*defaults, m_embeddingModel);
        settings::proxyURL.write(*defaults, m_proxyURL);
        defaults->sync();
    }

    // Beta mode never reads the key back and always holds the empty beta key; writing it would
    // only wipe the key a production run stored.
    if (model::appmode::isProduction())
        services::keychain::save(m_proxyApiKey, settings::proxyApiKey.key());

    writeConfig();

    services::AppEventClient::shared().trackSettingsChanged({
        {QStringLiteral("machines_tab_policy"), model::machinesTabPolicyRaw(m_machinesTabPolicy)},
        {QStringLiteral("tier1_model"), m_tier1Model},
        {QStringLiteral("tier2_model"), m_tier2Model},
        {QStringLiteral("tier3_model"), m_tier3Model},
        {QStringLiteral("tier4_model"), m_tier4Model},
        {QStringLiteral("embedding_model"), m_embeddingModel},
    });
}

// ---- watcher sync -------------------------------------------------------------------------------

QCoro::Task<> AppState::loadWatchers() {
    const platform::Alive alive = m_tasks.guard();
    const engine::api::Response reply =
        co_await engine::api::data(engine::api::makeRequest(QStringLiteral("/api/v1/config/watchers"), "GET"));
    if (!alive)
        co_return;
    // Only a successful reply is the engine's configuration: an error object would otherwise
    // empty the watch lists, and the next save would push the empty lists back.
    if (!reply.isHttp() || !reply.is2xx()) {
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

void AppState::applyWatchersConfig(const QJsonObject &reply) {
    setWatchedContainers(model::json::stringList(reply.value(QLatin1String("containers"))).value_or(QStringList()));
    setWatchedProcesses(model::json::stringList(reply.value(QLatin1String("processes"))).value_or(QStringList()));
    setCpuThreshold(model::json::number(reply, QLatin1String("cpu_percent")).value_or(90.0));
    setMemoryThreshold(model::json::number(reply, QLatin1String("memory_percent")).value_or(90.0));
    setDiskThreshold(model::json::number(reply, QLatin1String("disk_percent")).value_or(90.0));
    QList<model::CoolifyInstance> instances;
    if (const auto objects = model::json::objectList(reply.value(QLatin1String("coolify")))) {
        for (const QJsonObject &o : *objects)
            instances.append(engine::api::coolifyFromDictionary(o));
    }
    setCoolifyInstances(instances);
}

QCoro::Task<> AppState::hydrateWatchers() {
    const platform::Alive alive = m_tasks.guard();
    co_await loadWatchers();
    if (!alive || !m_watchedContainers.isEmpty() || !m_watchedProcesses.isEmpty())
        co_return;
    // A freshly started engine may not have read its configuration yet: look once more.
    co_await platform::sleepFor(platform::seam().delays.watcherRehydrate);
    if (alive)
        co_await loadWatchers();
}

void AppState::loadWatchersFromConfig() {
    const auto text = engine::config::readUtf8File(engine::config::configFilePath());
    if (!text)
        return;
    const model::WatchersConfig parsed = engine::config::parseConfig(*text);
    setWatchedContainers(parsed.containers);
    setWatchedProcesses(parsed.processes);
    setCpuThreshold(parsed.cpu);
    setMemoryThreshold(parsed.memory);
    setDiskThreshold(parsed.disk);
}

QCoro::Task<engine::api::Status> AppState::pushWatchers(std::optional<bool> watchAllContainers) {
    co_return co_await engine::api::saveWatchers(m_watchedContainers, m_watchedProcesses, m_coolifyInstances,
                                                 watchAllContainers, m_cpuThreshold, m_memoryThreshold,
                                                 m_diskThreshold);
}

void AppState::saveWatchersAndRestart() { m_tasks.start(&AppState::saveWatchersThenRestart, this); }

QCoro::Task<> AppState::saveWatchersThenRestart() {
    const platform::Alive alive = m_tasks.guard();
    const engine::api::Status pushed = co_await pushWatchers(std::nullopt);
    if (!alive)
        co_return;
    if (!pushed) {
        const QString line = QStringLiteral("Save watchers failed: ") + pushed.error().message;
        addFailureLine(*this, line);
        showToast(line);
    }
    restartDaemonSoon();
}

QCoro::Task<> AppState::persistOnboardingWatchers(QStringList containers, QStringList processes) {
    const platform::Alive alive = m_tasks.guard();
    const platform::Delays &delays = platform::seam().delays;
    if (!containers.isEmpty() || !processes.isEmpty()) {
        co_await waitForEngine(alive);
        if (!alive)
            co_return;
        setWatchedContainers(containers);
        setWatchedProcesses(processes);
        for (int attempt = 1; attempt <= kWatcherPushAttempts; ++attempt) {
            const engine::api::Status pushed = co_await pushWatchers(true);
            if (!alive)
                co_return;
            if (pushed)
                break;
            if (attempt == kWatcherPushAttempts)
                platform::logLine(QStringLiteral("[kestro] persistOnboardingWatchers failed: ") +
                                  pushed.error().message);
            co_await platform::sleepFor(delays.watcherPushRetry);
            if (!alive)
                co_return;
        }
    }

    // Restart so the engine starts watching what was chosen.
    stopDaemon();
    co_await platform::sleepFor(delays.engineRestartPause);
    if (!alive)
        co_return;
    startDaemon();
    co_await waitForEngine(alive);
    if (!alive)
        co_return;
    co_await refresh();
    if (alive)
        setDemoOfferPending(true);
}

// ---- event actions ------------------------------------------------------------------------------

QCoro::Task<CreateTaskResult> AppState::createTaskFromEventSummary(QString summary, std::optional<qint64> eventId) {
    const platform::Alive alive = m_tasks.guard();
    const QString trimmed = summary.trimmed();
    if (trimmed.isEmpty())
        co_return CreateTaskResult{CreateTaskResult::Kind::Failed, QStringLiteral("empty event")};

    // An alert that Docker is unreachable may be stale: when the engine now sees Docker again,
    // close the alert instead of diagnosing it.
    const QString lower = trimmed.toLower();
    if (lower.contains(QLatin1String("docker")) && lower.contains(QLatin1String("unreachable"))) {
        const engine::api::Result<QByteArray> health =
            co_await engine::api::get(platform::engineBaseUrl() + QStringLiteral("/health"));
        if (!alive)
            co_return CreateTaskResult{CreateTaskResult::Kind::Failed, QStringLiteral("cancelled")};
        if (health) {
            // Any JSON but an object counts as an empty one.
            const QJsonObject object = model::json::parse(health.value()).value_or(QJsonValue()).toObject();
            if (model::json::boolean(object, QLatin1String("docker_available")) == true) {
                co_await resolveEventsBackend(trimmed);
                if (alive)
                    co_await refresh();
                co_return CreateTaskResult{CreateTaskResult::Kind::Message,
                                           QStringLiteral("Docker is back. Closing stale alert.")};
            }
        }
    }

    const QString prompt = QStringLiteral("This alert is active on my machine: \"") + trimmed +
                           QStringLiteral("\". Diagnose it and propose a fix I can approve.");
    QJsonObject body{{QStringLiteral("command"), prompt}, {QStringLiteral("trigger_summary"), trimmed}};
    if (eventId)
        body.insert(QStringLiteral("event_id"), QJsonValue(*eventId));
    engine::api::Request request = engine::api::makeRequest(QStringLiteral("/api/v1/command"), "POST");
    request.setJsonContentType();
    request.setTimeoutMs(60000);
    const engine::api::Response reply =
        co_await engine::api::data(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (!alive)
        co_return CreateTaskResult{CreateTaskResult::Kind::Failed, QStringLiteral("cancelled")};
    if (reply.error) {
        addFailureLine(*this, QStringLiteral("createTaskFromEventSummary failed: ") + reply.error->message);
        co_return CreateTaskResult{CreateTaskResult::Kind::Failed, reply.error->message};
    }
    // The status is not looked at: an engine error object simply has no session id. Only a body
    // that is not JSON at all is a failure of its own; a bare scalar has no session id either.
    QJsonParseError err{};
    const std::optional<QJsonValue> parsed = model::json::parse(reply.body, &err);
    if (!parsed) {
        addFailureLine(*this, QStringLiteral("createTaskFromEventSummary failed: ") + err.errorString());
        co_return CreateTaskResult{CreateTaskResult::Kind::Failed, err.errorString()};
    }
    const std::optional<QString> sessionId = model::json::string(parsed->toObject(), QLatin1String("session_id"));
    if (!sessionId)
        co_return CreateTaskResult{CreateTaskResult::Kind::Failed, QStringLiteral("daemon returned no session_id")};
    // Refresh first, so the new task may already be in the state when the caller goes on.
    co_await refresh();
    co_return CreateTaskResult{CreateTaskResult::Kind::Started, *sessionId};
}

QCoro::Task<> AppState::resolveEventsBackend(QString summary) {
    const platform::Alive alive = m_tasks.guard();
    engine::api::Request request = engine::api::makeRequest(QStringLiteral("/api/v1/events/resolve"), "POST");
    request.setJsonContentType();
    request.setTimeoutMs(10000);
    // "prefix": the engine closes every local event whose summary begins with the text.
    const QJsonObject body{{QStringLiteral("summary"), summary},
                           {QStringLiteral("machine"), QStringLiteral("local")},
                           {QStringLiteral("prefix"), true}};
    const engine::api::Response reply =
        co_await engine::api::data(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (alive && reply.error)
        addFailureLine(*this, QStringLiteral("resolveEventsBackend failed: ") + reply.error->message);
}

QCoro::Task<> AppState::rejectTask(QString sessionId) {
    const platform::Alive alive = m_tasks.guard();
    // The card goes at once; the next refresh brings the task back if the engine still has it.
    QList<model::PendingTask> remaining = m_pendingTasks;
    remaining.removeIf([&](const model::PendingTask &t) { return t.id == sessionId; });
    setPendingTasks(remaining);

    engine::api::Request request = engine::api::makeRequest(QStringLiteral("/api/v1/approve"), "POST");
    request.setJsonContentType();
    const QJsonObject body{{QStringLiteral("session_id"), sessionId}, {QStringLiteral("approved"), false}};
    co_await engine::api::data(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (alive)
        co_await refresh();
}

void AppState::startRejectingTask(const QString &sessionId) { m_tasks.start(&AppState::rejectTask, this, sessionId); }

// ---- demo break ---------------------------------------------------------------------------------

void AppState::startDemoBreak() { m_demo->start(); }

void AppState::skipDemo() { m_demo->skip(); }

void AppState::dismissDemo() { m_demo->dismiss(); }

void AppState::tickDemo(const QList<QJsonObject> &tasks) { m_demo->tick(tasks); }

} // namespace kestro::state
