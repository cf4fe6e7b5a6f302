// The update delegate: a log line per step of the update cycle, and the retry policy after
// failed downloads, driven by a fake updater and a fake clock.

#include "platform/Platform.h"
#include "platform/Updater.h"
#include "services/KestroUpdaterDelegate.h"
#include "support/CapturedLog.h"

#include <QTest>

#include <algorithm>

using namespace kestro;
using namespace kestro::services;
using namespace std::chrono_literals;

namespace {

// The tests call the delegate's step methods directly and check what it logs, counts and
// schedules. A failed download makes the delegate hand a task to the FakeClock's scheduler;
// advanceTo runs that task, which asks the FakeUpdater for a background check, and the updater
// records the time. Nothing waits for real time except the one test that uses the event loop. A
// CapturedLog has to exist before the calls whose lines a test wants to read.
class FakeUpdater : public platform::Updater {
public:
    QList<qint64> checksAt; // fake-clock times of the background checks asked for
    // May stay empty: checks are then recorded at time 0, which is enough for tests that only
    // count them.
    std::function<qint64()> clock;
    void checkForUpdatesInBackground() override { checksAt.append(clock ? clock() : 0); }
};

// Delayed work on a clock that only moves when told to.
class FakeClock {
public:
    qint64 nowMs = 0;

    // The returned function holds a pointer to this clock, so the clock must outlive the delegate
    // that uses it. Due times are absolute: a 30 s delay asked for at 40 s is stored as 70000.
    KestroUpdaterDelegate::Scheduler scheduler() {
        return [this](std::chrono::milliseconds delay, std::function<void()> task) {
            m_jobs.append({nowMs + delay.count(), m_sequence++, std::move(task)});
        };
    }
    // Runs, in order, everything due up to `ms`.
    void advanceTo(qint64 ms) {
        // The earliest job is searched for anew on each pass, because a task may schedule more
        // work that is due within the same advance.
        for (;;) {
            auto next = std::min_element(m_jobs.begin(), m_jobs.end(), [](const Job &a, const Job &b) {
                // Jobs due at the same moment run in the order they were scheduled.
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            // An empty list gives end(), which must be tested before `due` is read. A job due
            // exactly at `ms` still runs.
            if (next == m_jobs.end() || next->due > ms)
                break;
            // Copied and removed before it runs: the task may append to m_jobs, which would
            // invalidate the iterator.
            const Job job = *next;
            m_jobs.erase(next);
            // The task must see its own due time. A retry due at 30 s is recorded as 30000 even
            // when the caller advances straight to an hour.
            nowMs = job.due;
            job.task();
        }
        // The clock ends at `ms` even if the last job was due earlier. Nothing stops a smaller
        // value from turning it back, so callers pass rising times.
        nowMs = ms;
    }
    qsizetype pending() const { return m_jobs.size(); }

private:
    struct Job {
        qint64 due;
        int sequence;
        std::function<void()> task;
    };
    QList<Job> m_jobs;
    int m_sequence = 0;
};

const QString kTag = QStringLiteral("[Kestro][Updater] ");

} // namespace

class TestUpdaterDelegate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Some tests change the seam's retry delay or build number, which must not carry over into the
    // next test or row.
    void cleanup() { platform::testing::reset(); }

    // Times are in seconds and log lines are written without the tag; retrySequence converts both
    // before comparing.
    void retrySequence_data() {
        QTest::addColumn<QList<qint64>>("failuresAt"); // seconds
        QTest::addColumn<QList<qint64>>("checksAt");   // seconds
        QTest::addColumn<QStringList>("log");

        QTest::newRow("one failure, one retry 30 s later")
            << QList<qint64>{0} << QList<qint64>{30}
            << QStringList{"DOWNLOAD FAILED build 42: network down", "download retry 1"};
        // Each retry has run before the next failure arrives: 0 leads to 30, 40 to 70 and 80 to
        // 110. The failure at 120 is the fourth, so it gets the exhausted line and no check.
        QTest::newRow("four failures: three retries, then exhausted")
            << QList<qint64>{0, 40, 80, 120} << QList<qint64>{30, 70, 110}
            << QStringList{"DOWNLOAD FAILED build 42: network down", "download retry 1",
                           "DOWNLOAD FAILED build 42: network down", "download retry 2",
                           "DOWNLOAD FAILED build 42: network down", "download retry 3",
                           "DOWNLOAD FAILED build 42: network down", "download retries exhausted this session"};
        // The first three failures use up all retries before any has run, so those at 3 and 4 s
        // are turned down at once. The retry lines come last because they are logged when the task
        // runs, at 30, 31 and 32 s, not when it is scheduled.
        QTest::newRow("failures in quick succession each get their own retry")
            << QList<qint64>{0, 1, 2, 3, 4} << QList<qint64>{30, 31, 32}
            << QStringList{"DOWNLOAD FAILED build 42: network down",
                           "DOWNLOAD FAILED build 42: network down",
                           "DOWNLOAD FAILED build 42: network down",
                           "DOWNLOAD FAILED build 42: network down",
                           "download retries exhausted this session",
                           "DOWNLOAD FAILED build 42: network down",
                           "download retries exhausted this session",
                           "download retry 1",
                           "download retry 2",
                           "download retry 3"};
    }
    void retrySequence() {
        QFETCH(QList<qint64>, failuresAt);
        QFETCH(QList<qint64>, checksAt);
        QFETCH(QStringList, log);

        FakeClock clock;
        FakeUpdater updater;
        updater.clock = [&clock] { return clock.nowMs; };
        KestroUpdaterDelegate delegate(clock.scheduler());
        test::CapturedLog captured;

        for (qint64 at : std::as_const(failuresAt)) {
            // Advancing first runs the retries that fall due between two failures, so their log
            // lines land in the right order.
            clock.advanceTo(at * 1000);
            delegate.onDownloadFailed(updater, {QStringLiteral("42")}, QStringLiteral("network down"));
        }
        // An hour is far past the last due time, so the pending() check below proves that no retry
        // was left behind or scheduled again.
        clock.advanceTo(3600 * 1000);

        QList<qint64> expectedChecks;
        for (qint64 s : std::as_const(checksAt))
            expectedChecks.append(s * 1000);
        QCOMPARE(updater.checksAt, expectedChecks);
        QStringList expectedLog;
        for (const QString &line : std::as_const(log))
            expectedLog.append(kTag + line);
        QCOMPARE(captured.linesStartingWith(kTag), expectedLog);
        QCOMPARE(delegate.downloadRetries(), int(checksAt.size()));
        QCOMPARE(clock.pending(), 0);
    }

    void retryWaitsThirtySeconds() {
        FakeClock clock;
        FakeUpdater updater;
        KestroUpdaterDelegate delegate(clock.scheduler());
        delegate.onDownloadFailed(updater, {QStringLiteral("7")}, QStringLiteral("e"));
        // One millisecond short of the delay, then exactly on it, pins the wait at 30 s.
        clock.advanceTo(29999);
        QVERIFY(updater.checksAt.isEmpty());
        clock.advanceTo(30000);
        QCOMPARE(updater.checksAt.size(), 1);
    }

    void successDoesNotResetTheCount() {
        FakeClock clock;
        FakeUpdater updater;
        KestroUpdaterDelegate delegate(clock.scheduler());
        for (int i = 0; i < 2; ++i)
            delegate.onDownloadFailed(updater, {QStringLiteral("7")}, QStringLiteral("e"));
        delegate.onDownloaded(updater, {QStringLiteral("7")});
        delegate.onDownloadFailed(updater, {QStringLiteral("7")}, QStringLiteral("e"));
        // The clock has not moved yet, so the count goes up when a retry is scheduled rather than
        // when it runs. Had the success reset it, it would be 1 here.
        QCOMPARE(delegate.downloadRetries(), 3);
        test::CapturedLog captured;
        delegate.onDownloadFailed(updater, {QStringLiteral("7")}, QStringLiteral("e"));
        // The failure itself is logged first, so the exhausted line is the last one.
        QCOMPARE(captured.linesStartingWith(kTag).constLast(),
                 kTag + QStringLiteral("download retries exhausted this session"));
        // All failures happened at time 0, so the three retries are due together at 30 s; the
        // fourth failure must have added none.
        clock.advanceTo(60000);
        QCOMPARE(updater.checksAt.size(), 3);
    }

    void retryAfterTheUpdaterIsGone() {
        FakeClock clock;
        auto updater = std::make_unique<FakeUpdater>();
        KestroUpdaterDelegate delegate(clock.scheduler());
        delegate.onDownloadFailed(*updater, {QStringLiteral("9")}, QStringLiteral("e"));
        // Destroyed while the retry is still queued, so the task must notice that its updater is
        // gone.
        updater.reset();
        test::CapturedLog captured;
        clock.advanceTo(30000); // must neither crash nor reach the dead updater
        // The task still runs and logs its line; only the check is dropped.
        QCOMPARE(captured.linesStartingWith(kTag), QStringList{kTag + QStringLiteral("download retry 1")});
    }

    void retryOnTheEventLoop() {
        // Without an injected scheduler the retry runs on the main event loop after the delay.
        platform::testing::seam().delays.updateDownloadRetry = 20ms;
        FakeUpdater updater;
        KestroUpdaterDelegate delegate;
        delegate.onDownloadFailed(updater, {QStringLiteral("9")}, QStringLiteral("e"));
        // The retry must not run inside onDownloadFailed; it needs the event loop, which the next
        // line spins while it polls.
        QVERIFY(updater.checksAt.isEmpty());
        QTRY_COMPARE(updater.checksAt.size(), 1);
    }

    // The step numbers are those of the switch in stepLines, so a new row needs a matching case
    // there.
    void stepLines_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("line");
        QTest::newRow("feed loaded") << 0 << "update feed loaded: 3 items";
        QTest::newRow("update found") << 1 << "found valid update: build 1207";
        QTest::newRow("no update") << 2 << "no update: UpdaterErrorDomain 1001: You're up to date.";
        QTest::newRow("download starting") << 3 << "downloading build 1207";
        QTest::newRow("downloaded") << 4 << "downloaded build 1207";
        QTest::newRow("installing") << 5 << "installing build 1207";
        QTest::newRow("aborted") << 6 << "ABORTED: UpdaterErrorDomain 4: signature mismatch";
        QTest::newRow("cycle done with an error")
            << 7 << "cycle done (check=2) error: UpdaterErrorDomain 4: signature mismatch";
        QTest::newRow("cycle done without an error") << 8 << "cycle done (check=0) error: none";
        // An empty version is not replaced by a placeholder here, so the line ends in a space.
        QTest::newRow("empty version text") << 9 << "downloading build ";
    }
    void stepLines() {
        QFETCH(int, step);
        QFETCH(QString, line);
        FakeClock clock;
        FakeUpdater updater;
        KestroUpdaterDelegate delegate(clock.scheduler());
        const platform::UpdateItem item{QStringLiteral("1207")};
        const QString mismatch = QStringLiteral("UpdaterErrorDomain 4: signature mismatch");
        test::CapturedLog captured;
        switch (step) {
        case 0:
            delegate.onFeedLoaded(updater, {item, item, item});
            break;
        case 1:
            delegate.onUpdateFound(updater, item);
            break;
        case 2:
            delegate.onNoUpdate(updater, QStringLiteral("UpdaterErrorDomain 1001: You're up to date."));
            break;
        case 3:
            delegate.onDownloadStarting(updater, item);
            break;
        case 4:
            delegate.onDownloaded(updater, item);
            break;
        case 5:
            delegate.onInstalling(updater, item);
            break;
        case 6:
            delegate.onAborted(updater, mismatch);
            break;
        case 7:
            delegate.onCycleFinished(updater, 2, mismatch);
            break;
        case 8:
            delegate.onCycleFinished(updater, 0, std::nullopt);
            break;
        case 9:
            delegate.onDownloadStarting(updater, {});
            break;
        }
        // The shorter prefix also catches lines with another tag after it, so each step must log
        // exactly one line in all.
        QCOMPARE(captured.linesStartingWith(QStringLiteral("[Kestro]")), QStringList{kTag + line});
        // None of these steps may ask for a check, schedule work or use up a retry; that is left
        // to failed downloads.
        QVERIFY(updater.checksAt.isEmpty());
        QCOMPARE(clock.pending(), 0);
        QCOMPARE(delegate.downloadRetries(), 0);
    }

    void launchCheck_data() {
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("shown");
        QTest::newRow("with a build number") << "45"
                                             << "45";
        // Unlike the download line, the launch check shows a question mark for an empty build
        // number.
        QTest::newRow("without a build number") << ""
                                                << "?";
    }
    void launchCheck() {
        QFETCH(QString, build);
        QFETCH(QString, shown);
        platform::testing::seam().buildNumber = build;
        FakeUpdater updater;
        test::CapturedLog captured;
        explicitLaunchUpdateCheck(updater);
        QCOMPARE(
            captured.linesStartingWith(QStringLiteral("[Kestro]")),
            QStringList{kTag + QStringLiteral("explicit launch check (installed build ") + shown + QLatin1Char(')')});
        // The check is asked for within the call itself, without a delay.
        QCOMPARE(updater.checksAt.size(), 1);
    }
};

// No widgets are involved, so a core application is enough; it still provides the event loop that
// retryOnTheEventLoop needs.
QTEST_GUILESS_MAIN(TestUpdaterDelegate)
#include "tst_updater_delegate.moc"
