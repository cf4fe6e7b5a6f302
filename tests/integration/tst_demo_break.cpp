// The demo-break machine against the fake engine with a fake clock: arming results, the armed
// grace, the incident statuses, the 180-second limit of the fix, the clean-up orders, skipping,
// dismissing, and the one clean-up at start-up.

#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/DemoBreakController.h"
#include "support/DemoTasks.h"
#include "support/EngineHarness.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>
#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using kestro::test::demoTask;
using kestro::test::EngineHarness;
using kestro::test::otherTask;
using kestro::test::ScriptedReply;

// Lets the phase be used as a column type in the data tables and in QFETCH. The macro has to stand
// at global scope, outside any namespace.
Q_DECLARE_METATYPE(DemoBreakPhase)

namespace {

// A bare path, since it is handed to setReply() and requests(), which take the method separately.
// The constants below carry the method too, because they are compared with the lines from
// postLines().
const QString kBreak = QStringLiteral("/api/v1/demo/break");
const QString kCleanup = QStringLiteral("POST /api/v1/demo/cleanup");
const QString kResolve = QStringLiteral("POST /api/v1/events/resolve");
const QString kApprove = QStringLiteral("POST /api/v1/approve");
const QString kSnag = QStringLiteral("The demo hit a snag — skipping.");
const QString kStillWorking = QStringLiteral("Still working — you can watch it in Chat.");

bool demoBreakActive() {
    return platform::userDefaults()->value(QLatin1String(AppState::demoBreakActiveKey), false).toBool();
}
// Tells a removed key from one that is stored as false, which demoBreakActive() cannot do. A
// clean-up has to remove the key.
bool demoBreakKeyPresent() { return platform::userDefaults()->contains(QLatin1String(AppState::demoBreakActiveKey)); }
void setDemoBreakActive() { platform::userDefaults()->setValue(QLatin1String(AppState::demoBreakActiveKey), true); }

// Puts the phase and its data into one text, so a single comparison covers both and a failure is
// readable. The break time is given in whole seconds, and a skip without a message shows as "-".
QString describe(const DemoBreakPhase &p) {
    switch (p.kind) {
    case DemoBreakPhase::Kind::Idle:
        return QStringLiteral("idle");
    case DemoBreakPhase::Kind::Arming:
        return QStringLiteral("arming");
    case DemoBreakPhase::Kind::Armed:
        return QStringLiteral("armed(%1)").arg(p.breaksAt.toString(Qt::ISODate));
    case DemoBreakPhase::Kind::Incident:
        return QStringLiteral("incident(%1, %2)").arg(p.sessionId, p.status.word);
    case DemoBreakPhase::Kind::Resolved:
        return QStringLiteral("resolved");
    case DemoBreakPhase::Kind::Skipped:
        return QStringLiteral("skipped(%1)").arg(p.message.value_or(QStringLiteral("-")));
    }
    return {};
}

// The POSTs the engine received, once every unit of work the state started has ended: the
// clean-ups send each request only after the previous one was answered, so from then on nothing
// that was started can send anything more, however late.
QStringList postsWhenSettled(EngineHarness &h, const AppState &state) {
    // Waiting runs the event loop, which the pending requests need in order to proceed. With no
    // work running it returns at once, so the function also serves tests that expect no request.
    if (!QTest::qWaitFor([&] { return state.runningWork() == 0; }, 5000))
        return {QStringLiteral("(work still running)")}; // the caller's comparison fails
    return h.postLines();
}

} // namespace

// Most tests put the machine into a phase with setDemoPhase(), hand tick() a task list made by
// hand, and compare the new phase and the requests sent. The last ones go through refresh() as the
// application does. The harness is declared before the AppState in each of them, so the state is
// destroyed first, while the fake engine and the clock still exist.
class DemoBreakTest : public QObject {
    Q_OBJECT

private:
    // A state whose one-time start-up clean-up has already happened.
    static void skipSweep(AppState &state) { state.demo().setSweepDone(true); }

private Q_SLOTS:
    // ---- pure readers of the task list --------------------------------------------------------

    void findDemoTask_data() {
        // The expected text is "session/status" of the chosen task, or empty when no task
        // qualifies.
        QTest::addColumn<QJsonArray>("tasks");
        QTest::addColumn<QString>("found");
        QTest::newRow("empty") << QJsonArray() << QString();
        QTest::newRow("planning demo task")
            << QJsonArray{otherTask("w", "planning"), demoTask("d1", "planning")} << "d1/planning";
        QTest::newRow("first active one wins")
            << QJsonArray{demoTask("d1", "executing"), demoTask("d2", "planning")} << "d1/executing";
        // A finished demo task from an earlier run may still be in the list ahead of the new one.
        // Each of the four closing words has to be passed over, so that the search reaches the
        // active task behind it.
        for (const char *finished : {"completed", "complete", "failed", "rejected"})
            QTest::newRow(qPrintable(QStringLiteral("skips %1").arg(QLatin1String(finished))))
                << QJsonArray{demoTask("old", finished), demoTask("new", "awaiting_approval")}
                << "new/awaiting_approval";
        QTest::newRow("only finished") << QJsonArray{demoTask("d", "completed")} << QString();
        // The container name counts only inside single quotes; the same words without them do not
        // mark a demo task.
        QTest::newRow("no quotes around the name")
            << QJsonArray{QJsonObject{
                   {"session_id", "x"}, {"status", "planning"}, {"trigger_detail", "Container kestro-demo exited"}}}
            << QString();
        // An id of the wrong type is not converted to text. The entry is passed over as if it had
        // no id.
        QTest::newRow("numeric session id")
            << QJsonArray{QJsonObject{{"session_id", 5}, {"status", "planning"}, {"trigger_detail", "'kestro-demo'"}}}
            << QString();
        QTest::newRow("status missing") << QJsonArray{QJsonObject{{"session_id", "x"},
                                                                  {"trigger_detail", "'kestro-demo'"}}}
                                        << QString();
        QTest::newRow("trigger not a string")
            << QJsonArray{QJsonObject{
                   {"session_id", "x"}, {"status", "planning"}, {"trigger_detail", QJsonArray{"'kestro-demo'"}}}}
            << QString();
    }

    void findDemoTask() {
        QFETCH(QJsonArray, tasks);
        QFETCH(QString, found);
        QList<QJsonObject> list;
        for (const QJsonValue &v : tasks)
            list.append(v.toObject());
        const auto task = demo::findDemoTask(list);
        QCOMPARE(task ? task->sessionId + QLatin1Char('/') + task->status.word : QString(), found);
    }

    void statusForSession_data() {
        QTest::addColumn<QJsonArray>("tasks");
        QTest::addColumn<QString>("status"); // "-": none
        QTest::newRow("absent") << QJsonArray{otherTask("a", "planning")} << "-";
        QTest::newRow("found") << QJsonArray{otherTask("a", "planning"), otherTask("s", "executing")} << "executing";
        // The first entry with the id decides, and a finished status is reported like any other.
        // findDemoTask() differs here, as it passes over finished tasks.
        QTest::newRow("first with the id only")
            << QJsonArray{otherTask("s", "completed"), otherTask("s", "executing")} << "completed";
        // A first match without a status gives no result. The search does not go on to the later
        // entry with the same id, although that one has a status.
        QTest::newRow("first has no status")
            << QJsonArray{QJsonObject{{"session_id", "s"}}, otherTask("s", "executing")} << "-";
        QTest::newRow("any trigger") << QJsonArray{QJsonObject{{"session_id", "s"}, {"status", "failed"}}} << "failed";
    }

    void statusForSession() {
        QFETCH(QJsonArray, tasks);
        QFETCH(QString, status);
        QList<QJsonObject> list;
        for (const QJsonValue &v : tasks)
            list.append(v.toObject());
        const auto seen = demo::statusForSession(QStringLiteral("s"), list);
        QCOMPARE(seen ? seen->word : QStringLiteral("-"), status);
    }

    // ---- arming -----------------------------------------------------------------------------------

    void armingResults_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QString>("phase"); // with %1 for the expected break time
        QTest::addColumn<int>("breaksIn");
        QTest::addColumn<bool>("keySet");
        // The reply names no countdown, so the default of 30 seconds applies.
        QTest::newRow("accepted, default countdown")
            << 200 << QJsonValue(QJsonObject{{"ok", true}}) << "armed(%1)" << 30 << true;
        QTest::newRow("accepted, 45 s") << 200 << QJsonValue(QJsonObject{{"ok", true}, {"breaks_in_s", 45}})
                                        << "armed(%1)" << 45 << true;
        // A 409 is the one refusal here that gives a message of its own. The other failures skip
        // without one, and so does a 200 whose body lacks ok, since the status alone does not
        // count as acceptance.
        QTest::newRow("409") << 409 << QJsonValue(QJsonObject{{"detail", "demo already running"}})
                             << "skipped(Couldn't run the demo — skipping.)" << 0 << false;
        QTest::newRow("500") << 500 << QJsonValue(QJsonObject{{"detail", "boom"}}) << "skipped(-)" << 0 << false;
        QTest::newRow("200 without ok") << 200 << QJsonValue(QJsonObject{{"breaks_in_s", 10}}) << "skipped(-)" << 0
                                        << false;
    }

    void armingResults() {
        QFETCH(int, status);
        QFETCH(QJsonValue, body);
        QFETCH(QString, phase);
        QFETCH(int, breaksIn);
        QFETCH(bool, keySet);
        EngineHarness h;
        // The delay holds the answer back, so the arming phase can be seen before the result
        // replaces it.
        h.engine.setReply(QStringLiteral("POST"), kBreak, ScriptedReply::json(body, status).withDelay(30));
        AppState state;
        state.demo().start();
        QCOMPARE(describe(state.demoPhase()), QStringLiteral("arming"));
        // The fake clock stands still unless the test moves it, so the break time can be compared
        // exactly: 45 seconds in the reply mean exactly 45 after this moment.
        const QDateTime armedAt = h.now;
        QTRY_VERIFY(state.demoPhase().kind != DemoBreakPhase::Kind::Arming);
        // Only the rows that end in the armed phase have a placeholder; for the others arg()
        // returns the text unchanged.
        QCOMPARE(describe(state.demoPhase()), phase.arg(armedAt.addSecs(breaksIn).toString(Qt::ISODate)));
        QCOMPARE(demoBreakActive(), keySet);
        QCOMPARE(h.engine.requests(QStringLiteral("POST"), kBreak).size(), 1);
        QCOMPARE(h.engine.requests(QStringLiteral("POST"), kBreak).first().header("authorization"),
                 QByteArray("Bearer ") + EngineHarness::token);
    }

    void armingWithEngineDown() {
        EngineHarness h;
        // Closed before the start, so the request finds no server. That has to end in a skip
        // without a message, and the key must not exist at all, not even as false.
        h.engine.close();
        AppState state;
        state.demo().start();
        QTRY_COMPARE(describe(state.demoPhase()), QStringLiteral("skipped(-)"));
        QVERIFY(!demoBreakKeyPresent());
    }

    void startOnlyFromIdle_data() {
        QTest::addColumn<DemoBreakPhase>("phase");
        QTest::newRow("arming") << DemoBreakPhase::arming();
        QTest::newRow("armed") << DemoBreakPhase::armed(QDateTime::currentDateTimeUtc());
        QTest::newRow("incident") << DemoBreakPhase::incident("s", parseTaskStatus("planning"));
        QTest::newRow("resolved") << DemoBreakPhase::resolved();
        QTest::newRow("skipped") << DemoBreakPhase::skipped();
    }

    void startOnlyFromIdle() {
        QFETCH(DemoBreakPhase, phase);
        EngineHarness h;
        h.engine.setReply(QStringLiteral("POST"), kBreak, ScriptedReply::json(QJsonObject{{"ok", true}}));
        AppState state;
        state.setDemoPhase(phase);
        state.demo().start();
        // Checked right after the call: start() has to refuse at once and leave the phase with its
        // data as it was, even though the engine would accept the request.
        QCOMPARE(state.demoPhase(), phase);
        // No work was started that could send the break request later.
        QCOMPARE(state.runningWork(), 0);
        QCOMPARE(h.engine.requests().size(), 0);
    }

    // ---- armed --------------------------------------------------------------------------------

    void armedWaitsForAnActiveDemoTask_data() {
        QTest::addColumn<QJsonArray>("tasks");
        QTest::addColumn<int>("secondsAfterBreak");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QStringList>("posts");
        QTest::newRow("planning task") << QJsonArray{otherTask("w", "planning"), demoTask("d1", "planning")} << 5
                                       << "incident(d1, planning)" << QStringList();
        // The task list is looked at before the grace: 500 seconds after the break time an active
        // task still leads to the incident and not to a skip.
        QTest::newRow("task found after the grace") << QJsonArray{demoTask("d1", "awaiting_approval")} << 500
                                                    << "incident(d1, awaiting_approval)" << QStringList();
        QTest::newRow("first seen executing")
            << QJsonArray{demoTask("d1", "executing")} << 0 << "incident(d1, executing)" << QStringList();
        QTest::newRow("completed task is not picked up")
            << QJsonArray{demoTask("d1", "completed")} << 5 << "armed" << QStringList();
        // Together with the next row this fixes the limit: at 60 seconds past the break time the
        // machine still waits, at 61 it gives up. A failed demo task does not prolong the wait, as
        // it is not active.
        QTest::newRow("no task, grace not over") << QJsonArray() << 60 << "armed" << QStringList();
        QTest::newRow("no task, grace over")
            << QJsonArray{demoTask("old", "failed")} << 61 << "skipped(" + kSnag + ")" << QStringList{kCleanup};
    }

    void armedWaitsForAnActiveDemoTask() {
        QFETCH(QJsonArray, tasks);
        QFETCH(int, secondsAfterBreak);
        QFETCH(QString, phase);
        QFETCH(QStringList, posts);
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        skipSweep(state);
        // The phase is set by hand, so the arming step that would normally store the key is left
        // out. The test has to store it to see whether a clean-up removes it.
        setDemoBreakActive();
        const QDateTime breaksAt = h.now.addSecs(30);
        state.setDemoPhase(DemoBreakPhase::armed(breaksAt));
        h.now = breaksAt.addSecs(secondsAfterBreak);
        QList<QJsonObject> list;
        for (const QJsonValue &v : tasks)
            list.append(v.toObject());
        state.demo().tick(list);
        // The armed rows give only the word, since the break time is not known to the table; the
        // full text is built from breaksAt. It also shows that waiting does not shift the break
        // time.
        QCOMPARE(describe(state.demoPhase()),
                 phase == QLatin1String("armed") ? describe(DemoBreakPhase::armed(breaksAt)) : phase);
        QCOMPARE(postsWhenSettled(h, state), posts);
        // The key goes only with a clean-up, after it.
        QTRY_COMPARE(demoBreakKeyPresent(), posts.isEmpty());
        // Holds for the row first seen executing as well: the time of approval is taken only when
        // an incident changes to executing, not when it begins that way.
        QVERIFY(!state.demo().approvedAt().has_value());
    }

    // ---- incident -----------------------------------------------------------------------------

    void incidentFollowsTheTask_data() {
        QTest::addColumn<QString>("lastStatus");
        QTest::addColumn<QJsonArray>("tasks");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QStringList>("posts");
        QTest::addColumn<bool>("keyRemains");
        // The order of the two requests depends on the outcome. After a success the clean-up goes
        // first and the event is resolved next; after a failed or rejected fix it is the other way
        // round.
        const QStringList c3{kCleanup, kResolve};
        const QStringList c4{kResolve, kCleanup};
        QTest::newRow("completed") << "executing" << QJsonArray{demoTask("S", "completed")} << "resolved" << c3
                                   << false;
        QTest::newRow("complete") << "executing" << QJsonArray{demoTask("S", "complete")} << "resolved" << c3 << false;
        QTest::newRow("failed") << "awaiting_approval" << QJsonArray{demoTask("S", "failed")}
                                << "skipped(" + kSnag + ")" << c4 << false;
        // A rejection skips without a message, while a failure shows the snag text. The requests
        // are the same.
        QTest::newRow("rejected") << "awaiting_approval" << QJsonArray{demoTask("S", "rejected")} << "skipped(-)" << c4
                                  << false;
        QTest::newRow("new status") << "planning" << QJsonArray{demoTask("S", "awaiting_approval")}
                                    << "incident(S, awaiting_approval)" << QStringList() << true;
        // A task list without the session is no sign of an end. The incident stays as it was and
        // nothing is cleaned up.
        QTest::newRow("session gone: last status kept") << "awaiting_approval" << QJsonArray{otherTask("w", "planning")}
                                                        << "incident(S, awaiting_approval)" << QStringList() << true;
        QTest::newRow("status read by session id")
            << "planning" << QJsonArray{QJsonObject{{"session_id", "S"}, {"status", "awaiting_approval"}}}
            << "incident(S, awaiting_approval)" << QStringList() << true;
        // Another active demo task speaks for the demo; its session id is not taken over.
        QTest::newRow("other active demo task")
            << "planning" << QJsonArray{demoTask("T", "awaiting_approval"), demoTask("S", "failed")}
            << "incident(S, awaiting_approval)" << QStringList() << true;
    }

    void incidentFollowsTheTask() {
        QFETCH(QString, lastStatus);
        QFETCH(QJsonArray, tasks);
        QFETCH(QString, phase);
        QFETCH(QStringList, posts);
        QFETCH(bool, keyRemains);
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        skipSweep(state);
        setDemoBreakActive();
        state.setDemoPhase(DemoBreakPhase::incident("S", parseTaskStatus(lastStatus)));
        QList<QJsonObject> list;
        for (const QJsonValue &v : tasks)
            list.append(v.toObject());
        // In the row with two demo tasks, T is active and S has failed. The status comes from T
        // and the id stays S, which gives incident(S, awaiting_approval). Reading the failed
        // status of S would have ended the demo with a skip.
        state.demo().tick(list);
        QCOMPARE(describe(state.demoPhase()), phase);
        QCOMPARE(postsWhenSettled(h, state), posts);
        QTRY_COMPARE(demoBreakKeyPresent(), keyRemains);
        // The loop runs only for rows that resolve the event. With prefix set, the summary is just
        // the beginning of the text to match, so it carries no ending.
        for (const auto &r : h.engine.requests(QStringLiteral("POST"), QStringLiteral("/api/v1/events/resolve")))
            QCOMPARE(r.jsonBody().object(),
                     (QJsonObject{{"summary", "Container 'kestro-demo'"}, {"machine", "local"}, {"prefix", true}}));
    }

    void executingFixHasA180SecondLimit() {
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        skipSweep(state);
        setDemoBreakActive();
        state.setDemoPhase(DemoBreakPhase::incident("S", parseTaskStatus("awaiting_approval")));

        const QList<QJsonObject> executing{demoTask("S", "executing")};
        state.demo().tick(executing);
        QCOMPARE(describe(state.demoPhase()), QStringLiteral("incident(S, executing)"));
        // The change from awaiting approval to executing starts the limit, and the fake clock
        // gives the exact start time.
        QCOMPARE(state.demo().approvedAt(), std::optional<QDateTime>(h.now));
        const QDateTime approvedAt = h.now;

        h.advance(100);
        state.demo().tick(executing); // same status: nothing changes, the start time stays
        QCOMPARE(state.demo().approvedAt(), std::optional<QDateTime>(approvedAt));
        // 100 + 80 makes exactly 180 seconds, which is still within the limit. One second more, at
        // 181, ends it.
        h.advance(80); // exactly 180 s: not yet over
        state.demo().tick(executing);
        QCOMPARE(describe(state.demoPhase()), QStringLiteral("incident(S, executing)"));
        h.advance(1);
        state.demo().tick(executing);
        QCOMPARE(describe(state.demoPhase()), "skipped(" + kStillWorking + ")");
        // No clean-up: the fix goes on, and the key stays for the next launch.
        QCOMPARE(postsWhenSettled(h, state), QStringList());
        QVERIFY(demoBreakActive());
    }

    // The limit counts from the time of approval. An incident entered with the fix already
    // executing has no such time, so even 10000 seconds later it is still followed.
    void executingSeenFromArmedHasNoLimit() {
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        skipSweep(state);
        state.setDemoPhase(DemoBreakPhase::armed(h.now.addSecs(30)));
        const QList<QJsonObject> executing{demoTask("S", "executing")};
        state.demo().tick(executing);
        QCOMPARE(describe(state.demoPhase()), QStringLiteral("incident(S, executing)"));
        h.advance(10000);
        state.demo().tick(executing);
        QCOMPARE(describe(state.demoPhase()), QStringLiteral("incident(S, executing)"));
        QVERIFY(!state.demo().approvedAt().has_value());
    }

    void ticksDoNothingInOtherPhases_data() {
        QTest::addColumn<DemoBreakPhase>("phase");
        QTest::newRow("idle") << DemoBreakPhase::idle();
        QTest::newRow("arming") << DemoBreakPhase::arming();
        QTest::newRow("resolved") << DemoBreakPhase::resolved();
        QTest::newRow("skipped") << DemoBreakPhase::skipped(QStringLiteral("x"));
    }

    void ticksDoNothingInOtherPhases() {
        QFETCH(DemoBreakPhase, phase);
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        skipSweep(state);
        state.setDemoPhase(phase);
        // Far beyond both the armed grace and the limit of the fix. The list also holds a finished
        // and an active demo task, so a phase that looked at either the time or the tasks would
        // change.
        h.advance(100000);
        state.demo().tick({demoTask("S", "completed"), demoTask("T", "planning")});
        QCOMPARE(state.demoPhase(), phase);
        QCOMPARE(postsWhenSettled(h, state), QStringList());
    }

    // ---- skip and dismiss -----------------------------------------------------------------------

    void skipCleansUpByThePhaseLeft_data() {
        QTest::addColumn<DemoBreakPhase>("phase");
        QTest::addColumn<QStringList>("posts");
        QTest::addColumn<bool>("keyRemains");
        // Leaving an incident before the fix runs takes three requests in a fixed order: the
        // proposed fix is turned down, the event resolved, and the demo cleaned up last.
        QTest::newRow("incident awaiting approval")
            << DemoBreakPhase::incident("S", parseTaskStatus("awaiting_approval"))
            << QStringList{kApprove, kResolve, kCleanup} << false;
        QTest::newRow("incident planning") << DemoBreakPhase::incident("S", parseTaskStatus("planning"))
                                           << QStringList{kApprove, kResolve, kCleanup} << false;
        // A fix that is already running is left to finish. Nothing is sent, and the key stays, so
        // that a clean-up can still happen at a later start.
        QTest::newRow("incident executing")
            << DemoBreakPhase::incident("S", parseTaskStatus("executing")) << QStringList() << true;
        // While armed there is no session to turn down and no event to resolve, so the clean-up
        // alone is sent.
        QTest::newRow("armed") << DemoBreakPhase::armed(QDateTime::currentDateTimeUtc()) << QStringList{kCleanup}
                               << false;
        QTest::newRow("idle") << DemoBreakPhase::idle() << QStringList() << true;
        QTest::newRow("resolved") << DemoBreakPhase::resolved() << QStringList() << true;
    }

    void skipCleansUpByThePhaseLeft() {
        QFETCH(DemoBreakPhase, phase);
        QFETCH(QStringList, posts);
        QFETCH(bool, keyRemains);
        EngineHarness h;
        h.serveHealthyEngine();
        // The key must still be there when the last clean-up request arrives.
        bool keyAtCleanup = false;
        // Looks at the key at the moment the request arrives. Removing it earlier would lose the
        // demo if the application ended in between, because the sweep at the next start depends on
        // the key.
        connect(&h.engine, &kestro::test::FakeEngine::requestReceived, this,
                [&](const kestro::test::RecordedRequest &r) {
                    if (r.path == QLatin1String("/api/v1/demo/cleanup"))
                        keyAtCleanup = demoBreakKeyPresent();
                });
        AppState state;
        state.setWatchersHydrated(true);
        skipSweep(state);
        setDemoBreakActive();
        state.setDemoPhase(phase);
        state.demo().skip();
        // The same for each row, idle and resolved included: skip() always ends in the skipped
        // phase, and only the requests depend on the phase that was left.
        QCOMPARE(describe(state.demoPhase()), QStringLiteral("skipped(-)"));
        QCOMPARE(postsWhenSettled(h, state), posts);
        QTRY_COMPARE(demoBreakKeyPresent(), keyRemains);
        if (posts.contains(kCleanup))
            QVERIFY(keyAtCleanup);
        if (posts.contains(kApprove)) {
            QCOMPARE(h.engine.requests(QStringLiteral("POST"), QStringLiteral("/api/v1/approve"))
                         .first()
                         .jsonBody()
                         .object(),
                     (QJsonObject{{"session_id", "S"}, {"approved", false}}));
        }
    }

    void dismiss_data() {
        QTest::addColumn<DemoBreakPhase>("phase");
        QTest::addColumn<bool>("dismissed");
        // Only the two closing phases can be dismissed. In the others the call must change
        // nothing, or a demo still under way would be lost from view.
        QTest::newRow("resolved") << DemoBreakPhase::resolved() << true;
        QTest::newRow("skipped") << DemoBreakPhase::skipped(kSnag) << true;
        QTest::newRow("armed") << DemoBreakPhase::armed(QDateTime::currentDateTimeUtc()) << false;
        QTest::newRow("incident") << DemoBreakPhase::incident("S", parseTaskStatus("executing")) << false;
        QTest::newRow("arming") << DemoBreakPhase::arming() << false;
    }

    void dismiss() {
        QFETCH(DemoBreakPhase, phase);
        QFETCH(bool, dismissed);
        EngineHarness h;
        AppState state;
        state.setDemoPhase(phase);
        // Set in each row, even where the phase would not have it, so that both clearing it and
        // leaving it alone can be seen.
        state.demo().setApprovedAt(h.now);
        state.setDemoOfferPending(true);
        state.demo().dismiss();
        QCOMPARE(state.demoPhase(), dismissed ? DemoBreakPhase::idle() : phase);
        QCOMPARE(state.demo().approvedAt().has_value(), !dismissed);
        QVERIFY(state.demoOfferPending()); // the chip's to clear
    }

    // ---- the one clean-up at start-up ---------------------------------------------------------------

    void leftOverDemoIsCleanedUpOnce() {
        EngineHarness h;
        h.serveHealthyEngine();
        setDemoBreakActive();
        AppState state;
        state.setWatchersHydrated(true);
        // A new state is idle, yet the key says that an earlier run left a demo behind. The first
        // refresh that gets as far as the tick sends the clean-up.
        QCoro::waitFor(state.refresh());
        QCOMPARE(postsWhenSettled(h, state), QStringList{kCleanup});
        QTRY_VERIFY(!demoBreakKeyPresent());
        // Set again (say by a demo of this run): later refreshes do not repeat the sweep.
        setDemoBreakActive();
        QCoro::waitFor(state.refresh());
        QCoro::waitFor(state.refresh());
        // postLines() keeps the requests from the start of the test on, so one entry means that
        // the two later refreshes added none.
        QCOMPARE(postsWhenSettled(h, state), QStringList{kCleanup});
        QVERIFY(demoBreakActive());
    }

    void sweepWaitsForARefreshThatReachesTheEvents() {
        EngineHarness h;
        h.serveHealthyEngine();
        // A queued reply is used once. The first read of the events fails, and the second refresh
        // gets the usual answer of the healthy engine again.
        h.engine.queueReply(QStringLiteral("GET"), QStringLiteral("/api/v1/events"),
                            ScriptedReply::raw("oops", 500, "text/plain"));
        setDemoBreakActive();
        AppState state;
        state.setWatchersHydrated(true);
        QCoro::waitFor(state.refresh()); // events unreadable: no tick
        QCOMPARE(postsWhenSettled(h, state), QStringList());
        // A refresh that fails must not use up the one chance; otherwise the demo left behind
        // would stay until the next start.
        QVERIFY(!state.demo().sweepDone());
        QCoro::waitFor(state.refresh());
        QCOMPARE(postsWhenSettled(h, state), QStringList{kCleanup});
    }

    void noSweepWhileADemoRuns() {
        EngineHarness h;
        h.serveHealthyEngine();
        setDemoBreakActive();
        AppState state;
        state.setDemoPhase(DemoBreakPhase::armed(h.now.addSecs(30)));
        state.demo().tick({});
        // The first tick settles the sweep even when there is nothing for it to do. The key
        // belongs to the demo under way, so it stays and no clean-up is sent, now or after that
        // demo.
        QVERIFY(state.demo().sweepDone());
        QCOMPARE(postsWhenSettled(h, state), QStringList());
        QVERIFY(demoBreakActive());
    }

    void wholeDemoThroughThePoll() {
        EngineHarness h;
        h.serveHealthyEngine();
        h.engine.setReply(QStringLiteral("POST"), kBreak,
                          ScriptedReply::json(QJsonObject{{"ok", true}, {"breaks_in_s", 20}}));
        AppState state;
        state.setWatchersHydrated(true);
        state.demo().start();
        QTRY_COMPARE(state.demoPhase().kind, DemoBreakPhase::Kind::Armed);
        QVERIFY(demoBreakActive());

        // Replaces the reply for the task list, so each following refresh sees the next stage of
        // the same session.
        auto serveTasks = [&](const QJsonArray &tasks) {
            h.engine.setReply(QStringLiteral("GET"), QStringLiteral("/api/v1/tasks"), ScriptedReply::json(tasks));
        };
        // Five seconds past the announced break at 20 seconds, and well within the armed grace.
        h.advance(25);
        serveTasks({demoTask("S", "awaiting_approval")});
        QCoro::waitFor(state.refresh());
        QCOMPARE(describe(state.demoPhase()), QStringLiteral("incident(S, awaiting_approval)"));
        h.advance(10);
        serveTasks({demoTask("S", "executing")});
        QCoro::waitFor(state.refresh());
        QCOMPARE(describe(state.demoPhase()), QStringLiteral("incident(S, executing)"));
        // The fix has been executing for 40 seconds, below its limit of 180, so the completed
        // status leads to the resolved phase.
        h.advance(40);
        serveTasks({demoTask("S", "completed")});
        QCoro::waitFor(state.refresh());
        QCOMPARE(describe(state.demoPhase()), QStringLiteral("resolved"));
        // The break request comes first, then the two requests in the order used after a success.
        // Nothing is sent for the approval, because here the task list simply moves on to
        // executing.
        QCOMPARE(postsWhenSettled(h, state), (QStringList{QStringLiteral("POST ") + kBreak, kCleanup, kResolve}));
        QTRY_VERIFY(!demoBreakKeyPresent());
        state.demo().dismiss();
        QCOMPARE(state.demoPhase(), DemoBreakPhase::idle());
    }
};

// No display is needed. The QCoreApplication behind it supplies the event loop on which the
// requests to the fake engine are answered.
QTEST_GUILESS_MAIN(DemoBreakTest)
#include "tst_demo_break.moc"
