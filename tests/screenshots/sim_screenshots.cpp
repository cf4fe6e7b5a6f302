// The real main window against the simulated engine: the state object polls the simulation over
// HTTP (ten times as fast as real time) until the history has filled, a phone has come online and
// the first incident waits for approval; then each destination is captured, the incident's plan
// is approved in the chat, and the chat and, once all is clear, the dashboard are captured again.

#include "app/WindowRouter.h"
#include "shell_screenshots.h"
#include "state/AppState.h"
#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "support/SimulatedSession.h"
#include "ui/monitoring/DashboardView.h"
#include "ui/shell/MainWindowView.h"

#include <QDir>
#include <QSettings>
#include <QTest>

#include <cstdio>

using namespace kestro::app;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;

namespace kestro {

namespace {
constexpr double kSpeed = 10;
}

bool renderSimulatedScreens(const QDir &dir) {
    test::SimulatedSession session(kSpeed, platform::Millis(100));
    platform::testing::seam().reduceMotion = true;
    platform::userDefaults()->setValue(DashboardView::coachFlagKey, true);
    AppState &state = session.start();
    state.setMachinesTabPolicy(MachinesTabPolicy::AlwaysShow);
    MainWindow window(state, session.diagnosis(), {});
    window.resize(1000, 680);
    window.show();
    QString why;
    if (!session.waitForEngine(&why)) {
        std::fprintf(stderr, "simulated engine: %s\n", qPrintable(why));
        return false;
    }
    const auto fail = [](const char *what) {
        std::fprintf(stderr, "simulated engine: %s\n", what);
        return false;
    };
    // 48 simulated seconds: 22 samples of history, the phone seen, the worker's incident waiting.
    if (!QTest::qWaitFor([&] { return session.simulation.elapsed() >= 48 && !state.pendingTasks().isEmpty(); }, 30000))
        return fail("no incident to approve");
    settleEvents();
    auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
    if (!shell)
        return fail("the main window shows no shell");

    bool ok = true;
    const QList<qreal> scales{1.0, 2.0};
    const auto capture = [&](const QString &name) {
        settleEvents();
        for (qreal scale : scales)
            ok &= saveScreenshot(window, dir, name, scale);
    };
    for (SidebarDestination d : sidebar::allDestinations()) {
        shell->select(d);
        capture(QStringLiteral("sim-") + sidebar::raw(d));
    }

    // Approve the incident's plan in the chat and watch it run to the end.
    shell->select(SidebarDestination::Dashboard);
    settleEvents();
    shell->dashboardCallbacks().onApproveTask(state.pendingTasks().first().id);
    state::chat::ChatSessionModel &chat = shell->chatSession();
    if (!QTest::qWaitFor(
            [&] { return !chat.messages().isEmpty() && chat.messages().last().type == QLatin1String("steps"); }, 10000))
        return fail("the chat did not load the plan");
    shell->chatController().approveTask();
    if (!QTest::qWaitFor([&] { return !chat.isApproving(); }, 30000))
        return fail("the approval did not end");
    capture(QStringLiteral("sim-chat-approved"));
    // Once the fix has held and the scheduler's crash of the event stream has passed: all clear.
    if (!QTest::qWaitFor([&] { return state.pendingTasks().isEmpty() && state.health() == HealthStatus::Healthy; },
                         20000))
        return fail("the machine did not turn healthy");
    shell->select(SidebarDestination::Dashboard);
    capture(QStringLiteral("sim-dashboard-after"));
    return ok;
}

} // namespace kestro
