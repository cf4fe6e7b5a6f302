// Starting a diagnosis and the transient toasts: routing of each answer, the time-out that ends
// the diagnosing state, and toasts that replace each other and clear after the seam's delay.

#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "state/DiagnosisController.h"
#include "support/DashboardScenarios.h"
#include "support/Waits.h"

#include <QElapsedTimer>
#include <QtTest>
#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::state;
using namespace std::chrono_literals;

namespace {

// Stands for the engine's task creation: answers after a short wait and records the calls.
struct FakeCreate {
    // The second field is the new task's id when the kind is Started. For the other kinds it
    // carries the text that ends up in the toast.
    CreateTaskResult answer{CreateTaskResult::Kind::Started, QStringLiteral("sess-1")};
    // Long enough for diagnose() to return first, so a test can see the diagnosing state before
    // the answer arrives.
    std::chrono::milliseconds delay{20};
    QStringList calls;

    // The arguments are taken by value because the coroutine is suspended while it waits, and a
    // reference could outlive its caller's string. The call is recorded before the wait, so it
    // counts even if nobody is left to receive the answer. The fake itself must live until the
    // wait is over.
    QCoro::Task<CreateTaskResult> create(QString summary, std::optional<qint64> eventId) {
        // Summary and event id share one string: "x" with event 42 is recorded as "x#42", and
        // without an event as "x#none".
        calls.append(summary + QLatin1Char('#') + (eventId ? QString::number(*eventId) : QStringLiteral("none")));
        co_await platform::sleepFor(delay);
        co_return answer;
    }
    // The lambda holds a pointer to this fake, so the fake has to outlive every call. It is no
    // coroutine itself and only hands on the task from create(), so nothing depends on its
    // captures after it returns.
    DiagnosisController::CreateTask function() {
        return [this](QString summary, std::optional<qint64> eventId) { return create(std::move(summary), eventId); };
    }
};

} // namespace

// Each test runs a DiagnosisController on a new quiet state and watches that state's diagnosing
// flag, pending task id and toast. The engine is replaced by FakeCreate, and the delays are short
// but real, so the order of the events rests on the gaps between them.
class TestDiagnosisController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup() { m_quiet.reset(); }

    void startedKeepsDiagnosing();
    void answersEndingTheDiagnosis_data();
    void answersEndingTheDiagnosis();
    void timeoutEndsDiagnosingWithoutPendingTask();
    void timeoutLeavesItWithPendingTask();
    void toastsReplaceEachOther();
    void sameToastTwiceClearsAtTheFirstDeadline();
    void stateGoneMeanwhile();

private:
    std::unique_ptr<test::QuietState> m_quiet;
};

// The 20 ms answer comes well before the 300 ms time-out, and a toast lasts 400 ms. Tests that
// need other gaps change the delays before calling diagnose().
void TestDiagnosisController::init() {
    m_quiet = std::make_unique<test::QuietState>();
    auto &delays = platform::testing::seam().delays;
    delays.toastDismiss = 400ms;
    delays.diagnosisTimeout = 300ms;
}

void TestDiagnosisController::startedKeepsDiagnosing() {
    AppState &state = m_quiet->state();
    FakeCreate fake;
    auto *controller = new DiagnosisController(state, fake.function());
    controller->diagnose(QStringLiteral("Disk usage at 97% on /"), 42);
    QVERIFY(state.diagnosingInProgress());
    // Waits for the answer to arrive. The flag is checked again after it and must still be set,
    // which holds only while the 300 ms time-out has not passed.
    QTRY_COMPARE(state.pendingApprovalTaskId(), std::optional<QString>(QStringLiteral("sess-1")));
    QCOMPARE(fake.calls, QStringList{"Disk usage at 97% on /#42"});
    QVERIFY(state.diagnosingInProgress());
    QCOMPARE(state.transientToast(), std::nullopt);
}

// The kind travels as an int and is cast back in the test. A message is shown word for word, while
// a failure gets "Couldn't start diagnosis: " in front of its text.
void TestDiagnosisController::answersEndingTheDiagnosis_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toast");
    QTest::newRow("message") << int(CreateTaskResult::Kind::Message) << "Docker is back. Closing stale alert."
                             << "Docker is back. Closing stale alert.";
    QTest::newRow("failed") << int(CreateTaskResult::Kind::Failed) << "daemon returned no session_id"
                            << "Couldn't start diagnosis: daemon returned no session_id";
    QTest::newRow("markup stays text") << int(CreateTaskResult::Kind::Message) << "<b>bold</b> & co"
                                       << "<b>bold</b> & co";
}

void TestDiagnosisController::answersEndingTheDiagnosis() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, toast);
    AppState &state = m_quiet->state();
    FakeCreate fake;
    fake.answer = {CreateTaskResult::Kind(kind), text};
    auto *controller = new DiagnosisController(state, fake.function());
    controller->diagnose(QStringLiteral("Container 'web' is unhealthy"), std::nullopt);
    QTRY_COMPARE(state.transientToast(), std::optional<QString>(toast));
    QVERIFY(!state.diagnosingInProgress());
    // Unlike a started task, these answers leave no task id behind, so nothing waits for an
    // approval.
    QCOMPARE(state.pendingApprovalTaskId(), std::nullopt);
    QCOMPARE(fake.calls, QStringList{"Container 'web' is unhealthy#none"});
    // The toast then has to clear by itself after its 400 ms. The 2000 ms are only an upper limit.
    QTRY_COMPARE_WITH_TIMEOUT(state.transientToast(), std::nullopt, 2000);
}

void TestDiagnosisController::timeoutEndsDiagnosingWithoutPendingTask() {
    AppState &state = m_quiet->state();
    FakeCreate fake;
    auto *controller = new DiagnosisController(state, fake.function());
    // Planning tasks do not count: only pending ones keep the state.
    state.setPlanningTasks({test::makeTask("p", "planning", "", 0, "warning")});
    // Raised from 300 ms, so that the look after 150 ms falls clearly between the answer at 20 ms
    // and the time-out.
    platform::testing::seam().delays.diagnosisTimeout = 600ms;
    QElapsedTimer clock;
    clock.start();
    controller->diagnose(QStringLiteral("x"), 1);
    test::expectNothingFor(150ms);
    QVERIFY(state.diagnosingInProgress()); // the engine answered "started"; the time-out is still ahead
    QTRY_VERIFY_WITH_TIMEOUT(!state.diagnosingInProgress(), 3000);
    // Shows that the time-out ended the state and not the early answer. The 10 ms below 600 allow
    // for a timer that fires slightly early.
    QVERIFY(clock.elapsed() >= 590);
}

void TestDiagnosisController::timeoutLeavesItWithPendingTask() {
    AppState &state = m_quiet->state();
    FakeCreate fake;
    auto *controller = new DiagnosisController(state, fake.function());
    controller->diagnose(QStringLiteral("x"), 1);
    // The pending task is there before the time-out fires. The wait of 500 ms goes past the 300
    // ms, so the flag survives the time-out itself.
    state.setPendingTasks({test::makeTask("sess-1", "x", "", 1, "warning")});
    test::expectNothingFor(500ms);
    QVERIFY(state.diagnosingInProgress());
}

void TestDiagnosisController::toastsReplaceEachOther() {
    AppState &state = m_quiet->state();
    // The create function is left empty, as this test shows toasts and starts no diagnosis.
    DiagnosisController controller(state, {});
    QElapsedTimer clock;
    // Holds the moment of the first clearing, with -1 for "not yet". The slot ignores later ones
    // and the change from one text to another.
    qint64 clearedAt = -1;
    connect(&state, &AppState::transientToastChanged, this, [&] {
        if (!state.transientToast() && clearedAt < 0)
            clearedAt = clock.elapsed();
    });
    clock.start();
    controller.showToast(QStringLiteral("first"));
    test::expectNothingFor(200ms);
    const qint64 secondAt = clock.elapsed();
    controller.showToast(QStringLiteral("second"));
    QCOMPARE(state.transientToast(), std::optional<QString>(QStringLiteral("second")));
    QTRY_COMPARE_WITH_TIMEOUT(state.transientToast(), std::nullopt, 2000);
    // The first timer found the second text and left it; the second text had its own 400 ms.
    QVERIFY2(clearedAt >= secondAt + 400, qPrintable(QStringLiteral("%1 %2").arg(clearedAt).arg(secondAt)));
}

// A toast's timer clears the text if it is still the one it was started for. With equal texts the
// first timer cannot tell the showings apart: shown at 0 and 300 ms, the toast goes at about 400
// ms and not at 700.
void TestDiagnosisController::sameToastTwiceClearsAtTheFirstDeadline() {
    AppState &state = m_quiet->state();
    DiagnosisController controller(state, {});
    QElapsedTimer clock;
    qint64 clearedAt = -1;
    connect(&state, &AppState::transientToastChanged, this, [&] {
        if (!state.transientToast() && clearedAt < 0)
            clearedAt = clock.elapsed();
    });
    clock.start();
    controller.showToast(QStringLiteral("same"));
    test::expectNothingFor(300ms);
    const qint64 secondAt = clock.elapsed();
    controller.showToast(QStringLiteral("same"));
    QTRY_COMPARE_WITH_TIMEOUT(state.transientToast(), std::nullopt, 2000);
    // Cleared by the first timer (400 ms after the first showing), before the second's deadline.
    QVERIFY(clearedAt >= 400);
    QVERIFY2(clearedAt < secondAt + 400, qPrintable(QStringLiteral("%1 %2").arg(clearedAt).arg(secondAt)));
}

void TestDiagnosisController::stateGoneMeanwhile() {
    FakeCreate fake;
    // Longer than the fake's usual wait, so the state is certainly gone when the answer comes.
    fake.delay = 100ms;
    {
        AppState &state = m_quiet->state();
        auto *controller = new DiagnosisController(state, fake.function());
        controller->diagnose(QStringLiteral("x"), std::nullopt);
    }
    m_quiet.reset(); // the state and its controller go away while the engine is asked
    // Runs past the 100 ms answer while the fake is still alive. The point is that the late answer
    // must not touch the destroyed state. The call count only confirms that the engine was asked.
    test::expectNothingFor(200ms);
    QCOMPARE(fake.calls.size(), 1);
}

// No widgets are involved, so a QCoreApplication is enough to run the timers and coroutines.
QTEST_GUILESS_MAIN(TestDiagnosisController)
#include "tst_diagnosis_controller.moc"
