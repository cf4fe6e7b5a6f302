// The kept-alive GET of the engine client against the fake engine and a raw server: the reply's
// framings, the reuse of a connection, a connection the server closed while idle, and failures.

#include "engine/EngineHttpGet.h"
#include "support/FakeEngine.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace kestro;
using namespace kestro::engine;
using namespace std::chrono_literals;
using kestro::test::FakeEngine;
using kestro::test::ScriptedReply;

namespace {

// Runs one exchange to its end.
EngineHttpGet::Outcome fetch(const QUrl &url, const QByteArray &authorization = {},
                             std::chrono::milliseconds inactivity = 60s) {
    EngineHttpGet get(url, authorization, inactivity);
    get.start();
    // An exchange may already be over when start() returns, so that is checked first. Otherwise
    // qWaitFor() runs the event loop until it ends. The 70 s cap is longer than the default 60 s
    // of inactivity, so a silent exchange ends by its own limit first. Running into the cap only
    // warns; the caller's comparisons on the outcome decide the test.
    if (!get.isFinished() && !QTest::qWaitFor([&] { return get.isFinished(); }, 70000))
        qWarning("the exchange did not end");
    return get.outcome();
}

} // namespace

// Idle connections belong to EngineHttpGet as a whole, not to one object, so they would pass from
// one test to the next; init() and cleanup() both drop them. Every row gets a new FakeEngine, so
// its request log and connection count hold nothing from earlier rows.
class TstEngineHttpGet : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnv> env;
    std::unique_ptr<FakeEngine> engine;

private Q_SLOTS:
    void init() {
        EngineHttpGet::closeIdleConnections();
        env = std::make_unique<test::TestEnv>();
        engine = std::make_unique<FakeEngine>();
        QVERIFY(engine->listen());
    }
    // Undoes init() in reverse order, engine before environment. After nobodyListening() the
    // engine pointer is already empty, and another reset() on it does nothing.
    void cleanup() {
        EngineHttpGet::closeIdleConnections();
        engine.reset();
        env.reset();
    }

    void framings_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("content length") << ScriptedReply::raw(R"({"a":1})") << 200 << QByteArray(R"({"a":1})");
        QTest::newRow("empty body") << ScriptedReply::raw({}) << 200 << QByteArray();
        QTest::newRow("error status keeps its body") << ScriptedReply::raw("boom", 500) << 500 << QByteArray("boom");
        QTest::newRow("unauthorised") << ScriptedReply::raw("no", 401) << 401 << QByteArray("no");
        QTest::newRow("no content") << ScriptedReply::raw({}, 204) << 204 << QByteArray();
        // Size 3 takes `[1,`, size 2 takes `2]`, and size 0 ends the body, giving `[1,2]`. Neither
        // the extension `x=y` nor the trailer line may turn up in it.
        QTest::newRow("chunked, with an extension and a trailer")
            << ScriptedReply::raw("3;x=y\r\n[1,\r\n2\r\n2]\r\n0\r\nX-Trailer: 1\r\n\r\n")
                   .withHeader("Transfer-Encoding", "chunked")
            << 200 << QByteArray("[1,2]");
        // `A` is hexadecimal for 10, the length of `0123456789`.
        QTest::newRow("chunked, upper-case hex")
            << ScriptedReply::raw("A\r\n0123456789\r\n0\r\n\r\n").withHeader("Transfer-Encoding", "chunked") << 200
            << QByteArray("0123456789");
        QTest::newRow("until the server closes") << ScriptedReply::eventStream({QJsonValue(1), QJsonValue(2)}) << 200
                                                 << QByteArray("data: 1\n\ndata: 2\n\n");
    }
    void framings() {
        QFETCH(ScriptedReply, reply);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        engine->setReply("GET", "/x", reply);
        const auto out = fetch(engine->url("/x?q=a%20b"), "Bearer t");
        QCOMPARE(out.status, status);
        QCOMPARE(out.body, body);
        // An HTTP error status is not a failed exchange: the 500 and 401 rows also end with
        // NoError, and their body is kept.
        QCOMPARE(out.error, QNetworkReply::NoError);
        const auto seen = engine->requests("GET", "/x");
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().header("authorization"), QByteArray("Bearer t"));
        QCOMPARE(seen.first().urlQuery().queryItemValue("q"), QStringLiteral("a b"));
    }

    void noTokenSendsNoAuthorization() {
        engine->setReply("GET", "/x", ScriptedReply::raw("ok"));
        QCOMPARE(fetch(engine->url("/x")).status, 200);
        QVERIFY(!engine->requests().first().headers.contains("authorization"));
    }

    void oneConnectionServesRequestAfterRequest() {
        engine->setReply("GET", "/a", ScriptedReply::raw("one"));
        engine->setReply("GET", "/b", ScriptedReply::raw("two"));
        QCOMPARE(fetch(engine->url("/a")).body, QByteArray("one"));
        QCOMPARE(fetch(engine->url("/b")).body, QByteArray("two"));
        QCOMPARE(fetch(engine->url("/a")).body, QByteArray("one"));
        QCOMPARE(engine->connectionCount(), 1);

        // A reply that closes its connection leaves nothing to reuse.
        engine->setReply("GET", "/c", ScriptedReply::raw("three").withHeader("Connection", "close"));
        // /c still travels on the first connection, which ends with that reply, so the following
        // /a has to open another. That makes 2 in total; 3 would mean that /c had not reused the
        // first.
        QCOMPARE(fetch(engine->url("/c")).body, QByteArray("three"));
        QCOMPARE(fetch(engine->url("/a")).body, QByteArray("one"));
        QCOMPARE(engine->connectionCount(), 2);
    }

    void connectionClosedWhileIdleIsReplaced() {
        engine->setReply("GET", "/a", ScriptedReply::raw("one"));
        QCOMPARE(fetch(engine->url("/a")).body, QByteArray("one"));
        // The server drops the idle connection and the next request goes out before the client
        // has noticed: it is sent again on a new connection.
        const quint16 port = engine->port();
        // Listening again on the same port keeps the URL unchanged, so the second fetch addresses
        // the same server as the first. The request log outlives close(): the 2 requests counted
        // below are one from each side of the restart.
        engine->close();
        QVERIFY(engine->listen(QHostAddress::LocalHost, port));
        const auto out = fetch(engine->url("/a"));
        QCOMPARE(out.status, 200);
        QCOMPARE(out.body, QByteArray("one"));
        QCOMPARE(engine->requests("GET", "/a").size(), 2);
    }

    void failures_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("error");
        ScriptedReply cut = ScriptedReply::raw("{\"a\":");
        cut.closeMidBody = true;
        QTest::newRow("closed mid-body") << cut << int(QNetworkReply::RemoteHostClosedError);
        QTest::newRow("nothing arrives in time") << ScriptedReply::hanging() << int(QNetworkReply::TimeoutError);
        // `zz` is not hexadecimal, so no chunk length can be read from it.
        QTest::newRow("bad chunk size")
            << ScriptedReply::raw("zz\r\nab\r\n0\r\n\r\n").withHeader("Transfer-Encoding", "chunked")
            << int(QNetworkReply::ProtocolFailure);
        QTest::newRow("unknown transfer encoding")
            << ScriptedReply::raw("x").withHeader("Transfer-Encoding", "gzip") << int(QNetworkReply::ProtocolFailure);
    }
    void failures() {
        QFETCH(ScriptedReply, reply);
        QFETCH(int, error);
        engine->setReply("GET", "/x", reply);
        const auto out = fetch(engine->url("/x"), {}, 200ms);
        // The status stays 0 and the body empty even where a reply had begun, as in the cut-off
        // row: a failed exchange hands out nothing partial.
        QCOMPARE(out.status, 0);
        QCOMPARE(int(out.error), error);
        QVERIFY(out.body.isEmpty());
        QVERIFY(!out.errorString.isEmpty());
        // Only running out of time reads as such.
        QCOMPARE(out.errorString == QStringLiteral("The request timed out."), error == QNetworkReply::TimeoutError);
    }

    void nobodyListening() {
        // The port has to be read while the engine still exists; after the reset nothing listens
        // on it and the connection is refused.
        const quint16 port = engine->port();
        engine.reset();
        const auto out = fetch(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port)));
        QCOMPARE(out.status, 0);
        QCOMPARE(out.error, QNetworkReply::ConnectionRefusedError);
    }

    void notHttpAtAll_data() {
        QTest::addColumn<QByteArray>("answer");
        // The empty line completes the header block, so the client has a whole head to judge and
        // need not wait for more.
        QTest::newRow("garbage") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n");
        QTest::newRow("status without digits") << QByteArray("HTTP/1.1 abc OK\r\n\r\n");
    }
    void notHttpAtAll() {
        QFETCH(QByteArray, answer);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // The server answers on connection, without reading the request, and leaves the socket
        // open, so the failure has to come from the text itself and not from a close.
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            s->write(answer);
        });
        const auto out = fetch(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())));
        QCOMPARE(out.status, 0);
        QCOMPARE(out.error, QNetworkReply::ProtocolFailure);
    }

    void abortEndsTheExchange() {
        engine->setReply("GET", "/x", ScriptedReply::hanging());
        EngineHttpGet get(engine->url("/x"), {}, 60s);
        int finished = 0;
        connect(&get, &EngineHttpGet::finished, this, [&] { ++finished; });
        get.start();
        QVERIFY(engine->waitForRequests("GET", "/x", 1));
        QVERIFY(!get.isFinished());
        get.abort();
        // No event loop runs between abort() and these checks, so both the finished state and the
        // signal must come before abort() returns.
        QVERIFY(get.isFinished());
        QCOMPARE(finished, 1);
        QCOMPARE(get.outcome().status, 0);
        QCOMPARE(get.outcome().error, QNetworkReply::OperationCanceledError);
        QCOMPARE(get.outcome().errorString, QStringLiteral("Operation canceled"));
        get.abort(); // a second abort changes nothing
        QCOMPARE(finished, 1);
    }
};

QTEST_GUILESS_MAIN(TstEngineHttpGet)
#include "tst_engine_http_get.moc"
