// The owned-coroutine runner and its waits: a task that ends is let go, destroying the runner
// unwinds every suspended task there and then (locals destroyed, no code after its wait run,
// nothing left waiting), the precise sleep never wakes early, and a signal wait reports a sender
// destroyed before it emitted.

#include "platform/NextSignal.h"
#include "platform/ReplyWait.h"
#include "platform/Sleep.h"
#include "platform/TaskRunner.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <qcoro/qcorotask.h>

#include <memory>

using namespace kestro;
using namespace kestro::platform;
using namespace kestro::platform;
using namespace std::chrono_literals;

namespace {

// What one task went through: its locals' destruction and what it saw after its wait (`resumed`:
// the code after the wait ran).
struct Trace {
    bool resumed = false;
    bool sawOwnerAlive = true;
    bool localDestroyed = false;
};

// A local of a task frame that records its destruction.
struct FrameLocal {
    Trace *trace;
    ~FrameLocal() { trace->localDestroyed = true; }
};

class Emitter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ping();
};

// An owner with a runner, as the application's owners have one.
class Owner {
public:
    QCoro::Task<> sleepTask(Trace *trace, std::chrono::milliseconds duration) {
        const Alive alive = tasks.guard();
        const FrameLocal local{trace};
        co_await sleepFor(duration);
        trace->resumed = true;
        trace->sawOwnerAlive = static_cast<bool>(alive);
    }
    QCoro::Task<> signalTask(Trace *trace, Emitter *emitter) {
        const Alive alive = tasks.guard();
        const FrameLocal local{trace};
        co_await nextSignal(emitter, &Emitter::ping);
        trace->resumed = true;
        trace->sawOwnerAlive = static_cast<bool>(alive);
    }
    QCoro::Task<> replyTask(Trace *trace, QNetworkAccessManager *nam, QUrl url,
                            std::shared_ptr<QNetworkReply::NetworkError> error) {
        const Alive alive = tasks.guard();
        const FrameLocal local{trace};
        std::unique_ptr<QNetworkReply> reply(nam->get(QNetworkRequest(url)));
        QObject::connect(reply.get(), &QNetworkReply::errorOccurred,
                         [error](QNetworkReply::NetworkError e) { *error = e; });
        co_await replyFinished(reply.get());
        trace->resumed = true;
        trace->sawOwnerAlive = static_cast<bool>(alive);
    }
    // A task awaiting another: both frames end when the runner goes.
    QCoro::Task<> outerTask(Trace *outer, Trace *inner) {
        const Alive alive = tasks.guard();
        const FrameLocal local{outer};
        co_await sleepTask(inner, 1h);
        outer->resumed = true;
        outer->sawOwnerAlive = static_cast<bool>(alive);
    }
    // Keeps waiting, without looking at its guard, until a wait is cut short.
    QCoro::Task<> stubbornTask(Trace *trace, int *waits) {
        const FrameLocal local{trace};
        for (;;) {
            ++*waits;
            const bool whole = co_await sleepFor(1h);
            if (!whole)
                break;
        }
        trace->resumed = true;
    }
    static QCoro::Task<> endsAtOnce(Trace *trace) {
        trace->resumed = true;
        co_return;
    }

    TaskRunner tasks;
};

// An owner whose data goes before its runner stops (the runner is not its last member): code that
// ran after an interrupted wait would write to freed memory.
class LateRunnerOwner {
public:
    enum Kind { Sleep, Reply, Signal };

    QCoro::Task<> touchAfterWait(Trace *trace, int kind, Emitter *emitter, QNetworkAccessManager *nam, QUrl url) {
        const FrameLocal local{trace};
        if (kind == Sleep) {
            co_await sleepFor(1h);
        } else if (kind == Reply) {
            std::unique_ptr<QNetworkReply> reply(nam->get(QNetworkRequest(url)));
            co_await replyFinished(reply.get());
        } else {
            co_await nextSignal(emitter, &Emitter::ping);
        }
        trace->resumed = true;
        data->append(kind);
    }

    TaskRunner tasks;
    std::unique_ptr<QList<int>> data = std::make_unique<QList<int>>();
};

QCoro::Task<bool> sleepWhole(std::chrono::milliseconds duration, CancelTokenPtr stop = {}) {
    co_return co_await sleepFor(duration, std::move(stop));
}

QCoro::Task<> sleepInto(std::optional<bool> *whole, CancelTokenPtr stop) { *whole = co_await sleepFor(1h, stop); }

QCoro::Task<> waitInto(std::optional<Woken> *out, Emitter *emitter,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    if (limit)
        *out = co_await nextSignal(emitter, &Emitter::ping, *limit);
    else
        *out = co_await nextSignal(emitter, &Emitter::ping);
}

} // namespace

class TestTaskRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void endedTasksAreLetGo();
    void destroyingTheOwnerEndsSuspendedTasks();
    void waitsBegunWhileStoppingEndAtOnce();
    void destroyedOwnerRunsNoCodeAfterTheWait_data();
    void destroyedOwnerRunsNoCodeAfterTheWait();
    void guardFollowsTheRunner();
    void tasksOutsideARunnerRunAsUsual();
    void sleepNeverWakesEarly_data();
    void sleepNeverWakesEarly();
    void sleepEndsEarlyOnCancel();
    void signalWaitOutcomes();
};

void TestTaskRunner::endedTasksAreLetGo() {
    Owner owner;
    QSignalSpy finished(&owner.tasks, &TaskRunner::taskFinished);
    Trace quick, slow, atOnce;
    owner.tasks.start(&Owner::sleepTask, &owner, &quick, 5ms);
    owner.tasks.start(&Owner::sleepTask, &owner, &slow, 60ms);
    owner.tasks.start(&Owner::endsAtOnce, &atOnce);
    QVERIFY(atOnce.resumed);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(owner.tasks.running(), 2);

    QTRY_VERIFY(quick.localDestroyed);
    QCOMPARE(owner.tasks.running(), 1);
    QTRY_COMPARE(owner.tasks.running(), 0);
    QCOMPARE(finished.size(), 3);
    QVERIFY(slow.localDestroyed && slow.sawOwnerAlive);
}

void TestTaskRunner::destroyingTheOwnerEndsSuspendedTasks() {
    // A server that accepts and never answers, so the request stays in flight.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QNetworkAccessManager nam;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));

    Emitter emitter;
    Trace sleeping, signalled, replied, outer, inner;
    auto error = std::make_shared<QNetworkReply::NetworkError>(QNetworkReply::NoError);
    auto owner = std::make_unique<Owner>();
    owner->tasks.start(&Owner::sleepTask, owner.get(), &sleeping, 1h);
    owner->tasks.start(&Owner::signalTask, owner.get(), &signalled, &emitter);
    owner->tasks.start(&Owner::replyTask, owner.get(), &replied, &nam, url, error);
    owner->tasks.start(&Owner::outerTask, owner.get(), &outer, &inner);
    QVERIFY(server.waitForNewConnection(5000));
    QCOMPARE(owner->tasks.running(), 4);

    owner.reset();

    // Each wait unwound its task, through the awaiting task too: nothing after a wait ran.
    for (const Trace *t : {&sleeping, &signalled, &replied, &outer, &inner}) {
        QVERIFY(!t->resumed);
        QVERIFY(t->localDestroyed);
    }
    QCOMPARE(*error, QNetworkReply::OperationCanceledError);
}

void TestTaskRunner::waitsBegunWhileStoppingEndAtOnce() {
    Trace trace;
    int waits = 0;
    {
        Owner owner;
        owner.tasks.start(&Owner::stubbornTask, &owner, &trace, &waits);
        QCOMPARE(waits, 1);
        owner.tasks.stop();
        QVERIFY(!trace.resumed);
        QVERIFY(trace.localDestroyed);
        QCOMPARE(waits, 1);
        // A task started on a stopped runner unwinds at its first wait, on the spot, unreported.
        const QSignalSpy finished(&owner.tasks, &TaskRunner::taskFinished);
        Trace late;
        owner.tasks.start(&Owner::stubbornTask, &owner, &late, &waits);
        QVERIFY(!late.resumed && late.localDestroyed);
        QCOMPARE(waits, 2);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(owner.tasks.running(), 0);
    }
}

void TestTaskRunner::destroyedOwnerRunsNoCodeAfterTheWait_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("sleep") << int(LateRunnerOwner::Sleep);
    QTest::newRow("reply") << int(LateRunnerOwner::Reply);
    QTest::newRow("signal") << int(LateRunnerOwner::Signal);
}

void TestTaskRunner::destroyedOwnerRunsNoCodeAfterTheWait() {
    QFETCH(int, kind);
    QTcpServer server; // accepts and never answers
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QNetworkAccessManager nam;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    Emitter emitter;
    Trace trace;
    auto owner = std::make_unique<LateRunnerOwner>();
    owner->tasks.start(&LateRunnerOwner::touchAfterWait, owner.get(), &trace, kind, &emitter, &nam, url);
    if (kind == LateRunnerOwner::Reply)
        QVERIFY(server.waitForNewConnection(5000));
    QCOMPARE(owner->tasks.running(), 1);

    owner.reset(); // its data first, then its runner

    QVERIFY(!trace.resumed);
    QVERIFY(trace.localDestroyed);
    // Nothing is left to wake: an emission or the event loop reach no frame.
    Q_EMIT emitter.ping();
    QCoreApplication::processEvents();
    QVERIFY(!trace.resumed);
}

void TestTaskRunner::guardFollowsTheRunner() {
    QVERIFY(!Alive());
    Alive kept;
    {
        TaskRunner runner;
        kept = runner.guard();
        QVERIFY(kept);
        runner.stop();
        QVERIFY(!kept);
        QVERIFY(!runner.guard());
    }
    QVERIFY(!kept);
}

void TestTaskRunner::tasksOutsideARunnerRunAsUsual() {
    QCOMPARE(TaskRunner::current(), nullptr);
    Owner owner; // its runner is not involved: the task is awaited directly
    Trace trace;
    QCoro::waitFor(owner.sleepTask(&trace, 5ms));
    QVERIFY(trace.resumed && trace.sawOwnerAlive && trace.localDestroyed);
    QCOMPARE(owner.tasks.running(), 0);
}

void TestTaskRunner::sleepNeverWakesEarly_data() {
    QTest::addColumn<int>("ms");
    for (int ms : {1, 7, 20, 53})
        QTest::addRow("%d ms", ms) << ms;
}

void TestTaskRunner::sleepNeverWakesEarly() {
    QFETCH(int, ms);
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer clock;
        clock.start();
        const bool whole = QCoro::waitFor(sleepWhole(std::chrono::milliseconds(ms)));
        const qint64 elapsed = clock.nsecsElapsed();
        QVERIFY(whole);
        QVERIFY2(elapsed >= qint64(ms) * 1000000, qPrintable(QStringLiteral("woke after %1 ns").arg(elapsed)));
    }
}

void TestTaskRunner::sleepEndsEarlyOnCancel() {
    auto stop = std::make_shared<CancelToken>();
    std::optional<bool> whole;
    QCoro::Task<> task = sleepInto(&whole, stop);
    stop->cancel();
    QVERIFY(!whole); // woken from the event loop, not inside cancel()
    QTRY_VERIFY(whole.has_value());
    QCOMPARE(*whole, false);

    // Already cancelled: no wait at all.
    whole.reset();
    QCoro::Task<> again = sleepInto(&whole, stop);
    QCOMPARE(whole, std::optional<bool>(false));
}

void TestTaskRunner::signalWaitOutcomes() {
    std::optional<Woken> woken;
    auto emitter = std::make_unique<Emitter>();
    QCoro::Task<> signalled = waitInto(&woken, emitter.get());
    Q_EMIT emitter->ping();
    QVERIFY(!woken); // resumed from the event loop, never inside the emission
    QTRY_COMPARE(woken, std::optional<Woken>(Woken::Signalled));

    woken.reset();
    QCoro::Task<> gone = waitInto(&woken, emitter.get());
    emitter.reset();
    QTRY_COMPARE(woken, std::optional<Woken>(Woken::Gone));

    woken.reset();
    Emitter silent;
    QCoro::Task<> timedOut = waitInto(&woken, &silent, 10ms);
    QTRY_COMPARE(woken, std::optional<Woken>(Woken::TimedOut));

    // Waiting on an object that is already gone does not suspend.
    woken.reset();
    QCoro::Task<> none = waitInto(&woken, nullptr);
    QCOMPARE(woken, std::optional<Woken>(Woken::Gone));
}

QTEST_GUILESS_MAIN(TestTaskRunner)
#include "tst_task_runner.moc"
