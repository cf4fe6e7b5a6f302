// The application delegate: the launch sequence, the terminate sequence in its order (the last
// usage batch, the terminate notification, then event-loop time in which the state stops), and
// the ways out that run it: the Quit request, SIGTERM and SIGINT, and the event loop ending.

#include "app/AppDelegate.h"
#include "platform/AppNotifications.h"
#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/EngineLifecycle.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <csignal>

using namespace kestro;
using namespace kestro::app;
using namespace kestro::platform;
using namespace kestro::state;
using namespace std::chrono_literals;

namespace {

struct Recorder {
    QStringList log;
    AppDelegate::Hooks hooks() {
        AppDelegate::Hooks h;
        h.startUsageSession = [this] { log.append(QStringLiteral("usage start")); };
        h.sendPendingCrashReport = [this] { log.append(QStringLiteral("pending report")); };
        h.endUsageSession = [this] { log.append(QStringLiteral("usage end")); };
        h.quitEventLoop = [this] { log.append(QStringLiteral("quit")); };
        return h;
    }
};

} // namespace

class TestAppDelegate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { platform::testing::seam().delays.terminateGrace = 100ms; }
    void cleanup() { platform::testing::reset(); }

    void launchSequence();
    void terminateOrder();
    void terminateRunsOnce();
    void stateStopsWithinTheGrace();
    void quitSignals_data();
    void quitSignals();
    void eventLoopEndingRunsTheSequence();
};

void TestAppDelegate::launchSequence() {
    Recorder r;
    AppDelegate delegate(r.hooks());
    int launched = 0;
    QMetaObject::Connection c = connect(&AppNotifications::center(), &AppNotifications::kestroAppDidLaunch, this,
                                        [&] { r.log.append(QStringLiteral("did launch")), ++launched; });
    delegate.applicationDidFinishLaunching();
    // The launch notification comes on a later turn of the event loop.
    QCOMPARE(launched, 0);
    QCOMPARE(r.log, (QStringList{"usage start", "pending report"}));
    QTRY_COMPARE(launched, 1);
    QCOMPARE(r.log.last(), QStringLiteral("did launch"));
    disconnect(c);
}

void TestAppDelegate::terminateOrder() {
    Recorder r;
    AppDelegate delegate(r.hooks());
    QMetaObject::Connection direct = connect(&AppNotifications::center(), &AppNotifications::kestroAppWillTerminate,
                                             this, [&] { r.log.append(QStringLiteral("will terminate")); });
    // Work queued by the notification (as the state's shutdown is) runs before the sequence ends.
    QMetaObject::Connection queued = connect(
        &AppNotifications::center(), &AppNotifications::kestroAppWillTerminate, this,
        [&] { r.log.append(QStringLiteral("queued work")); }, Qt::QueuedConnection);
    delegate.requestTerminate();
    QCOMPARE(r.log, (QStringList{"usage end", "will terminate", "queued work", "quit"}));
    QVERIFY(delegate.hasTerminated());
    disconnect(direct);
    disconnect(queued);
}

void TestAppDelegate::terminateRunsOnce() {
    Recorder r;
    AppDelegate delegate(r.hooks());
    int notified = 0;
    QMetaObject::Connection c =
        connect(&AppNotifications::center(), &AppNotifications::kestroAppWillTerminate, this, [&] { ++notified; });
    delegate.terminateSequence();
    delegate.requestTerminate();
    delegate.requestTerminate();
    delegate.terminateSequence();
    QCOMPARE(notified, 1);
    QCOMPARE(r.log, (QStringList{"usage end", "quit"}));
    disconnect(c);
}

void TestAppDelegate::stateStopsWithinTheGrace() {
    test::TestEnv env;
    env.setMode(std::nullopt);
    auto &delays = platform::testing::seam().delays;
    delays.terminateGrace = 100ms;
    delays.firstRefresh = std::chrono::hours(1);
    AppState state; // beta: starts polling at once
    state.engine().startPolling();
    QVERIFY(state.engine().pollTimer() && state.engine().pollTimer()->isActive());
    Recorder r;
    AppDelegate delegate(r.hooks());
    delegate.terminateSequence();
    QVERIFY(!state.engine().pollTimer() || !state.engine().pollTimer()->isActive());
}

void TestAppDelegate::quitSignals_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestAppDelegate::quitSignals() {
    QFETCH(int, signalNumber);
    Recorder r;
    AppDelegate delegate(r.hooks());
    delegate.installQuitHandlers();
    QMetaObject::Connection queued = connect(
        &AppNotifications::center(), &AppNotifications::kestroAppWillTerminate, this,
        [&] { r.log.append(QStringLiteral("queued work")); }, Qt::QueuedConnection);
    // The signal arrives while the event loop runs; it is handled on the loop, which then ends
    // through the terminate sequence.
    QTimer::singleShot(0, qApp, [signalNumber] { ::raise(signalNumber); });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    connect(&failsafe, &QTimer::timeout, qApp, [&r] {
        r.log.append(QStringLiteral("not handled"));
        QCoreApplication::exit(1);
    });
    failsafe.start(5000);
    QCoreApplication::exec();
    failsafe.stop();
    QCOMPARE(r.log, (QStringList{"usage end", "queued work"}));
    QVERIFY(delegate.hasTerminated());
    disconnect(queued);
}

void TestAppDelegate::eventLoopEndingRunsTheSequence() {
    Recorder r;
    AppDelegate delegate(r.hooks());
    delegate.installQuitHandlers();
    QMetaObject::Connection queued = connect(
        &AppNotifications::center(), &AppNotifications::kestroAppWillTerminate, this,
        [&] { r.log.append(QStringLiteral("queued work")); }, Qt::QueuedConnection);
    // Something other than the delegate ends the event loop (a session manager, a library).
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    QCOMPARE(r.log, (QStringList{"usage end", "queued work"}));
    disconnect(queued);
}

QTEST_MAIN(TestAppDelegate)
#include "tst_app_delegate_ui.moc"
