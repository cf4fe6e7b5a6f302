// The engine API client against the fake engine: request building, token, hooks, decoding, the
// POST operations and their results, and malformed bodies.

#include "engine/APIClient.h"
#include "support/CapturedLog.h"
#include "support/FakeEngine.h"
#include "support/NotifierCounts.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::model;
using kestro::test::FakeEngine;
using kestro::test::ScriptedReply;
using kestro::test::TestEnv;

namespace {} // namespace

// Each test and each data row runs against its own engine and environment, built by init and
// dropped by cleanup, so scripted replies and recorded requests never carry over. A test scripts a
// reply with setReply, drives the client's coroutine to its end with QCoro::waitFor, and then
// checks both the returned result and what engine->requests() recorded. The client gets the
// engine's address through the platform testing seam and the token from a config file in the test
// home, so neither appears as an argument in the calls.
class TstApiClient : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> env;
    // Declared after env, so that implicit destruction, which runs in reverse order, also drops
    // the engine before the environment, as cleanup does.
    std::unique_ptr<FakeEngine> engine;

    void writeToken(const QByteArray &configText) { env->writeHomeFile(".config/kestro/config.yaml", configText); }

private Q_SLOTS:
    // A failed QVERIFY returns from init, and Qt Test then skips the test function, so no test
    // goes on with an engine that is not listening.
    void init() {
        env = std::make_unique<TestEnv>();
        engine = std::make_unique<FakeEngine>();
        QVERIFY(engine->listen());
        // Tests pass bare paths such as "/api/v1/tasks" to makeRequest, which puts this base in
        // front of them, so it has to be set before the first request is built.
        platform::testing::seam().engineBaseUrl = engine->baseUrl();
    }
    void cleanup() {
        engine.reset();
        env.reset();
    }

    // Both spellings of the path must give the same URL. The 60000 ms checked here is the time-out
    // a request has until setTimeoutMs changes it, as timeOutOrCancel does.
    void requestBuilderAddsLeadingSlash() {
        const auto a = api::makeRequest("/api/v1/tasks", "GET");
        const auto b = api::makeRequest("api/v1/tasks", "GET");
        QCOMPARE(a.request.url().toString(), engine->baseUrl() + "/api/v1/tasks");
        QCOMPARE(b.request.url(), a.request.url());
        QCOMPARE(a.request.transferTimeout(), 60000);
        QVERIFY(a.valid);
    }

    // A path that makes no URL is recorded in the request's valid flag instead of failing on the
    // spot. The error then comes out of whichever sender is used: data puts it in the response,
    // get in its result. The empty request list at the end shows that neither call reached the
    // engine.
    void badPathIsAnErrorNotACrash() {
        const auto r = api::makeRequest("/api/v1/tasks/a b%zz", "POST");
        QVERIFY(!r.valid);
        const api::Response resp = QCoro::waitFor(api::data(r));
        QVERIFY(resp.error);
        QCOMPARE(resp.error->kind, api::ErrorKind::BadUrl);
        const auto got = QCoro::waitFor(api::get("not a url"));
        QVERIFY(!got.ok());
        QCOMPARE(got.error().kind, api::ErrorKind::BadUrl);
        QVERIFY(engine->requests().isEmpty());
    }

    // In "a/b?c d" the slash would start a new path segment and the question mark a query, so
    // pathSegment turns them into %2F and %3F, and the space into %20. The 200 is scripted for the
    // encoded path only, which ties the status to the encoding on the wire.
    void identifiersArePercentEncoded() {
        engine->setReply("POST", "/api/v1/tasks/a%2Fb%3Fc%20d/stop", ScriptedReply::json(QJsonObject{}));
        const auto r = api::makeRequest("/api/v1/tasks/" + api::pathSegment("a/b?c d") + "/stop", "POST");
        const auto resp = QCoro::waitFor(api::data(r));
        QCOMPARE(resp.status, 200);
    }

    // An empty config means that no file is written at all, and an empty header means that the
    // request must carry no authorization header.
    void bearerToken_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("api block") << QByteArray("api:\n  host: 127.0.0.1\n  auth_token: abc123\n")
                                   << QByteArray("Bearer abc123");
        // The quotes are removed first and the blanks inside them after that, so "  q-tok " ends
        // up as q-tok.
        QTest::newRow("quoted") << QByteArray("api:\n  auth_token: \"  q-tok \"\n") << QByteArray("Bearer q-tok");
        QTest::newRow("comment and blank inside block")
            << QByteArray("api:\n# note\n\n  auth_token: t2\n") << QByteArray("Bearer t2");
        // If lines were split at LF alone, the token would keep its CR and the header would read
        // "Bearer crlf" plus a stray control character.
        QTest::newRow("CRLF file: no CR in the header")
            << QByteArray("api:\r\n  auth_token: crlf\r\n") << QByteArray("Bearer crlf");
        // Only an auth_token inside the api block counts; the same key at the top level gives no
        // header.
        QTest::newRow("top-level token ignored") << QByteArray("auth_token: x\napi:\n  port: 8420\n") << QByteArray();
        // The unindented relay: line ends the api block, so the token below it belongs to relay
        // even though api: came earlier.
        QTest::newRow("token under another block") << QByteArray("api:\nrelay:\n  auth_token: x\n") << QByteArray();
        QTest::newRow("no file") << QByteArray() << QByteArray();
    }
    void bearerToken() {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, header);
        if (!config.isEmpty())
            writeToken(config);
        engine->setReply("GET", "/api/v1/tasks", ScriptedReply::json(QJsonArray{}));
        // One GET and one POST are sent, so the header is checked for both methods.
        engine->setReply("POST", "/api/v1/demo/cleanup", ScriptedReply::json(QJsonObject{}));
        QVERIFY(QCoro::waitFor(api::fetchTasks()).ok());
        QCoro::waitFor(api::demoCleanup());
        const auto reqs = engine->requests();
        QCOMPARE(reqs.size(), 2);
        for (const auto &r : reqs) {
            QCOMPARE(r.header("authorization"), header);
            // Looking at the value alone would let an empty header pass in the rows without a
            // token; this line demands that the header be absent there.
            QCOMPARE(r.headers.contains("authorization"), !header.isEmpty());
        }
    }

    // The file changes between two calls in the same process. A client that kept the first token
    // would send "Bearer one" twice and fail on the second request.
    void tokenIsReadAfreshForEveryRequest() {
        engine->setReply("GET", "/api/v1/events", ScriptedReply::json(QJsonArray{}));
        writeToken("api:\n  auth_token: one\n");
        QCoro::waitFor(api::fetchEvents());
        writeToken("api:\n  auth_token: two\n");
        QCoro::waitFor(api::fetchEvents());
        const auto reqs = engine->requests();
        QCOMPARE(reqs.at(0).header("authorization"), QByteArray("Bearer one"));
        QCOMPARE(reqs.at(1).header("authorization"), QByteArray("Bearer two"));
    }

    // The unauthorized and success columns hold how many times each notifier hook must be called.
    // A 2xx answer counts as a success on an /api path but not on /health, while a 401 counts on
    // both. A 500 or a 302 calls neither hook. The getFails column is read for the "get" sender
    // only.
    void hooks_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("unauthorized");
        QTest::addColumn<int>("success");
        QTest::addColumn<bool>("getFails");
        // Seven cases for each of the three senders make 21 rows, so a hook rule that holds for
        // one sender but not for another shows up under that sender's name.
        for (const QString sender : {"get", "data", "bytes"}) {
            const QByteArray s = sender.toUtf8();
            QTest::addRow("%s: 200 on api", s.constData()) << sender << "/api/v1/events" << 200 << 0 << 1 << false;
            QTest::addRow("%s: 204 on api", s.constData()) << sender << "/api/v1/events" << 204 << 0 << 1 << false;
            QTest::addRow("%s: 200 on health", s.constData()) << sender << "/health" << 200 << 0 << 0 << false;
            QTest::addRow("%s: 401 on health", s.constData()) << sender << "/health" << 401 << 1 << 0 << true;
            QTest::addRow("%s: 401 on api", s.constData()) << sender << "/api/v1/tasks" << 401 << 1 << 0 << true;
            QTest::addRow("%s: 500", s.constData()) << sender << "/api/v1/tasks" << 500 << 0 << 0 << false;
            QTest::addRow("%s: 302", s.constData()) << sender << "/api/v1/tasks" << 302 << 0 << 0 << false;
        }
    }
    void hooks() {
        QFETCH(QString, sender);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(int, unauthorized);
        QFETCH(int, success);
        QFETCH(bool, getFails);
        auto reply = ScriptedReply::raw(R"({"detail":"x"})", status);
        if (status == 302)
            reply = reply.withHeader("Location", (engine->baseUrl() + "/elsewhere").toUtf8());
        // Replies are scripted per method: api::get sends a GET, while the data and bytes branches
        // below build POST requests.
        engine->setReply(sender == "get" ? "GET" : "POST", path, reply);
        writeToken("api:\n  auth_token: secret\n");
        // Has to exist before the request is sent, because it counts the hook calls that the
        // request causes.
        test::NotifierCounts hooks;
        if (sender == "get") {
            // This sender takes a full URL, whereas makeRequest in the other branches takes a
            // path.
            const auto r = QCoro::waitFor(api::get(engine->baseUrl() + path));
            QCOMPARE(!r.ok(), getFails);
            if (getFails)
                QCOMPARE(r.error().kind, api::ErrorKind::Unauthorized);
            else
                QCOMPARE(r.value(), status == 204
                                        ? QByteArray()
                                        : QByteArray(R"({"detail":"x"})")); // any other status returns its body
        } else if (sender == "data") {
            // An HTTP status such as 401 or 500 is not an error for data: the caller reads it from
            // status, and error stays empty because an answer did arrive.
            const auto r = QCoro::waitFor(api::data(api::makeRequest(path, "POST")));
            QVERIFY(!r.error);
            QCOMPARE(r.status, status);
        } else {
            // The status is readable as soon as the stream is handed over, so the body is left
            // unread here.
            auto stream = QCoro::waitFor(api::bytes(api::makeRequest(path, "POST")));
            QCOMPARE(stream->status(), status);
        }
        QCOMPARE(hooks.unauthorized, unauthorized);
        QCOMPARE(hooks.success, success);
        // A redirect is never followed, so the bearer token goes nowhere else.
        QVERIFY(engine->requests("GET", "/elsewhere").isEmpty());
        // Both methods are looked up because a client that follows a 302 may turn the POST into a
        // GET.
        QVERIFY(engine->requests("POST", "/elsewhere").isEmpty());
    }

    // With no answer there is no status to judge, so neither hook may be called. The raw sender
    // and a decoding call are both tried, and the sum is zero only if both counts are.
    void transportErrorCallsNoHook() {
        test::NotifierCounts hooks;
        engine->close();
        const auto r = QCoro::waitFor(api::data(api::makeRequest("/api/v1/tasks", "GET")));
        QVERIFY(r.error);
        QCOMPARE(r.error->kind, api::ErrorKind::Transport);
        QVERIFY(!QCoro::waitFor(api::fetchTasks()).ok());
        QCOMPARE(hooks.unauthorized + hooks.success, 0);
    }

    // A body that parses but has the wrong shape is a success with an empty value, not an error.
    // For example {"a":1,"b":2} gives the array calls 0 elements and the object calls 2 keys.
    // Despite the notes on the columns, arrayCount is also checked for fetchEvents, and objectKeys
    // for all four object calls.
    void decodeRules_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<int>("arrayCount"); // fetchTasks
        QTest::addColumn<int>("objectKeys"); // fetchCostSummary
        QTest::newRow("object") << QByteArray(R"({"a":1,"b":2})") << true << 0 << 2;
        QTest::newRow("empty object") << QByteArray("{}") << true << 0 << 0;
        QTest::newRow("empty array") << QByteArray("[]") << true << 0 << 0;
        QTest::newRow("array of objects") << QByteArray(R"([{"a":1},{}])") << true << 2 << 0;
        // One element that is not an object empties the whole result: the count is 0, not the 1
        // that skipping the bad element would give.
        QTest::newRow("array with a non-object") << QByteArray(R"([{"a":1},2])") << true << 0 << 0;
        QTest::newRow("array of strings") << QByteArray(R"(["x","y"])") << true << 0 << 0;
        QTest::newRow("not json") << QByteArray("<html>oops</html>") << false << 0 << 0;
        QTest::newRow("empty body") << QByteArray() << false << 0 << 0;
        QTest::newRow("truncated") << QByteArray(R"({"a":)") << false << 0 << 0;
        // A number on its own is rejected, because the body must have an object or an array at its
        // top level.
        QTest::newRow("bare number") << QByteArray("42") << false << 0 << 0;
        // Qt's reader refuses numbers beyond a double and invalid UTF-8: a parse error, not a crash.
        QTest::newRow("huge number") << QByteArray(R"({"n":1e400})") << false << 0 << 0;
        // The second number is one below the smallest 64-bit integer. It still fits a double, so
        // the body parses and both keys survive.
        QTest::newRow("big but finite") << QByteArray(R"({"n":1e300,"m":-9223372036854775809})") << true << 0 << 2;
        QTest::newRow("NaN-like strings") << QByteArray(R"([{"v":"NaN"},{"v":"Infinity"}])") << true << 2 << 0;
        QTest::newRow("invalid utf-8") << QByteArray("{\"a\":\"\xff\xfe\"}") << false << 0 << 0;
    }
    void decodeRules() {
        QFETCH(QByteArray, body);
        QFETCH(bool, parses);
        QFETCH(int, arrayCount);
        QFETCH(int, objectKeys);
        for (const char *path : {"/api/v1/tasks", "/api/v1/events", "/api/v1/machines/stats", "/api/v1/relay/status",
                                 "/api/v1/watched/status", "/api/v1/costs/summary"})
            engine->setReply("GET", path, ScriptedReply::raw(body));
        // The same body is scripted for all six paths, so one row checks every decoding call.
        const auto arrays = {QCoro::waitFor(api::fetchTasks()), QCoro::waitFor(api::fetchEvents())};
        for (const auto &r : arrays) {
            QCOMPARE(r.ok(), parses);
            if (parses)
                QCOMPARE(r.value().size(), arrayCount);
            else
                QCOMPARE(r.error().kind, api::ErrorKind::Json);
        }
        const auto objects = {QCoro::waitFor(api::fetchMachineStats()), QCoro::waitFor(api::fetchRelayStatus()),
                              QCoro::waitFor(api::fetchWatchedStatus()), QCoro::waitFor(api::fetchCostSummary())};
        for (const auto &r : objects) {
            QCOMPARE(r.ok(), parses);
            if (parses)
                QCOMPARE(r.value().size(), objectKeys);
        }
    }

    // A breaksIn of 30 is the fallback for a started break whose breaks_in_s is absent or not a
    // whole number: 2.5 gives 30, not 2 or 3. Results other than Started carry 0. The log column
    // holds the single line expected, or is empty when nothing may be logged.
    void demoBreak_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("breaksIn");
        QTest::addColumn<QString>("log");
        using K = api::DemoBreakResult::Kind;
        // A conflict has its own kind and is not logged, unlike the Failed rows.
        QTest::newRow("409") << 409 << QByteArray("{}") << int(K::Conflict) << 0 << QString();
        QTest::newRow("ok without breaks_in_s")
            << 200 << QByteArray(R"({"ok":true})") << int(K::Started) << 30 << QString();
        QTest::newRow("ok with 12") << 200 << QByteArray(R"({"ok":true,"breaks_in_s":12})") << int(K::Started) << 12
                                    << QString();
        QTest::newRow("fractional breaks_in_s")
            << 201 << QByteArray(R"({"ok":true,"breaks_in_s":2.5})") << int(K::Started) << 30 << QString();
        QTest::newRow("ok false") << 200 << QByteArray(R"({"ok":false})") << int(K::Failed) << 0
                                  << "[Kestro] demoBreak HTTP 200";
        // Only the JSON boolean true means success; the text "true" does not.
        QTest::newRow("ok as text") << 200 << QByteArray(R"({"ok":"true"})") << int(K::Failed) << 0
                                    << "[Kestro] demoBreak HTTP 200";
        QTest::newRow("not json") << 200 << QByteArray("yes") << int(K::Failed) << 0 << "[Kestro] demoBreak HTTP 200";
        // The status outranks the body: "ok":true under a 503 is still a failure.
        QTest::newRow("503") << 503 << QByteArray(R"({"ok":true})") << int(K::Failed) << 0
                             << "[Kestro] demoBreak HTTP 503";
    }
    void demoBreak() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(int, breaksIn);
        QFETCH(QString, log);
        engine->setReply("POST", "/api/v1/demo/break", ScriptedReply::raw(body, status));
        // Created before the call, so that lines logged while the request runs are caught.
        kestro::test::CapturedLog logs;
        const auto r = QCoro::waitFor(api::demoBreak());
        QCOMPARE(int(r.kind), kind);
        QCOMPARE(r.breaksIn, breaksIn);
        // The whole list is compared, so an extra line fails the row just as a missing one does.
        QCOMPARE(logs.lines(), log.isEmpty() ? QStringList() : QStringList{log});
        const auto req = engine->requests("POST", "/api/v1/demo/break");
        QCOMPARE(req.size(), 1);
        QCOMPARE(req.first().header("content-type"), QByteArray("application/json"));
        // The content type is sent as JSON although the request has no body.
        QVERIFY(req.first().body.isEmpty());
    }

    // No status ever arrives, so the line takes the "failed: " form instead of "HTTP" and a
    // number. Only its start is compared, as the rest is the text of the transport error.
    void demoBreakTransportFailureIsLogged() {
        engine->close();
        kestro::test::CapturedLog logs;
        const auto r = QCoro::waitFor(api::demoBreak());
        QCOMPARE(r.kind, api::DemoBreakResult::Kind::Failed);
        QCOMPARE(logs.lines().size(), 1);
        QVERIFY(logs.lines().first().startsWith("[Kestro] demoBreak failed: "));
    }

    // The engine answers 500, yet the call must still finish. Its result is not looked at; the
    // subject is the JSON that went out.
    void watcherGraceBody() {
        engine->setReply("POST", "/api/v1/watchers/grace", ScriptedReply::raw("nope", 500));
        QCoro::waitFor(api::setWatcherGrace("container", 20, "local"));
        const auto req = engine->requests("POST", "/api/v1/watchers/grace");
        QCOMPARE(req.size(), 1);
        QCOMPARE(req.first().jsonBody().object(),
                 (QJsonObject{{"watcher", "container"}, {"seconds", 20}, {"machine", "local"}}));
    }

    // One engine serves five saves in turn, so each check of a body reads requests().last(), the
    // newest one.
    void saveWatchers() {
        engine->setReply("POST", "/api/v1/config/watchers", ScriptedReply::json(QJsonObject{{"ok", true}}));
        CoolifyInstance c;
        c.name = "prod";
        c.url = "https://coolify.example";
        c.apiToken = "tok";
        c.apps = QStringList{"a"};
        // The std::nullopt stands for a setting the caller does not state: the key must then be
        // missing from the body, not sent as false or null.
        auto ok = QCoro::waitFor(api::saveWatchers({"web"}, {"nginx"}, {c}, std::nullopt, 80, 85.5, 90));
        QVERIFY(ok.ok());
        auto body = engine->requests().last().jsonBody().object();
        QVERIFY(!body.contains("watch_all_containers"));
        QCOMPARE(body.value("containers").toArray(), QJsonArray{"web"});
        QCOMPARE(body.value("processes").toArray(), QJsonArray{"nginx"});
        QCOMPARE(body.value("memory_percent").toDouble(), 85.5);
        const QJsonObject inst = body.value("coolify").toArray().first().toObject();
        QCOMPARE(inst.value("api_token").toString(), QString("tok"));
        QCOMPARE(inst.value("apps").toArray(), QJsonArray{"a"});
        // An absent key would read as undefined, for which isNull() is false. This therefore
        // demands that poll_interval be sent, with an explicit null.
        QVERIFY(inst.value("poll_interval").isNull());
        // The instance's id stays on the client side and must not be sent.
        QVERIFY(!inst.contains("id"));

        // An explicit false is different from std::nullopt and has to reach the engine as false.
        QVERIFY(QCoro::waitFor(api::saveWatchers({}, {}, {}, false, 90, 90, 90)).ok());
        QCOMPARE(engine->requests().last().jsonBody().object().value("watch_all_containers"), QJsonValue(false));

        // From here on the engine refuses the save. Its answer is put behind a fixed prefix, so
        // the user can see which value was rejected.
        engine->setReply("POST", "/api/v1/config/watchers", ScriptedReply::raw("cpu_percent: bad value", 422));
        const auto failed = QCoro::waitFor(api::saveWatchers({}, {}, {}, std::nullopt, 90, 90, 90));
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error().kind, api::ErrorKind::WatcherSave);
        QCOMPARE(failed.error().message, QStringLiteral("watchers save failed: cpu_percent: bad value"));

        // These bytes are not valid UTF-8, so they are left out and the message is the prefix
        // alone.
        engine->setReply("POST", "/api/v1/config/watchers", ScriptedReply::raw("\xff\xfe", 500));
        const auto binary = QCoro::waitFor(api::saveWatchers({}, {}, {}, std::nullopt, 90, 90, 90));
        QCOMPARE(binary.error().message, QStringLiteral("watchers save failed: "));

        // With no answer at all the error keeps the Transport kind; WatcherSave is for an answer
        // that refuses the save.
        engine->close();
        const auto down = QCoro::waitFor(api::saveWatchers({}, {}, {}, std::nullopt, 90, 90, 90));
        QCOMPARE(down.error().kind, api::ErrorKind::Transport);
    }

    void streamedLines() {
        engine->setReply("POST", "/api/v1/command/stream",
                         ScriptedReply::eventStream({QJsonObject{{"type", "token"}, {"content", "Hel"}},
                                                     QJsonObject{{"type", "token"}, {"content", "lo"}},
                                                     QJsonObject{{"type", "done"}}},
                                                    20));
        auto stream = QCoro::waitFor(api::bytes(api::makeRequest("/api/v1/command/stream", "POST")));
        QCOMPARE(stream->status(), 200);
        QStringList lines;
        for (;;) {
            // No value means the end of the stream, while an empty line is a value: the blank line
            // that separates two events. The first must end the loop, the second must only be
            // skipped.
            auto line = QCoro::waitFor(stream->nextLine());
            if (!line)
                break;
            if (!line->isEmpty())
                lines << QString::fromUtf8(*line);
        }
        // Each of the three events gives one "data: " line. The "done" event gets no special
        // treatment at this level, so it is counted too.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.first().startsWith("data: "));
        // The end of the lines does not tell success from failure, so the error has to be checked
        // after the loop.
        QVERIFY(!stream->error());
    }

    // The end of a streamed body is told by its framing, every time: a body cut short of its
    // length, or chunks without the last one, are an error however the close reaches the client
    // (right behind the last bytes or a moment later); a whole body of either framing is not.
    void streamEndFollowsTheFraming_data() {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<int>("pauseBeforeClose");
        // Two framings, two pauses, and cut or whole make eight rows.
        for (const bool chunked : {false, true}) {
            for (const int pause : {0, 30}) {
                const char *framing = chunked ? "chunked" : "length";
                QTest::addRow("%s, cut, close after %d ms", framing, pause) << chunked << true << pause;
                QTest::addRow("%s, whole, close after %d ms", framing, pause) << chunked << false << pause;
            }
        }
    }
    void streamEndFollowsTheFraming() {
        QFETCH(bool, chunked);
        QFETCH(bool, cut);
        QFETCH(int, pauseBeforeClose);
        ScriptedReply reply = ScriptedReply::eventStream(
            {QJsonObject{{"type", "token"}, {"content", "x"}}, QJsonObject{{"type", "token"}, {"content", "y"}}});
        // A last piece without bytes adds only its pause, which puts the close 0 or 30 ms after
        // the final event.
        reply.stream.append({QByteArray(), pauseBeforeClose});
        if (chunked)
            reply = reply.inChunks();
        if (cut)
            reply = reply.closingMidBody();
        engine->setReply("POST", "/api/v1/command/stream", reply);
        // The race between the last bytes and the close is the network's: repeated to meet it.
        for (int i = 0; i < 25; ++i) {
            auto stream = QCoro::waitFor(api::bytes(api::makeRequest("/api/v1/command/stream", "POST")));
            QCOMPARE(stream->status(), 200);
            QStringList lines;
            // Both lines must arrive in the cut rows too: the error comes after the data already
            // received and does not replace it.
            while (const auto line = QCoro::waitFor(stream->nextLine())) {
                if (!line->isEmpty())
                    lines.append(QString::fromUtf8(*line));
            }
            QCOMPARE(lines.size(), 2);
            // An error must be present exactly when the body was cut. The number printed on a
            // failure is the round in which it happened.
            QVERIFY2(stream->error().has_value() == cut, qPrintable(QString::number(i)));
        }
    }

    // The engine never answers, so only the cancel can end the wait early; the default time-out is
    // 60 s. A cancelled request is reported with the Transport kind, like a lost connection.
    void cancelAbortsTheRunningReply() {
        engine->setReply("POST", "/api/v1/command", ScriptedReply::hanging());
        auto token = std::make_shared<CancelToken>();
        // The token is also the timer's context object, so the timer does nothing if the token is
        // already gone. It fires from the event loop that waitFor keeps running.
        QTimer::singleShot(100, token.get(), &CancelToken::cancel);
        const auto r = QCoro::waitFor(api::data(api::makeRequest("/api/v1/command", "POST"), {}, token));
        QVERIFY(r.error);
        QCOMPARE(r.error->kind, api::ErrorKind::Transport);
    }

    // A request that ran out of time says so; one the caller cancelled keeps its own text.
    void timeOutOrCancel_data() {
        // The kind cannot tell these cases apart, so the rows compare the network code and the
        // message, for a plain request and for a stream.
        QTest::addColumn<bool>("stream");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString timedOut = QStringLiteral("The request timed out.");
        const QString cancelled = QStringLiteral("Operation canceled");
        QTest::newRow("request out of time") << false << false << int(QNetworkReply::TimeoutError) << timedOut;
        QTest::newRow("request cancelled") << false << true << int(QNetworkReply::OperationCanceledError) << cancelled;
        QTest::newRow("stream stalls mid-body") << true << false << int(QNetworkReply::TimeoutError) << timedOut;
        QTest::newRow("stream cancelled") << true << true << int(QNetworkReply::OperationCanceledError) << cancelled;
    }
    void timeOutOrCancel() {
        QFETCH(bool, stream);
        QFETCH(bool, cancel);
        QFETCH(int, code);
        QFETCH(QString, message);
        const QString path = QStringLiteral("/api/v1/command/stream");
        // The stream sends its head and a first event, then nothing for far longer than the time-out.
        engine->setReply("POST", path,
                         stream ? ScriptedReply::eventStream({QJsonObject{{"type", "token"}, {"content", "a"}},
                                                              QJsonObject{{"type", "token"}, {"content", "b"}}},
                                                             60000)
                                : ScriptedReply::hanging());
        api::Request request = api::makeRequest(path, "POST");
        // Only one cause can act in each row: a cancel row gets 60 s, so the cancel at 300 ms
        // comes first, and the other rows time out after 300 ms with no cancel set.
        request.setTimeoutMs(cancel ? 60000 : 300);
        auto token = std::make_shared<CancelToken>();
        if (cancel)
            QTimer::singleShot(300, token.get(), &CancelToken::cancel);

        std::optional<api::Error> error;
        if (stream) {
            // The head arrives before the stall, so opening the stream succeeds with 200 and the
            // failure shows only later, in the stream's own error.
            const auto reply = QCoro::waitFor(api::bytes(request, {}, token));
            QCOMPARE(reply->status(), 200);
            // The lines are of no interest; reading on until no value comes back is what brings
            // the stream to its error.
            while (QCoro::waitFor(reply->nextLine())) {
            }
            error = reply->error();
        } else {
            error = QCoro::waitFor(api::data(request, {}, token)).error;
        }
        QVERIFY(error);
        QCOMPARE(int(error->code), code);
        QCOMPARE(error->message, message);
    }
};

// Creates a QCoreApplication without a GUI, which gives timers and network replies their event
// loop. The .moc include below is needed because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TstApiClient)
#include "tst_apiclient.moc"
