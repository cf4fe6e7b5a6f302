// Health notifications through the session bus, against a fake notification server that owns
// org.freedesktop.Notifications on the private bus of the test run.

#include "platform/NotificationBackend.h"
#include "platform/Platform.h"
#include "services/NotificationManager.h"
#include "support/CapturedLog.h"
#include "support/FakeNotificationServer.h"
#include "support/Waits.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::services;

// Drives a notification manager and its D-Bus backend against a fake server and checks what
// arrives there, what comes back and what is logged. init() gives each test a fresh server and a
// fixed clock, makeManager() builds the manager with its backend, and cleanup() drops both server
// and clock. Calls travel over the bus asynchronously, so the tests wait with the QTRY macros
// before they compare. Within a test the server's list of received notifications keeps growing, so
// later steps index it by position.
class TestNotificationsDBus : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeNotificationServer> m_server;
    // The time the platform clock reports during a test. It moves only when a test changes it.
    QDateTime m_now;

    // The manager owns the backend, so the raw pointer is valid only while the manager lives.
    struct Setup {
        std::unique_ptr<NotificationManager> manager;
        platform::DBusNotificationBackend *backend = nullptr;
    };
    static Setup makeManager() {
        auto backend = std::make_unique<platform::DBusNotificationBackend>();
        Setup s;
        // Taken before the move below, which leaves the local unique_ptr null.
        s.backend = backend.get();
        s.manager = std::make_unique<NotificationManager>(std::move(backend));
        return s;
    }

private Q_SLOTS:
    // A QSKIP here skips the test function about to run, so no test meets a missing bus or a name
    // it could not take.
    void init() {
        if (!test::FakeNotificationServer::sessionBusAvailable())
            QSKIP("no session bus (scripts/test runs the tests under dbus-run-session)");
        m_server = std::make_unique<test::FakeNotificationServer>();
        QString why;
        if (!m_server->start(&why))
            QSKIP(qPrintable(why + QStringLiteral(" (run under dbus-run-session so no real notification is shown)")));
        m_now = QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC);
        // The lambda reads m_now on each call, so a test that assigns m_now shifts the clock at
        // once. It captures this, and cleanup() resets the seam after each test.
        platform::testing::seam().clock = [this] { return m_now; };
    }
    void cleanup() {
        m_server.reset();
        platform::testing::reset();
    }

    void postsAndReplacesPerIdentifier() {
        Setup s = makeManager();

        s.manager->notify(HealthStatus::Warning);
        QTRY_COMPARE(m_server->received.size(), 1);
        const auto first = m_server->received.at(0);
        QCOMPARE(first.appName, QStringLiteral("Kestro"));
        // In the notification protocol 0 means that nothing is replaced.
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.summary, QStringLiteral("Kestro \u2014 Watcher attention needed"));
        QCOMPARE(first.body, QStringLiteral("A watcher fired. Tap to review."));
        // The default action: a click on the notification itself opens the application.
        QCOMPARE(first.actions, (QStringList{"default", "Open Kestro"}));
        QCOMPARE(first.hints, (QVariantMap{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
                                           {QStringLiteral("desktop-entry"), platform::appIdentifier()}}));
        // In the notification protocol -1 leaves the expiry time to the server.
        QCOMPARE(first.expireTimeout, -1);
        // The server records the call before the backend has received the id in the reply, so this
        // has to be waited for. The replacement further down depends on the backend knowing this
        // id.
        QTRY_COMPARE(s.backend->notificationId(QStringLiteral("kestro.health.warning")), first.id);

        // Another identifier gets a notification of its own.
        s.manager->notify(HealthStatus::Critical);
        QTRY_COMPARE(m_server->received.size(), 2);
        const auto second = m_server->received.at(1);
        QCOMPARE(second.replacesId, 0u);
        QCOMPARE(second.summary, QStringLiteral("Kestro \u2014 Critical incident"));
        QCOMPARE(second.body, QStringLiteral("Production needs your attention. Tap to review."));
        QVERIFY(second.id != first.id);

        // The same identifier again replaces its earlier notification.
        m_now = m_now.addSecs(61);
        // The clock now stands at 08:01:01, 61 seconds after the first warning.
        s.manager->notify(HealthStatus::Warning);
        QTRY_COMPARE(m_server->received.size(), 3);
        QCOMPARE(m_server->received.at(2).replacesId, first.id);
        QCOMPARE(m_server->received.at(2).summary, first.summary);
    }

    void clickReachesTheHandler() {
        Setup s = makeManager();
        QStringList clicked;
        s.manager->setActivationHandler([&clicked](const QString &identifier) { clicked << identifier; });
        s.manager->notify(HealthStatus::Critical);
        QTRY_COMPARE(m_server->received.size(), 1);
        const uint id = m_server->received.at(0).id;
        // A click is matched by id, so the backend must know the id before the server sends the
        // action.
        QTRY_COMPARE(s.backend->notificationId(QStringLiteral("kestro.health.critical")), id);

        m_server->invokeAction(id, QStringLiteral("default"));
        QTRY_COMPARE(clicked, QStringList{"kestro.health.critical"});

        // Another action key, or a notification that is not ours, opens nothing.
        m_server->invokeAction(id, QStringLiteral("snooze"));
        // Only one notification was posted, so id + 100 belongs to none of this manager's.
        m_server->invokeAction(id + 100, QStringLiteral("default"));
        // There is no event to wait for when nothing should happen, so time is given for a wrong
        // call to arrive before the list is compared again.
        test::expectNothingFor(std::chrono::milliseconds(300));
        QCOMPARE(clicked, QStringList{"kestro.health.critical"});
    }

    void authorizationIsAnAnsweringServer() {
        Setup s = makeManager();
        test::CapturedLog log;
        s.manager->requestAuthorization();
        QTRY_COMPARE(log.linesStartingWith(QStringLiteral("[Kestro] Notification")),
                     QStringList{"[Kestro] Notification authorization granted: true"});
        QCOMPARE(m_server->serverInformationCalls, 1);
    }

    void failuresAreLogged() {
        // Set before any call, so both the authorization request and the later delivery get this
        // error.
        m_server->failWith = QStringLiteral("notifications are off");
        Setup s = makeManager();
        test::CapturedLog log;
        s.manager->requestAuthorization();
        // Waiting for both authorization lines before notifying fixes the order of the three lines
        // compared below.
        QTRY_COMPARE(log.linesStartingWith(QStringLiteral("[Kestro] Notification")).size(), 2);
        s.manager->notify(HealthStatus::Critical);
        QTRY_COMPARE(log.linesStartingWith(QStringLiteral("[Kestro] Notification")).size(), 3);
        QCOMPARE(log.linesStartingWith(QStringLiteral("[Kestro] Notification")),
                 (QStringList{"[Kestro] Notification authorization error: notifications are off",
                              "[Kestro] Notification authorization granted: false",
                              "[Kestro] Notification deliver error: notifications are off"}));
        QVERIFY(m_server->received.isEmpty());
        // A failed delivery leaves no id behind; 0 stands for none.
        QCOMPARE(s.backend->notificationId(QStringLiteral("kestro.health.critical")), 0u);
    }

    void noServerMeansNoAuthorization() {
        m_server->stop();
        // With an activatable service the bus could start a server on the first call, and the
        // failure this test needs would not occur.
        if (QDBusConnection::sessionBus().interface()->activatableServiceNames().value().contains(
                QStringLiteral("org.freedesktop.Notifications")))
            QSKIP("a notification server can be activated on this bus");
        Setup s = makeManager();
        test::CapturedLog log;
        s.manager->requestAuthorization();
        QTRY_COMPARE(log.linesStartingWith(QStringLiteral("[Kestro] Notification")).size(), 2);
        const QStringList lines = log.linesStartingWith(QStringLiteral("[Kestro] Notification"));
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("[Kestro] Notification authorization error: ")),
                 qPrintable(lines.at(0)));
        // The error text comes from the bus and is not fixed here, but there must be some text
        // after the prefix.
        QVERIFY(lines.at(0).size() > QStringLiteral("[Kestro] Notification authorization error: ").size());
        QCOMPARE(lines.at(1), QStringLiteral("[Kestro] Notification authorization granted: false"));
    }
};

QTEST_GUILESS_MAIN(TestNotificationsDBus)
#include "tst_notifications_dbus.moc"
