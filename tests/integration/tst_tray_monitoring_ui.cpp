// The tray menu's Pause and Resume against the engine supervisor: pausing stops the engine
// process, resuming launches a new one. The engine is a script standing in for the bundled one.

#include "engine/DaemonManager.h"
#include "state/AppState.h"
#include "state/EngineLifecycle.h"
#include "support/FakeEngine.h"
#include "support/FakeTools.h"
#include "support/TestEnv.h"
#include "ui/shell/MenuBarView.h"

#include <QAction>
#include <QMenu>
#include <QtTest>

using namespace kestro;
using namespace kestro::state;
using namespace kestro::ui;

namespace {

// Returns the first visible action whose text matches exactly, or null when there is none. The
// tests look an action up again after each switch, because the entry's text changes between Pause
// Monitoring and Resume Monitoring.
QAction *action(const MenuBarView &menu, const QString &text) {
    for (QAction *a : menu.visibleActions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

class TestTrayMonitoring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pauseStopsAndResumeStartsTheEngine() {
        test::TestEnv env;
        env.setMode(QByteArray("production")); // no session: nothing starts by itself
        test::FakeEngine engine;
        QVERIFY(engine.listen());
        auto &seam = platform::testing::seam();
        seam.engineBaseUrl = engine.baseUrl();
        // Both delays are set to an hour, so no timed refresh or poll falls inside the test.
        seam.delays.firstRefresh = platform::Millis(3600 * 1000);
        seam.delays.pollInterval = platform::Millis(3600 * 1000);
        const QString records = env.path(QStringLiteral("launches"));
        // Because exec replaces the shell with sleep, the process id of the script stays the id of
        // the long-running process, and ending that id leaves no child behind.
        test::writeScript(env.resources() + QStringLiteral("/dideraz-x86_64/dideraz"),
                          test::recordLaunch(records) + "exec sleep 30\n");
        test::writeScript(env.tool(QStringLiteral("lsof")), "exit 0\n");
        test::writeScript(env.tool(QStringLiteral("kill")), "exit 0\n");

        auto state = std::make_unique<AppState>();
        MenuBarView menu(*state, {});
        state->startDaemon();
        QTRY_COMPARE(test::launchCount(records), 1);
        QTRY_VERIFY(state->engine().daemon() && state->engine().daemon()->isRunning());
        const qint64 first = state->engine().daemon()->processId();
        QVERIFY(test::processAlive(first));

        QAction *pause = action(menu, QStringLiteral("Pause Monitoring"));
        QVERIFY(pause);
        pause->trigger();
        QVERIFY(state->monitoringPaused());
        // The supervisor must report the stop at once, while the process itself may take a moment
        // to die and is therefore polled for on the next line.
        QVERIFY(!state->engine().daemon()->isRunning());
        QTRY_VERIFY(!test::processAlive(first));

        QTRY_VERIFY(action(menu, QStringLiteral("Resume Monitoring")));
        action(menu, QStringLiteral("Resume Monitoring"))->trigger();
        QVERIFY(!state->monitoringPaused());
        // The record file is kept over the pause, so a count of 2 means exactly one new launch.
        QTRY_COMPARE(test::launchCount(records), 2);
        QTRY_VERIFY(state->engine().daemon() && state->engine().daemon()->isRunning());
        const qint64 second = state->engine().daemon()->processId();
        QVERIFY(second != first);
        QVERIFY(test::processAlive(second));
        QTRY_VERIFY(action(menu, QStringLiteral("Pause Monitoring")));

        state.reset(); // the engine goes with the state
        QTRY_VERIFY(!test::processAlive(second));
    }
};

// QMenu and QAction are used with widgets, so the test needs the full application object that this
// macro creates.
QTEST_MAIN(TestTrayMonitoring)
#include "tst_tray_monitoring_ui.moc"
