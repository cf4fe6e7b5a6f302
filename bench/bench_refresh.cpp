// One whole refresh cycle against an in-process fake engine serving 1,000 events and 200 tasks,
// and reads of the derived event lists over 10,000 recent events.

#include "state/AppState.h"
#include "support/FakeEngine.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <benchmark/benchmark.h>

using namespace kestro;

namespace {

QJsonArray makeEvents(int n) {
    QJsonArray out;
    const char *kinds[] = {"CPU usage at 95%", "Memory usage at 91%", "Disk usage at 93%", "Container web exited"};
    for (int i = 0; i < n; ++i) {
        out.append(QJsonObject{{"id", i},
                               {"severity", i % 17 == 0 ? "critical" : "warning"},
                               {"summary", QString::fromLatin1(kinds[i % 4])},
                               {"machine", QString("node-%1").arg(i % 7)},
                               {"session_id", QString("s-%1").arg(i % 250)},
                               {"detail", R"({"spikes":[{"ts":"12:00","value":91.5},{"ts":"12:01","value":95}],"pattern":"spike"})"}});
    }
    return out;
}

QJsonArray makeTasks(int n) {
    QJsonArray out;
    const char *statuses[] = {"awaiting_approval", "planning", "failed", "complete"};
    for (int i = 0; i < n; ++i) {
        out.append(QJsonObject{{"session_id", QString("s-%1").arg(i)},
                               {"status", QString::fromLatin1(statuses[i % 4])},
                               {"trigger_type", "event"},
                               {"trigger_detail", "CPU spike"},
                               {"diagnosis", "The web container is looping."},
                               {"steps", QJsonArray{QJsonObject{{"command", "docker restart web"}, {"why", "restart"}}}},
                               {"created_at", 1765000000.0 + i},
                               {"total_cost_usd", 0.01}});
    }
    return out;
}

void BM_RefreshCycle(benchmark::State &st) {
    test::TestEnv env;
    env.setMode(QByteArray("production"));
    test::FakeEngine engine;
    engine.listen();
    platform::testing::seam().engineBaseUrl = engine.baseUrl();
    using test::ScriptedReply;
    engine.setReply("GET", "/health", ScriptedReply::json(QJsonObject{{"status", "ok"}}));
    engine.setReply("GET", "/api/v1/machines/stats", ScriptedReply::json(QJsonObject{{"stats", QJsonObject{{"local", QJsonObject{{"cpu_history", QJsonArray{1, 2, 3}}}}}}}));
    engine.setReply("GET", "/api/v1/relay/status", ScriptedReply::json(QJsonObject{}));
    engine.setReply("GET", "/api/v1/tasks", ScriptedReply::json(makeTasks(200)));
    engine.setReply("GET", "/api/v1/events", ScriptedReply::json(makeEvents(1000)));
    engine.setReply("GET", "/api/v1/watched/status", ScriptedReply::json(QJsonObject{}));
    engine.setReply("GET", "/api/v1/costs/summary", ScriptedReply::json(QJsonObject{}));
    engine.setReply("GET", "/api/v1/config/watchers", ScriptedReply::json(QJsonObject{}));
    AppState state;
    for (auto _ : st)
        QCoro::waitFor(state.refresh());
    st.counters["pending"] = double(state.pendingTasks().size());
}
BENCHMARK(BM_RefreshCycle)->Unit(benchmark::kMillisecond);

QList<KestroEvent> tenThousandEvents() {
    QList<KestroEvent> out;
    const QJsonArray raw = makeEvents(10000);
    for (const QJsonValue &v : raw) {
        KestroEvent e;
        const QJsonObject o = v.toObject();
        e.id = QUuid::createUuid();
        e.summary = o.value("summary").toString();
        e.machine = o.value("machine").toString();
        e.sessionId = o.value("session_id").toString();
        out.append(e);
    }
    return out;
}

void BM_GroupedEvents(benchmark::State &st) {
    test::TestEnv env;
    env.setMode(QByteArray("production"));
    AppState state;
    state.setRecentEvents(tenThousandEvents());
    for (auto _ : st)
        benchmark::DoNotOptimize(state.groupedEvents());
}
BENCHMARK(BM_GroupedEvents)->Unit(benchmark::kMillisecond);

void BM_UnhandledEvents(benchmark::State &st) {
    test::TestEnv env;
    env.setMode(QByteArray("production"));
    AppState state;
    state.setRecentEvents(tenThousandEvents());
    QList<PendingTask> pending;
    for (int i = 0; i < 200; ++i)
        pending.append(PendingTask{QString("s-%1").arg(i), "t", "d", {}, "info", 0});
    state.setPendingTasks(pending);
    for (auto _ : st)
        benchmark::DoNotOptimize(state.unhandledEvents());
}
BENCHMARK(BM_UnhandledEvents)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
