// The usage-event client against the fake engine: what a flush sends, the periodic flush, and
// the final send at quit, which waits at most 1.2 s while the event loop keeps serving replies.

#include "engine/APIClient.h"
#include "platform/Platform.h"
#include "services/AppEventClient.h"
#include "support/FakeEngine.h"
#include "support/NotifierCounts.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>
#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::services;
using namespace std::chrono_literals;
using kestro::test::FakeEngine;
using kestro::test::ScriptedReply;
using kestro::test::TestEnv;

namespace {

const QString kPost = QStringLiteral("POST");
const QString kPath = QStringLiteral("/api/v1/app-event");

// Gives an empty array if the body is not an object or has no "events" key, so tests compare the
// size before they look at elements.
QJsonArray eventsOf(const test::RecordedRequest &request) {
    return request.jsonBody().object().value(QStringLiteral("events")).toArray();
}

// An in-flight engine request that completes on its own, to show the event loop kept turning.
QCoro::Task<> fetchHealth(bool *done, int *status) {
    // The coroutine writes through both pointers after it resumes, so the caller's variables must
    // outlive the request. The status is stored before the flag, so a set flag means the status is
    // valid.
    const api::Response r = co_await api::data(api::makeRequest(QStringLiteral("/health"), "GET"));
    *status = r.status;
    *done = true;
}

} // namespace

// Each test gets a fresh engine, a fresh environment and a clock that stands still. Tests put
// events into a client's buffer, send them with flush, the timer or endSession, and then compare
// the buffer with the requests the engine recorded. The coroutine flush is driven with
// QCoro::waitFor, while endSession is a plain call that does its own waiting. Session lengths come
// from the fake clock; how long a call blocks is measured in real time with QElapsedTimer.
class TestAppEventFlush : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<FakeEngine> m_engine;
    // The time the client sees. It moves only when a test assigns to it.
    QDateTime m_now;

private Q_SLOTS:
    void init() {
        m_env = std::make_unique<TestEnv>();
        m_engine = std::make_unique<FakeEngine>();
        QVERIFY(m_engine->listen());
        auto &seam = platform::testing::seam();
        seam.engineBaseUrl = m_engine->baseUrl();
        // The odd 125 ms make a start time cut to whole seconds differ from the expected one.
        m_now = QDateTime(QDate(2026, 4, 2), QTime(10, 0, 0, 125), Qt::UTC);
        // The member is read at each call, so a later change of m_now takes effect without setting
        // the clock again.
        seam.clock = [this] { return m_now; };
        // The default answer is an acceptance; tests that need another one script the same path
        // again.
        m_engine->setReply(kPost, kPath, ScriptedReply::json(QJsonObject{{"ok", true}}));
    }
    void cleanup() {
        m_engine.reset();
        m_env.reset();
    }

    void flushPostsTheWholeBuffer() {
        m_env->writeHomeFile(QStringLiteral(".config/kestro/config.yaml"), "api:\n  auth_token: tok-123\n");
        AppEventClient client;
        client.trackUIAction(QStringLiteral("open_window"), QStringLiteral("menubar"));
        client.trackScreen(QStringLiteral("chat"));
        // Taken before the flush, which empties the buffer, so that the events sent can be
        // compared with those tracked.
        const QList<QJsonObject> tracked = client.buffer();

        QCoro::waitFor(client.flush());
        QVERIFY(client.buffer().isEmpty());
        const auto requests = m_engine->requests(kPost, kPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).header("content-type"), QByteArray("application/json"));
        QCOMPARE(requests.at(0).header("authorization"), QByteArray("Bearer tok-123"));
        // The list of keys is compared whole, so "events" must be the only key around the batch.
        QCOMPARE(requests.at(0).jsonBody().object().keys(), QStringList{"events"});
        const QJsonArray events = eventsOf(requests.at(0));
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(0).toObject(), tracked.at(0));
        QCOMPARE(events.at(1).toObject(), tracked.at(1));
    }

    void noTokenNoAuthorization() {
        AppEventClient client;
        client.trackScreen(QStringLiteral("settings"));
        QCoro::waitFor(client.flush());
        const auto requests = m_engine->requests(kPost, kPath);
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.at(0).headers.contains("authorization"));
    }

    void emptyBufferSendsNothing() {
        AppEventClient client;
        QCoro::waitFor(client.flush());
        // Success here is a wait that runs out: no request may arrive within 300 ms.
        QVERIFY(!m_engine->waitForRequests(kPost, kPath, 1, 300));
    }

    // A batch gets one attempt, whatever comes of it. The buffer must be empty after a refusal, a
    // server error, an acceptance and a failed connection alike.
    void failedBatchIsDropped_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("engineGone");
        QTest::newRow("401 does not touch the authorisation streak") << 401 << false;
        QTest::newRow("server error") << 500 << false;
        QTest::newRow("accepted") << 200 << false;
        QTest::newRow("engine not running") << 0 << true;
    }
    void failedBatchIsDropped() {
        QFETCH(int, status);
        QFETCH(bool, engineGone);
        test::NotifierCounts hooks;
        if (engineGone)
            m_engine->close();
        else
            m_engine->setReply(kPost, kPath, ScriptedReply::raw("nope", status));

        AppEventClient client;
        client.trackUIAction(QStringLiteral("quit"), QStringLiteral("menubar"));
        QCoro::waitFor(client.flush());
        QVERIFY(client.buffer().isEmpty()); // not put back
        if (!engineGone)
            QCOMPARE(m_engine->requests(kPost, kPath).size(), 1);
        // Sent without the API client's hooks, whatever the answer.
        QCOMPARE(hooks.unauthorized, 0);
        QCOMPARE(hooks.success, 0);

        // The next flush has nothing to resend.
        QCoro::waitFor(client.flush());
        // The first request stays on record, so a resend would show as a total of two.
        if (!engineGone)
            QVERIFY(!m_engine->waitForRequests(kPost, kPath, 2, 200));
    }

    void timerFlushesPeriodically() {
        // Shortened before start() is called, so that the timer runs at 50 ms and the test need
        // not wait for the normal interval.
        platform::testing::seam().delays.appEventFlushInterval = 50ms;
        AppEventClient client;
        client.start();
        client.trackScreen(QStringLiteral("dashboard"));
        QVERIFY(m_engine->waitForRequests(kPost, kPath, 1, 5000));
        // The request may have been recorded before its answer was handled, so the events must
        // leave the buffer when they are sent, not when they are accepted.
        QVERIFY(client.buffer().isEmpty());
        client.trackScreen(QStringLiteral("machines"));
        // The count is a total, so 2 means one request more. Its first event must be the second
        // screen, which shows that the first was not sent again.
        QVERIFY(m_engine->waitForRequests(kPost, kPath, 2, 5000));
        const auto requests = m_engine->requests(kPost, kPath);
        QCOMPARE(eventsOf(requests.at(1)).at(0).toObject().value("data").toObject().value("screen").toString(),
                 QStringLiteral("machines"));
    }

    // The duration is rounded to the nearest second, with halves going up: 2500 ms gives 3, 2400
    // ms gives 2, and 3600500 ms gives 3601.
    void sessionEvent_data() {
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<int>("durationS");
        QTest::newRow("2.5 s rounds up") << 2500 << 3;
        QTest::newRow("2.4 s rounds down") << 2400 << 2;
        QTest::newRow("an hour and a half second") << 3600500 << 3601;
    }
    void sessionEvent() {
        QFETCH(int, elapsedMs);
        QFETCH(int, durationS);
        platform::testing::seam().shortVersion = QStringLiteral("3.1");
        platform::testing::seam().buildNumber = QStringLiteral("77");
        AppEventClient client;
        client.start();
        const QDateTime started = m_now;
        // Moves the fake clock only, so even the row of an hour runs at once.
        m_now = m_now.addMSecs(elapsedMs);

        QElapsedTimer timer;
        timer.start();
        client.endSession();
        QVERIFY2(timer.elapsed() < 1000, "an answering engine ends the wait at once");
        QVERIFY(client.buffer().isEmpty());

        const auto requests = m_engine->requests(kPost, kPath);
        QCOMPARE(requests.size(), 1);
        const QJsonArray events = eventsOf(requests.at(0));
        QCOMPARE(events.size(), 1); // first run: no update event
        const QJsonObject session = events.at(0).toObject();
        QCOMPARE(session.value("event_type").toString(), QStringLiteral("app_session"));
        // The whole object is compared, so an additional field fails as well. The version text
        // joins the two values set above into "3.1 (77)".
        QCOMPARE(session.value("data").toObject(), (QJsonObject{{"platform", platformName()},
                                                                {"app_version", "3.1 (77)"},
                                                                {"start_ts", started.toMSecsSinceEpoch()},
                                                                {"duration_s", durationS}}));
        // Integers on the wire, not fractions.
        QVERIFY(requests.at(0).body.contains("\"start_ts\":" + QByteArray::number(started.toMSecsSinceEpoch())));
        // The text searched for has no space after the colon, so the body must be written as
        // compact JSON.
        QVERIFY(requests.at(0).body.contains("\"duration_s\":" + QByteArray::number(durationS)));
        QCOMPARE(client.sessionStart(), started); // kept
    }

    // Without start() there is no session to report, so no app_session event is added, but events
    // already in the buffer are still sent.
    void endSessionWithoutStartStillSends() {
        AppEventClient client;
        client.trackUIAction(QStringLiteral("quit"), QStringLiteral("menubar"));
        client.endSession();
        const auto requests = m_engine->requests(kPost, kPath);
        QCOMPARE(requests.size(), 1);
        const QJsonArray events = eventsOf(requests.at(0));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).toObject().value("event_type").toString(), QStringLiteral("ui_action"));
    }

    void finalSendGivesUpAfterTheWait() {
        // An engine that takes the request and never answers: the quit goes on after ~1.2 s,
        // and the event loop served other replies meanwhile.
        m_engine->setReply(kPost, kPath, ScriptedReply::hanging());
        // The delay of 100 ms keeps this reply pending when endSession begins and lets it arrive
        // well within the wait.
        m_engine->setReply(QStringLiteral("GET"), QStringLiteral("/health"),
                           ScriptedReply::json(QJsonObject{{"status", "ok"}}).withDelay(100));
        AppEventClient client;
        client.start();
        bool healthDone = false;
        int healthStatus = 0;
        // Starts the request without waiting for it, so that it is still running when endSession
        // blocks.
        QCoro::connect(fetchHealth(&healthDone, &healthStatus), this, [] {});

        QElapsedTimer timer;
        timer.start();
        client.endSession();
        const qint64 elapsed = timer.elapsed();
        qInfo() << "final send waited" << elapsed << "ms";
        // The bounds are loose around 1.2 s: the lower one shows that the call did wait, the upper
        // one leaves room for a slow machine.
        QVERIFY2(elapsed >= 1000, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
        QCOMPARE(m_engine->requests(kPost, kPath).size(), 1); // it did go out
        // Nothing but endSession waits after the request was started, so the reply can only have
        // been handled inside that call.
        QVERIFY(healthDone);
        QCOMPARE(healthStatus, 200);
    }

    // A refused connection ends the wait early instead of using up the 1.2 s, and the unsent event
    // is dropped, as it is after a failed flush.
    void finalSendWithoutEngineReturnsAtOnce() {
        m_engine->close();
        AppEventClient client;
        client.trackScreen(QStringLiteral("chat"));
        QElapsedTimer timer;
        timer.start();
        client.endSession();
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(client.buffer().isEmpty());
    }

    // With no session started and nothing tracked there is no batch, so not even an empty one may
    // be posted.
    void nothingToSendReturnsAtOnce() {
        AppEventClient client;
        client.endSession();
        QVERIFY(!m_engine->waitForRequests(kPost, kPath, 1, 200));
    }
};

QTEST_GUILESS_MAIN(TestAppEventFlush)
#include "tst_app_event_flush.moc"
