// The simulated engine with the shipped data, over HTTP through the application's own client and
// on a clock the test moves: what each endpoint serves as simulated time goes by, the incident
// and chat tasks from plan to result, the demo break, the checks of the data files, and the
// standalone program in simulation mode.

#include "engine/APIClient.h"
#include "support/FakeEngine.h"
#include "support/SimulatedEngine.h"
#include "support/TestEnv.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::engine;
using kestro::test::FakeEngine;
using kestro::test::SimulatedEngine;

namespace {

// Simulated seconds per real second: the approval's reply waits for the run in real time.
constexpr double kSpeed = 100;

// Fixture of most tests below: the engine's HTTP side and the simulation behind it live in this
// process, and requests reach them through the application's client. Simulated time stands still
// until a test writes clockMs, directly or through at(), so what the engine serves depends on the
// numbers in the test and not on how fast the machine is. The exception is the reply to an
// approval, which waits in real time. Declaration order matters: sim is built on engine, and
// clockMs copies startMs.
struct Sim {
    test::TestEnv env;
    FakeEngine engine;
    SimulatedEngine sim{engine};
    qint64 startMs = 1'773'480'000'000; // any fixed wall-clock time
    // Equal to startMs at first, so simulated time is 0 until a test moves it.
    qint64 clockMs = startMs;

    // The steps depend on their order: the server must listen before its address is read, and the
    // data must be loaded before start(), because a later load is refused. The speed and the clock
    // are in place before the simulation starts on them.
    Sim() {
        // qFatal ends the program here. A QVERIFY would merely return from the constructor, and
        // the test would go on with a half-built fixture.
        if (!engine.listen())
            qFatal("fake engine cannot listen");
        // Requests are made from a path alone, so the address comes from this setting. It is
        // shared by the whole process: the engine set last receives the requests, and two of these
        // fixtures cannot be used side by side.
        platform::testing::seam().engineBaseUrl = engine.baseUrl();
        QString error;
        if (!sim.load(test::simulatedDataDirectory(), &error))
            qFatal("%s", qPrintable(error));
        sim.setSpeed(kSpeed);
        // The lambda reads clockMs through this, so a change to it counts from the next reading
        // on. It also means that a Sim must stay where it was built and must not be copied or
        // moved.
        sim.setClock([this] { return clockMs; });
        sim.start();
    }

    // Moves the wall clock to `seconds` of simulated time.
    void at(double seconds) { clockMs = startMs + qint64(seconds * 1000 / kSpeed); }

    // Sends one request and blocks until its response is there. The response is returned whatever
    // its status, so tests of refusals (409, 404) use this one instead of get() or post(). The
    // body is sent with POST; for another method it is ignored.
    api::Response send(const QByteArray &method, const QString &path, const QJsonObject &body = {}) {
        api::Request request = api::makeRequest(path, method);
        QByteArray bytes;
        if (method == "POST") {
            request.setJsonContentType();
            bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
        }
        // waitFor runs an event loop while it waits. That is what lets the engine, living in the
        // same thread, receive the request and answer it; a plain blocking wait would hang.
        return QCoro::waitFor(api::data(request, bytes));
    }
    // Serves endpoints that answer with an array as well as those that answer with an object. A
    // body that is not JSON becomes an empty object, so later lookups give defaults and the
    // comparison in the test fails, not the parsing.
    QJsonValue get(const QString &path) {
        const QJsonDocument doc = QJsonDocument::fromJson(send("GET", path).body);
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    // Drops the HTTP status: a refusal shows up as missing or different fields. For an approval
    // the call lasts as long as the run does in real time, about 120 ms for a run of 12 simulated
    // seconds at speed 100.
    QJsonObject post(const QString &path, const QJsonObject &body = {}) {
        return QJsonDocument::fromJson(send("POST", path, body).body).object();
    }

    QJsonObject node() {
        return get(QStringLiteral("/api/v1/machines/stats"))
            .toObject()[QStringLiteral("stats")]
            .toObject()[QStringLiteral("local")]
            .toObject();
    }
    QJsonArray events() { return get(QStringLiteral("/api/v1/events")).toArray(); }
    QJsonArray tasks() { return get(QStringLiteral("/api/v1/tasks")).toArray(); }
    // Fetches the list anew, so the result belongs to the present clockMs. An unknown id gives an
    // empty object, which the tests use to see that a task is gone.
    QJsonObject task(const QString &id) {
        for (const QJsonValue &t : tasks()) {
            if (t[QStringLiteral("session_id")].toString() == id)
                return t.toObject();
        }
        return {};
    }
    // Looks through the containers first and then the processes, and returns the first match. The
    // text for a missing name differs from the states compared in the tests, so "no longer
    // watched" cannot be mistaken for "stopped" or "failed".
    QString watched(const QString &name) {
        const QJsonObject status = get(QStringLiteral("/api/v1/watched/status")).toObject();
        for (const char *kind : {"containers", "processes"}) {
            for (const QJsonValue &s : status[QLatin1String(kind)].toArray()) {
                if (s[QStringLiteral("name")].toString() == name)
                    return s[QStringLiteral("state")].toString();
            }
        }
        return QStringLiteral("(not listed)");
    }
    // Finds the event that a task belongs to. The result is empty once the event is resolved, and
    // several tests take exactly that as proof that a fix has closed it.
    QJsonObject eventWithSession(const QString &id) {
        for (const QJsonValue &e : events()) {
            if (e[QStringLiteral("session_id")].toString() == id)
                return e.toObject();
        }
        return {};
    }
};

QStringList summaries(const QJsonArray &events) {
    QStringList out;
    for (const QJsonValue &e : events)
        out.append(e[QStringLiteral("summary")].toString());
    return out;
}

// Parses the body of a finished event stream. Lines that start with the six characters "data: "
// carry one JSON object each, hence mid(6); other lines, such as the blank ones between events,
// are skipped. As the body is complete by now, this shows the order and content of the events, not
// when they arrived.
QList<QJsonObject> streamEvents(const QByteArray &body) {
    QList<QJsonObject> out;
    for (const QByteArray &line : body.split('\n')) {
        if (line.startsWith("data: "))
            out.append(QJsonDocument::fromJson(line.mid(6)).object());
    }
    return out;
}

// The body that accepts a plan. A rejection has the same form with approved set to false and is
// written out where it is needed.
QJsonObject approve(const QString &id) { return {{"session_id", id}, {"approved", true}}; }

} // namespace

// Tests that use a Sim build their own, so simulated time starts at 0 and no task or event is
// carried over from another test. The argument of at() is an absolute time since that start, not a
// step forward.
class TstSimulatedEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void metricsMoveAndTheHistoryGrows() {
        Sim s;
        QCOMPARE(s.node()[QStringLiteral("cpu_history")].toArray().size(), 0); // still warming up
        // At speed 100 this sets the clock 120 ms past the start. Warm-up has ended by then and
        // the first samples exist.
        s.at(12);
        const QJsonObject early = s.node();
        QVERIFY(!early[QStringLiteral("cpu_history")].toArray().isEmpty());
        s.at(400);
        const QJsonObject late = s.node();
        // The history is capped. With a warm-up of 5 s and a sample every 2 s, about 197 samples
        // would have been taken by 400 s, yet the newest 40 are what is served.
        QCOMPARE(late[QStringLiteral("cpu_history")].toArray().size(), 40);
        QCOMPARE(late[QStringLiteral("memory_history")].toArray().size(), 40);
        QVERIFY(late[QStringLiteral("cpu_history")] != early[QStringLiteral("cpu_history")]);
        for (const char *key : {"cpu_current", "memory_current", "disk_percent"}) {
            // A missing or non-numeric field reads as -1 and fails the lower bound, and the key is
            // printed as the message.
            const double v = late[QLatin1String(key)].toDouble(-1);
            QVERIFY2(v > 0 && v < 100, key);
        }
        // Disk use and uptime have to move with simulated time as well; a constant value would
        // pass the range check above.
        QVERIFY(late[QStringLiteral("disk_percent")].toDouble() > early[QStringLiteral("disk_percent")].toDouble());
        QVERIFY(late[QStringLiteral("uptime")].toString() != early[QStringLiteral("uptime")].toString());
        QCOMPARE(s.get(QStringLiteral("/api/v1/machines/stats"))[QStringLiteral("machine_count")].toInt(), 1);

        // The samples of one moment are the same however often they are asked for.
        QVERIFY(s.node()[QStringLiteral("cpu_history")] == late[QStringLiteral("cpu_history")]);
    }

    void eventsOfEverySeverityKeepArrivingNewestFirst() {
        Sim s;
        const QJsonArray start = s.events();
        QCOMPARE(start.size(), 4); // the history of the data file
        // The scheduler's crash (the 7th event of the stream, at 6 + 6 * 9 s) lasts 24 s.
        s.at(61);
        // The crash comes at 6 + 54 = 60 s and is over at 60 + 24 = 84 s. The readings at 61 s and
        // 86 s lie just inside and just outside that span.
        QVERIFY(summaries(s.events()).contains(QStringLiteral("Container 'scheduler' exited with code 1")));
        s.at(86);
        QVERIFY(!summaries(s.events()).contains(QStringLiteral("Container 'scheduler' exited with code 1")));

        // Events close by themselves after a while, so a single reading need not hold all
        // severities. Both sets therefore collect over twelve readings, from 90 s to 200 s.
        QSet<QString> severities;
        QSet<QString> seen;
        for (int t = 90; t <= 200; t += 10) {
            s.at(t);
            const QJsonArray events = s.events();
            // Ids must fall strictly from one entry to the next. This checks the newest-first
            // order and, at the same time, that no id occurs twice in the list.
            for (qsizetype i = 1; i < events.size(); ++i)
                QVERIFY(events[i - 1][QStringLiteral("id")].toInteger() > events[i][QStringLiteral("id")].toInteger());
            for (const QJsonValue &e : events) {
                severities.insert(e[QStringLiteral("severity")].toString());
                seen.insert(e[QStringLiteral("summary")].toString());
                // The detail is JSON text inside a string, not a nested object, so it needs a
                // parse of its own.
                const QJsonDocument detail = QJsonDocument::fromJson(e[QStringLiteral("detail")].toString().toUtf8());
                QVERIFY(detail.isObject());
            }
        }
        // Compares whole sets: a severity that failed to turn up is an error, and so is one
        // outside these three.
        QCOMPARE(severities, (QSet<QString>{"info", "warning", "critical"}));
        QVERIFY2(seen.contains(QStringLiteral("CPU usage at 91% (threshold 90%)")),
                 qPrintable(QStringList(seen.values()).join('\n')));
        // Resolving by prefix closes the matching events of the machine.
        s.at(200);
        // Makes sure there is something to resolve. Without this the empty list below would prove
        // nothing.
        QVERIFY(summaries(s.events()).filter(QStringLiteral("Backup of db")).size() >= 1);
        s.post(QStringLiteral("/api/v1/events/resolve"),
               {{"summary", "Backup of db"}, {"machine", "local"}, {"prefix", true}});
        QVERIFY(summaries(s.events()).filter(QStringLiteral("Backup of db")).isEmpty());
    }

    // Follows the worker's incident through its states: nothing at 13 s, planning at 15 s,
    // awaiting approval at 23 s, executing for 12 s after the approval, then complete. The task,
    // its event and the state of the watched container have to agree at these points.
    void anIncidentIsPlannedApprovedAndRunsStepByStep() {
        Sim s;
        s.at(13);
        QVERIFY(s.tasks().isEmpty());
        QCOMPARE(s.watched(QStringLiteral("worker")), QStringLiteral("running"));
        s.at(15);
        const QJsonArray tasks = s.tasks();
        QCOMPARE(tasks.size(), 1);
        const QString id = tasks[0][QStringLiteral("session_id")].toString();
        // While planning, the task is already listed but has no steps; they appear together with
        // the diagnosis when approval becomes possible.
        QCOMPARE(tasks[0][QStringLiteral("status")].toString(), QStringLiteral("planning"));
        QCOMPARE(tasks[0][QStringLiteral("trigger_type")].toString(), QStringLiteral("event"));
        QCOMPARE(tasks[0][QStringLiteral("steps")].toArray().size(), 0);
        QCOMPARE(s.eventWithSession(id)[QStringLiteral("severity")].toString(), QStringLiteral("critical"));
        QCOMPARE(s.watched(QStringLiteral("worker")), QStringLiteral("failed"));

        // Approving too early is refused.
        QCOMPARE(s.send("POST", QStringLiteral("/api/v1/approve"), approve(id)).status, 409);

        // Eight seconds after the reading above, the plan is finished.
        s.at(23);
        QJsonObject task = s.task(id);
        QCOMPARE(task[QStringLiteral("status")].toString(), QStringLiteral("awaiting_approval"));
        QCOMPARE(task[QStringLiteral("steps")].toArray().size(), 4);
        QVERIFY(task[QStringLiteral("diagnosis")].toString().startsWith(QLatin1String("The worker was killed")));
        QCOMPARE(task[QStringLiteral("risk")].toString(), QStringLiteral("medium"));

        // The approval answers once the last step has run (12 simulated seconds, 120 ms here);
        // meanwhile the task list shows the steps one by one.
        const qint64 approvedAt = s.clockMs;
        // The approval is started here without being awaited. send() would block until the run is
        // over, and the steps in between could not be observed.
        api::Request request = api::makeRequest(QStringLiteral("/api/v1/approve"), "POST");
        request.setJsonContentType();
        QCoro::Task<api::Response> reply =
            api::data(request, QJsonDocument(approve(id)).toJson(QJsonDocument::Compact));
        // Waits for the second approval, since the refused one above counts as the first. The
        // clock may move only after the engine has the request; otherwise the run would begin
        // later than approvedAt and the times below would not fit.
        QVERIFY(s.engine.waitForRequests(QStringLiteral("POST"), QStringLiteral("/api/v1/approve"), 2));
        // Pairs of simulated seconds since the approval and the number of finished steps expected
        // then. They sit close to the changes: the first step ends between 1 and 2 s, the second
        // between 4.5 and 5 s, the third by 9 s, and the fourth is still running at 11.9 s.
        const QList<std::pair<double, int>> progress{{1, 0}, {2, 1}, {4.5, 1}, {5, 2}, {9, 3}, {11.9, 3}};
        for (const auto &[after, done] : progress) {
            // Counts from the approval instead of the start, with the same conversion as at(): 4.5
            // simulated seconds become 45 ms.
            s.clockMs = approvedAt + qint64(after * 1000 / kSpeed);
            task = s.task(id);
            QCOMPARE(task[QStringLiteral("status")].toString(), QStringLiteral("executing"));
            QCOMPARE(task[QStringLiteral("step_results")].toArray().size(), done);
        }
        // The reply waits in real time while the test's clock stands at 11.9 s. It therefore
        // carries the finished run with four results before the task list, which follows the
        // clock, shows the task as complete.
        const api::Response final = QCoro::waitFor(std::move(reply));
        const QJsonObject answer = QJsonDocument::fromJson(final.body).object();
        QCOMPARE(answer[QStringLiteral("status")].toString(), QStringLiteral("complete"));
        QCOMPARE(answer[QStringLiteral("step_results")].toArray().size(), 4);
        QCOMPARE(answer[QStringLiteral("summary")][QStringLiteral("headline")].toString(),
                 QStringLiteral("Worker restarted with more memory"));
        // On completion the outcome takes the place of the diagnosis that came with the plan ("The
        // worker was killed…").
        QCOMPARE(answer[QStringLiteral("diagnosis")].toString(),
                 QStringLiteral("The worker is back with a 1 GiB limit and has stayed healthy since."));

        // Moves the clock to the end of the run. From here on the task list, the events and the
        // watched state must show the result too.
        s.clockMs = approvedAt + qint64(12 * 1000 / kSpeed);
        QCOMPARE(s.task(id)[QStringLiteral("status")].toString(), QStringLiteral("complete"));
        QVERIFY(s.eventWithSession(id).isEmpty()); // the incident's event is resolved
        QVERIFY(summaries(s.events()).contains(QStringLiteral("Container 'worker' is running again (limit 1 GiB)")));
        QCOMPARE(s.watched(QStringLiteral("worker")), QStringLiteral("running"));
        const double cost = s.task(id)[QStringLiteral("total_cost_usd")].toDouble();
        QVERIFY(cost > 0);

        // It comes back later under a new session id.
        s.at(23 + 12 + 421);
        QStringList ids;
        for (const QJsonValue &t : s.tasks())
            ids.append(t[QStringLiteral("session_id")].toString());
        // The first run ended at 23 + 12 = 35 s and this reading is 421 s later, at 456 s. The
        // finished task is still listed, so the new one makes two.
        QVERIFY2(ids.filter(QStringLiteral("worker-oom")).size() == 2, qPrintable(ids.join(',')));
    }

    // A plan may run to its end and still not solve the problem. The answer, the task and the
    // events then have to report the failure, and the results of the steps remain available.
    void theSecondIncidentsFixFails() {
        Sim s;
        s.at(151);
        QString id;
        // Other tasks may be listed by now, such as the worker's, which nobody approved here. The
        // incident is therefore recognised by the text of its trigger and not by its position.
        for (const QJsonValue &t : s.tasks()) {
            if (t[QStringLiteral("trigger_detail")].toString().contains(QLatin1String("502")))
                id = t[QStringLiteral("session_id")].toString();
        }
        QVERIFY(!id.isEmpty());
        // Leaves 11 s for the planning; approving earlier would be refused with 409.
        s.at(162);
        // Blocking is fine here because the steps in between are not examined.
        const api::Response reply = s.send("POST", QStringLiteral("/api/v1/approve"), approve(id));
        const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
        QCOMPARE(answer[QStringLiteral("status")].toString(), QStringLiteral("failed"));
        const QJsonArray results = answer[QStringLiteral("step_results")].toArray();
        QCOMPARE(results.size(), 4);
        QList<int> codes;
        for (const QJsonValue &r : results)
            codes.append(r[QStringLiteral("exit_code")].toInt());
        // Three steps succeed and the last one, the check of the fix, returns a non-zero code.
        // That one code makes the whole run a failure.
        QCOMPARE(codes, (QList<int>{0, 0, 0, 22}));
        QVERIFY(answer[QStringLiteral("diagnosis")].toString().contains(QLatin1String("still answers 502")));
        QCOMPARE(answer[QStringLiteral("summary")][QStringLiteral("status")].toString(), QStringLiteral("failed"));
        // The clock stood still at 162 s while the reply was awaited, so it has to be moved past
        // the 12 s run before the task list shows the result.
        s.at(162 + 12);
        QCOMPARE(s.task(id)[QStringLiteral("status")].toString(), QStringLiteral("failed"));
        QVERIFY(summaries(s.events()).contains(QStringLiteral("api.example.test still answers 502 after the fix")));
    }

    // Uses one incident for several paths in a row: its plan is rejected, planned again from its
    // event, approved, stopped halfway and finally asked a question. Later parts rely on the ids
    // and request counts of the earlier ones.
    void rejectionStopAndFollowUps() {
        Sim s;
        s.at(23);
        const QString id = s.tasks()[0][QStringLiteral("session_id")].toString();
        // Rejected: the event stays for the user to look at again.
        const QJsonObject rejected =
            s.post(QStringLiteral("/api/v1/approve"), {{"session_id", id}, {"approved", false}});
        QCOMPARE(rejected[QStringLiteral("status")].toString(), QStringLiteral("rejected"));
        // The event can still be found by the rejected task's id, and its id and summary feed the
        // next request.
        const QJsonObject event = s.eventWithSession(id);
        QVERIFY(!event.isEmpty());
        // "Diagnose & fix" on it plans the incident's fix again, once.
        const QJsonObject again =
            s.post(QStringLiteral("/api/v1/command"), {{"command", "This alert is active…"},
                                                       {"trigger_summary", event[QStringLiteral("summary")]},
                                                       {"event_id", event[QStringLiteral("id")]}});
        // Planning again creates a new task of the same incident; the rejected one is not
        // reopened.
        const QString second = again[QStringLiteral("session_id")].toString();
        QVERIFY(second != id && second.contains(QLatin1String("worker-oom")));
        QCOMPARE(again[QStringLiteral("status")].toString(), QStringLiteral("planning"));
        // Repeating the request for the same event must return the task that already exists. A
        // second click thus does not start a second plan.
        QCOMPARE(s.post(QStringLiteral("/api/v1/command"),
                        {{"trigger_summary", event[QStringLiteral("summary")]},
                         {"event_id", event[QStringLiteral("id")]}})[QStringLiteral("session_id")]
                     .toString(),
                 second);

        // Stopped while running: failed, with the results done so far.
        s.at(40);
        const qint64 approvedAt = s.clockMs;
        api::Request request = api::makeRequest(QStringLiteral("/api/v1/approve"), "POST");
        request.setJsonContentType();
        // Shared between the test and the request, so the test can end the request while its reply
        // is still outstanding.
        auto cancel = std::make_shared<CancelToken>();
        QCoro::Task<api::Response> reply =
            api::data(request, QJsonDocument(approve(second)).toJson(QJsonDocument::Compact), cancel);
        // The rejection was the first request to this path, so the approval is the second.
        QVERIFY(s.engine.waitForRequests(QStringLiteral("POST"), QStringLiteral("/api/v1/approve"), 2));
        // Six seconds into the run two steps are done and the third is under way: they finish by
        // 2, 5 and 9 s, as the step-by-step test shows.
        s.clockMs = approvedAt + qint64(6 * 1000 / kSpeed);
        s.post(QStringLiteral("/api/v1/tasks/") + second + QStringLiteral("/stop"));
        // The stop request goes first, while the approval is still pending; then the client lets
        // go of its own request. What that request returns is not looked at, because the task list
        // tells how the run ended.
        cancel->cancel();
        QCoro::waitFor(std::move(reply));
        const QJsonObject stopped = s.task(second);
        QCOMPARE(stopped[QStringLiteral("status")].toString(), QStringLiteral("failed"));
        QCOMPARE(stopped[QStringLiteral("step_results")].toArray().size(), 2);
        QCOMPARE(stopped[QStringLiteral("diagnosis")].toString(), QStringLiteral("Stopped after 2 of 4 steps."));

        // Follow-ups: an unknown task says "not found"; a known one answers in the same task.
        const api::Response unknown =
            s.send("POST", QStringLiteral("/api/v1/tasks/nope-1/message"), {{"message", "hello"}});
        QVERIFY(QJsonDocument::fromJson(unknown.body)[QStringLiteral("error")].toString().contains(
            QLatin1String("not found")));
        // The question goes to a task that has already failed. It is answered as a query, yet
        // under the same session id, so the conversation stays in one task.
        const QJsonObject followUp = s.post(QStringLiteral("/api/v1/tasks/") + second + QStringLiteral("/message"),
                                            {{"message", "how is the disk?"}});
        QCOMPARE(followUp[QStringLiteral("session_id")].toString(), second);
        QCOMPARE(followUp[QStringLiteral("kind")].toString(), QStringLiteral("query"));
        QVERIFY(followUp[QStringLiteral("diagnosis")].toString().startsWith(QLatin1String("The root disk is at ")));
    }

    void chatAnswersStreamTokenByToken_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("opening");
        // The capitals are deliberate input: the answer about the disk must be found regardless of
        // case.
        QTest::newRow("question") << "How is the DISK doing?"
                                  << "complete"
                                  << "The root disk is at ";
        // This row takes the branch below that approves the plan and expects its run to complete.
        QTest::newRow("plan") << "please restart nginx"
                              << "awaiting_approval"
                              << "nginx has been up";
        // A message without a recognisable topic still gets a full answer, the general status.
        QTest::newRow("anything else") << "hello"
                                       << "complete"
                                       << "All 5 watched containers";
    }
    void chatAnswersStreamTokenByToken() {
        QFETCH(QString, message);
        QFETCH(QString, status);
        QFETCH(QString, opening);
        Sim s;
        s.at(30);
        const QList<QJsonObject> events =
            streamEvents(s.send("POST", QStringLiteral("/api/v1/command/stream"), {{"command", message}}).body);
        // Besides asking for a real stream of pieces, this guards events.last() below, which must
        // not be called on an empty list.
        QVERIFY(events.size() > 5);
        QString streamed;
        // Stops one short of the end: everything before the last event has to be a token, and the
        // last one closes the stream.
        for (qsizetype i = 0; i + 1 < events.size(); ++i) {
            QCOMPARE(events[i][QStringLiteral("type")].toString(), QStringLiteral("token"));
            streamed += events[i][QStringLiteral("content")].toString();
        }
        const QJsonObject done = events.last();
        QCOMPARE(done[QStringLiteral("type")].toString(), QStringLiteral("done"));
        const QJsonObject task = done[QStringLiteral("task")].toObject();
        QCOMPARE(task[QStringLiteral("status")].toString(), status);
        // The joined tokens must equal the stored text exactly, so a lost space or a token sent
        // twice is noticed.
        QCOMPARE(task[QStringLiteral("diagnosis")].toString(), streamed);
        QVERIFY2(streamed.startsWith(opening), qPrintable(streamed));
        QVERIFY(!streamed.contains(QLatin1Char('{'))); // placeholders were filled in
        // The finished answer is also a task in the list, with the status that the stream
        // reported.
        QCOMPARE(s.task(task[QStringLiteral("session_id")].toString())[QStringLiteral("status")].toString(), status);
        if (status == QLatin1String("awaiting_approval")) {
            QCOMPARE(task[QStringLiteral("steps")].toArray().size(), 2);
            // The plan from the chat goes through the same approval as an incident's; the call
            // returns when its two steps have run.
            const QJsonObject answer =
                QJsonDocument::fromJson(s.send("POST", QStringLiteral("/api/v1/approve"),
                                               approve(task[QStringLiteral("session_id")].toString()))
                                            .body)
                    .object();
            QCOMPARE(answer[QStringLiteral("status")].toString(), QStringLiteral("complete"));
        } else {
            QCOMPARE(task[QStringLiteral("kind")].toString(), QStringLiteral("query"));
        }
        // The plain command answers the same way.
        QVERIFY(s.post(QStringLiteral("/api/v1/command"), {{"command", message}})[QStringLiteral("diagnosis")]
                    .toString()
                    .startsWith(opening));
    }

    // An event that no incident of the data belongs to gets a general task, recognisable by the
    // "diag-" prefix of its id. It then takes the usual way from planning to approval and to the
    // closing of its event.
    void anEventWithoutIncidentIsDiagnosedOnDemand() {
        Sim s;
        s.at(16);
        QJsonObject cpu;
        for (const QJsonValue &e : s.events()) {
            if (e[QStringLiteral("summary")].toString().startsWith(QLatin1String("CPU usage at")))
                cpu = e.toObject();
        }
        QVERIFY(!cpu.isEmpty());
        const QJsonObject task =
            s.post(QStringLiteral("/api/v1/command"),
                   {{"trigger_summary", cpu[QStringLiteral("summary")]}, {"event_id", cpu[QStringLiteral("id")]}});
        const QString id = task[QStringLiteral("session_id")].toString();
        QVERIFY(id.startsWith(QLatin1String("diag-")));
        QCOMPARE(task[QStringLiteral("trigger_detail")].toString(), cpu[QStringLiteral("summary")].toString());
        // Asking for the diagnosis ties the event to the new task, so a look-up by session id now
        // leads back to it.
        QCOMPARE(s.eventWithSession(id)[QStringLiteral("id")].toInteger(), cpu[QStringLiteral("id")].toInteger());
        // Eight simulated seconds after the request, the plan is ready.
        s.at(24);
        const QJsonObject ready = s.task(id);
        QCOMPARE(ready[QStringLiteral("status")].toString(), QStringLiteral("awaiting_approval"));
        QVERIFY(ready[QStringLiteral("diagnosis")].toString().contains(cpu[QStringLiteral("summary")].toString()));
        QCOMPARE(s.post(QStringLiteral("/api/v1/approve"), approve(id))[QStringLiteral("status")].toString(),
                 QStringLiteral("complete"));
        // The clock stayed at 24 s during the approval. Five seconds on, the run is over and its
        // event is resolved.
        s.at(24 + 5);
        QVERIFY(s.eventWithSession(id).isEmpty());
    }

    void costsRelayAndWatchers() {
        Sim s;
        const QJsonObject costs = s.get(QStringLiteral("/api/v1/costs/summary")).toObject();
        const QJsonArray days = costs[QStringLiteral("days")].toArray();
        QCOMPARE(days.size(), 7);
        // Taken from the simulated clock, not from the real date, because the engine dates its
        // days by that clock. Local time decides where a day begins.
        const QDate today = QDateTime::fromMSecsSinceEpoch(s.clockMs).toLocalTime().date();
        QCOMPARE(days.last()[QStringLiteral("day")].toString(), today.toString(Qt::ISODate));
        // Seven days including today, so the first is six days back.
        QCOMPARE(days.first()[QStringLiteral("day")].toString(), today.addDays(-6).toString(Qt::ISODate));
        double sum = 0;
        for (const QJsonValue &d : days)
            sum += d[QStringLiteral("total")].toDouble();
        // Compared in whole cents, as sums of doubles may differ in their last digits.
        QCOMPARE(qRound(costs[QStringLiteral("total")].toDouble() * 100), qRound(sum * 100));

        const QJsonObject before = s.get(QStringLiteral("/api/v1/relay/status")).toObject();
        QVERIFY(before[QStringLiteral("phones_online")].toArray().isEmpty());
        QCOMPARE(before[QStringLiteral("signing_key")].toString().size(), 64);
        s.at(41);
        const QJsonArray phones =
            s.get(QStringLiteral("/api/v1/relay/status"))[QStringLiteral("phones_online")].toArray();
        QCOMPARE(phones.size(), 1);
        // last_seen is in seconds and the clock in milliseconds, hence the division. Both are
        // wall-clock times: 41 simulated seconds have moved the clock by just 410 ms.
        QVERIFY(double(s.clockMs) / 1000 - phones[0][QStringLiteral("last_seen")].toDouble() < 30);

        // Watchers: the data's list, then whatever the application saves.
        QCOMPARE(s.get(QStringLiteral("/api/v1/config/watchers"))[QStringLiteral("containers")].toArray().size(), 5);
        QCOMPARE(s.watched(QStringLiteral("nginx")), QStringLiteral("running"));
        // A saved list replaces the former one and is not merged with it: "mail" is reported at
        // once, while "db" and "nginx" disappear.
        s.post(QStringLiteral("/api/v1/config/watchers"),
               {{"containers", QJsonArray{"api", "mail"}}, {"processes", QJsonArray{}}});
        QCOMPARE(s.watched(QStringLiteral("mail")), QStringLiteral("running"));
        QCOMPARE(s.watched(QStringLiteral("db")), QStringLiteral("(not listed)"));
        QCOMPARE(s.watched(QStringLiteral("nginx")), QStringLiteral("(not listed)"));
        // The cache restarts (stopped for 8 s) when the event stream says so: 16 s into every
        // 90-s round, 8 s before "Container 'cache' restarted cleanly".
        s.post(QStringLiteral("/api/v1/config/watchers"), {{"containers", QJsonArray{"cache"}}});
        // 540 s is the start of a round (6 * 90). The stop comes at 540 + 16 = 556 s and the end
        // at 556 + 8 = 564 s, so the pairs test both edges: 556 already counts as stopped, 564 no
        // longer does.
        const QList<std::pair<int, QString>> cache{
            {540, "running"}, {556, "stopped"}, {563, "stopped"}, {564, "running"}};
        for (const auto &[t, state] : cache) {
            s.at(t);
            QCOMPARE(s.watched(QStringLiteral("cache")), state);
        }
        // The loop has left the clock at 564 s, the moment at which the restart is announced.
        QVERIFY(summaries(s.events()).contains(QStringLiteral("Container 'cache' restarted cleanly")));
    }

    // Takes the demo once round: armed at 3 s, broken at 23 s, approved at 30 s, cleaned up, and
    // armed again. The last step shows that the clean-up also lifts the block on a second demo.
    void theDemoBreaksItsContainerAndCleansUp() {
        Sim s;
        s.at(3);
        const QJsonObject armed = s.post(QStringLiteral("/api/v1/demo/break"));
        QCOMPARE(armed[QStringLiteral("ok")].toBool(), true);
        // The countdown is given in whole real seconds, and 20 / 100 = 0.2 is reported as 1
        // instead of 0.
        QCOMPARE(armed[QStringLiteral("breaks_in_s")].toInt(), 1); // 20 simulated seconds, 0.2 real ones
        // While a demo is armed, another one is refused.
        QCOMPARE(s.send("POST", QStringLiteral("/api/v1/demo/break")).status, 409);
        // The container is watched from the moment of arming, so its failure can be seen as a
        // change from running.
        QCOMPARE(s.watched(QStringLiteral("kestro-demo")), QStringLiteral("running"));
        // One second after the break at 3 + 20 = 23 s.
        s.at(24);
        QString id;
        // The worker's incident has begun by now as well, so the task is picked by the container
        // named in its trigger.
        for (const QJsonValue &t : s.tasks()) {
            if (t[QStringLiteral("trigger_detail")].toString().contains(QLatin1String("'kestro-demo'")))
                id = t[QStringLiteral("session_id")].toString();
        }
        QVERIFY(!id.isEmpty());
        QCOMPARE(s.watched(QStringLiteral("kestro-demo")), QStringLiteral("failed"));
        QVERIFY(s.eventWithSession(id)[QStringLiteral("summary")].toString().startsWith(
            QLatin1String("Container 'kestro-demo'")));
        s.at(30);
        QCOMPARE(s.post(QStringLiteral("/api/v1/approve"), approve(id))[QStringLiteral("status")].toString(),
                 QStringLiteral("complete"));
        s.at(36);
        QCOMPARE(s.watched(QStringLiteral("kestro-demo")), QStringLiteral("running"));
        s.post(QStringLiteral("/api/v1/demo/cleanup"));
        QCOMPARE(s.watched(QStringLiteral("kestro-demo")), QStringLiteral("(not listed)"));
        // Clean-up removes the finished task along with the container, unlike an ordinary
        // incident, whose task stays listed.
        QVERIFY(s.task(id).isEmpty());
        QCOMPARE(s.post(QStringLiteral("/api/v1/demo/break"))[QStringLiteral("ok")].toBool(), true); // again
    }

    void onceStartedOnlyScenarioRoutesOverrideIt() {
        Sim s;
        QString refused;
        QVERIFY(!s.sim.load(test::simulatedDataDirectory(), &refused)); // its state refers to the data
        QCOMPARE(refused, QStringLiteral("the simulation has started already"));
        QString error;
        // Puts a fixed answer in front of the running simulation for one method and path. The
        // checks below show that other endpoints are still simulated and that an unknown path
        // gives 404.
        QVERIFY2(s.engine.loadScenarioJson(
                     R"([{"method": "GET", "path": "/health", "status": 503, "body": {"status": "down"}}])", &error),
                 qPrintable(error));
        QCOMPARE(s.send("GET", QStringLiteral("/health")).status, 503);
        QCOMPARE(s.send("GET", QStringLiteral("/api/v1/events")).status, 200);
        QCOMPARE(s.send("GET", QStringLiteral("/api/v1/nothing")).status, 404);
    }

    // Each row damages one file of the data by replacing the first occurrence of a text, and names
    // the message expected. The message has to lead to the spot: the file, the entry counted from
    // 1, and the key.
    void brokenDataIsRefusedWithItsPlace_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown key") << "machine.json"
                                     << "\"warmup_s\""
                                     << "\"warmup\""
                                     << "machine.json: unknown key \"warmup\"";
        QTest::newRow("severity") << "events.json"
                                  << "\"severity\": \"warning\""
                                  << "\"severity\": \"loud\""
                                  << "events.json, history 3: \"severity\" must be info, warning or critical";
        QTest::newRow("outcome") << "incidents.json"
                                 << "\"outcome\": \"failed\""
                                 << "\"outcome\": \"broken\""
                                 << "incidents.json, incidents 2, plan: \"outcome\" must be complete or failed";
        // Turning the opening brace into a bracket breaks the syntax of the whole file, so no
        // entry can be named.
        QTest::newRow("not json") << "chat.json"
                                  << "{"
                                  << "["
                                  << "chat.json: not a JSON object";
        // Renames the container in the trigger text alone. The two then disagree, although each
        // value by itself is well formed.
        QTest::newRow("demo trigger") << "demo.json"
                                      << "'kestro-demo' exited with code 137 (stopped"
                                      << "'other' exited with code 137 (stopped"
                                      << "demo.json: the incident's trigger_detail must name the container";
        // An empty search text stands for deleting the file.
        QTest::newRow("missing") << "account.json"
                                 << ""
                                 << ""
                                 << "cannot read";
    }
    void brokenDataIsRefusedWithItsPlace() {
        QFETCH(QString, file);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, message);
        // The damage is done to a copy, so the shipped data stays as it is for the other tests.
        QTemporaryDir dir;
        const QDir source(test::simulatedDataDirectory());
        for (const QString &name : source.entryList({QStringLiteral("*.json")}, QDir::Files))
            QVERIFY(QFile::copy(source.filePath(name), dir.filePath(name)));
        QFile f(dir.filePath(file));
        if (from.isEmpty()) {
            QVERIFY(f.remove());
        } else {
            QVERIFY(f.open(QIODevice::ReadOnly));
            QString text = QString::fromUtf8(f.readAll());
            f.close();
            const qsizetype at = text.indexOf(from); // the first occurrence
            // If the data changes and the text is no longer in it, the row fails here instead of
            // loading an undamaged file.
            QVERIFY(at >= 0);
            text.replace(at, from.size(), to);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text.toUtf8());
            f.close();
        }
        // Built by hand because Sim ends the program when loading fails. No server has to listen
        // for a load, and the same object loads the shipped data afterwards, so a refused load
        // must leave it usable.
        FakeEngine engine;
        SimulatedEngine sim(engine);
        QString error;
        QVERIFY(!sim.load(dir.path(), &error));
        QVERIFY2(error.contains(message), qPrintable(error));
        // The shipped data itself loads.
        QVERIFY2(sim.load(test::simulatedDataDirectory(), &error), qPrintable(error));
    }

    void theStandaloneProgramSimulates() {
        // The build directory comes from the environment; without that variable the path is wrong
        // and the start below fails.
        const QString program =
            qEnvironmentVariable("KESTRO_TEST_BINARY_DIR") + QStringLiteral("/tests/support/kestro_fake_engine");
        QProcess process;
        // Error output is merged in, so the announcement is found whichever channel the program
        // writes it to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the system choose a free port, which avoids clashes between test runs. The
        // real number has to be read from the output.
        process.start(program, {QStringLiteral("start"), QStringLiteral("--port"), QStringLiteral("0"),
                                QStringLiteral("--simulate"), test::simulatedDataDirectory(), QStringLiteral("--speed"),
                                QStringLiteral("50")});
        QVERIFY(process.waitForStarted());
        QByteArray said;
        // The condition is evaluated repeatedly and appends the new output each time, as the
        // announcement may arrive in pieces. A port of 0 means that it has not been found yet.
        QTRY_VERIFY_WITH_TIMEOUT(test::announcedPort(said += process.readAllStandardOutput()) != 0, 10000);
        const quint16 port = test::announcedPort(said);
        QVERIFY(said.contains("simulating from"));
        test::TestEnv env;
        // Points the client at the other process, so the requests below leave this program.
        platform::testing::seam().engineBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
        // Asks anew on each call. This program runs on its own clock, which the test cannot move,
        // so the history has to be polled.
        const auto history = [] {
            api::Response r =
                QCoro::waitFor(api::data(api::makeRequest(QStringLiteral("/api/v1/machines/stats"), "GET")));
            return QJsonDocument::fromJson(
                       r.body)[QStringLiteral("stats")][QStringLiteral("local")][QStringLiteral("cpu_history")]
                .toArray()
                .size();
        };
        // Four samples need about 5 + 4 * 2 = 13 simulated seconds, roughly a quarter of a second
        // at speed 50; the long limit is for slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(history() > 3, 10000); // 5 simulated seconds of warm-up, then a sample every 2
        // terminate() asks the program to quit instead of killing it, so exit code 0 shows that it
        // shut down in an orderly way.
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), 0);
    }
};

// Nothing here needs a window, so a core application is enough; it still provides the event loop
// that the HTTP traffic depends on.
QTEST_GUILESS_MAIN(TstSimulatedEngine)
#include "tst_simulated_engine.moc"
