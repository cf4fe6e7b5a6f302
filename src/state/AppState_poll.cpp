// The two-second poll of the engine and the mapping of every reply onto the state.

#include "state/AppState.h"

#include "engine/APIClient.h"
#include "model/Json.h"
#include "platform/Platform.h"
#include "platform/SettingsKeys.h"
#include "platform/Sleep.h"
#include "state/ConfigController.h"
#include "state/DemoBreakController.h"
#include "state/EngineLifecycle.h"
#include "state/Mapping.h"
#include "state/TasksAndEvents.h"

#include <QJsonDocument>
#include <QPointer>

namespace kestro::state {

// One poll endpoint marked as having its request in flight, for as long as this lives.
class PollRequest {
public:
    PollRequest(AppState &state, AppState::PollEndpoint endpoint)
        : m_state(&state), m_bit(1U << static_cast<unsigned>(endpoint)) {
        state.m_pollInFlight |= m_bit;
    }
    // The cycle may end after its state is gone (an early return on `!alive`).
    ~PollRequest() {
        if (m_state)
            m_state->m_pollInFlight &= ~m_bit;
    }
    PollRequest(const PollRequest &) = delete;
    PollRequest &operator=(const PollRequest &) = delete;

    static bool inFlight(const AppState &state, AppState::PollEndpoint endpoint) {
        return (state.m_pollInFlight & (1U << static_cast<unsigned>(endpoint))) != 0;
    }

private:
    QPointer<AppState> m_state;
    unsigned m_bit;
};

QCoro::Task<> AppState::refresh() {
    // Cycles are not serialised; each one writes its own results when its replies arrive. The
    // state object may go away while a request waits. A cycle on the state's runner then unwinds
    // from the wait, but other owners' tasks and tests await cycles too, and the state's runner
    // stopping does not end their waits: so the state is re-checked after every wait.
    // An endpoint whose request of an earlier cycle is still waiting is skipped: a failed health,
    // tasks or events fetch would end the cycle, so their skip ends it too, without a verdict.
    using Endpoint = PollEndpoint;
    const platform::Alive alive = m_tasks.guard();
    const QString base = platform::engineBaseUrl();
    // Read once per cycle, and again at the next cycle, so a changed token is picked up within one
    // poll without reading the file seven times every two seconds.
    const QString token = engine::api::readAuthToken();

    if (PollRequest::inFlight(*this, Endpoint::Health))
        co_return;
    engine::api::Result<QByteArray> healthBody;
    {
        const PollRequest request(*this, Endpoint::Health);
        healthBody = co_await engine::api::get(base + QStringLiteral("/health"), token);
    }
    if (!alive)
        co_return;
    if (!healthBody) {
        markDaemonUnreachable();
        co_return;
    }
    const auto health = engine::api::decodeObject(healthBody.value());
    if (!health) {
        markDaemonUnreachable();
        co_return;
    }
    applyHealth(health.value());

    if (!PollRequest::inFlight(*this, Endpoint::MachineStats)) {
        const PollRequest request(*this, Endpoint::MachineStats);
        const auto stats = co_await engine::api::fetchMachineStats(token);
        if (!alive)
            co_return;
        if (stats)
            applyMachineStats(stats.value());
        else
            setMachineCount(1);
    }

    if (!PollRequest::inFlight(*this, Endpoint::Relay)) {
        const PollRequest request(*this, Endpoint::Relay);
        const auto relay = co_await engine::api::fetchRelayStatus(token);
        if (!alive)
            co_return;
        if (relay)
            applyRelayStatus(relay.value());
    }

    if (PollRequest::inFlight(*this, Endpoint::Tasks))
        co_return;
    engine::api::Result<QList<QJsonObject>> tasks;
    {
        const PollRequest request(*this, Endpoint::Tasks);
        tasks = co_await engine::api::fetchTasks(token);
    }
    if (!alive || !tasks)
        co_return;
    Q_EMIT taskListFetched(tasks.value());
    if (PollRequest::inFlight(*this, Endpoint::Events))
        co_return;
    engine::api::Result<QList<QJsonObject>> events;
    {
        const PollRequest request(*this, Endpoint::Events);
        events = co_await engine::api::fetchEvents(token);
    }
    if (!alive || !events)
        co_return;

    m_demo->tick(tasks.value());

    if (!PollRequest::inFlight(*this, Endpoint::Watched)) {
        const PollRequest request(*this, Endpoint::Watched);
        const auto watched = co_await engine::api::fetchWatchedStatus(token);
        if (!alive)
            co_return;
        if (watched)
            applyWatchedStatus(watched.value());
    }
    applyTasksAndEvents(tasks.value(), events.value());

    if (!PollRequest::inFlight(*this, Endpoint::Costs)) {
        const PollRequest request(*this, Endpoint::Costs);
        const auto costs = co_await engine::api::fetchCostSummary(token);
        if (!alive)
            co_return;
        if (costs)
            applyCosts(costs.value());
    }
    applyHealthRule(events.value());
}

void AppState::markDaemonUnreachable() {
    setDaemonRunning(false);
    setHealth(model::HealthStatus::Unknown);
}

void AppState::applyHealth(const QJsonObject &reply) {
    setDaemonRunning(true);
    setDockerAvailable(model::json::boolean(reply, QLatin1String("docker_available")).value_or(true));
    setWatcherErrors(model::json::stringMap(reply.value(QLatin1String("watcher_errors"))).value_or(model::StringMap()));
    if (!watchersHydrated) {
        watchersHydrated = true;
        m_config->tasks().start(&ConfigController::hydrateWatchers, m_config.get());
    }
}

void AppState::applyMachineStats(const QJsonObject &reply) {
    const auto count = model::json::integral(reply.value(QLatin1String("machine_count")));
    setMachineCount(count && *count >= 2 && *count <= INT_MAX ? static_cast<int>(*count) : 1);

    const QJsonValue statsValue = reply.value(QLatin1String("stats"));
    if (!statsValue.isObject())
        return;
    const QJsonObject stats = statsValue.toObject();
    for (auto it = stats.begin(); it != stats.end(); ++it) {
        if (!it.value().isObject())
            return;
    }
    QJsonObject node;
    if (stats.contains(QLatin1String("local")))
        node = stats.value(QLatin1String("local")).toObject();
    else if (!stats.isEmpty())
        node = stats.begin().value().toObject();
    else
        return;

    setCpuHistory(model::json::numberList(node.value(QLatin1String("cpu_history"))).value_or(QList<double>()));
    setMemoryHistory(model::json::numberList(node.value(QLatin1String("memory_history"))).value_or(QList<double>()));
    setDiskPercent(model::json::number(node, QLatin1String("disk_percent")).value_or(0.0));
    setUptime(model::json::string(node, QLatin1String("uptime")).value_or(QString()));
    setCpuCurrent(model::json::number(node, QLatin1String("cpu_current")).value_or(0.0));
    setMemoryCurrent(model::json::number(node, QLatin1String("memory_current")).value_or(0.0));
    if (!m_metricsReady && !m_cpuHistory.isEmpty())
        setMetricsReady(true);
}

void AppState::applyRelayStatus(const QJsonObject &reply) {
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    bool connected = false;
    for (const QJsonObject &phone :
         model::json::objectList(reply.value(QLatin1String("phones_online"))).value_or(QList<QJsonObject>())) {
        if (now - model::json::number(phone, QLatin1String("last_seen")).value_or(0.0) < 30.0) {
            connected = true;
            break;
        }
    }
    setPhoneConnected(connected);

    if (const auto key = model::json::string(reply, QLatin1String("signing_key")); key && *key != m_relaySigningKeyHex)
        setRelaySigningKeyHex(*key);
    if (const auto channel = model::json::string(reply, QLatin1String("channel"));
        channel && !channel->isEmpty() && *channel != m_relayChannel) {
        setRelayChannel(*channel);
        platform::settings::relayChannel.write(*channel);
    }
}

void AppState::applyWatchedStatus(const QJsonObject &reply) {
    model::StringMap status;
    for (const char *key : {"containers", "processes"}) {
        const auto list = model::json::objectList(reply.value(QLatin1String(key))).value_or(QList<QJsonObject>());
        for (const QJsonObject &item : list) {
            const auto name = model::json::string(item, QLatin1String("name"));
            const auto state = model::json::string(item, QLatin1String("state"));
            if (name && state)
                status.insert(*name, *state);
        }
    }
    setWatchedStatus(status);
}

void AppState::applyTasksAndEvents(const QList<QJsonObject> &tasks, const QList<QJsonObject> &events) {
    // Unchanged replies, the usual case, map to what they mapped to the cycle before; every
    // property is still assigned.
    const mapping::TasksAndEvents &mapped = m_tasksAndEvents->map(tasks, events);
    setPendingTasks(mapped.pending);
    setPlanningTasks(mapped.planning);
    setFailedTasks(mapped.failed);
    setIssueCount(static_cast<int>(m_pendingTasks.size()));
    if (!m_pendingTasks.isEmpty() || !m_planningTasks.isEmpty())
        setDiagnosingInProgress(false);
    setRecentEvents(mapped.recent);
    setTodayCost(mapped.todayCost);
}

void AppState::applyCosts(const QJsonObject &reply) {
    const auto days = model::json::objectList(reply.value(QLatin1String("days")));
    if (!days)
        return;
    QList<model::DailyCost> daily;
    for (const QJsonObject &d : *days) {
        const auto day = model::json::string(d, QLatin1String("day"));
        const auto total = model::json::number(d, QLatin1String("total"));
        if (day && total)
            daily.append(model::DailyCost{day->right(5), *total});
    }
    setDailyCosts(daily);
    setWeeklyTotal(model::json::number(reply, QLatin1String("total")).value_or(0.0));
}

void AppState::applyHealthRule(const QList<QJsonObject> &events) {
    bool critical = !m_pendingTasks.isEmpty();
    for (qsizetype i = 0; !critical && i < events.size(); ++i)
        critical = model::json::string(events.at(i), QLatin1String("severity")) == QStringLiteral("critical");
    if (critical)
        setHealth(m_issueCount > 0 ? model::HealthStatus::Warning : model::HealthStatus::Critical);
    else
        setHealth(model::HealthStatus::Healthy);
}

} // namespace kestro::state
