// The fake engine that other tests stand on: scripted replies, HTTP/1.1 framing as Qt's network
// stack uses it, recording, scenario files and the standalone program.

#include "support/FakeEngine.h"
#include "support/Waits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using kestro::test::FakeEngine;
using kestro::test::RecordedRequest;
using kestro::test::ScriptedReply;
using kestro::test::StreamChunk;
using namespace std::chrono_literals;

namespace {

// Holds what fetch() copies out of a reply before letting it go, so a test can go on examining it
// without owning a QNetworkReply. When finished is false, the other fields show whatever the reply
// had at the time limit.
struct Fetched {
    bool finished = false;
    // Stays 0 when no HTTP status line ever arrived, for example after a refused connection or a
    // client timeout.
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QList<QNetworkReply::RawHeaderPair> headers;
    // Runs from just before the request is sent until the wait notices the end. It includes
    // connecting and polling, so it suits lower bounds such as "at least 300 ms" and not upper
    // ones.
    qint64 elapsedMs = 0;

    // Compares names without regard to case, as HTTP header names require, and returns the first
    // match. A missing header and one with an empty value both give an empty array; hasHeader()
    // tells them apart.
    QByteArray header(const QByteArray &name) const {
        for (const auto &pair : headers) {
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
                return pair.second;
        }
        return {};
    }
    bool hasHeader(const QByteArray &name) const {
        return std::any_of(headers.begin(), headers.end(),
                           [&](const auto &pair) { return pair.first.compare(name, Qt::CaseInsensitive) == 0; });
    }
};

// Each call gives a manager with no open connections of its own, which the tests that compare
// connectionCount() rely on. Without NoProxy, a proxy configured on the machine could be put
// between the client and 127.0.0.1.
std::unique_ptr<QNetworkAccessManager> makeNetwork() {
    auto network = std::make_unique<QNetworkAccessManager>();
    network->setProxy(QNetworkProxy::NoProxy);
    return network;
}

// Sends one request and waits for its end by spinning the event loop, which the reply needs in
// order to make progress. It never fails a test itself: timeouts and network errors come back in
// the result for the caller to check.
Fetched fetch(QNetworkAccessManager &network, const QByteArray &verb, const QUrl &url, const QByteArray &body = {},
              const QList<QPair<QByteArray, QByteArray>> &headers = {}, int transferTimeoutMs = 0) {
    QNetworkRequest request(url);
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    // With 0 the request keeps Qt's default of no transfer timeout, and the 10 s wait below is
    // then the sole limit.
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
    Fetched result;
    // A reply still running after 10 s leaves finished false. Delays scripted in these tests add
    // up to well under a second each, so reaching the limit means something hangs.
    result.finished = QTest::qWaitFor([&] { return reply->isFinished(); }, 10000);
    result.elapsedMs = timer.elapsed();
    // The attribute is an invalid QVariant when no response head came in, and toInt() turns that
    // into 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply that was aborted or failed can already be closed, and reading a closed device yields
    // nothing but a warning.
    if (reply->isOpen())
        result.body = reply->readAll();
    result.error = reply->error();
    result.headers = reply->rawHeaderPairs();
    // Has to follow the copying above: aborting a running reply changes its error to a
    // cancellation. On a finished reply it does nothing. Deletion is left to the event loop
    // through deleteLater().
    reply->abort();
    reply->deleteLater();
    return result;
}

Fetched get(QNetworkAccessManager &network, const QUrl &url) { return fetch(network, "GET", url); }

// A raw client for what Qt's network stack never sends: split heads, pipelining, garbage.
struct RawResponse {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Talks to the engine over a bare socket. The constructor only starts connecting, so call
// waitConnected() before send(). Received bytes pile up for the life of the client, which makes
// the count given to responses() a total since connecting, not the number of new ones.
class RawClient {
public:
    explicit RawClient(quint16 port) {
        // Connected before connectToHost(), so the slot is in place when the first bytes come in.
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool waitConnected() {
        return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    void send(const QByteArray &bytes) {
        m_socket.write(bytes);
        // Hands the bytes to the system now instead of on the next turn of the event loop. Tests
        // that split a request depend on separate send() calls being separate writes.
        m_socket.flush();
    }
    // Waits for `count` complete responses (all of them framed by Content-Length).
    QList<RawResponse> responses(int count, int timeoutMs = 5000) {
        QList<RawResponse> parsed;
        // The outcome of the wait is deliberately not passed on: on a timeout the caller gets a
        // shorter list and sees it by comparing sizes. The list can also be longer than count if
        // more responses had arrived.
        [[maybe_unused]] const bool complete = QTest::qWaitFor(
            [&] {
                parsed = parse();
                return parsed.size() >= count;
            },
            timeoutMs);
        return parsed;
    }
    bool waitDisconnected() {
        return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    }

private:
    // Cuts the buffer into responses from byte 0 on each call and stops at the first incomplete
    // one. With "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi" the head ends at 34, the body
    // starts at 38, 40 bytes are needed, and the next response would start at 40.
    QList<RawResponse> parse() const {
        QList<RawResponse> out;
        qsizetype pos = 0;
        for (;;) {
            const qsizetype headEnd = m_received.indexOf("\r\n\r\n", pos);
            if (headEnd < 0)
                break;
            RawResponse response;
            response.head = m_received.mid(pos, headEnd - pos);
            // "HTTP/1.1 " takes nine characters, so the three status digits start at index 9.
            // Anything that is not a number there gives 0.
            response.status = response.head.mid(9, 3).toInt();
            // The leading line break ties the match to the start of a header line, so a name that
            // merely ends in Content-Length does not count. No trailing break is required, because
            // the head was cut before its final one.
            static const QRegularExpression lengthRe(QStringLiteral("\r\nContent-Length: (\\d+)"),
                                                     QRegularExpression::CaseInsensitiveOption);
            const auto match = lengthRe.match(QString::fromLatin1(response.head));
            // A response without the header counts as having no body. A reply that ends by closing
            // the connection can't be read this way, since its body would be taken for the next
            // head.
            const qsizetype length = match.hasMatch() ? match.captured(1).toLongLong() : 0;
            // The body is still on its way. Leaving the response out lets the next poll parse it
            // again with more bytes in the buffer.
            if (m_received.size() < headEnd + 4 + length)
                break;
            response.body = m_received.mid(headEnd + 4, length);
            out.append(response);
            pos = headEnd + 4 + length;
        }
        return out;
    }

    QTcpSocket m_socket;
    // Everything received since connecting. It is not trimmed, because parse() starts from the
    // beginning each time.
    QByteArray m_received;
};

// Comparing the written size catches a short write. Empty contents work too, since 0 bytes written
// equals size 0, and the "empty file" row needs that. The destructor closes the file, so its
// contents are flushed before the caller hands the path on.
bool writeFile(const QString &path, const QByteArray &contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// Builds a scenario as a bare array of routes, the form without the "routes" object. The marker
// comes back in the health body and so reveals which of several scenario files was loaded.
QByteArray scenarioWithHealth(const QString &marker) {
    return QJsonDocument(QJsonArray{QJsonObject{{"method", "GET"},
                                                {"path", "/api/v1/health"},
                                                {"body", QJsonObject{{"scenario", marker}}}}})
        .toJson();
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a function of the same name ending
// in _data supplies rows. init() and cleanup() surround every row, so port, scripted replies,
// recorded requests and connection counts start anew each time.
class TestFakeEngine : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scriptedReplyIsServed_data();
    void scriptedReplyIsServed();
    void delayedReplyWaitsAfterRecording();
    void oneShotRepliesComeBeforePersistent();
    void unscriptedRequestsGet404_data();
    void unscriptedRequestsGet404();
    void handlerAndSignalSeeEachRequest();
    void waitForRequestsTimesOut();

    void keepAliveServesSequentialRequestsOnOneConnection();
    void requestIsRecorded_data();
    void requestIsRecorded();
    void splitAndPipelinedRequestsAreAnsweredInOrder();
    void malformedRequestGetsErrorAndClose_data();
    void malformedRequestGetsErrorAndClose();

    void streamedReplyArrivesIncrementally();
    void eventStreamHelperWritesDataLines();
    void closeMidBodyFailsTheClient_data();
    void closeMidBodyFailsTheClient();
    void hangingReplyLeavesTheClientToGiveUp();
    void closeDropsConnectionsAndStopsListening();

    void scenarioFileIsApplied();
    void brokenScenarioIsRejectedWhole_data();
    void brokenScenarioIsRejectedWhole();
    void recordedRequestJsonRoundTrip_data();
    void recordedRequestJsonRoundTrip();

    void standaloneProgramServesScenario_data();
    void standaloneProgramServesScenario();
    void standaloneProgramRejectsBrokenScenario();

private:
    std::unique_ptr<FakeEngine> m_engine;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

// A failed check here makes Qt Test skip the test function, so the tests can assume a listening
// engine.
void TestFakeEngine::init() {
    m_engine = std::make_unique<FakeEngine>();
    // No port is given; the next two checks confirm that the engine got a real one and that
    // baseUrl() carries it.
    QVERIFY2(m_engine->listen(), qPrintable(m_engine->errorString()));
    QVERIFY(m_engine->port() != 0);
    QCOMPARE(m_engine->baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(m_engine->port()));
    m_network = makeNetwork();
}

void TestFakeEngine::cleanup() {
    // The client goes first. Destroying the manager also destroys replies it still owns, such as
    // those left behind when a failed check returns early from a test, while the engine they talk
    // to still exists.
    m_network.reset();
    m_engine.reset();
}

// ---------------------------------------------------------------------------------------------
// Scripting

void TestFakeEngine::scriptedReplyIsServed_data() {
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("extraHeader");
    QTest::addColumn<QByteArray>("extraValue");

    // QJsonObject keeps its keys sorted, so "n" comes before "status" in the expected text
    // although it was inserted second.
    QTest::newRow("json object") << ScriptedReply::json(QJsonObject{{"status", "ok"}, {"n", 3}}) << 200
                                 << QByteArray(R"({"n":3,"status":"ok"})") << QByteArray("application/json")
                                 << QByteArray() << QByteArray();
    QTest::newRow("json array") << ScriptedReply::json(QJsonArray{1, "two"}) << 200 << QByteArray(R"([1,"two"])")
                                << QByteArray("application/json") << QByteArray() << QByteArray();
    // This row and the next cover values that a QJsonDocument can't hold at top level: a bare
    // number, and a string that must keep its quotes.
    QTest::newRow("json number") << ScriptedReply::json(42) << 200 << QByteArray("42") << QByteArray("application/json")
                                 << QByteArray() << QByteArray();
    QTest::newRow("json text") << ScriptedReply::json(QStringLiteral("hi")) << 200 << QByteArray("\"hi\"")
                               << QByteArray("application/json") << QByteArray() << QByteArray();
    QTest::newRow("raw text 201") << ScriptedReply::raw("created", 201, "text/plain") << 201 << QByteArray("created")
                                  << QByteArray("text/plain") << QByteArray() << QByteArray();
    // Fields not named in the initializer keep their defaults. That is why the row expects
    // application/json without having set it.
    QTest::newRow("503 with extra header")
        << ScriptedReply{.status = 503, .body = "{}", .headers = {{"Retry-After", "5"}}} << 503 << QByteArray("{}")
        << QByteArray("application/json") << QByteArray("Retry-After") << QByteArray("5");
    // The name is given in lower case on purpose: withHeader() has to find the default
    // Content-Type regardless of case and replace it instead of adding a second line.
    QTest::newRow("content type replaced, not doubled")
        << ScriptedReply::json(QJsonObject{}).withHeader("content-type", "application/problem+json") << 200
        << QByteArray("{}") << QByteArray("application/problem+json") << QByteArray() << QByteArray();
    // A 204 response carries no body, but the default Content-Type is still expected with it.
    QTest::newRow("204 without body") << ScriptedReply{.status = 204} << 204 << QByteArray()
                                      << QByteArray("application/json") << QByteArray() << QByteArray();
    QTest::newRow("401") << ScriptedReply::json(QJsonObject{{"detail", "unauthorised"}}, 401) << 401
                         << QByteArray(R"({"detail":"unauthorised"})") << QByteArray("application/json") << QByteArray()
                         << QByteArray();
}

void TestFakeEngine::scriptedReplyIsServed() {
    QFETCH(ScriptedReply, reply);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, extraHeader);
    QFETCH(QByteArray, extraValue);

    m_engine->setReply("GET", "/api/v1/thing", reply);
    const Fetched got = get(*m_network, m_engine->url("/api/v1/thing"));
    QVERIFY(got.finished);
    QCOMPARE(got.status, status);
    QCOMPARE(got.body, body);
    QCOMPARE(got.header("Content-Type"), contentType);
    // An empty name marks a row that has no extra header to check.
    if (!extraHeader.isEmpty())
        QCOMPARE(got.header(extraHeader), extraValue);
    // Exactly one record also shows that the client did not have to repeat the request.
    QCOMPARE(m_engine->requests("GET", "/api/v1/thing").size(), 1);
}

void TestFakeEngine::delayedReplyWaitsAfterRecording() {
    m_engine->setReply("GET", "/slow", ScriptedReply::json(QJsonObject{{"ok", true}}).withDelay(300));
    QElapsedTimer clock;
    clock.start();
    const Fetched got = get(*m_network, m_engine->url("/slow"));
    // Turns the end of the request into an absolute time on the monotonic clock, the scale used by
    // monotonicMs. With a reference of 5000 and 320 ms elapsed, the end is 5320; a request
    // recorded at 5010 then gives a gap of 310.
    const qint64 finishedAt = clock.msecsSinceReference() + clock.elapsed();
    QVERIFY(got.finished);
    QCOMPARE(got.status, 200);
    QVERIFY2(got.elapsedMs >= 300, qPrintable(QString::number(got.elapsedMs)));
    // The request is recorded on arrival, not when it is answered.
    const RecordedRequest recorded = m_engine->requests().value(0);
    // If the time were taken when answering, the gap would be close to 0 instead of about 300. The
    // 5 ms below the scripted delay absorb rounding of the two timestamps.
    QVERIFY2(finishedAt - recorded.monotonicMs >= 295, qPrintable(QString::number(finishedAt - recorded.monotonicMs)));
}

void TestFakeEngine::oneShotRepliesComeBeforePersistent() {
    // The persistent reply is scripted first and still has to wait until both queued ones are used
    // up.
    m_engine->setReply("GET", "/api/v1/tasks", ScriptedReply::json(QJsonArray{}));
    m_engine->queueReply("GET", "/api/v1/tasks", ScriptedReply::json(QJsonObject{{"n", 1}}, 500));
    m_engine->queueReply("GET", "/api/v1/tasks", ScriptedReply::raw("busy", 503, "text/plain"));
    // The persistent reply is not part of this count, hence 2 and not 3.
    QCOMPARE(m_engine->queuedReplyCount("GET", "/api/v1/tasks"), 2);

    // The queued replies come out in the order they went in, 500 and then 503. After that the
    // persistent one answers, and it does so twice to show that it isn't used up.
    const QList<QPair<int, QByteArray>> expected{{500, R"({"n":1})"}, {503, "busy"}, {200, "[]"}, {200, "[]"}};
    for (const auto &[status, body] : expected) {
        const Fetched got = get(*m_network, m_engine->url("/api/v1/tasks"));
        QCOMPARE(got.status, status);
        QCOMPARE(got.body, body);
    }
    QCOMPARE(m_engine->queuedReplyCount("GET", "/api/v1/tasks"), 0);

    // A one-shot reply without a persistent one leaves a 404 behind it.
    m_engine->queueReply("POST", "/api/v1/demo/break", ScriptedReply::json(QJsonObject{{"ok", true}}));
    QCOMPARE(fetch(*m_network, "POST", m_engine->url("/api/v1/demo/break")).status, 200);
    QCOMPARE(fetch(*m_network, "POST", m_engine->url("/api/v1/demo/break")).status, 404);

    // The queue for this path is already empty, so the 404 below shows that the persistent reply
    // was removed as well.
    m_engine->clearReplies();
    QCOMPARE(get(*m_network, m_engine->url("/api/v1/tasks")).status, 404);
}

void TestFakeEngine::unscriptedRequestsGet404_data() {
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");

    // Expected statuses follow from a single scripted route, GET /api/v1/events: method and path
    // must match exactly, while anything after the question mark is ignored.
    QTest::newRow("scripted path") << QByteArray("GET") << "/api/v1/events" << 200;
    QTest::newRow("query is not part of the match") << QByteArray("GET") << "/api/v1/events?since=5" << 200;
    QTest::newRow("unknown path") << QByteArray("GET") << "/api/v1/nothing" << 404;
    QTest::newRow("other method") << QByteArray("POST") << "/api/v1/events" << 404;
    QTest::newRow("trailing slash differs") << QByteArray("GET") << "/api/v1/events/" << 404;
    QTest::newRow("prefix only") << QByteArray("GET") << "/api/v1" << 404;
}

void TestFakeEngine::unscriptedRequestsGet404() {
    QFETCH(QByteArray, verb);
    QFETCH(QString, target);
    QFETCH(int, status);

    m_engine->setReply("GET", "/api/v1/events", ScriptedReply::json(QJsonArray{}));
    const Fetched got = fetch(*m_network, verb, m_engine->url(target));
    QCOMPARE(got.status, status);
    if (status == 404) {
        // The engine's own 404 has a JSON body that names the method it was asked for, so a
        // failing test can tell a missing script from a scripted 404.
        const QJsonObject error = QJsonDocument::fromJson(got.body).object();
        QVERIFY(!error.value("error").toString().isEmpty());
        QCOMPARE(error.value("method").toString(), QString::fromLatin1(verb));
        QCOMPARE(got.header("Content-Type"), QByteArray("application/json"));
    }
    QCOMPARE(m_engine->requests().size(), 1); // unscripted requests are recorded too
}

void TestFakeEngine::handlerAndSignalSeeEachRequest() {
    int calls = 0;
    // Counts just the requests that the handler itself answers. A queued reply takes precedence
    // over the handler, so the "switched" request does not raise the number and the third request
    // is answered with "#2".
    m_engine->setHandler("POST", "/echo", [&calls](const RecordedRequest &request) {
        ++calls;
        return ScriptedReply::raw(request.body + " #" + QByteArray::number(calls), 200, "text/plain");
    });
    // A slot may re-script the very request it is told about.
    connect(m_engine.get(), &FakeEngine::requestReceived, this, [this](const RecordedRequest &request) {
        if (request.header("x-switch") == "yes")
            m_engine->queueReply("POST", "/echo", ScriptedReply::raw("switched", 202));
    });
    QSignalSpy spy(m_engine.get(), &FakeEngine::requestReceived);

    QCOMPARE(fetch(*m_network, "POST", m_engine->url("/echo"), "one").body, QByteArray("one #1"));
    const Fetched switched = fetch(*m_network, "POST", m_engine->url("/echo"), "two", {{"X-Switch", "yes"}});
    QCOMPARE(switched.status, 202);
    QCOMPARE(switched.body, QByteArray("switched"));
    QCOMPARE(fetch(*m_network, "POST", m_engine->url("/echo"), "three").body, QByteArray("three #2"));

    QCOMPARE(spy.size(), 3);
    // Second emission, first argument.
    QCOMPARE(spy.at(1).at(0).value<RecordedRequest>().body, QByteArray("two"));
}

void TestFakeEngine::waitForRequestsTimesOut() {
    m_engine->setReply("GET", "/api/v1/health", ScriptedReply::json(QJsonObject{}));
    // get() merely starts the two requests, so both can be under way when the wait begins. fetch()
    // would have finished one before sending the other.
    QNetworkReply *first = m_network->get(QNetworkRequest(m_engine->url("/api/v1/health")));
    QNetworkReply *second = m_network->get(QNetworkRequest(m_engine->url("/api/v1/health")));
    QVERIFY(m_engine->waitForRequests("GET", "/api/v1/health", 2, 5000));
    QCOMPARE(m_engine->requests("GET", "/api/v1/health").size(), 2);

    QElapsedTimer timer;
    timer.start();
    // No third request is coming, so the call has to use up its full 200 ms before it reports
    // false.
    QVERIFY(!m_engine->waitForRequests("GET", "/api/v1/health", 3, 200));
    QVERIFY(timer.elapsed() >= 200);
    // The two GET requests must not count towards a wait for POST on the same path.
    QVERIFY(!m_engine->waitForRequests("POST", "/api/v1/health", 1, 50));

    m_engine->clearRequests();
    QVERIFY(m_engine->requests().isEmpty());
    // Requests are recorded on arrival, so the wait above can return before the answers have
    // reached the client. Both replies must end before they are deleted.
    QVERIFY(QTest::qWaitFor([&] { return first->isFinished() && second->isFinished(); }, 5000));
    delete first;
    delete second;
}

// ---------------------------------------------------------------------------------------------
// HTTP/1.1 framing

void TestFakeEngine::keepAliveServesSequentialRequestsOnOneConnection() {
    m_engine->setReply("GET", "/api/v1/tasks", ScriptedReply::json(QJsonArray{}));
    m_engine->setReply("POST", "/api/v1/config/watchers", ScriptedReply::json(QJsonObject{{"saved", true}}));
    m_engine->setReply("GET", "/api/v1/machines/stats", ScriptedReply::json(QJsonObject{{"cpu", 1.5}}));

    // Three rounds of three requests make the nine records checked below. The requests alternate
    // between GET and POST, so a body that was read too short or too long would spoil the request
    // after it.
    for (int round = 0; round < 3; ++round) {
        QCOMPARE(get(*m_network, m_engine->url("/api/v1/tasks?limit=5")).status, 200);
        const Fetched posted = fetch(*m_network, "POST", m_engine->url("/api/v1/config/watchers"),
                                     R"({"containers":["db"]})", {{"Content-Type", "application/json"}});
        QCOMPARE(posted.body, QByteArray(R"({"saved":true})"));
        QCOMPARE(get(*m_network, m_engine->url("/api/v1/machines/stats")).body, QByteArray(R"({"cpu":1.5})"));
    }

    const QList<RecordedRequest> all = m_engine->requests();
    QCOMPARE(all.size(), 9);
    // Each request ends before the next starts, so the manager can reuse its idle connection as
    // long as the engine leaves it open. A second connection would mean that the engine had closed
    // the first.
    QCOMPARE(m_engine->connectionCount(), 1);
    for (const RecordedRequest &request : all)
        QCOMPARE(request.connectionId, 1);
    // The records are in order of arrival: 0 to 2 are the first round. The query is stored without
    // its question mark.
    QCOMPARE(all[0].query, QStringLiteral("limit=5"));
    QCOMPARE(all[0].urlQuery().queryItemValue("limit"), QStringLiteral("5"));
    QCOMPARE(all[1].body, QByteArray(R"({"containers":["db"]})"));
    // This GET directly follows a POST on the same connection and must not inherit any of its
    // body.
    QVERIFY(all[2].body.isEmpty());
}

void TestFakeEngine::requestIsRecorded_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("json") << QByteArray(R"({"command":"restart db","n":1})");
    // 300 * 1024 is 307200 bytes, too many to arrive in a single read under normal circumstances.
    QByteArray large(300 * 1024, '\0');
    // The values repeat after 251 bytes, a prime, and so don't line up with buffer sizes that are
    // powers of two. A lost, doubled or swapped block would therefore show in the comparison.
    // Index 36 gives 252 % 251 = 1. Zero bytes occur as well, which catches code that treats the
    // body as a C string.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 % 251);
    QTest::newRow("300 KiB binary, many segments") << large;
    QTest::newRow("empty") << QByteArray();
}

void TestFakeEngine::requestIsRecorded() {
    QFETCH(QByteArray, body);
    m_engine->setReply("POST", "/api/v1/command", ScriptedReply::json(QJsonObject{{"task", "t1"}}));

    // Two brackets are taken around the request, one in wall-clock time for receivedAtMs and one
    // on the monotonic clock for monotonicMs.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer clock;
    clock.start();
    const Fetched got = fetch(*m_network, "POST", m_engine->url("/api/v1/command?mode=plain&x=%20y"), body,
                              {{"Authorization", "Bearer tok-123"}, {"X-Kestro-Test", "Mixed Case Value"}});
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(got.status, 200);

    const QList<RecordedRequest> recorded = m_engine->requests("POST", "/api/v1/command");
    QCOMPARE(recorded.size(), 1);
    const RecordedRequest &request = recorded.first();
    QCOMPARE(request.method, QStringLiteral("POST"));
    QCOMPARE(request.path, QStringLiteral("/api/v1/command"));
    // The query is kept as it was sent; "%20" is not decoded.
    QCOMPARE(request.query, QStringLiteral("mode=plain&x=%20y"));
    QCOMPARE(request.body, body);
    // Names are stored in lower case and values unchanged. Direct access to the map needs the
    // lower-case name, whereas header() takes any spelling.
    QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer tok-123"));
    QCOMPARE(request.headers.value("x-kestro-test"), QByteArray("Mixed Case Value"));
    QCOMPARE(request.header("X-KESTRO-TEST"), QByteArray("Mixed Case Value"));
    // For the empty row this expects an explicit "0", not a missing header.
    QCOMPARE(request.headers.value("content-length"), QByteArray::number(body.size()));
    for (const QByteArray &name : request.headers.keys())
        QCOMPARE(name, name.toLower());
    QVERIFY(request.receivedAtMs >= before && request.receivedAtMs <= after);
    QVERIFY(request.monotonicMs >= clock.msecsSinceReference());
    QVERIFY(request.monotonicMs <= clock.msecsSinceReference() + clock.elapsed());
    // Only the JSON row starts with a brace. The binary one starts with a zero byte, and the empty
    // one has nothing to parse.
    if (body.startsWith('{'))
        QCOMPARE(request.jsonBody().object().value("command").toString(), QStringLiteral("restart db"));
}

void TestFakeEngine::splitAndPipelinedRequestsAreAnsweredInOrder() {
    m_engine->setReply("GET", "/a", ScriptedReply::raw("A"));
    m_engine->setReply("GET", "/b", ScriptedReply::raw("B").withDelay(100)); // a slow one must not overtake
    m_engine->setHandler("POST", "/echo",
                         [](const RecordedRequest &request) { return ScriptedReply::raw("echo:" + request.body); });

    RawClient client(m_engine->port());
    QVERIFY(client.waitConnected());

    // Head and body in separate writes, with a pause between them.
    client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n");
    // With the head alone the request is incomplete: 11 bytes of body are announced and none has
    // been sent.
    kestro::test::expectNothingFor(100ms);
    QVERIFY(m_engine->requests().isEmpty()); // not complete yet
    // Five of the 11 announced bytes. The six of " world" complete the body, and only then may the
    // handler run.
    client.send("hello");
    kestro::test::expectNothingFor(50ms);
    client.send(" world");
    QList<RawResponse> responses = client.responses(1);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(responses[0].body, QByteArray("echo:hello world"));

    // Three requests in one write, then one split in the middle of its head.
    client.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n"
                "POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
                "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                "GET /a HT");
    // The last write ended inside "HTTP/1.1". The engine has to keep that fragment while it works
    // through the three whole requests before it. The rest follows after a pause shorter than the
    // 100 ms delay of /b, so the fourth request can be completed while the first is still waiting
    // for its answer.
    kestro::test::expectNothingFor(20ms);
    client.send("TP/1.1\r\nHost: x\r\n\r\n");
    // Five in total: the earlier echo is still in the client's buffer and counts again, plus the
    // four new answers.
    responses = client.responses(5);
    QCOMPARE(responses.size(), 5);
    // "B" stands ahead of "echo:abc" and both "A" although it is delayed, because HTTP/1.1 answers
    // must come in the order of their requests.
    const QList<QByteArray> bodies{"echo:hello world", "B", "echo:abc", "A", "A"};
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        QCOMPARE(responses[i].status, 200);
        QCOMPARE(responses[i].body, bodies[i]);
        QVERIFY(responses[i].head.contains("\r\nConnection: keep-alive"));
    }
    QCOMPARE(m_engine->requests().size(), 5);
    QCOMPARE(m_engine->connectionCount(), 1);
}

void TestFakeEngine::malformedRequestGetsErrorAndClose_data() {
    // Bytes are sent as they stand, and statuses lists the expected answers in order. The last one
    // is the error after which the engine closes the connection.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("statuses");

    QTest::newRow("words") << QByteArray("hello there\r\n\r\n") << QList<int>{400};
    QTest::newRow("no version") << QByteArray("GET /x\r\n\r\n") << QList<int>{400};
    QTest::newRow("unknown version") << QByteArray("GET /x HTTP/9.9\r\n\r\n") << QList<int>{400};
    QTest::newRow("double space") << QByteArray("GET  /x HTTP/1.1\r\n\r\n") << QList<int>{400};
    QTest::newRow("relative target") << QByteArray("GET x HTTP/1.1\r\n\r\n") << QList<int>{400};
    QTest::newRow("header without colon") << QByteArray("GET /x HTTP/1.1\r\nNoColon\r\n\r\n") << QList<int>{400};
    QTest::newRow("space in header name") << QByteArray("GET /x HTTP/1.1\r\nBad Name: v\r\n\r\n") << QList<int>{400};
    QTest::newRow("folded header") << QByteArray("GET /x HTTP/1.1\r\nA: b\r\n c\r\n\r\n") << QList<int>{400};
    QTest::newRow("negative length") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n") << QList<int>{400};
    QTest::newRow("wordy length") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: ten\r\n\r\n") << QList<int>{400};
    // Two different lengths leave it open where the body ends, so neither may be picked.
    QTest::newRow("conflicting lengths") << QByteArray(
                                                "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab")
                                         << QList<int>{400};
    // The length of 12 has to be given because the data starts with a zero byte; without it,
    // QByteArray would take the literal for an empty string.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02 \xff\xfe \x7f\r\n\r\n", 12) << QList<int>{400};
    // The only CRLF pairs are the ones that end the head, so the text before them is one line with
    // line feeds inside it.
    QTest::newRow("bare line feeds") << QByteArray("GET /x HTTP/1.1\nHost: x\n\r\n\r\n") << QList<int>{400};
    // The head never ends, so the engine has to give up by size instead of waiting for the blank
    // line. 431 is the status for request header fields that are too large.
    QTest::newRow("endless head") << "GET /x HTTP/1.1\r\nX-Long: " + QByteArray(70 * 1024, 'a') << QList<int>{431};
    // 501 rather than 400: the request is well formed, but the engine doesn't take chunked request
    // bodies.
    QTest::newRow("chunked request body")
        << QByteArray("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
        << QList<int>{501};
    // The first request is answered normally. The valid one behind the broken line must get no
    // answer, since the engine can no longer know where a request begins.
    QTest::newRow("good, then bad") << QByteArray("GET /ok HTTP/1.1\r\n\r\nBROKEN\r\n\r\nGET /ok HTTP/1.1\r\n\r\n")
                                    << QList<int>{200, 400};
}

void TestFakeEngine::malformedRequestGetsErrorAndClose() {
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, statuses);
    m_engine->setReply("GET", "/ok", ScriptedReply::raw("fine"));

    RawClient client(m_engine->port());
    QVERIFY(client.waitConnected());
    client.send(bytes);
    // The error answers need a Content-Length too, because the client finds the end of a response
    // by it.
    const QList<RawResponse> responses = client.responses(int(statuses.size()));
    QCOMPARE(responses.size(), statuses.size());
    for (qsizetype i = 0; i < statuses.size(); ++i)
        QCOMPARE(responses[i].status, statuses[i]);
    const RawResponse &error = responses.last();
    QVERIFY(error.head.contains("\r\nConnection: close"));
    QVERIFY(!QJsonDocument::fromJson(error.body).object().value("error").toString().isEmpty());
    QVERIFY(client.waitDisconnected());
    QCOMPARE(m_engine->requests().size(), statuses.size() - 1); // only well-formed requests are recorded

    // The server carries on.
    QCOMPARE(get(*m_network, m_engine->url("/ok")).body, QByteArray("fine"));
}

// ---------------------------------------------------------------------------------------------
// Streaming, broken and missing answers

void TestFakeEngine::streamedReplyArrivesIncrementally() {
    // The first "data:" line is split across two writes.
    const QList<StreamChunk> chunks{
        {R"(data: {"type":"tok)", 0}, {"en\",\"content\":\"Hi\"}\n\n", 250}, {"data: {\"type\":\"done\"}\n\n", 250}};
    // A reply with chunks is sent piece by piece, each after its own pause. The status is left at
    // its default, which is checked as 200 below.
    m_engine->setReply("POST", "/api/v1/command/stream",
                       ScriptedReply{.headers = {{"Content-Type", "text/event-stream"}}, .stream = chunks});

    // One entry per readyRead: all bytes received up to then, and whether the reply had already
    // ended.
    struct Arrival {
        QByteArray soFar;
        bool finished;
    };
    QList<Arrival> arrivals;
    QByteArray received;
    QNetworkRequest request(m_engine->url("/api/v1/command/stream"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = m_network->post(request, QByteArray(R"({"command":"hi"})"));
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        received += reply->readAll();
        arrivals.append({received, reply->isFinished()});
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 5000));
    // Absolute time on the monotonic clock, to be compared with the recorded arrival further down.
    const qint64 finishedAt = clock.msecsSinceReference() + clock.elapsed();
    // Takes what may have come in after the last readyRead, so that the comparison covers the
    // whole body.
    received += reply->readAll();

    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // The length of a stream isn't announced; the client recognises its end by the connection
    // being closed.
    QVERIFY(!reply->hasRawHeader("Content-Length"));
    QCOMPARE(reply->rawHeader("Content-Type"), QByteArray("text/event-stream"));
    QCOMPARE(received, chunks[0].data + chunks[1].data + chunks[2].data);

    // The half line came on its own, while the reply was still running.
    QVERIFY(arrivals.size() >= 3);
    QCOMPARE(arrivals.first().soFar, chunks[0].data);
    QVERIFY(!arrivals.first().finished);
    // Tested as a prefix, so that a second read which already holds more than two chunks doesn't
    // fail.
    QVERIFY(arrivals.at(1).soFar.startsWith(chunks[0].data + chunks[1].data));
    // Both pauses lie between the request's arrival and the end of the reply.
    const qint64 requestAt = m_engine->requests().value(0).monotonicMs;
    // The pauses are 0 + 250 + 250 = 500 ms; 10 ms are left for timer and rounding differences.
    QVERIFY2(finishedAt - requestAt >= 490, qPrintable(QString::number(finishedAt - requestAt)));
    delete reply;

    // The streamed reply closed its connection; the next request gets a fresh one and works.
    m_engine->setReply("GET", "/api/v1/health", ScriptedReply::json(QJsonObject{}));
    QCOMPARE(get(*m_network, m_engine->url("/api/v1/health")).status, 200);
    // The counter covers closed connections too: one for the stream and one for the health
    // request.
    QCOMPARE(m_engine->connectionCount(), 2);
}

void TestFakeEngine::eventStreamHelperWritesDataLines() {
    // Plain strings are passed through as they are, so a marker that isn't JSON, such as "[DONE]",
    // can be sent.
    const ScriptedReply fromText = ScriptedReply::eventStream({R"({"type":"token","content":"a"})", "[DONE]"}, 40);
    QCOMPARE(fromText.stream.size(), 2);
    QCOMPARE(fromText.stream[0].data, QByteArray("data: {\"type\":\"token\",\"content\":\"a\"}\n\n"));
    // The pause lies between events: the first goes out at once and each later one waits.
    QCOMPARE(fromText.stream[0].pauseMs, 0);
    QCOMPARE(fromText.stream[1].data, QByteArray("data: [DONE]\n\n"));
    QCOMPARE(fromText.stream[1].pauseMs, 40);

    const ScriptedReply fromJson = ScriptedReply::eventStream({QJsonObject{{"type", "token"}, {"content", "Hel"}},
                                                               QJsonObject{{"type", "token"}, {"content", "lo"}},
                                                               QJsonObject{{"type", "done"}, {"task", "t1"}}},
                                                              30);
    m_engine->setReply("POST", "/api/v1/command/stream", fromJson);
    const Fetched got = fetch(*m_network, "POST", m_engine->url("/api/v1/command/stream"), "{}");
    QCOMPARE(got.error, QNetworkReply::NoError);
    QCOMPARE(got.header("Content-Type"), QByteArray("text/event-stream"));
    // Three events have two gaps of 30 ms, which makes 60 ms at the least.
    QVERIFY(got.elapsedMs >= 60);

    QStringList contents;
    QString lastType;
    // Each event ends in two line feeds, so splitting also yields empty pieces, which are skipped.
    for (const QByteArray &line : got.body.split('\n')) {
        if (line.isEmpty())
            continue;
        QVERIFY(line.startsWith("data: "));
        // "data: " is six characters long; the JSON starts right behind it.
        const QJsonObject event = QJsonDocument::fromJson(line.mid(6)).object();
        lastType = event.value("type").toString();
        if (lastType == QLatin1String("token"))
            contents.append(event.value("content").toString());
    }
    // Joining "Hel" and "lo" also proves that the events arrived in order.
    QCOMPARE(contents.join(QString()), QStringLiteral("Hello"));
    QCOMPARE(lastType, QStringLiteral("done"));
}

void TestFakeEngine::closeMidBodyFailsTheClient_data() {
    QTest::addColumn<ScriptedReply>("reply");
    // The bytes that the engine writes before it drops the connection.
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("whole body") << ScriptedReply::raw(R"({"containers":["db","we)").closingMidBody()
                                << QByteArray(R"({"containers":["db","we)");
    // A stream normally ends by closing, so closing early would look like a regular end. The next
    // function therefore expects this row to announce a length as well.
    QTest::newRow("stream") << ScriptedReply{.stream = {{"data: one\n\n", 0}, {"data: tw", 100}}}.closingMidBody()
                            << QByteArray("data: one\n\ndata: tw");
}

void TestFakeEngine::closeMidBodyFailsTheClient() {
    QFETCH(ScriptedReply, reply);
    QFETCH(QByteArray, sent);
    m_engine->setReply("GET", "/api/v1/watched/status", reply);

    QNetworkReply *networkReply = m_network->get(QNetworkRequest(m_engine->url("/api/v1/watched/status")));
    QByteArray received;
    // Collected as it arrives, because a reply that ends in an error may not let its remaining
    // data be read afterwards.
    connect(networkReply, &QNetworkReply::readyRead, this, [&] { received += networkReply->readAll(); });
    QVERIFY(QTest::qWaitFor([&] { return networkReply->isFinished(); }, 5000));
    received += networkReply->readAll();

    QCOMPARE(networkReply->error(), QNetworkReply::RemoteHostClosedError);
    // The engine announces 1024 bytes more than it sends, which is what makes the client notice
    // the cut. The first row sends 23 bytes and announces 1047.
    QCOMPARE(networkReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(sent.size()) + 1024);
    // The client may lose the tail when the connection breaks, so a shorter body is accepted, even
    // an empty one.
    QVERIFY(sent.startsWith(received)); // never more than was sent
    delete networkReply;
}

void TestFakeEngine::hangingReplyLeavesTheClientToGiveUp() {
    m_engine->setReply("POST", "/api/v1/demo/break", ScriptedReply::hanging());
    m_engine->setReply("GET", "/api/v1/health", ScriptedReply::json(QJsonObject{}));

    // The engine never answers, so the client's own transfer timeout of 300 ms is what ends the
    // request, well before the 10 s limit in fetch().
    const Fetched got = fetch(*m_network, "POST", m_engine->url("/api/v1/demo/break"), {}, {}, 300);
    QVERIFY(got.finished);
    QVERIFY(got.error != QNetworkReply::NoError);
    // No response head arrived, not even a partial one with a status.
    QCOMPARE(got.status, 0);
    QVERIFY(got.elapsedMs >= 300);
    QCOMPARE(m_engine->requests("POST", "/api/v1/demo/break").size(), 1);

    // A request left hanging must not keep the engine from serving others.
    QCOMPARE(get(*m_network, m_engine->url("/api/v1/health")).status, 200);
}

void TestFakeEngine::closeDropsConnectionsAndStopsListening() {
    m_engine->setReply("GET", "/hang", ScriptedReply::hanging());
    QNetworkReply *inFlight = m_network->get(QNetworkRequest(m_engine->url("/hang")));
    // The request must have reached the engine before close(). Otherwise the test would see a
    // refused connection instead of an open one being dropped.
    QVERIFY(m_engine->waitForRequests("GET", "/hang", 1, 5000));
    // Built while the engine still listens, so the request after close() goes to the port it had.
    const QUrl url = m_engine->url("/hang");

    m_engine->close();
    QVERIFY(!m_engine->isListening());
    QVERIFY(QTest::qWaitFor([&] { return inFlight->isFinished(); }, 5000));
    QVERIFY(inFlight->error() != QNetworkReply::NoError);
    delete inFlight;

    const Fetched refused = get(*m_network, url);
    QVERIFY(refused.finished);
    // Refused at once, as opposed to accepted and left without an answer.
    QCOMPARE(refused.error, QNetworkReply::ConnectionRefusedError);
}

// ---------------------------------------------------------------------------------------------
// Scenario files and records

void TestFakeEngine::scenarioFileIsApplied() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("scenario.json");
    // Covers each kind of route in one file. "comment" is an accepted key although unknown keys
    // are errors, and "get" in lower case must match GET. The "once" route for /api/v1/tasks
    // stands behind the persistent one and must still be served first.
    QVERIFY(writeFile(path, R"({"routes": [
        {"comment": "health first", "method": "GET", "path": "/api/v1/health", "body": {"status": "ok"}},
        {"method": "get", "path": "/api/v1/tasks", "body": []},
        {"method": "GET", "path": "/api/v1/tasks", "status": 500, "body": "boom", "once": true,
         "headers": {"Content-Type": "text/plain", "X-Attempt": "1"}},
        {"method": "GET", "path": "/api/v1/version", "body": "1.2.3", "delay_ms": 150},
        {"method": "GET", "path": "/api/v1/flag", "body": true},
        {"method": "POST", "path": "/api/v1/command/stream",
         "headers": {"Content-Type": "text/event-stream"},
         "stream": [{"event": {"type": "token", "content": "Hi"}},
                    {"data": "data: {\"type\":\"done\"}\n\n", "pause_ms": 100}]},
        {"method": "GET", "path": "/api/v1/cut", "body": "abc", "close_mid_body": true},
        {"method": "POST", "path": "/api/v1/demo/break", "hang": true}
    ]})"));
    QString error;
    QVERIFY2(m_engine->loadScenario(path, &error), qPrintable(error));
    // "once" puts the route in the queue of one-shot replies; the other route for the path is
    // persistent and not counted.
    QCOMPARE(m_engine->queuedReplyCount("GET", "/api/v1/tasks"), 1);

    QCOMPARE(get(*m_network, m_engine->url("/api/v1/health")).body, QByteArray(R"({"status":"ok"})"));
    const Fetched once = get(*m_network, m_engine->url("/api/v1/tasks"));
    QCOMPARE(once.status, 500);
    QCOMPARE(once.body, QByteArray("boom"));
    QCOMPARE(once.header("Content-Type"), QByteArray("text/plain"));
    QCOMPARE(once.header("X-Attempt"), QByteArray("1"));
    QCOMPARE(get(*m_network, m_engine->url("/api/v1/tasks")).body, QByteArray("[]"));
    const Fetched version = get(*m_network, m_engine->url("/api/v1/version"));
    // A string body is sent as plain text without quotes, unlike ScriptedReply::json() with a
    // string. Objects, arrays and true are written as JSON.
    QCOMPARE(version.body, QByteArray("1.2.3"));
    QVERIFY(version.elapsedMs >= 150);
    QCOMPARE(get(*m_network, m_engine->url("/api/v1/flag")).body, QByteArray("true"));

    const Fetched stream = fetch(*m_network, "POST", m_engine->url("/api/v1/command/stream"), "{}");
    // An "event" is written as a data line with compact JSON and sorted keys, so "content" comes
    // before "type". "data" is sent exactly as given, including its own line feeds.
    QCOMPARE(stream.body, QByteArray("data: {\"content\":\"Hi\",\"type\":\"token\"}\n\ndata: {\"type\":\"done\"}\n\n"));
    QVERIFY(stream.elapsedMs >= 100);
    QVERIFY(!stream.hasHeader("Content-Length"));

    QCOMPARE(get(*m_network, m_engine->url("/api/v1/cut")).error, QNetworkReply::RemoteHostClosedError);
    // The client gives up after 200 ms, since the route never answers.
    const Fetched hung = fetch(*m_network, "POST", m_engine->url("/api/v1/demo/break"), {}, {}, 200);
    QVERIFY(hung.finished);
    QVERIFY(hung.error != QNetworkReply::NoError);
}

void TestFakeEngine::brokenScenarioIsRejectedWhole_data() {
    QTest::addColumn<QByteArray>("contents");
    // A fragment of the message, enough to show that the error names the right key or place
    // without fixing the full wording.
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("not json") << QByteArray(R"({"routes": [)") << "not valid JSON";
    QTest::newRow("empty file") << QByteArray() << "not valid JSON";
    QTest::newRow("wrong top-level key") << QByteArray(R"({"route": []})") << "\"routes\"";
    QTest::newRow("extra top-level key") << QByteArray(R"({"routes": [], "x": 1})") << "\"routes\"";
    // Routes are numbered from 1 in messages, and so are stream chunks.
    QTest::newRow("route not an object") << QByteArray(R"([1])") << "route 1: not an object";
    QTest::newRow("no method") << QByteArray(R"([{"path": "/x"}])") << "\"method\"";
    QTest::newRow("method with space") << QByteArray(R"([{"method": "G ET", "path": "/x"}])") << "\"method\"";
    QTest::newRow("path without slash") << QByteArray(R"([{"method": "GET", "path": "x"}])") << "\"path\"";
    // Requests are matched without their query, so a route with one could never be reached.
    QTest::newRow("path with query") << QByteArray(R"([{"method": "GET", "path": "/x?a=1"}])") << "\"path\"";
    QTest::newRow("status as text") << QByteArray(R"([{"method": "GET", "path": "/x", "status": "200"}])")
                                    << "\"status\"";
    QTest::newRow("status too low") << QByteArray(R"([{"method": "GET", "path": "/x", "status": 99}])") << "\"status\"";
    QTest::newRow("status too high") << QByteArray(R"([{"method": "GET", "path": "/x", "status": 600}])")
                                     << "\"status\"";
    // An unknown key is an error, so that a typing mistake can't silently drop a delay.
    QTest::newRow("misspelt key") << QByteArray(R"([{"method": "GET", "path": "/x", "dealy_ms": 5}])")
                                  << "unknown key \"dealy_ms\"";
    QTest::newRow("negative delay") << QByteArray(R"([{"method": "GET", "path": "/x", "delay_ms": -1}])")
                                    << "\"delay_ms\"";
    QTest::newRow("fractional delay") << QByteArray(R"([{"method": "GET", "path": "/x", "delay_ms": 1.5}])")
                                      << "\"delay_ms\"";
    QTest::newRow("headers as list") << QByteArray(R"([{"method": "GET", "path": "/x", "headers": ["a"]}])")
                                     << "\"headers\"";
    QTest::newRow("header value number") << QByteArray(R"([{"method": "GET", "path": "/x", "headers": {"X-A": 1}}])")
                                         << "header \"X-A\"";
    QTest::newRow("empty stream") << QByteArray(R"([{"method": "GET", "path": "/x", "stream": []}])") << "\"stream\"";
    QTest::newRow("chunk without data") << QByteArray(
                                               R"([{"method": "GET", "path": "/x", "stream": [{"pause_ms": 5}]}])")
                                        << "stream chunk 1";
    QTest::newRow("chunk with data and event")
        << QByteArray(R"([{"method": "GET", "path": "/x", "stream": [{"data": "a", "event": {}}]}])")
        << "stream chunk 1";
    // The first chunk is fine; the message has to point to the second.
    QTest::newRow("chunk data not text")
        << QByteArray(R"([{"method": "GET", "path": "/x", "stream": [{"data": "a"}, {"data": 5}]}])")
        << "stream chunk 2";
    QTest::newRow("chunk not an object") << QByteArray(R"([{"method": "GET", "path": "/x", "stream": ["data: a"]}])")
                                         << "stream chunk 1";
    QTest::newRow("chunk pause negative")
        << QByteArray(R"([{"method": "GET", "path": "/x", "stream": [{"data": "a", "pause_ms": -3}]}])")
        << "\"pause_ms\"";
    QTest::newRow("flag as text") << QByteArray(R"([{"method": "GET", "path": "/x", "once": "yes"}])") << "\"once\"";
    QTest::newRow("hang as number") << QByteArray(R"([{"method": "GET", "path": "/x", "hang": 1}])") << "\"hang\"";
    // The first route is valid and is the GET /x requested at the end of the test. A 404 there
    // shows that it wasn't applied before the second one failed.
    QTest::newRow("good route, then a bad one")
        << QByteArray(R"([{"method": "GET", "path": "/x", "body": "ok"}, {"method": "GET"}])") << "route 2:";
}

void TestFakeEngine::brokenScenarioIsRejectedWhole() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, expectedError);

    QTemporaryDir dir;
    const QString path = dir.filePath("broken.json");
    QVERIFY(writeFile(path, contents));
    QString error;
    QVERIFY(!m_engine->loadScenario(path, &error));
    QVERIFY2(error.contains(expectedError), qPrintable(error));
    // The message begins with the path of the file, so the reader knows which scenario to correct.
    QVERIFY2(error.startsWith(path), qPrintable(error));
    QVERIFY(!m_engine->loadScenario(path)); // the error is optional

    // Nothing of a broken file is applied.
    QCOMPARE(get(*m_network, m_engine->url("/x")).status, 404);
}

void TestFakeEngine::recordedRequestJsonRoundTrip_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("bodyKey");

    QTest::newRow("utf-8 text") << QByteArray("{\"name\":\"café ✓\"}") << "body";
    QTest::newRow("empty") << QByteArray() << "body";
    // The length of 6 keeps the zero byte and what follows it. Bytes that aren't valid UTF-8 can't
    // be stored as JSON text without loss and go under "body_base64" instead.
    QTest::newRow("invalid utf-8") << QByteArray("\xff\xfe\x00\x01ok", 6) << "body_base64";
    // 0xC3 opens a two-byte sequence, and the second byte is missing.
    QTest::newRow("truncated utf-8 sequence") << QByteArray("caf\xc3") << "body_base64";
}

void TestFakeEngine::recordedRequestJsonRoundTrip() {
    QFETCH(QByteArray, body);
    QFETCH(QString, bodyKey);

    RecordedRequest request;
    request.method = "POST";
    request.path = "/api/v1/app/events";
    request.query = "a=1";
    request.headers = {{"authorization", "Bearer x"}, {"content-type", "application/json"}};
    request.body = body;
    // Larger than a 32-bit integer can hold but well within the 2^53 up to which JSON numbers
    // stored as double are exact.
    request.receivedAtMs = 1700000000123;
    request.monotonicMs = 987654;
    request.connectionId = 3;

    const QJsonObject json = request.toJson();
    QVERIFY(json.contains(bodyKey));
    // Seven fields plus the body. The count shows that just one of "body" and "body_base64" is
    // written.
    QCOMPARE(json.size(), 8);
    const RecordedRequest back = RecordedRequest::fromJson(json);
    QCOMPARE(back.method, request.method);
    QCOMPARE(back.path, request.path);
    QCOMPARE(back.query, request.query);
    QCOMPARE(back.headers, request.headers);
    QCOMPARE(back.body, request.body);
    QCOMPARE(back.receivedAtMs, request.receivedAtMs);
    QCOMPARE(back.monotonicMs, request.monotonicMs);
    QCOMPARE(back.connectionId, request.connectionId);
}

// ---------------------------------------------------------------------------------------------
// The standalone program

void TestFakeEngine::standaloneProgramServesScenario_data() {
    // Which scenario sources are present, and which one must win.
    QTest::addColumn<bool>("argument");
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("environment");
    // The marker expected in the health answer; empty when no scenario is in use and a 404 is
    // expected.
    QTest::addColumn<QString>("winner");

    QTest::newRow("--scenario") << true << false << false << "argument";
    // Together the rows fix the order: the argument first, then the file beside the program, then
    // the environment variable.
    QTest::newRow("--scenario beats the others") << true << true << true << "argument";
    QTest::newRow("beside the program beats the environment") << false << true << true << "beside";
    QTest::newRow("environment") << false << false << true << "environment";
    QTest::newRow("none: everything is 404") << false << false << false << QString();
}

void TestFakeEngine::standaloneProgramServesScenario() {
    QFETCH(bool, argument);
    QFETCH(bool, beside);
    QFETCH(bool, environment);
    QFETCH(QString, winner);

    const QString binaryDir = qEnvironmentVariable("KESTRO_TEST_BINARY_DIR");
    QVERIFY2(!binaryDir.isEmpty(), "KESTRO_TEST_BINARY_DIR is not set (run through CTest)");
    const QString built = binaryDir + "/tests/support/kestro_fake_engine";
    QVERIFY2(QFile::exists(built), qPrintable(built));

    // A private copy of the program, so "scenario.json beside it" is ours alone.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath("kestro_fake_engine");
    // QFile::copy() carries the permissions over, so the copy can be executed.
    QVERIFY(QFile::copy(built, program));
    if (beside)
        QVERIFY(writeFile(dir.filePath("scenario.json"), scenarioWithHealth("beside")));
    // These two files exist in every row. They may take effect only when the argument or the
    // variable names them.
    QVERIFY(writeFile(dir.filePath("argument.json"), scenarioWithHealth("argument")));
    QVERIFY(writeFile(dir.filePath("environment.json"), scenarioWithHealth("environment")));
    const QString recordPath = dir.filePath("requests.jsonl");

    // Port 0 leaves the choice to the system, so parallel runs don't collide. The extra word
    // "start" and the unknown flag must not stop the program, and "--record=" covers the form with
    // an equals sign while "--port" takes its value separately.
    QStringList args{"start", "--port", "0", "--record=" + recordPath, "--unknown-flag"};
    if (argument)
        args << "--scenario" << dir.filePath("argument.json");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a value from the surrounding environment can't decide the rows that
    // expect none.
    env.remove("KESTRO_FAKE_SCENARIO");
    if (environment)
        env.insert("KESTRO_FAKE_SCENARIO", dir.filePath("environment.json"));

    QProcess process;
    process.setProcessEnvironment(env);
    QByteArray output;
    connect(&process, &QProcess::readyReadStandardOutput, this, [&] { output += process.readAllStandardOutput(); });
    process.start(program, args);
    quint16 port = 0;
    // Waits until the collected output gives a port. It also stops when the program has ended, so
    // a failed start is reported at once and not after 10 s.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     port = kestro::test::announcedPort(output);
                     return port != 0 || process.state() == QProcess::NotRunning;
                 },
                 10000),
             output.constData());
    QVERIFY2(process.state() == QProcess::Running, process.readAllStandardError().constData());

    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(port));
    const Fetched health = get(*m_network, base.resolved(QUrl("/api/v1/health")));
    if (winner.isEmpty()) {
        QCOMPARE(health.status, 404);
    } else {
        QCOMPARE(health.status, 200);
        QCOMPARE(QJsonDocument::fromJson(health.body).object().value("scenario").toString(), winner);
    }
    // Ten bytes with a zero at the front and an invalid UTF-8 byte, so the record file has to
    // carry a body that isn't text.
    const QByteArray binaryBody("\x00\x9f payload", 10);
    const Fetched posted = fetch(*m_network, "POST", base.resolved(QUrl("/api/v1/app/events?x=1")), binaryBody,
                                 {{"Authorization", "Bearer abc"}});
    // None of the scenarios scripts this route, yet the request must still turn up in the record.
    QCOMPARE(posted.status, 404);

    // The record file is readable while the program runs.
    QString error;
    const QList<RecordedRequest> recorded = kestro::test::readRecordFile(recordPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(recorded.size(), 2);
    QCOMPARE(recorded[0].method, QStringLiteral("GET"));
    QCOMPARE(recorded[0].path, QStringLiteral("/api/v1/health"));
    QCOMPARE(recorded[1].method, QStringLiteral("POST"));
    QCOMPARE(recorded[1].path, QStringLiteral("/api/v1/app/events"));
    QCOMPARE(recorded[1].query, QStringLiteral("x=1"));
    QCOMPARE(recorded[1].body, binaryBody);
    QCOMPARE(recorded[1].header("authorization"), QByteArray("Bearer abc"));
    QVERIFY(recorded[1].receivedAtMs >= recorded[0].receivedAtMs);

    // The program's output travels separately from the HTTP answer and can arrive after it, hence
    // the wait. The line for the earlier GET is then already there.
    QVERIFY(QTest::qWaitFor([&] { return output.contains("POST /api/v1/app/events\n"); }, 5000));
    // The leading line feed makes sure that the entry starts a line of its own.
    QVERIFY(output.contains("\nGET /api/v1/health\n"));

    process.terminate(); // SIGTERM
    QVERIFY(process.waitForFinished(5000));
    // A process killed by an unhandled signal would be reported as CrashExit, so this shows that
    // the program catches SIGTERM and shuts down in order.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void TestFakeEngine::standaloneProgramRejectsBrokenScenario() {
    const QString program = qEnvironmentVariable("KESTRO_TEST_BINARY_DIR") + "/tests/support/kestro_fake_engine";
    QVERIFY2(QFile::exists(program), qPrintable(program));
    QTemporaryDir dir;
    const QString scenario = dir.filePath("broken.json");
    QVERIFY(writeFile(scenario, R"([{"method": "GET", "path": "/x", "status": "teapot"}])"));

    QProcess process;
    process.start(program, {"--port", "0", "--scenario", scenario});
    // The program has to end by itself. If it listened in spite of the broken file, this wait
    // would run out.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // A code of its own, distinct from the 0 of an orderly stop.
    QCOMPARE(process.exitCode(), 2);
    const QByteArray stderrText = process.readAllStandardError();
    // The same numbered message as from loadScenario(), this time on standard error.
    QVERIFY2(stderrText.contains("route 1: \"status\""), stderrText.constData());
}

// Runs with a QCoreApplication, so no display is needed. The moc file has to be included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFakeEngine)
#include "tst_fakeengine.moc"
