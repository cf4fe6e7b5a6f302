// One whole refresh cycle against a fake engine serving 1,000 events and 200 tasks (replies
// unchanged between cycles, and changed each cycle), and reads of the derived event lists over
// 10,000 recent events.

#include "state/AppState.h"
#include "support/FakeEngine.h"
#include "support/LoadScenario.h"
#include "support/TestEnv.h"
#include "support/ThreadedLoadEngine.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <ctime>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;

namespace {

// Production mode in a temporary home, and an engine serving 1,000 events and 200 tasks from its
// own thread. A benchmark's CPU time is its own thread's; "process_cpu_ms" counts every thread of
// the process, Qt's HTTP thread and the engine's included.
struct LoadedEngine {
    LoadedEngine() { env.setMode(QByteArray("production")); }
    test::TestEnv env;
    test::ThreadedLoadEngine engine{1000, 200};
};

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// "app_cpu_ms" is the process's CPU time less the engine thread's: the cost of a cycle to the
// application, its main thread and Qt's HTTP thread together.
void runCycles(benchmark::State &st, AppState &state, const test::ThreadedLoadEngine &engine) {
    const double cpuAtStart = processCpuMs();
    const double engineAtStart = engine.cpuMs();
    for (auto _ : st)
        QCoro::waitFor(state.refresh());
    const double process = processCpuMs() - cpuAtStart;
    st.counters["process_cpu_ms"] = process / double(st.iterations());
    st.counters["app_cpu_ms"] = (process - (engine.cpuMs() - engineAtStart)) / double(st.iterations());
    st.counters["pending"] = double(state.pendingTasks().size());
}

// Replies byte-for-byte the same on every cycle, as while nothing happens.
void BM_RefreshCycle(benchmark::State &st) {
    LoadedEngine loaded;
    AppState state;
    runCycles(st, state, loaded.engine);
}
BENCHMARK(BM_RefreshCycle)->Unit(benchmark::kMillisecond);

// Every cycle differs from the one before: a new event arrives at the top of the list, a task
// moves on, and the next cycle goes back.
void BM_RefreshCycleChanged(benchmark::State &st) {
    LoadedEngine loaded;
    QJsonArray events = test::loadEvents(1000);
    QJsonArray tasks = test::loadTasks(200);
    const QList<QByteArray> eventBodies{QJsonDocument(events).toJson(QJsonDocument::Compact), [&] {
                                            QJsonArray more = events;
                                            more.prepend(QJsonObject{{"id", 5000},
                                                                     {"severity", "critical"},
                                                                     {"summary", "CPU usage at 99%"},
                                                                     {"machine", "node-1"},
                                                                     {"detail", R"({"pattern":"sustained"})"}});
                                            return QJsonDocument(more).toJson(QJsonDocument::Compact);
                                        }()};
    const QList<QByteArray> taskBodies{QJsonDocument(tasks).toJson(QJsonDocument::Compact), [&] {
                                           QJsonObject first = tasks.at(1).toObject();
                                           first.insert("status", "awaiting_approval");
                                           tasks.replace(1, first);
                                           return QJsonDocument(tasks).toJson(QJsonDocument::Compact);
                                       }()};
    // Only the engine's thread touches the counters.
    int eventCalls = 0;
    int taskCalls = 0;
    loaded.engine.inEngineThread([&] {
        loaded.engine.engine().setHandler("GET", "/api/v1/events", [&](const test::RecordedRequest &) {
            return test::ScriptedReply::raw(eventBodies.at(eventCalls++ % 2));
        });
        loaded.engine.engine().setHandler("GET", "/api/v1/tasks", [&](const test::RecordedRequest &) {
            return test::ScriptedReply::raw(taskBodies.at(taskCalls++ % 2));
        });
    });
    AppState state;
    runCycles(st, state, loaded.engine);
}
BENCHMARK(BM_RefreshCycleChanged)->Unit(benchmark::kMillisecond);

QList<KestroEvent> tenThousandEvents() {
    QList<KestroEvent> out;
    const QJsonArray raw = test::loadEvents(10000);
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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
