// The application's start to the first painted main window (state object, diagnosis controller,
// window and router, shown and painted once), and the resident memory after one minute of
// polling a fake engine that reports 1,000 events with the main window open on the dashboard.

#include "app/AppIcon.h"
#include "app/WindowRouter.h"
#include "platform/LoaderPages.h"
#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "state/EngineLifecycle.h"
#include "support/FakeEngine.h"
#include "support/LoadScenario.h"
#include "support/ProcessMemory.h"
#include "support/TestEnv.h"
#include "support/ThreadedLoadEngine.h"
#include "ui/components/KestroTheme.h"
#include "ui/shell/MainWindowView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>

using namespace kestro;
using namespace kestro::app;
using namespace kestro::state;
using namespace kestro::ui;

namespace {

QCoro::Task<CreateTaskResult> noTask(QString, std::optional<qint64>) { co_return CreateTaskResult{}; }

// Ends a local event loop at the first paint of the watched widget.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QEventLoop &loop) : m_loop(loop) {}
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            QTimer::singleShot(0, &m_loop, &QEventLoop::quit);
        }
        return false;
    }

private:
    QEventLoop &m_loop;
};

// Production run mode, signed in and onboarded, without an engine process of its own.
void admit(test::TestEnv &env) {
    env.setMode(QByteArray("production"));
    platform::userDefaults()->setValue(QStringLiteral("isOnboarded"), true);
}

QJsonArray makeEvents(int n) {
    QJsonArray out;
    const char *kinds[] = {"CPU usage at 95%", "Memory usage at 91%", "Disk usage at 93%", "Container web exited"};
    for (int i = 0; i < n; ++i) {
        out.append(QJsonObject{{"id", i},
                               {"severity", i % 17 == 0 ? "critical" : "warning"},
                               {"summary", QStringLiteral("%1 (%2)").arg(QLatin1String(kinds[i % 4])).arg(i)},
                               {"machine", QStringLiteral("node-%1").arg(i % 7)},
                               {"detail", R"({"spikes":[{"ts":"12:00","value":91.5}],"pattern":"spike"})"}});
    }
    return out;
}

void BM_StartToFirstPaint(benchmark::State &st) {
    for (auto _ : st) {
        st.PauseTiming();
        auto env = std::make_unique<test::TestEnv>();
        admit(*env);
        st.ResumeTiming();

        auto state = std::make_unique<AppState>();
        state->setIsAuthenticated(true);
        new DiagnosisController(*state, noTask);
        auto window =
            std::make_unique<MainWindow>(*state, *state->findChild<DiagnosisController *>(), std::function<void()>());
        QEventLoop loop;
        PaintWatch watch(loop);
        window->router()->currentView()->installEventFilter(&watch);
        window->show();
        if (!watch.painted)
            loop.exec();

        st.PauseTiming();
        if (!qobject_cast<MainWindowView *>(window->router()->currentView()))
            st.SkipWithError("the main window shell was not shown");
        window.reset();
        state.reset();
        env.reset();
        st.ResumeTiming();
    }
}
BENCHMARK(BM_StartToFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResidentAfterOneMinuteOfPolling(benchmark::State &st) {
    for (auto _ : st) {
        test::TestEnv env;
        admit(env);
        test::FakeEngine engine;
        engine.listen();
        platform::testing::seam().engineBaseUrl = engine.baseUrl();
        using test::ScriptedReply;
        engine.setReply("GET", "/health", ScriptedReply::json(QJsonObject{{"status", "ok"}}));
        engine.setReply(
            "GET", "/api/v1/machines/stats",
            ScriptedReply::json(QJsonObject{{"stats", QJsonObject{{"local", QJsonObject{{"cpu_percent", 12.5}}}}}}));
        engine.setReply("GET", "/api/v1/relay/status", ScriptedReply::json(QJsonObject{}));
        engine.setReply("GET", "/api/v1/tasks", ScriptedReply::json(QJsonArray{}));
        engine.setReply("GET", "/api/v1/events", ScriptedReply::json(makeEvents(1000)));
        engine.setReply("GET", "/api/v1/watched/status", ScriptedReply::json(QJsonObject{}));
        engine.setReply("GET", "/api/v1/costs/summary", ScriptedReply::json(QJsonObject{}));
        engine.setReply("GET", "/api/v1/config/watchers", ScriptedReply::json(QJsonObject{}));

        // As the application starts: its icon, the window, and the loader's tables handed back
        // once the event loop runs.
        QApplication::setWindowIcon(appIcon());
        AppState state;
        state.setIsAuthenticated(true);
        auto *diagnosis = new DiagnosisController(state, noTask);
        MainWindow window(state, *diagnosis, {});
        window.show();
        QTimer::singleShot(0, [] { platform::releaseRelocationPages(); });
        const qint64 before = test::residentKiB();
        state.engine().startPolling(); // the production interval: one cycle every two seconds
        QEventLoop loop;
        QTimer::singleShot(std::chrono::minutes(1), &loop, &QEventLoop::quit);
        loop.exec();
        state.engine().stopPolling();
        st.counters["rss_MiB"] = double(test::residentKiB()) / 1024.0;
        st.counters["rss_at_start_MiB"] = double(before) / 1024.0;
        st.counters["event_requests"] = double(engine.requests("GET", "/api/v1/events").size());
        st.counters["events_shown"] = double(state.recentEvents().size());
    }
}
BENCHMARK(BM_ResidentAfterOneMinuteOfPolling)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The frame that follows a poll: the main window on the dashboard, an engine serving 1,000 events
// and 200 tasks whose task list changes every cycle (one task goes to awaiting approval and
// back), and after each cycle the views' refresh plus one full repaint of the window. The time
// is that frame's; "longest_ms" the longest one seen, "longest_cpu_ms" the longest in CPU time of
// the window's thread (on a busy machine the wall time also holds the waits for a core).
// Where the views refresh depends on when the cycle's last step resumes: it may already happen
// inside the cycle's wait. "longest_cycle_cpu_ms" is the window thread's CPU time for the whole
// cycle and the frame after it, a bound on any one frame during the poll ("cycle_cpu_ms" its
// average).
void BM_FrameAfterPoll(benchmark::State &st) {
    test::TestEnv env;
    admit(env);
    test::ThreadedLoadEngine loaded(1000, 200);
    QJsonArray tasks = test::loadTasks(200);
    const QByteArray calm = QJsonDocument(tasks).toJson(QJsonDocument::Compact);
    QJsonObject moved = tasks.at(1).toObject();
    moved.insert("status", "awaiting_approval");
    tasks.replace(1, moved);
    const QByteArray busier = QJsonDocument(tasks).toJson(QJsonDocument::Compact);
    int taskCalls = 0; // touched on the engine's thread only
    loaded.inEngineThread([&] {
        loaded.engine().setHandler("GET", "/api/v1/tasks", [&](const test::RecordedRequest &) {
            return test::ScriptedReply::raw(taskCalls++ % 2 ? busier : calm);
        });
    });

    AppState state;
    state.engine().stopPolling();
    state.setIsAuthenticated(true);
    auto *diagnosis = new DiagnosisController(state, noTask);
    MainWindow window(state, *diagnosis, {});
    window.show();
    // The first cycle and the first paint (fonts, icons and caches warming up) belong to the
    // start, not to a poll.
    QCoro::waitFor(state.refresh());
    QCoreApplication::processEvents();
    window.repaint();
    auto threadCpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    };
    double longest = 0;
    double longestCpu = 0;
    double longestCycleCpu = 0;
    double cycleCpu = 0;
    for (auto _ : st) {
        st.PauseTiming();
        const double cycleCpuAtStart = threadCpuMs();
        QCoro::waitFor(state.refresh());
        st.ResumeTiming();
        QElapsedTimer frame;
        frame.start();
        const double cpuAtStart = threadCpuMs();
        QCoreApplication::processEvents(); // the views' coalesced refreshes
        window.repaint();
        longest = std::max(longest, double(frame.nsecsElapsed()) / 1e6);
        longestCpu = std::max(longestCpu, threadCpuMs() - cpuAtStart);
        longestCycleCpu = std::max(longestCycleCpu, threadCpuMs() - cycleCpuAtStart);
        cycleCpu += threadCpuMs() - cycleCpuAtStart;
    }
    st.counters["longest_ms"] = longest;
    st.counters["longest_cpu_ms"] = longestCpu;
    st.counters["longest_cycle_cpu_ms"] = longestCycleCpu;
    st.counters["cycle_cpu_ms"] = cycleCpu / double(st.iterations());
    st.counters["issues"] = double(state.pendingTasks().size());
}
BENCHMARK(BM_FrameAfterPoll)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
