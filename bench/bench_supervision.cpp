// The engine supervisor's costs: how many log lines per second reach the state object while the
// engine log grows at 10 MB/s, and how often the application wakes up while one supervised
// engine does nothing.

#include "engine/DaemonManager.h"
#include "state/AppState.h"
#include "state/EngineLifecycle.h"
#include "support/FakeTools.h"
#include "support/TestEnv.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::state;

namespace {

void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// 10 MB/s as 100 KB every 10 ms, in lines of 100 bytes.
void BM_LogTailAt10MBps(benchmark::State &st) {
    test::TestEnv env;
    env.setMode(QByteArray("production")); // nothing starts on its own
    AppState state;
    DaemonManager manager;
    // As the lifecycle connects them: one queued call per line onto the state object.
    QObject::connect(&manager, &DaemonManager::logLine, &state, &AppState::appendDaemonLog, Qt::QueuedConnection);
    qint64 delivered = 0;
    QObject::connect(&state, &AppState::daemonLogsChanged, [&delivered] { ++delivered; });

    env.writeHomeFile(QStringLiteral(".local/share/kestro/daemon.log"), QByteArray());
    QFile log(DaemonManager::logPath());
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        st.SkipWithError("cannot open the log");
        return;
    }
    manager.startTailingLog();
    QByteArray line(99, 'x');
    line.append('\n');
    const QByteArray chunk = line.repeated(1000);
    constexpr int runMs = 2000;

    qint64 totalDelivered = 0;
    qint64 totalWritten = 0;
    double totalCpu = 0;
    double totalSeconds = 0;
    for (auto _ : st) {
        delivered = 0;
        qint64 written = 0;
        QTimer writer;
        writer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&writer, &QTimer::timeout, [&] {
            log.write(chunk);
            log.flush();
            written += 1000;
        });
        const double cpu0 = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        writer.start(10);
        runEventLoopFor(runMs);
        writer.stop();
        // Let what was written reach the state object.
        qint64 before = -1;
        while (before != delivered) {
            before = delivered;
            runEventLoopFor(50);
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        st.SetIterationTime(seconds);
        totalDelivered += delivered;
        totalWritten += written;
        totalCpu += cpuSeconds() - cpu0;
        totalSeconds += seconds;
    }
    st.counters["lines_to_state_per_s"] = double(totalDelivered) / totalSeconds;
    st.counters["lines_written_per_s"] = double(totalWritten) / totalSeconds;
    st.counters["MB_per_s"] = double(totalWritten) * 100.0 / 1e6 / totalSeconds;
    st.counters["cpu_percent"] = 100.0 * totalCpu / totalSeconds;
    st.counters["state_lines_kept"] = double(state.daemonLogs().size());
}
BENCHMARK(BM_LogTailAt10MBps)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Wake-ups of the event loop per minute with one engine that prints nothing. Arg 0: the
// supervisor alone; arg 1: started through the state object, so its two-second poll (against a
// port where nothing answers) runs as well. Production delays throughout.
void BM_IdleWakeupsPerMinute(benchmark::State &st) {
    const bool withPoll = st.range(0) == 1;
    test::TestEnv env;
    env.setMode(QByteArray("production"));
    auto &seam = platform::testing::seam();
    seam.delays = platform::Delays{};
    test::writeScript(env.resources() + QStringLiteral("/dideraz-x86_64/dideraz"), "exec sleep 3600\n");

    std::unique_ptr<AppState> state;
    std::unique_ptr<DaemonManager> manager;
    if (withPoll) {
        state = std::make_unique<AppState>();
        state->startDaemon();
    } else {
        manager = std::make_unique<DaemonManager>();
        manager->start();
    }
    runEventLoopFor(2000); // past the launch and the first refresh

    qint64 wakeups = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&wakeups] { ++wakeups; });
    constexpr int windowMs = 20000;
    for (auto _ : st) {
        wakeups = 0;
        QElapsedTimer clock;
        clock.start();
        runEventLoopFor(windowMs);
        st.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    st.counters["wakeups_per_min"] = double(wakeups) * 60000.0 / windowMs;
    const bool running =
        withPoll ? (state->engine().daemon() && state->engine().daemon()->isRunning()) : manager->isRunning();
    st.counters["engine_running"] = running ? 1 : 0;
}
BENCHMARK(BM_IdleWakeupsPerMinute)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
