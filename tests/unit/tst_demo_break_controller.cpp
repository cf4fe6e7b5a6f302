// The demo-break machine as a table: every (phase, event) pair that moves it, with the phase it
// publishes (or none at all) and the one effect it asks for. The integration test drives the
// same machine through the state object and a fake engine.

#include "state/DemoBreakController.h"
#include "support/DemoTasks.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::model;
using namespace kestro::state;
using demo::Effect;
using kestro::test::demoTask;
using kestro::test::otherTask;

// Checks a step function without an engine: each row hands demo::transition a phase, an approval
// time and an event, then compares the step it returns. transitions_data builds the rows and
// transitions runs once per row, while the last test covers the task lookups on one mixed list.
// Times are fixed offsets from kNow, so the real clock plays no part in the grace and time-limit
// rows. An empty optional means "no approval recorded" in one column and "no phase published" in
// another. The metatype declarations let the column types travel through Qt Test's data table.
Q_DECLARE_METATYPE(DemoBreakPhase)
Q_DECLARE_METATYPE(demo::Event)
Q_DECLARE_METATYPE(std::optional<DemoBreakPhase>)
Q_DECLARE_METATYPE(std::optional<QDateTime>)
Q_DECLARE_METATYPE(demo::Effect)

namespace {

// Expected when the demo gives up by itself, either because no incident came within the grace or
// because the fix failed. A rejected plan carries no such message.
const QString kSnag = QStringLiteral("The demo hit a snag — skipping.");
// Doubles as the approval time in the rows that have one, so a poll offset in those rows is also
// the age of the approval.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

TaskStatus status(const char *word) { return parseTaskStatus(QString::fromLatin1(word)); }

// The session is fixed to "S", so a poll row must list demoTask("S", ...) for its status to reach
// this incident.
DemoBreakPhase incident(const char *word) { return DemoBreakPhase::incident(QStringLiteral("S"), status(word)); }

// The offset moves the moment of the poll, not kNow itself; with the default of 0 the poll happens
// exactly at kNow.
demo::Event poll(QList<QJsonObject> tasks, qint64 secondsFromNow = 0) {
    return demo::Poll{std::move(tasks), kNow.addSecs(secondsFromNow)};
}

// breaksIn counts from kNow and matters for Started: 45 there must give a phase armed for kNow
// plus 45 seconds. The conflict and failure rows leave it at 0.
demo::Event answered(api::DemoBreakResult::Kind kind, int breaksIn = 0) {
    return demo::BreakAnswered{{kind, breaksIn}, kNow};
}

} // namespace

class TestDemoBreakController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with transitions() by the _data suffix and runs that slot once for each
    // row, so the two names must change together.
    void transitions_data();
    void transitions();
    void findsOnlyUnfinishedDemoTasks();
};

void TestDemoBreakController::transitions_data() {
    // The columns are filled by position, so each row must stream phase, approval, event, next
    // phase and effect in this order and with exactly these types.
    QTest::addColumn<DemoBreakPhase>("phase");
    QTest::addColumn<std::optional<QDateTime>>("approvedAt");
    QTest::addColumn<demo::Event>("event");
    QTest::addColumn<std::optional<DemoBreakPhase>>("next");
    QTest::addColumn<demo::Effect>("effect");

    using Kind = api::DemoBreakResult::Kind;
    const std::optional<QDateTime> none;
    // An empty optional expects a step that publishes nothing, which is different from publishing
    // the same phase again.
    const std::optional<DemoBreakPhase> stays;
    // The break is due 30 seconds after kNow, which is where the 30 and 31 in the grace rows come
    // from.
    const DemoBreakPhase armed = DemoBreakPhase::armed(kNow.addSecs(30));
    // The return type is spelled out because plain deduction would drop the reference and try to
    // copy QTestData, which cannot be copied.
    const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

    // The user's actions.
    row("start from idle") << DemoBreakPhase::idle() << none << demo::Event(demo::Start{})
                           << std::optional(DemoBreakPhase::arming()) << Effect::RunBreak;
    // Start acts from idle and must not ask for a second break in these phases. The phase number
    // goes into the row name to keep the names apart.
    for (const DemoBreakPhase &busy :
         {DemoBreakPhase::arming(), armed, incident("planning"), DemoBreakPhase::resolved(), DemoBreakPhase::skipped()})
        row(qPrintable(QStringLiteral("start ignored in phase %1").arg(int(busy.kind))))
            << busy << none << demo::Event(demo::Start{}) << stays << Effect::None;
    row("skip while arming") << DemoBreakPhase::arming() << none << demo::Event(demo::Skip{})
                             << std::optional(DemoBreakPhase::skipped()) << Effect::None;
    // Unlike a skip while arming, this one asks for a cleanup, since the break has already been
    // accepted and given a time.
    row("skip while armed cleans up") << armed << none << demo::Event(demo::Skip{})
                                      << std::optional(DemoBreakPhase::skipped()) << Effect::CleanUp;
    row("skip a planning incident turns it down")
        << incident("planning") << none << demo::Event(demo::Skip{}) << std::optional(DemoBreakPhase::skipped())
        << Effect::TurnDownAndCleanUp;
    row("skip an incident awaiting approval turns it down")
        << incident("awaiting_approval") << none << demo::Event(demo::Skip{})
        << std::optional(DemoBreakPhase::skipped()) << Effect::TurnDownAndCleanUp;
    // Once the fix is executing, a skip closes the demo but neither turns the task down nor cleans
    // up, so the fix can go on.
    row("skip a running fix leaves it alone")
        << incident("executing") << std::optional(kNow) << demo::Event(demo::Skip{})
        << std::optional(DemoBreakPhase::skipped()) << Effect::None;
    row("dismiss resolved") << DemoBreakPhase::resolved() << std::optional(kNow) << demo::Event(demo::Dismiss{})
                            << std::optional(DemoBreakPhase::idle()) << Effect::ForgetApproval;
    // Forgetting the approval is asked for even though none was recorded here, so dismissing has
    // the same effect from either end phase.
    row("dismiss skipped") << DemoBreakPhase::skipped(kSnag) << none << demo::Event(demo::Dismiss{})
                           << std::optional(DemoBreakPhase::idle()) << Effect::ForgetApproval;
    row("dismiss ignored while armed") << armed << none << demo::Event(demo::Dismiss{}) << stays << Effect::None;
    row("dismiss ignored in an incident")
        << incident("planning") << none << demo::Event(demo::Dismiss{}) << stays << Effect::None;

    // The engine's answer to the break request (taken whatever the phase meanwhile).
    row("break started") << DemoBreakPhase::arming() << none << answered(Kind::Started, 45)
                         << std::optional(DemoBreakPhase::armed(kNow.addSecs(45))) << Effect::MarkActive;
    // A conflict explains itself with a message, while the failed answer in the next row gives a
    // skipped phase without one.
    row("break conflict") << DemoBreakPhase::arming() << none << answered(Kind::Conflict)
                          << std::optional(DemoBreakPhase::skipped(QStringLiteral("Couldn't run the demo — skipping.")))
                          << Effect::None;
    row("break failed") << DemoBreakPhase::arming() << none << answered(Kind::Failed)
                        << std::optional(DemoBreakPhase::skipped()) << Effect::None;

    // Poll cycles while armed.
    row("armed: demo task appears") << armed << none << poll({otherTask("O", "planning"), demoTask("S", "planning")})
                                    << std::optional(incident("planning")) << Effect::None;
    // A demo task left over from an earlier run must not be taken for the new incident, so a
    // finished one leaves the phase armed.
    row("armed: finished demo task does not count")
        << armed << none << poll({demoTask("S", "completed")}) << stays << Effect::None;
    // The limit itself still counts as within the grace: the break is due at 30, so a poll at 30 +
    // graceSeconds stays, and one second later the demo is skipped.
    row("armed: within the grace") << armed << none << poll({}, 30 + demo::graceSeconds) << stays << Effect::None;
    row("armed: past the grace") << armed << none << poll({}, 31 + demo::graceSeconds)
                                 << std::optional(DemoBreakPhase::skipped(kSnag)) << Effect::CleanUp;

    // Poll cycles during the incident.
    row("incident: same status") << incident("planning") << none << poll({demoTask("S", "planning")}) << stays
                                 << Effect::None;
    // A list without the task says nothing about how it ended, so the incident is neither resolved
    // nor skipped.
    row("incident: task gone from the list keeps its status")
        << incident("planning") << none << poll({}) << stays << Effect::None;
    row("incident: plan ready") << incident("planning") << none << poll({demoTask("S", "awaiting_approval")})
                                << std::optional(incident("awaiting_approval")) << Effect::None;
    // The first poll that sees the fix executing asks for the approval to be recorded; the
    // time-limit rows below measure from that time.
    row("incident: fix starts") << incident("awaiting_approval") << none << poll({demoTask("S", "executing")})
                                << std::optional(incident("executing")) << Effect::RecordApproval;
    row("incident: completed, seen by session")
        << incident("executing") << std::optional(kNow) << poll({demoTask("S", "completed")})
        << std::optional(DemoBreakPhase::resolved()) << Effect::CleanUpAfterFix;
    // Both spellings, "completed" and "complete", must end the demo as resolved.
    row("incident: complete") << incident("executing") << std::optional(kNow) << poll({demoTask("S", "complete")})
                              << std::optional(DemoBreakPhase::resolved()) << Effect::CleanUpAfterFix;
    row("incident: failed") << incident("executing") << std::optional(kNow) << poll({demoTask("S", "failed")})
                            << std::optional(DemoBreakPhase::skipped(kSnag)) << Effect::CleanUpAfterFailure;
    row("incident: rejected") << incident("awaiting_approval") << none << poll({demoTask("S", "rejected")})
                              << std::optional(DemoBreakPhase::skipped()) << Effect::CleanUpAfterFailure;
    // The approval is at kNow, so this poll comes exactly executingLimitSeconds after it, and the
    // limit itself is still allowed.
    row("incident: fix within its time") << incident("executing") << std::optional(kNow)
                                         << poll({demoTask("S", "executing")}, demo::executingLimitSeconds) << stays
                                         << Effect::None;
    // One second over the limit the card lets go, but no cleanup is asked for because the task is
    // still executing.
    row("incident: fix past its time") << incident("executing") << std::optional(kNow)
                                       << poll({demoTask("S", "executing")}, demo::executingLimitSeconds + 1)
                                       << std::optional(DemoBreakPhase::skipped(
                                              QStringLiteral("Still working — you can watch it in Chat.")))
                                       << Effect::None;

    // Phases a poll never moves.
    for (const DemoBreakPhase &quiet :
         {DemoBreakPhase::idle(), DemoBreakPhase::arming(), DemoBreakPhase::resolved(), DemoBreakPhase::skipped()})
        row(qPrintable(QStringLiteral("poll ignored in phase %1").arg(int(quiet.kind))))
            << quiet << none << poll({demoTask("S", "planning")}, 1000) << stays << Effect::None;
}

void TestDemoBreakController::transitions() {
    QFETCH(DemoBreakPhase, phase);
    QFETCH(std::optional<QDateTime>, approvedAt);
    QFETCH(demo::Event, event);
    QFETCH(std::optional<DemoBreakPhase>, next);
    QFETCH(demo::Effect, effect);
    const demo::Step step = demo::transition(phase, approvedAt, event);
    // Must come before the values are compared: QCOMPARE leaves the function on a mismatch, so
    // step.next is not dereferenced when it is empty.
    QCOMPARE(step.next.has_value(), next.has_value());
    if (next)
        QVERIFY(*step.next == *next);
    // Compared as integers so that a mismatch prints both numbers.
    QCOMPARE(int(step.effect), int(effect));
}

void TestDemoBreakController::findsOnlyUnfinishedDemoTasks() {
    // The order matters: "O" is no demo task and "D1" is finished, so "D2" is the first match, and
    // "D3" shows that a later candidate does not replace it.
    const QList<QJsonObject> tasks{otherTask("O", "planning"), demoTask("D1", "completed"),
                                   demoTask("D2", "awaiting_approval"), demoTask("D3", "planning")};
    const auto found = demo::findDemoTask(tasks);
    QVERIFY(found);
    QCOMPARE(found->sessionId, QStringLiteral("D2"));
    QVERIFY(found->status.is(TaskStatus::Kind::AwaitingApproval));
    QVERIFY(!demo::findDemoTask({otherTask("O", "planning"), demoTask("D1", "failed")}));
    // Lookup by session does return a finished task, unlike the search above; an unknown session
    // gives an empty result.
    QCOMPARE(demo::statusForSession(QStringLiteral("D1"), tasks), std::optional(status("completed")));
    QVERIFY(!demo::statusForSession(QStringLiteral("missing"), tasks));
}

QTEST_GUILESS_MAIN(TestDemoBreakController)
#include "tst_demo_break_controller.moc"
