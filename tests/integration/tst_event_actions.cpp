// Actions on events and tasks against the fake engine: starting a diagnosis from an alert (with
// the Docker re-check), closing events, and turning a task down. What the engine receives is
// read from its request log.

#include "state/AppState.h"
#include "state/EventActions.h"
#include "support/EngineHarness.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using kestro::test::EngineHarness;
using kestro::test::RecordedRequest;
using kestro::test::ScriptedReply;

// Lets the optional travel through the QVariant-based test table, where a row without an event id
// is an empty optional and not some reserved number. The macro has to stand at global scope,
// outside the anonymous namespace below.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

const QString kCommand = QStringLiteral("/api/v1/command");
const QString kResolve = QStringLiteral("/api/v1/events/resolve");
const QString kApprove = QStringLiteral("/api/v1/approve");

// Blocks the test until the coroutine has finished, while QCoro::waitFor() keeps an event loop
// running so that network replies can still come in. Everything the action sends before it returns
// is therefore in the request log when run() is back.
CreateTaskResult run(AppState &state, const QString &summary, std::optional<qint64> eventId = std::nullopt) {
    return QCoro::waitFor(state.eventActions().createTaskFromEventSummary(summary, eventId));
}

PendingTask task(const QString &id) {
    PendingTask t;
    t.id = id;
    t.trigger = QStringLiteral("trigger of ") + id;
    return t;
}

} // namespace

// Each test builds its own EngineHarness and then its own AppState, so logs, tasks and recorded
// requests never carry over. The state is declared after the harness and is thus destroyed first,
// while the engine it talks to still exists.
class EventActionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blankSummaryFailsWithoutSending_data() {
        QTest::addColumn<QString>("summary");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces and line breaks") << QStringLiteral("  \n\t \r\n ");
    }

    void blankSummaryFailsWithoutSending() {
        QFETCH(QString, summary);
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        QCOMPARE(run(state, summary),
                 (CreateTaskResult{CreateTaskResult::Kind::Failed, QStringLiteral("empty event")}));
        // The count covers every path, so a blank summary must be turned down before any health
        // check, command or refresh. The whitespace row shows that the test for blankness comes
        // after trimming.
        QCOMPARE(h.engine.requests().size(), 0);
    }

    // The command: prompt, trimmed summary, optional integer event id, JSON content type and
    // the engine's bearer token; a started task is returned after one refresh.
    void commandCarriesThePromptAndStartsATask_data() {
        QTest::addColumn<std::optional<qint64>>("eventId");
        QTest::newRow("with event id") << std::optional<qint64>(42);
        QTest::newRow("without event id") << std::optional<qint64>();
    }

    void commandCarriesThePromptAndStartsATask() {
        QFETCH(std::optional<qint64>, eventId);
        EngineHarness h;
        h.serveHealthyEngine();
        h.engine.setReply(QStringLiteral("POST"), kCommand,
                          ScriptedReply::json(QJsonObject{{QStringLiteral("session_id"), QStringLiteral("sess-77")}}));
        AppState state;
        state.setWatchersHydrated(true);

        // The line break and spaces around the text are trimmed, while the colon and percent sign
        // inside stay. The trimmed form has to show up in both places: quoted within the prompt
        // and alone as the trigger summary.
        const CreateTaskResult result = run(state, QStringLiteral("  \nCPU spike on web-1: 97%\n "), eventId);
        QCOMPARE(result, (CreateTaskResult{CreateTaskResult::Kind::Started, QStringLiteral("sess-77")}));

        const QList<RecordedRequest> commands = h.engine.requests(QStringLiteral("POST"), kCommand);
        QCOMPARE(commands.size(), 1);
        const RecordedRequest &r = commands.first();
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer ") + EngineHarness::token);
        // The whole object is compared, so a surplus key fails too. That is how the row without an
        // id proves that `event_id` is left out rather than sent as null or 0.
        QJsonObject expected{{QStringLiteral("command"),
                              QStringLiteral("This alert is active on my machine: \"CPU spike on web-1: 97%\". "
                                             "Diagnose it and propose a fix I can approve.")},
                             {QStringLiteral("trigger_summary"), QStringLiteral("CPU spike on web-1: 97%")}};
        if (eventId)
            expected.insert(QStringLiteral("event_id"), 42);
        QCOMPARE(r.jsonBody().object(), expected);
        // Comparing parsed JSON does not reliably tell 42 from 42.0, so the raw bytes are searched
        // as well: the id has to be written as an integer, with no decimal point.
        if (eventId)
            QVERIFY(r.body.contains("\"event_id\":42") && !r.body.contains("42."));
        // A summary that names Docker without "unreachable" is not re-checked: no health request
        // before the command; the one refresh comes after it.
        QCOMPARE(h.requestLines().first(), QStringLiteral("POST ") + kCommand);
        QVERIFY(h.requestLines().contains(QStringLiteral("GET /api/v1/tasks")));
        QVERIFY(state.daemonLogs().isEmpty());
    }

    // The `expected` column stands for three outcomes: an empty string means the task started with
    // id `s-1`, `*` means a failure with whatever non-empty text comes back, and anything else is
    // the exact failure text.
    void commandRepliesWithoutASessionId_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("logged");
        const QString noId = QStringLiteral("daemon returned no session_id");
        // The body is parsed whatever the status. A 500 with a JSON object therefore fails for its
        // missing id and not for its status, and by the same rule the 201 row below starts a task.
        QTest::newRow("500 error object") << 500 << QByteArray(R"({"detail":"planner crashed"})") << noId << false;
        // Only a JSON string counts as an id; the number 12 is not converted to one.
        QTest::newRow("200 numeric id") << 200 << QByteArray(R"({"session_id":12})") << noId << false;
        QTest::newRow("200 array") << 200 << QByteArray(R"([{"session_id":"s"}])") << noId << false;
        QTest::newRow("201 id despite status") << 201 << QByteArray(R"({"session_id":"s-1"})") << QString() << false;
        // A bare scalar is JSON, just without a session id: no parse failure is logged.
        QTest::newRow("200 null") << 200 << QByteArray("null") << noId << false;
        QTest::newRow("200 string") << 200 << QByteArray(R"("ok")") << noId << false;
        QTest::newRow("200 number") << 200 << QByteArray("42") << noId << false;
        // This is the one row whose body cannot be parsed, and the only one that leaves a log
        // line. The text of a parse error is not fixed here, so the row just asks for some text.
        QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad gateway</html>") << QStringLiteral("*") << true;
    }

    void commandRepliesWithoutASessionId() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(bool, logged);
        EngineHarness h;
        h.serveHealthyEngine();
        h.engine.setReply(QStringLiteral("POST"), kCommand, ScriptedReply::raw(body, status));
        AppState state;
        state.setWatchersHydrated(true);
        // This summary does not name Docker, so no health check comes before the command. A GET of
        // /health in the log can then only stem from the refresh, which is what the last
        // comparison of this test relies on.
        const CreateTaskResult result = run(state, QStringLiteral("Disk almost full"));
        if (expected.isEmpty()) {
            QCOMPARE(result, (CreateTaskResult{CreateTaskResult::Kind::Started, QStringLiteral("s-1")}));
        } else if (expected == QLatin1String("*")) {
            QCOMPARE(result.kind, CreateTaskResult::Kind::Failed);
            QVERIFY(!result.text.isEmpty());
        } else {
            QCOMPARE(result, (CreateTaskResult{CreateTaskResult::Kind::Failed, expected}));
        }
        if (logged) {
            // The log line repeats the very text that the caller gets, behind the name of the
            // action. The full list is compared, so a second line for the same failure would be
            // noticed.
            QCOMPARE(state.daemonLogs(),
                     QStringList{QStringLiteral("createTaskFromEventSummary failed: ") + result.text});
        } else {
            QCOMPARE(state.daemonLogs(), QStringList());
        }
        // Only a started task is followed by a refresh.
        QCOMPARE(h.engine.requests(QStringLiteral("GET"), QStringLiteral("/health")).isEmpty(),
                 result.kind != CreateTaskResult::Kind::Started);
    }

    void engineNotRunning() {
        EngineHarness h;
        AppState state;
        h.engine.close();
        const CreateTaskResult result = run(state, QStringLiteral("Memory pressure"));
        QCOMPARE(result.kind, CreateTaskResult::Kind::Failed);
        QVERIFY(!result.text.isEmpty());
        QCOMPARE(state.daemonLogs(), QStringList{QStringLiteral("createTaskFromEventSummary failed: ") + result.text});
        // The failure text can be shown to a user, so the bearer token must not leak into it. As
        // the log line was just found to be a fixed prefix plus this text, the check covers the
        // log too.
        QVERIFY(!result.text.contains(QLatin1String(EngineHarness::token)));
    }

    // An alert that Docker is unreachable is checked against the engine's health first.
    void dockerAlertIsReChecked_data() {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("healthStatus");
        QTest::addColumn<QByteArray>("healthBody");
        QTest::addColumn<bool>("closed");
        // Capitals and outer spaces are part of the case: both words must be found regardless of
        // letter case, and the resolve request must later carry the trimmed text with its capitals
        // intact.
        const QString shouting = QStringLiteral("  DOCKER daemon UNREACHABLE on build-box \n");
        QTest::newRow("docker back") << shouting << 200 << QByteArray(R"({"docker_available":true})") << true;
        QTest::newRow("words in either order") << QStringLiteral("Unreachable: docker socket") << 200
                                               << QByteArray(R"({"docker_available":true})") << true;
        QTest::newRow("still down") << shouting << 200 << QByteArray(R"({"docker_available":false})") << false;
        // From here on the health reply gives no clear answer. Only the boolean true in a
        // top-level object closes the alert; a missing key, the string "true", an array or a bare
        // scalar all count as not back, and the diagnosis goes ahead.
        QTest::newRow("key missing") << shouting << 200 << QByteArray(R"({"status":"ok"})") << false;
        QTest::newRow("not a boolean") << shouting << 200 << QByteArray(R"({"docker_available":"true"})") << false;
        QTest::newRow("health not JSON") << shouting << 200 << QByteArray("ok") << false;
        QTest::newRow("health is an array") << shouting << 200 << QByteArray(R"([{"docker_available":true}])") << false;
        QTest::newRow("health is a scalar") << shouting << 200 << QByteArray("true") << false;
        // Here the status does matter, unlike for the command's reply: the body says that Docker
        // is available, but with a 401 it is not believed.
        QTest::newRow("health unauthorised") << shouting << 401 << QByteArray(R"({"docker_available":true})") << false;
    }

    void dockerAlertIsReChecked() {
        QFETCH(QString, summary);
        QFETCH(int, healthStatus);
        QFETCH(QByteArray, healthBody);
        QFETCH(bool, closed);
        EngineHarness h;
        h.serveHealthyEngine();
        // Queued on top of the harness's healthy replies, so the first GET of /health, the
        // re-check, receives this row's answer.
        h.engine.queueReply(QStringLiteral("GET"), QStringLiteral("/health"),
                            ScriptedReply::raw(healthBody, healthStatus));
        h.engine.setReply(QStringLiteral("POST"), kCommand,
                          ScriptedReply::json(QJsonObject{{QStringLiteral("session_id"), QStringLiteral("sess-d")}}));
        AppState state;
        state.setWatchersHydrated(true);

        const CreateTaskResult result = run(state, summary);
        QCOMPARE(h.requestLines().first(), QStringLiteral("GET /health"));
        QCOMPARE(h.engine.requests().first().header("authorization"), QByteArray("Bearer ") + EngineHarness::token);
        if (closed) {
            QCOMPARE(result, (CreateTaskResult{CreateTaskResult::Kind::Message,
                                               QStringLiteral("Docker is back. Closing stale alert.")}));
            QCOMPARE(h.engine.requests(QStringLiteral("POST"), kCommand).size(), 0);
            // The stale alert is closed through the same resolve request that
            // resolveEventsBackend() sends, once and with the trimmed summary. The last index of
            // the tasks request is used further down because a refresh has to lie after the
            // resolve, whatever was fetched earlier.
            const QList<RecordedRequest> resolves = h.engine.requests(QStringLiteral("POST"), kResolve);
            QCOMPARE(resolves.size(), 1);
            QCOMPARE(resolves.first().jsonBody().object(),
                     (QJsonObject{{QStringLiteral("summary"), summary.trimmed()},
                                  {QStringLiteral("machine"), QStringLiteral("local")},
                                  {QStringLiteral("prefix"), true}}));
            // The refresh ran before the result came back.
            QVERIFY(h.requestLines().lastIndexOf(QStringLiteral("GET /api/v1/tasks")) >
                    h.requestLines().indexOf(QStringLiteral("POST ") + kResolve));
        } else {
            // In doubt the alert is treated as real: nothing is resolved and exactly one command
            // goes out, as for an alert that was never re-checked.
            QCOMPARE(result, (CreateTaskResult{CreateTaskResult::Kind::Started, QStringLiteral("sess-d")}));
            QCOMPARE(h.engine.requests(QStringLiteral("POST"), kResolve).size(), 0);
            QCOMPARE(h.engine.requests(QStringLiteral("POST"), kCommand).size(), 1);
        }
    }

    // Both words are needed for the re-check. With "Docker" alone the first request is already the
    // command; a re-check would have put GET /health in front of it.
    void dockerWithoutUnreachableIsNotReChecked() {
        EngineHarness h;
        h.serveHealthyEngine();
        h.engine.setReply(QStringLiteral("POST"), kCommand,
                          ScriptedReply::json(QJsonObject{{QStringLiteral("session_id"), QStringLiteral("s")}}));
        AppState state;
        state.setWatchersHydrated(true);
        run(state, QStringLiteral("Docker container web restarted 5 times"));
        QCOMPARE(h.requestLines().first(), QStringLiteral("POST ") + kCommand);
    }

    void resolveSendsTheSummaryUnchanged() {
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        // The outer spaces have to reach the engine as they are. Trimming belongs to
        // createTaskFromEventSummary(), so a caller of this method must pass the summary exactly
        // as it is meant to be matched.
        QCoro::waitFor(state.eventActions().resolveEventsBackend(QStringLiteral(" Container 'kestro-demo' ")));
        const QList<RecordedRequest> resolves = h.engine.requests(QStringLiteral("POST"), kResolve);
        QCOMPARE(resolves.size(), 1);
        QCOMPARE(resolves.first().jsonBody().object(),
                 (QJsonObject{{QStringLiteral("summary"), QStringLiteral(" Container 'kestro-demo' ")},
                              {QStringLiteral("machine"), QStringLiteral("local")},
                              {QStringLiteral("prefix"), true}}));
        QCOMPARE(resolves.first().header("content-type"), QByteArray("application/json"));
        // No refresh follows, and the engine's answer is not looked at.
        QCOMPARE(h.engine.requests().size(), 1);
        QVERIFY(state.daemonLogs().isEmpty());
    }

    void resolveWithoutEngineLogsALine() {
        EngineHarness h;
        AppState state;
        h.engine.close();
        // A line already in the log shows that the failure is appended at the end and does not
        // replace what was there.
        state.setDaemonLogs({QStringLiteral("earlier line")});
        QCoro::waitFor(state.eventActions().resolveEventsBackend(QStringLiteral("x")));
        QCOMPARE(state.daemonLogs().size(), 2);
        QCOMPARE(state.daemonLogs().first(), QStringLiteral("earlier line"));
        QVERIFY(state.daemonLogs().last().startsWith(QLatin1String("resolveEventsBackend failed: ")));
        // A text longer than the prefix proves that a reason follows it. The action returns no
        // result, so this line is the only sign of the failure.
        QVERIFY(state.daemonLogs().last().size() > QLatin1String("resolveEventsBackend failed: ").size());
    }

    void rejectRemovesTheCardsAtOnce_data() {
        QTest::addColumn<bool>("engineUp");
        QTest::newRow("engine answers") << true;
        QTest::newRow("engine gone") << false;
    }

    void rejectRemovesTheCardsAtOnce() {
        QFETCH(bool, engineUp);
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        state.setWatchersHydrated(true);
        // Two cards share the id `dup`, with `b` between them. From a, dup, b, dup the removal
        // must leave a, b; dropping just the first match would leave a, b, dup.
        state.setPendingTasks({task(QStringLiteral("a")), task(QStringLiteral("dup")), task(QStringLiteral("b")),
                               task(QStringLiteral("dup"))});
        if (!engineUp)
            h.engine.close();

        // Keeps the ids from the first announcement with a non-empty list. The refresh after the
        // rejection may change the tasks again, and without the isEmpty() guard those later ids
        // would be added to the ones under test.
        QStringList idsWhenAnnounced;
        connect(&state, &AppState::pendingTasksChanged, this, [&] {
            if (idsWhenAnnounced.isEmpty())
                for (const PendingTask &t : state.pendingTasks())
                    idsWhenAnnounced.append(t.id);
        });
        // A QCoro task starts running when it is called and goes on until its first suspension. No
        // event loop has run by the time of the comparison below, so the cards must go in that
        // first stretch, before any reply could arrive.
        QCoro::Task<> rejecting = state.eventActions().rejectTask(QStringLiteral("dup"));
        // Removed before the engine was even asked.
        QCOMPARE(idsWhenAnnounced, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // The coroutine has to be finished before the test returns, as it works on the local
        // `state`. A task can only be moved, hence std::move().
        QCoro::waitFor(std::move(rejecting));
        // Holds for both rows: unlike a failed resolve, a rejection that cannot reach the engine
        // leaves no log line.
        QVERIFY(state.daemonLogs().isEmpty());
        if (engineUp) {
            const QList<RecordedRequest> approvals = h.engine.requests(QStringLiteral("POST"), kApprove);
            QCOMPARE(approvals.size(), 1);
            QCOMPARE(approvals.first().jsonBody().object(),
                     (QJsonObject{{QStringLiteral("session_id"), QStringLiteral("dup")},
                                  {QStringLiteral("approved"), false}}));
            QCOMPARE(approvals.first().header("authorization"), QByteArray("Bearer ") + EngineHarness::token);
            // A refresh follows the rejection.
            QVERIFY(h.requestLines().indexOf(QStringLiteral("GET /api/v1/tasks")) >
                    h.requestLines().indexOf(QStringLiteral("POST ") + kApprove));
        }
    }
};

// Runs the tests under a QCoreApplication, which provides the event loop for sockets and
// coroutines without needing a display.
QTEST_GUILESS_MAIN(EventActionsTest)
#include "tst_event_actions.moc"
