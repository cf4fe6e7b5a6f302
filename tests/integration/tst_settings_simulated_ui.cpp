// The settings page's monitoring tab against the simulated engine over HTTP: the tab loads the
// engine's watcher settings, the user moves a threshold and adds a container, and "Save & Restart
// Daemon" pushes them to the engine, stops the engine process and launches a new one.

#include "state/AppState.h"
#include "state/ConfigController.h"
#include "support/FakeTools.h"
#include "support/SimulatedSession.h"
#include "ui/components/Buttons.h"
#include "ui/settings/MonitoringTab.h"
#include "ui/settings/SettingsView.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

using namespace kestro;
using namespace kestro::state;
using namespace kestro::ui;
using kestro::test::RecordedRequest;

namespace {
const QString kWatchers = QStringLiteral("/api/v1/config/watchers");
}

class TstSettingsSimulated : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savedWatchersReachTheEngineWhichRestarts() {
        test::SimulatedSession session(1);
        AppState &state = session.start();
        QString why;
        QVERIFY2(session.waitForEngine(&why), qPrintable(why));
        const qint64 firstPid = session.enginePid();
        QVERIFY(test::processAlive(firstPid));
        QTRY_VERIFY_WITH_TIMEOUT(state.daemonRunning(), 10000);

        // Beta run mode: the page opens on the monitoring tab, which loads from the engine.
        auto page = std::make_unique<SettingsView>(state);
        page->resize(900, 1100);
        page->show();
        auto *tab = qobject_cast<WatchersSettingsView *>(page->tabContent());
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(!session.engine.requests(QStringLiteral("GET"), kWatchers).isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(tab->containerBlock()->shownNames().contains(QStringLiteral("worker")), 5000);
        const QStringList loaded = state.watchedContainers();

        // Disk to 75 %, one step below 80; a new container typed and added with Return.
        QSlider *disk = tab->thresholdRows()[2]->slider();
        disk->setValue(5);
        QCOMPARE(state.diskThreshold(), 75.0);
        QTest::keyClicks(tab->containerBlock()->field(), QStringLiteral("billing-api"));
        QTest::keyClick(tab->containerBlock()->field(), Qt::Key_Return);
        QCOMPARE(state.watchedContainers(), loaded + QStringList{"billing-api"});

        session.engine.clearRequests();
        QTest::mouseClick(tab->saveButton(), Qt::LeftButton);

        // The push carries the edits; the engine's own configuration now holds them.
        QTRY_COMPARE_WITH_TIMEOUT(session.engine.requests(QStringLiteral("POST"), kWatchers).size(), 1, 5000);
        const QJsonObject body = session.engine.requests(QStringLiteral("POST"), kWatchers).first().jsonBody().object();
        QCOMPARE(body.value(QStringLiteral("disk_percent")).toDouble(), 75.0);
        QVERIFY(body.value(QStringLiteral("containers")).toArray().contains(QStringLiteral("billing-api")));

        // The engine process is stopped and a new one launched.
        QTRY_VERIFY_WITH_TIMEOUT(!test::processAlive(firstPid), 5000);
        const QString launches = session.env.path(QStringLiteral("launches"));
        QTRY_COMPARE_WITH_TIMEOUT(test::launchCount(launches), 2, 15000);
        const qint64 secondPid = test::launchFile(launches, QStringLiteral("pid"), 2).toLongLong();
        QVERIFY(secondPid != firstPid);
        QVERIFY(test::processAlive(secondPid));
        QTRY_VERIFY_WITH_TIMEOUT(state.daemonRunning(), 10000);

        // Read back from the engine, the configuration holds the edits.
        page.reset();
        session.engine.clearRequests();
        QCoro::waitFor(state.config().loadWatchers());
        QCOMPARE(state.diskThreshold(), 75.0);
        QVERIFY(state.watchedContainers().contains(QStringLiteral("billing-api")));

        state.shutdown();
        QTRY_VERIFY_WITH_TIMEOUT(!test::processAlive(secondPid), 5000);
        // Refreshes already on their way finish before the state goes.
        QTRY_COMPARE_WITH_TIMEOUT(state.runningWork(), 0, 5000);
    }
};

QTEST_MAIN(TstSettingsSimulated)
#include "tst_settings_simulated_ui.moc"
