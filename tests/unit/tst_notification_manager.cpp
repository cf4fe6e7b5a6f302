// When a health change becomes a desktop notification: a decision table driven by a fake clock
// and a fake "application is active" flag, the texts, and the log lines of the outcomes.

#include "platform/Platform.h"
#include "services/NotificationManager.h"
#include "support/CapturedLog.h"

#include <QTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::services;

namespace {

// Copy of the three strings of one post() call, kept so that a test can compare them after
// notify() has returned.
struct Post {
    QString identifier, title, body;
};

// Stands in for the system's notification service. Both operations call done before they return,
// so a test can check the outcome straight after the call, without an event loop. The public
// fields script that outcome and must be set before the call they are meant for.
class FakeBackend : public platform::NotificationBackend {
public:
    QList<Post> posts;
    bool granted = true;
    // A disengaged optional means no error. It is handed to the callback unchanged, so an engaged
    // but empty string would count as an error with no text.
    std::optional<QString> authorizationError;
    std::optional<QString> postError;
    int authorizationRequests = 0;

    void requestAuthorization(AuthorizationDone done) override {
        ++authorizationRequests;
        done(granted, authorizationError);
    }
    void post(const QString &identifier, const QString &title, const QString &body, PostDone done) override {
        // Recorded before done runs and whatever postError holds, so a failed delivery is still
        // counted in posts.
        posts.append({identifier, title, body});
        done(postError);
    }
};

// Reverses healthStatusName() by trying the four states. An unknown word gives nullopt rather than
// HealthStatus::Unknown, which is a valid state in the tables, so a misspelt step fails in
// decisions() instead of being read as "unknown".
std::optional<HealthStatus> parseState(const QString &word) {
    for (HealthStatus s :
         {HealthStatus::Healthy, HealthStatus::Warning, HealthStatus::Critical, HealthStatus::Unknown}) {
        if (healthStatusName(s) == word)
            return s;
    }
    return std::nullopt;
}

} // namespace

// Each test hands a FakeBackend to a NotificationManager and keeps a raw pointer to look at what
// was posted. Time stands still unless a test assigns m_now, so the 60 s rule is tested without
// waiting.
class TestNotificationManager : public QObject {
    Q_OBJECT

    QDateTime m_start = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    // The clock installed by init() reads this member at each call, so a plain assignment moves
    // the time.
    QDateTime m_now;

private Q_SLOTS:
    // QtTest calls this before each data row too, so no row inherits the time reached by the one
    // before it.
    void init() {
        m_now = m_start;
        platform::testing::seam().clock = [this] { return m_now; };
    }
    // Also runs after a row that failed, where a QCOMPARE returned early from the test body.
    void cleanup() { platform::testing::reset(); }

    void decisions_data() {
        // Each step: "<seconds after the start> <state> [active]". Expected: "<seconds> <state>"
        // for every notification handed to the system.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("posted");

        QTest::newRow("healthy and unknown never notify")
            << QStringList{"0 healthy", "1 unknown", "2 healthy"} << QStringList{};
        QTest::newRow("the first qualifying change is posted")
            << QStringList{"0 critical"} << QStringList{"0 critical"};
        QTest::newRow("active application: nothing, and no trace")
            << QStringList{"0 critical active", "5 warning"} << QStringList{"5 warning"};
        // Had the suppressed warning at 0 been recorded, the same state 1 s later would fall into
        // the quiet time and the list would be empty.
        QTest::newRow("suppressed while active, same state later")
            << QStringList{"0 warning active", "1 warning"} << QStringList{"1 warning"};
        // The last posted state is still the warning from 0, since healthy is not posted: 59 s
        // have passed, which is under 60.
        QTest::newRow("warning, healthy, warning within 60 s")
            << QStringList{"0 warning", "10 healthy", "59 warning"} << QStringList{"0 warning"};
        QTest::newRow("just under 60 s is still quiet")
            << QStringList{"0 warning", "59.999 warning"} << QStringList{"0 warning"};
        // The limit is inclusive: 60 − 0 = 60 s is enough, while 59.999 s in the row above is not.
        QTest::newRow("exactly 60 s lets it through")
            << QStringList{"0 warning", "30 healthy", "60 warning"} << QStringList{"0 warning", "60 warning"};
        QTest::newRow("warning then critical within 60 s")
            << QStringList{"0 warning", "1 critical"} << QStringList{"0 warning", "1 critical"};
        // One last state is kept, not a time for each state. At 20 the last post is the critical
        // from 10, so the warning goes out although another warning was posted 20 s earlier.
        QTest::newRow("the state differs from the last one posted")
            << QStringList{"0 warning", "10 critical", "20 warning"}
            << QStringList{"0 warning", "10 critical", "20 warning"};
        // The post at 60 starts a new quiet time: 119 is 59 s after it and stays quiet, 120 is 60
        // s after it and passes. The silent attempt at 119 does not start another.
        QTest::newRow("quiet time counts from the last post")
            << QStringList{"0 warning", "60 warning", "119 warning", "120 warning"}
            << QStringList{"0 warning", "60 warning", "120 warning"};
        // If the critical at 30 had replaced the last state, the warning at 40 would count as a
        // change and be posted. It is compared with the warning from 0 instead, 40 s earlier.
        QTest::newRow("a suppressed state does not become the last one")
            << QStringList{"0 warning", "30 critical active", "40 warning"} << QStringList{"0 warning"};
        // The quiet attempt at 30 does not extend the time either: 61 is measured from 0, not from
        // 30.
        QTest::newRow("healthy in between does not reset the quiet time")
            << QStringList{"0 critical", "5 healthy", "6 unknown", "30 critical", "61 critical"}
            << QStringList{"0 critical", "61 critical"};
    }
    void decisions() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, posted);

        auto backend = std::make_unique<FakeBackend>();
        // Taken before the move, because the manager owns the backend afterwards. The pointer is
        // valid for as long as the manager lives.
        FakeBackend *fake = backend.get();
        NotificationManager manager(std::move(backend));
        bool active = false;
        // The flag is captured by reference, so the loop can change it between steps without
        // setting the predicate again.
        manager.setActivePredicate([&active] { return active; });

        QStringList actual;
        for (const QString &step : std::as_const(steps)) {
            const QStringList words = step.split(QLatin1Char(' '));
            const auto state = parseState(words.at(1));
            QVERIFY2(state, qPrintable(step));
            // Steps count from the start, not from the step before. Rounding gives whole
            // milliseconds: "59.999" becomes 59999, even if the product falls a fraction short.
            m_now = m_start.addMSecs(qRound64(words.at(0).toDouble() * 1000));
            // Set again for each step, so a step without the third word goes back to inactive.
            active = words.size() > 2 && words.at(2) == QLatin1String("active");
            const qsizetype before = fake->posts.size();
            manager.notify(*state);
            if (fake->posts.size() > before) {
                // One change may cause at most one post.
                QCOMPARE(fake->posts.size(), before + 1);
                QCOMPARE(fake->posts.constLast().identifier, NotificationManager::identifier(*state));
                // Built from the step's own words without "active", so a time must be spelt the
                // same way in both columns of a row.
                actual.append(words.at(0) + QLatin1Char(' ') + words.at(1));
                QCOMPARE(manager.lastNotifiedState(), *state);
                QCOMPARE(manager.lastNotifiedAt(), m_now);
            }
        }
        QCOMPARE(actual, posted);
    }

    void nothingIsActiveWithoutViews() {
        auto backend = std::make_unique<FakeBackend>();
        FakeBackend *fake = backend.get();
        NotificationManager manager(std::move(backend));
        // Unknown doubles as "nothing posted yet", which works because an unknown state is not
        // posted.
        QCOMPARE(manager.lastNotifiedState(), HealthStatus::Unknown);
        // No predicate was set and there are no windows, so the manager must take the application
        // for inactive.
        manager.notify(HealthStatus::Warning);
        QCOMPARE(fake->posts.size(), 1);
    }

    void texts_data() {
        // Passed as an int and cast back in texts(), so the column needs no metatype for the enum.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("warning") << int(HealthStatus::Warning) << "kestro.health.warning"
                                 << QStringLiteral("Kestro \u2014 Watcher attention needed")
                                 << "A watcher fired. Tap to review.";
        QTest::newRow("critical") << int(HealthStatus::Critical) << "kestro.health.critical"
                                  << QStringLiteral("Kestro \u2014 Critical incident")
                                  << "Production needs your attention. Tap to review.";
    }
    void texts() {
        QFETCH(int, state);
        QFETCH(QString, identifier);
        QFETCH(QString, title);
        QFETCH(QString, body);
        auto backend = std::make_unique<FakeBackend>();
        FakeBackend *fake = backend.get();
        NotificationManager manager(std::move(backend));
        manager.notify(static_cast<HealthStatus>(state));
        QCOMPARE(fake->posts.size(), 1);
        QCOMPARE(fake->posts.constFirst().identifier, identifier);
        QCOMPARE(fake->posts.constFirst().title, title);
        QCOMPARE(fake->posts.constFirst().body, body);
    }

    void logLines_data() {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QString>("authorizationError"); // empty: none
        QTest::addColumn<QString>("postError");          // empty: none
        QTest::addColumn<QStringList>("lines");

        // A successful delivery leaves no line of its own; the authorization result is the whole
        // expected log.
        QTest::newRow("granted, delivered") << true << ""
                                            << "" << QStringList{"[Kestro] Notification authorization granted: true"};
        QTest::newRow("refused without an error")
            << false << ""
            << "" << QStringList{"[Kestro] Notification authorization granted: false"};
        // The order matters as well: the authorization error comes before the granted line, and
        // the delivery error follows once notify() has run.
        QTest::newRow("errors are logged")
            << false << "The name is not activatable"
            << "Server went away"
            << QStringList{"[Kestro] Notification authorization error: The name is not activatable",
                           "[Kestro] Notification authorization granted: false",
                           "[Kestro] Notification deliver error: Server went away"};
    }
    void logLines() {
        QFETCH(bool, granted);
        QFETCH(QString, authorizationError);
        QFETCH(QString, postError);
        QFETCH(QStringList, lines);
        auto backend = std::make_unique<FakeBackend>();
        FakeBackend *fake = backend.get();
        fake->granted = granted;
        // An empty column leaves the optional disengaged, which the fake reports as no error.
        if (!authorizationError.isEmpty())
            fake->authorizationError = authorizationError;
        if (!postError.isEmpty())
            fake->postError = postError;
        NotificationManager manager(std::move(backend));

        // Must exist before the calls below, since the fake answers at once and the lines are
        // written during those calls.
        test::CapturedLog log;
        manager.requestAuthorization();
        manager.notify(HealthStatus::Critical);
        // Still one after notify(): posting does not ask for authorization by itself.
        QCOMPARE(fake->authorizationRequests, 1);
        QCOMPARE(log.linesStartingWith(QStringLiteral("[Kestro] Notification")), lines);
        // A failed delivery still counts as the last notification: no retry within 60 s.
        manager.notify(HealthStatus::Critical);
        // The clock has not moved, so the second critical comes 0 s after the first. The count of
        // 1 also holds in the rows with granted set to false, so a refusal does not keep notify()
        // from handing the post to the backend.
        QCOMPARE(fake->posts.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestNotificationManager)
#include "tst_notification_manager.moc"
