// The dashboard's redraw per poll cycle with 1,000 events, and one frame of the breathing ring.

#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/DashboardState.h"
#include "state/EngineLifecycle.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/StatusRing.h"
#include "ui/monitoring/DashboardView.h"

#include <QApplication>
#include <QImage>
#include <QTcpServer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;

namespace {

// A state object that never reaches an engine: temporary home and settings, a closed port, no poll.
struct QuietState {
    // Members are destroyed in reverse order, so the AppState goes away while its temporary home
    // still exists.
    QTemporaryDir dir;
    std::unique_ptr<AppState> state;
    QuietState() {
        // Port 0 lets the system pick a free port. It is read while the probe still listens, since
        // serverPort() gives 0 after close(). The probe is closed before the AppState exists, so
        // nothing listens there.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        auto &seam = platform::testing::seam();
        seam.homeOverride = dir.path();
        seam.settingsFile = dir.filePath(QStringLiteral("settings.ini"));
        seam.engineBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        // The seam is filled before the AppState is constructed, and delays of an hour outlast the
        // benchmark.
        seam.delays.firstRefresh = std::chrono::hours(1);
        seam.delays.pollInterval = std::chrono::hours(1);
        seam.reduceMotion = true;
        probe.close();
        state = std::make_unique<AppState>();
        state->engine().stopPolling();
        // With polling stopped these values are set by hand.
        state->setHealth(HealthStatus::Healthy);
        state->setDaemonRunning(true);
        state->setMetricsReady(true);
        state->setWatchedProcesses({QStringLiteral("nginx"), QStringLiteral("postgres")});
        state->setWatchedContainers({QStringLiteral("api"), QStringLiteral("web")});
    }
};

QList<KestroEvent> events(int n, bool withCritical) {
    QList<KestroEvent> list;
    list.reserve(n);
    for (int i = 0; i < n; ++i) {
        KestroEvent e;
        e.id = QUuid::createUuid();
        // With 1,000 events, indexes 3, 13, 23 and so on give 100 critical ones.
        e.severity = withCritical && i % 10 == 3 ? QStringLiteral("critical") : QStringLiteral("info");
        e.summary = QStringLiteral("Container svc-%1 restarted").arg(i);
        e.machine = QStringLiteral("local");
        e.eventId = i;
        list.append(e);
    }
    return list;
}

QList<double> cpu() {
    QList<double> v;
    // Values stay within 30 to 69 and jump between neighbours: 30, 67, 64 for the first three.
    for (int i = 0; i < 60; ++i)
        v.append(30 + (i * 37 % 40));
    return v;
}

// One poll cycle's worth of work: the poll publishes the lists, the dashboard re-derives and repaints.
void redraw(benchmark::State &st, bool withCritical, bool paint) {
    // Declared before the view, which holds a reference to its state and must be destroyed first.
    QuietState quiet;
    AppState &state = *quiet.state;
    const QList<KestroEvent> list = events(int(st.range(0)), withCritical);
    DashboardView view(state);
    view.resize(760, 600);
    view.show();
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : st) {
        // The list is built once outside the loop, so creating events is not timed; the 60 CPU
        // samples are rebuilt inside it.
        state.setRecentEvents(list);
        state.setCpuHistory(cpu());
        // The loop never runs the event loop, so the refresh is called directly.
        view.refresh();
        if (paint)
            view.render(&frame);
        benchmark::ClobberMemory();
    }
    st.SetLabel(withCritical ? "incident" : "calm");
}

void BM_DashboardRedrawCalm(benchmark::State &st) { redraw(st, false, true); }
void BM_DashboardRedrawIncident(benchmark::State &st) { redraw(st, true, true); }
void BM_DashboardDeriveOnly(benchmark::State &st) { redraw(st, true, false); }

void BM_StatusRingBreathingFrame(benchmark::State &st) {
    // Set explicitly, because an earlier QuietState in the same process leaves it true.
    platform::testing::seam().reduceMotion = false;
    double now = 0;
    StatusRing ring(StatusRingState::critical(), st.range(0));
    // The clock reads `now` by reference, so `now` is declared before the ring. Sixty passes
    // advance the animation by one second, however fast they run.
    ring.setClock([&] { return now; });
    ring.show();
    QImage frame(ring.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : st) {
        now += 1.0 / 60;
        // render() draws over what the image holds, so each frame starts from a plain background.
        frame.fill(theme::background());
        ring.render(&frame);
        benchmark::ClobberMemory();
    }
    platform::testing::reset();
}

} // namespace

BENCHMARK(BM_DashboardRedrawCalm)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DashboardRedrawIncident)->Arg(1000)->Unit(benchmark::kMicrosecond);
// The difference from the incident redraw is the cost of painting.
BENCHMARK(BM_DashboardDeriveOnly)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusRingBreathingFrame)->Arg(180)->Arg(64)->Unit(benchmark::kMicrosecond);
