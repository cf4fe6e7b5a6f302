// The engine process supervisor with stand-in engines and tools: what is launched and how, the
// engine log and its tail, the restart policy, stopping, and the port clearing.

#include "engine/DaemonManager.h"
#include "engine/EngineEnvironment.h"
#include "support/FakeTools.h"
#include "support/TestEnv.h"
#include "support/Waits.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestro;
using namespace kestro::engine;
using namespace std::chrono_literals;
using kestro::test::TestEnv;

namespace {

// A supervisor with its hooks recorded, in a private home with a private resources folder.
struct Harness {
    // Declared ahead of the manager: members are built in this order, so the private home is in
    // place before the DaemonManager is constructed, and it outlasts the manager at teardown.
    TestEnv env;
    QStringList lines;
    int exits = 0;
    QStringList exitReasons;
    std::unique_ptr<DaemonManager> manager = std::make_unique<DaemonManager>();

    // The lambdas capture this, and the connections have no context object, so they last as long
    // as the manager. The Harness must therefore stay at one address. Its declared destructor and
    // its unique_ptr already rule out moves and copies.
    Harness() {
        QObject::connect(manager.get(), &DaemonManager::logLine, [this](const QString &line) { lines << line; });
        QObject::connect(manager.get(), &DaemonManager::exited, [this](const QString &reason) {
            ++exits;
            exitReasons << reason;
        });
        QDir().mkpath(env.resources());
    }
    // The manager goes first, while the lists its hooks write to still exist. Only then are the
    // processes that a test started on its own ended, whether or not the test passed.
    ~Harness() {
        manager.reset();
        for (qint64 pid : cleanupPids)
            test::killQuietly(pid);
    }

    QString records() const { return env.path(QStringLiteral("launches")); }
    QString enginePath() const { return env.resources() + QStringLiteral("/dideraz-x86_64/dideraz"); }
    QString logPath() const { return env.home() + QStringLiteral("/.local/share/kestro/daemon.log"); }
    QString lsofRecord() const { return env.path(QStringLiteral("lsof.args")); }
    QString listenersFile() const { return env.path(QStringLiteral("listeners")); }

    // The bundled engine: records its launch, then runs the body.
    void installEngine(const QByteArray &body) const {
        // The recording part and the body form one script, so a body can use what the first part
        // sets. Several tests rely on $n being the number of the current launch, as in "run $n".
        test::writeScript(enginePath(), test::recordLaunch(records()) + body);
    }

    // An lsof that lists the processes named in the listeners file that still run.
    void installLsof() const {
        // Without a listeners file the script exits with 1 and prints nothing. Entries with a
        // character other than a digit are echoed unchecked, so "12ab" and "-1" reach the manager.
        // A numeric entry is printed only while /proc has it and its state is not Z or X. A killed
        // process that nobody has reaped yet thus no longer counts as a listener on the second
        // pass.
        test::writeScript(env.tool(QStringLiteral("lsof")),
                          test::recordArguments(lsofRecord()) + "[ -f " + test::shellQuote(listenersFile()) +
                              " ] || exit 1\n"
                              "while read -r p; do\n"
                              "  case \"$p\" in *[!0-9]*|'') echo \"$p\"; continue;; esac\n"
                              "  grep -qs '^State:.*[ZX]' /proc/$p/status && continue\n"
                              "  [ -d /proc/$p ] && echo \"$p\"\n"
                              "done < " +
                              test::shellQuote(listenersFile()) + "\n");
    }
    void setListeners(const QStringList &entries) const {
        QFile f(listenersFile());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(entries.join(QLatin1Char('\n')).toUtf8() + "\n");
    }

    int launches() const { return test::launchCount(records()); }

    // The port clearing of a launch runs on the event loop: these wait until it is done.
    void start() {
        manager->start();
        // The end of a launch says only that the manager has finished its part, by success or by
        // failure. The engine script may not have run a single line yet, so tests still wait for
        // launches() before they read its records.
        QTRY_VERIFY(!manager->isLaunching());
    }
    void launch() {
        // Unlike start(), this launches again even when an engine is already running, which is how
        // eachLaunchStartsAFreshLog gets its second run.
        manager->launch();
        QTRY_VERIFY(!manager->isLaunching());
    }
    // Runs the event loop until the coroutine ends, so the lines and the lsof records are complete
    // on return. No engine takes part, which leaves the port clearing to be tested alone.
    void clearPort(int port) { QCoro::waitFor(manager->killProcesses(port)); }
    int count(const QString &prefix) const {
        int n = 0;
        for (const QString &l : lines)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // Processes that a test started itself. A test adds them before it makes any check that could
    // fail, so that a failed check leaves nothing running.
    QList<qint64> cleanupPids;
};

QString pidText(qint64 pid) { return QString::number(pid); }

unsigned modeOf(const QString &path) {
    // lstat looks at the path itself, so a link would be judged as a link and not by its target.
    // The mask drops the file type and keeps the permission bits. A missing file gives 0, which
    // cannot pass for 0600.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

} // namespace

class TstDaemonManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void executableModeLaunch() {
        Harness h;
        // With exec, sleep takes over the process of the shell. The PID the manager holds is then
        // the long-running process itself, and ending it leaves no child behind.
        h.installEngine("echo 'hello from the engine'\n"
                        "echo 'a warning on stderr' >&2\n"
                        "exec sleep 30\n");
        h.start();
        QVERIFY(h.manager->isRunning());
        QTRY_COMPARE(h.launches(), 1); // the stand-in has recorded its launch
        const QString pid = test::launchFile(h.records(), QStringLiteral("pid"), 1);
        QCOMPARE(pidText(h.manager->processId()), pid);
        // No lsof is installed here, so the port check contributes exactly one line before the
        // launch lines. That fixes the positions used below: 0 for the port, 1 for the command, 2
        // for the PID, and engine output from 3 on.
        QCOMPARE(h.lines.value(0), QStringLiteral("Failed to check port 9: lsof not found"));
        QCOMPARE(h.lines.value(1), QStringLiteral("Starting bundled daemon: %1 start").arg(h.enginePath()));
        QCOMPARE(h.lines.value(2), QStringLiteral("Daemon started (PID %1)").arg(pid));
        QCOMPARE(h.count(QStringLiteral("Working dir: ")), 0);

        // Both output streams reach the hook through the log, in the order they were written.
        QTRY_COMPARE(h.lines.mid(3), (QStringList{"hello from the engine", "a warning on stderr"}));

        QCOMPARE(test::launchArguments(h.records(), 1), QStringList{"start"});
        QCOMPARE(test::launchFile(h.records(), QStringLiteral("cwd"), 1), h.env.home());
        QCOMPARE(test::launchFile(h.records(), QStringLiteral("stdin"), 1), QStringLiteral("/dev/null"));
        // The engine writes straight into the log file and not into a pipe. Its output can
        // therefore reach logLine only through the tail of that file.
        QCOMPARE(test::launchFile(h.records(), QStringLiteral("stdout"), 1), h.logPath());

        const auto env = test::launchEnvironment(h.records(), 1);
        QCOMPARE(env.value("HOME"), h.env.home());
        QCOMPARE(env.value("PYTHONUNBUFFERED"), QStringLiteral("1"));
        QCOMPARE(env.value("KESTRO_MODE"), QStringLiteral("beta"));
        QCOMPARE(env.value("KESTRO_APP_VERSION"), platform::appVersionString());
        QCOMPARE(env.value("LITELLM_LOCAL_MODEL_COST_MAP"), QStringLiteral("true"));
        // With preSetup left at its default the variable is absent altogether, not set to 0.
        QVERIFY(!env.contains("KESTRO_PRE_SETUP"));
        // A bundled engine gets PYTHONPATH as inherited. Two checks are needed because value()
        // gives an empty string both for an unset variable and for one that is set but empty;
        // contains() tells them apart.
        QCOMPARE(env.value("PYTHONPATH"), qEnvironmentVariable("PYTHONPATH"));
        QCOMPARE(env.contains("PYTHONPATH"), qEnvironmentVariableIsSet("PYTHONPATH"));

        // The log is owner-only.
        QCOMPARE(modeOf(h.logPath()), 0600u);
        QCOMPARE(h.exits, 0);
    }

    // Each row puts a script at one of the three places and leaves the other two without one. The
    // rows show that each place is found, not which one wins when several exist.
    void interpreterModeLaunch_data() {
        QTest::addColumn<QString>("where"); // "venv", "candidate", "fallback"
        QTest::newRow("project venv") << "venv";
        QTest::newRow("platform candidate") << "candidate";
        QTest::newRow("fallback") << "fallback";
    }
    void interpreterModeLaunch() {
        QFETCH(QString, where);
        Harness h;
        const QString project = h.env.home() + QStringLiteral("/Documents/kestro");
        // The project folder has to exist: it becomes the working directory, and in the first row
        // it also holds the virtual environment.
        QDir().mkpath(project);
        auto &seam = platform::testing::seam();
        // The candidate list is replaced by one private path, so a Python installed on the host
        // cannot be picked instead.
        seam.interpreterCandidates = {h.env.path(QStringLiteral("bin/python3"))};
        QString interpreter = seam.interpreterFallback;
        if (where == QLatin1String("venv"))
            interpreter = project + QStringLiteral("/.venv/bin/python");
        else if (where == QLatin1String("candidate"))
            interpreter = seam.interpreterCandidates.first();
        test::writeScript(interpreter, test::recordLaunch(h.records()) + "exec sleep 30\n");
        // Has to be set before the start, because the value travels in the environment that the
        // engine gets at launch.
        h.manager->preSetup = true;
        h.start();
        QVERIFY(h.manager->isRunning());
        QCOMPARE(h.lines.mid(1, 2), (QStringList{QStringLiteral("Starting daemon: %1 -m kestro start").arg(interpreter),
                                                 QStringLiteral("Working dir: %1").arg(project)}));
        QTRY_COMPARE(h.launches(), 1);
        QCOMPARE(test::launchArguments(h.records(), 1), (QStringList{"-m", "kestro", "start"}));
        QCOMPARE(test::launchFile(h.records(), QStringLiteral("cwd"), 1), project);
        const auto env = test::launchEnvironment(h.records(), 1);
        // The project goes in front of an inherited path: with "/a" inherited, the engine sees the
        // project, a colon and "/a". With nothing inherited it sees the project alone, without a
        // trailing colon.
        const QString inherited = qEnvironmentVariable("PYTHONPATH");
        QCOMPARE(env.value("PYTHONPATH"), inherited.isEmpty() ? project : project + QLatin1Char(':') + inherited);
        QCOMPARE(env.value("KESTRO_PRE_SETUP"), QStringLiteral("1"));
    }

    void environmentFilesAreRead() {
        Harness h;
        // SHARED is in both files with different values, which shows the precedence: the project
        // file wins. The other two names are only in the user file and have to survive the merge.
        h.env.writeHomeFile(QStringLiteral(".config/kestro/.env"),
                            "FROM_USER=u\nSHARED=user\nOPENAI_API_KEY=sk-user\n");
        h.env.writeHomeFile(QStringLiteral("Documents/kestro/.env"), "SHARED=project\n");
        h.installEngine("exec sleep 30\n");
        h.start();
        QVERIFY(h.manager->isRunning());
        QTRY_COMPARE(h.launches(), 1);
        const auto env = test::launchEnvironment(h.records(), 1);
        QCOMPARE(env.value("FROM_USER"), QStringLiteral("u"));
        QCOMPARE(env.value("SHARED"), QStringLiteral("project"));
        QCOMPARE(env.value("OPENAI_API_KEY"), QStringLiteral("sk-user"));
    }

    void productionModeReachesTheEngine() {
        Harness h;
        h.env.setMode(QByteArray("production"));
        h.installEngine("exec sleep 30\n");
        h.start();
        QTRY_COMPARE(h.launches(), 1);
        QCOMPARE(test::launchEnvironment(h.records(), 1).value("KESTRO_MODE"), QStringLiteral("production"));
    }

    void nothingToRun() {
        Harness h; // no bundled engine, no interpreter anywhere
        // With no engine and no interpreter the manager still tries the fallback path, so the
        // "Starting daemon" line appears first and the failure comes from the attempt to run it.
        h.start();
        QVERIFY(!h.manager->isRunning());
        QCOMPARE(h.exits, 1);
        QVERIFY2(h.lines.last().startsWith(QStringLiteral("Failed to start daemon: ")), qPrintable(h.lines.last()));
        QCOMPARE(h.exitReasons, QStringList{h.lines.last()}); // the report names the failure
        QCOMPARE(h.lines.value(1),
                 QStringLiteral("Starting daemon: %1 -m kestro start").arg(platform::seam().interpreterFallback));
        // A failed launch is not restarted.
        test::expectNothingFor(200ms);
        QCOMPARE(h.exits, 1);
        QVERIFY(!h.manager->isRestartPending());
    }

    void logFileCannotBeOpened() {
        Harness h;
        h.installEngine("exec sleep 30\n");
        // A plain file in place of the folder makes the log impossible to create even for root,
        // whom permission bits would not stop. That no launch is recorded shows that the log is
        // opened before the engine is started.
        h.env.writeHomeFile(QStringLiteral(".local/share/kestro"), "a file where the folder should be");
        h.start();
        QCOMPARE(h.lines.last(), QStringLiteral("Failed to open log file at %1").arg(h.logPath()));
        QCOMPARE(h.exits, 1);
        QCOMPARE(h.exitReasons, QStringList{h.lines.last()});
        QCOMPARE(h.launches(), 0);
        QVERIFY(!h.manager->isRunning());
    }

    void logReplacesEarlierFileAndLink() {
        Harness h;
        h.installEngine("echo fresh\nexec sleep 30\n");
        // An earlier log readable by everyone, and in a second round a link planted at the path.
        h.env.writeHomeFile(QStringLiteral(".local/share/kestro/daemon.log"), "old line\n");
        // Gives the earlier file wider permissions than the log may have. Reusing that file as it
        // is would keep the read bit for others and fail the 0600 check below.
        QFile::setPermissions(h.logPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        h.start();
        QTRY_VERIFY(h.lines.contains("fresh"));
        QVERIFY(!h.lines.contains("old line"));
        QCOMPARE(modeOf(h.logPath()), 0600u);

        h.manager->stop();
        const QString target = h.env.path(QStringLiteral("elsewhere.txt"));
        h.env.writeHomeFile(QStringLiteral("../elsewhere.txt"), "untouched\n");
        // QFile::link does not replace an existing file, so the log of the first round has to go
        // before the link can take its place.
        QFile::remove(h.logPath());
        QVERIFY(QFile::link(target, h.logPath()));
        h.start();
        QVERIFY(h.manager->isRunning());
        QTRY_COMPARE(h.launches(), 2);
        // The second launch must put a regular file where the link was. Following the link instead
        // would truncate the target or write engine output to it, which the comparison with
        // "untouched" would catch.
        QVERIFY(!QFileInfo(h.logPath()).isSymLink());
        QFile t(target);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QCOMPARE(t.readAll(), QByteArray("untouched\n"));
    }

    // The launches column counts the first launch as well, so three restarts make four launches.
    // The exits column counts reports through the exited hook: a crash followed by a restart is
    // not one, while giving up and a clean exit are.
    void restartPolicy_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("launches");
        QTest::addColumn<QStringList>("exitLines");
        QTest::addColumn<int>("exits");
        QTest::addColumn<bool>("runningAtEnd");
        // The placeholder stays open here, because the log path depends on the Harness that each
        // row builds later; restartPolicy() fills it in.
        const QString give = QStringLiteral("Daemon crashed 3 times — giving up. Check logs at %1");
        QTest::newRow("non-zero exits: three restarts, then give up")
            << QByteArray("exit 3\n") << 4
            << QStringList{"Daemon exited (3) — restarting in 5s (attempt 1/3)",
                           "Daemon exited (3) — restarting in 5s (attempt 2/3)",
                           "Daemon exited (3) — restarting in 5s (attempt 3/3)", give}
            << 1 << false;
        // The expected status is the bare signal number 9, not the 128 + 9 = 137 that a shell
        // would report.
        QTest::newRow("killed by a signal: the status is the signal")
            << QByteArray("kill -9 $$\n") << 4
            << QStringList{"Daemon exited (9) — restarting in 5s (attempt 1/3)",
                           "Daemon exited (9) — restarting in 5s (attempt 2/3)",
                           "Daemon exited (9) — restarting in 5s (attempt 3/3)", give}
            << 1 << false;
        QTest::newRow("clean exit: no restart") << QByteArray("exit 0\n") << 1 << QStringList{} << 1 << false;
        // Launches 1 and 2 fail the test on $n and exit with 2. At launch 3 the test holds and
        // exec turns the script into a sleep, so two restart lines appear and no exit is reported.
        QTest::newRow("two failures, then a healthy run")
            << QByteArray("[ \"$n\" -ge 3 ] && exec sleep 30\nexit 2\n") << 3
            << QStringList{"Daemon exited (2) — restarting in 5s (attempt 1/3)",
                           "Daemon exited (2) — restarting in 5s (attempt 2/3)"}
            << 0 << true;
    }
    void restartPolicy() {
        QFETCH(QByteArray, body);
        QFETCH(int, launches);
        QFETCH(QStringList, exitLines);
        QFETCH(int, exits);
        QFETCH(bool, runningAtEnd);
        Harness h;
        if (!exitLines.isEmpty() && exitLines.last().contains(QLatin1String("%1")))
            exitLines.last() = exitLines.last().arg(h.logPath());
        h.installEngine(body);
        h.start();
        // The waits accept a value as soon as it is reached, which may be a passing state: between
        // two restarts the engine is not running either. The quiet period and the second round of
        // checks show that the state is final.
        QTRY_COMPARE(h.launches(), launches);
        QTRY_COMPARE(h.exits, exits);
        QTRY_COMPARE(h.manager->isRunning(), runningAtEnd);
        test::expectNothingFor(300ms); // several restart delays: nothing further happens
        QCOMPARE(h.launches(), launches);
        QCOMPARE(h.exits, exits);
        QStringList seen;
        for (const QString &l : h.lines) {
            if (l.startsWith(QStringLiteral("Daemon exited")) || l.startsWith(QStringLiteral("Daemon crashed")))
                seen << l;
        }
        QCOMPARE(seen, exitLines);
        // A give-up is reported with its line; a clean exit has nothing to tell.
        if (exits)
            QCOMPARE(h.exitReasons, QStringList{exitLines.isEmpty() ? QString() : exitLines.last()});
        QCOMPARE(h.count(QStringLiteral("Daemon started")), launches);
        // Restarts count on across a healthy run; only start and stop clear the count.
        QCOMPARE(h.manager->restartCount(), runningAtEnd ? exitLines.size() : (exits && !exitLines.isEmpty() ? 3 : 0));
    }

    void restartWaitsForTheDelay() {
        Harness h;
        platform::testing::seam().delays.engineRestart = platform::Millis(600);
        h.installEngine("exit 1\n");
        // The clock starts before the launch, so it measures the first run plus the delay. If the
        // delay is kept, at least 600 ms have passed when the second launch is recorded.
        QElapsedTimer clock;
        clock.start();
        h.start();
        QTRY_COMPARE(h.count(QStringLiteral("Daemon exited")), 1);
        QVERIFY(h.manager->isRestartPending());
        QCOMPARE(h.launches(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(h.launches(), 2, 3000);
        QVERIFY2(clock.elapsed() >= 600, qPrintable(QString::number(clock.elapsed())));
    }

    void stopWhileRestartPending() {
        Harness h;
        platform::testing::seam().delays.engineRestart = platform::Millis(300);
        h.installEngine("exit 1\n");
        h.start();
        QTRY_VERIFY(h.manager->isRestartPending());
        const int linesBefore = h.lines.size();
        h.manager->stop();
        QVERIFY(h.manager->isStopping());
        QCOMPARE(h.manager->restartCount(), 0);
        // Twice the restart delay of 300 ms, so a restart timer that survived the stop would have
        // fired and added a launch or a line.
        test::expectNothingFor(600ms);
        QCOMPARE(h.launches(), 1);
        QCOMPARE(h.lines.size(), linesBefore);
        QCOMPARE(h.exits, 0);
    }

    void stopWhileRunning() {
        Harness h;
        h.installEngine("exec sleep 30\n");
        h.start();
        QTRY_COMPARE(h.launches(), 1);
        // Taken before the stop, since the test needs the PID of the old engine afterwards to see
        // it go.
        const qint64 pid = h.manager->processId();
        QVERIFY(test::processAlive(pid));
        const int linesBefore = h.lines.size();
        h.manager->stop();
        // The manager counts as not running as soon as stop() returns, while the process itself
        // may take a moment longer; hence the plain check here and the waiting one for the PID.
        QVERIFY(!h.manager->isRunning());
        QTRY_VERIFY(!test::processAlive(pid));
        test::expectNothingFor(200ms);
        QCOMPARE(h.exits, 0);
        QCOMPARE(h.lines.size(), linesBefore);
        QCOMPARE(h.launches(), 1);
        // A later start launches again.
        h.start();
        QVERIFY(h.manager->isRunning());
        QTRY_COMPARE(h.launches(), 2);
    }

    void startWhileRunningDoesNothing() {
        Harness h;
        h.installEngine("exec sleep 30\n");
        h.start();
        QTRY_COMPARE(h.launches(), 1);
        const qint64 pid = h.manager->processId();
        h.start();
        test::expectNothingFor(100ms);
        QCOMPARE(h.launches(), 1);
        QCOMPARE(h.manager->processId(), pid);
    }

    void destroyingTheManagerEndsTheEngine() {
        Harness h;
        h.installEngine("exec sleep 30\n");
        h.start();
        QTRY_COMPARE(h.launches(), 1);
        const qint64 pid = h.manager->processId();
        h.manager.reset();
        // No waiting here, in contrast to stopWhileRunning: the process has to be gone by the time
        // the destructor returns. The Harness resets the pointer again later, which does nothing
        // on an empty one.
        QVERIFY(!test::processAlive(pid));
        QCOMPARE(h.exits, 0);
    }

    void eachLaunchStartsAFreshLog() {
        Harness h;
        h.installEngine("echo \"run $n\"\nexec sleep 30\n");
        h.start();
        QTRY_VERIFY(h.lines.contains("run 1"));
        // Goes through launch() because start() would do nothing while the first engine runs. Each
        // launch replaces the log, so the file ends up with the second run only, and the tail must
        // not deliver "run 1" twice.
        h.launch();
        QTRY_VERIFY(h.lines.contains("run 2"));
        test::expectNothingFor(100ms);
        QCOMPARE(h.lines.count("run 1"), 1);
        QCOMPARE(h.lines.count("run 2"), 1);
        QFile log(h.logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("run 2\n"));
    }

    // The tail, fed by hand: each row is a list of chunks appended one read at a time.
    void logTail_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("lines in order") << QList<QByteArray>{"one\ntwo\n"} << QStringList{"one", "two"};
        QTest::newRow("empty lines skipped") << QList<QByteArray>{"\n\none\n\n"} << QStringList{"one"};
        // Splitting at the newline gives "  a b  \r" and "\rc\r". Carriage returns are removed at
        // both ends of a line, while spaces stay.
        QTest::newRow("line ends trimmed, spaces kept")
            << QList<QByteArray>{"  a b  \r\n\rc\r\n"} << QStringList{"  a b  ", "c"};
        // The tail holds back no unfinished line: the end of a read ends the line as well, so
        // "hel" is delivered before the rest has been written.
        QTest::newRow("a line split across reads comes in two pieces")
            << QList<QByteArray>{"hel", "lo\n"} << QStringList{"hel", "lo"};
        // Decoding succeeds or fails for a whole read. The second line of the bad chunk is valid
        // text by itself and is still dropped with the first.
        QTest::newRow("invalid chunk dropped, later chunks kept")
            << QList<QByteArray>{"good\n", "\xff\xfe bad\nalso dropped\n", "after\n"} << QStringList{"good", "after"};
        // The two bytes of the accented letter fall into different reads. The first chunk ends
        // inside the character and the second begins with a continuation byte, so neither is valid
        // UTF-8 and nothing is delivered.
        QTest::newRow("chunk cut inside a character dropped whole")
            << QList<QByteArray>{"caf\xc3", "\xa9 au lait\n"} << QStringList{};
        QTest::newRow("multi-byte text") << QList<QByteArray>{"caf\xc3\xa9 \xe2\x9c\x93\n"}
                                         << QStringList{QStringLiteral("caf\u00e9 \u2713")};
        QTest::newRow("unicode line separator trimmed") << QList<QByteArray>{"x\xe2\x80\xa8\n"} << QStringList{"x"};
    }
    void logTail() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, expected);
        Harness h;
        // Puts the periodic re-read an hour away. The test does not run the event loop between
        // chunks either, so each chunk is read by exactly one explicit call.
        platform::testing::seam().delays.logTailFallback = platform::Millis(3600 * 1000);
        h.env.writeHomeFile(QStringLiteral(".local/share/kestro/daemon.log"), QByteArray());
        h.manager->startTailingLog();
        QFile log(h.logPath());
        QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Append));
        quint64 written = 0;
        for (const QByteArray &chunk : chunks) {
            log.write(chunk);
            // QFile buffers writes; without the flush the manager would find nothing new in the
            // file.
            log.flush();
            written += static_cast<quint64>(chunk.size());
            h.manager->readNewLogLines();
            // The offset counts bytes in the file, not bytes delivered. In the row with the
            // invalid chunk it goes 5, 25, 31, although the 20 bytes in the middle produce no
            // line.
            QCOMPARE(h.manager->logOffset(), written); // dropped bytes are never read again
        }
        QCOMPARE(h.lines, expected);
    }

    void tailFollowsChangeNotices() {
        Harness h;
        // No fallback re-read within the test: only the change notices can deliver the lines.
        platform::testing::seam().delays.logTailFallback = platform::Millis(3600 * 1000);
        h.env.writeHomeFile(QStringLiteral(".local/share/kestro/daemon.log"), "already there\n");
        h.manager->startTailingLog();
        // Compared without waiting: starting the tail reads what the file already holds before it
        // returns.
        QCOMPARE(h.lines, QStringList{"already there"});
        QFile log(h.logPath());
        QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Append));
        for (int i = 0; i < 3; ++i) {
            log.write(QStringLiteral("line %1\n").arg(i).toUtf8());
            log.flush();
            // One line was there before and i + 1 have been written, hence i + 2. Waiting inside
            // the loop makes each line depend on a notice of its own.
            QTRY_COMPARE(h.lines.size(), i + 2);
        }
        QCOMPARE(h.lines.last(), QStringLiteral("line 2"));
        h.manager->cleanup();
        log.write("after the tail ended\n");
        log.flush();
        test::expectNothingFor(100ms);
        QCOMPARE(h.lines.size(), 4);
    }

    void portClearingKillsOurListener() {
        Harness h;
        h.installLsof();
        const auto victim = test::startSleeper();
        QVERIFY(victim);
        h.cleanupPids << *victim;
        h.setListeners({pidText(*victim)});
        h.clearPort(4321);
        QTRY_VERIFY(!test::processAlive(*victim));
        QCOMPARE(h.lines, QStringList{"Killed 1 process(es) on port 4321 (pass 1)"});
        const auto runs = test::readInvocations(h.lsofRecord());
        QCOMPARE(runs.size(), 2); // the second pass finds the port clear
        // -t makes lsof print bare PIDs, and the LISTEN filter leaves out processes that merely
        // hold a connection on the port.
        QCOMPARE(runs.first(), (QStringList{"-t", "-iTCP:4321", "-sTCP:LISTEN"}));
    }

    void portClearingMakesTwoPassesAtMost() {
        Harness h;
        // A listener that is back at every look: each run of lsof starts a fresh one.
        test::writeScript(h.env.tool(QStringLiteral("lsof")), test::recordArguments(h.lsofRecord()) +
                                                                  "sleep 60 </dev/null >/dev/null 2>&1 &\n"
                                                                  "echo $! >> " +
                                                                  test::shellQuote(h.listenersFile()) +
                                                                  "\n"
                                                                  "echo $!\n");
        h.clearPort(4321);
        QCOMPARE(test::readInvocations(h.lsofRecord()).size(), 2);
        QCOMPARE(h.lines, (QStringList{"Killed 1 process(es) on port 4321 (pass 1)",
                                       "Killed 1 process(es) on port 4321 (pass 2)"}));
        QFile started(h.listenersFile());
        QVERIFY(started.open(QIODevice::ReadOnly));
        for (const QByteArray &pid : started.readAll().split('\n')) {
            if (!pid.isEmpty())
                QTRY_VERIFY2(!test::processAlive(pid.toLongLong()), pid.constData());
        }
    }

    void portClearingLeavesOthersAlone_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("line"); // expected log line ("" for none); %1 pid
        QTest::newRow("this application") << "self"
                                          << "Left process %1 on port 4321 alone: it is this application";
        QTest::newRow("another user") << "other"
                                      << "Left process %1 on port 4321 alone: it belongs to another user";
        QTest::newRow("process group zero") << "0"
                                            << "";
        QTest::newRow("every process") << "-1"
                                       << "";
        QTest::newRow("init") << "1"
                              << "";
        QTest::newRow("not a number") << "12ab"
                                      << "";
    }
    void portClearingLeavesOthersAlone() {
        QFETCH(QString, who);
        QFETCH(QString, line);
        Harness h;
        h.installLsof();
        // Text that is no number gives 0 here. For "self" and "other" the value is replaced below,
        // and "12ab" is passed on as text.
        qint64 pid = who.toLongLong();
        if (who == QLatin1String("self")) {
            pid = QCoreApplication::applicationPid();
        } else if (who == QLatin1String("other")) {
            if (::getuid() != 0)
                QSKIP("starting a process of another user needs root");
            // The test runs as root at this point, so a kill would succeed. If the sleeper
            // survives, it is because the manager compared the owners and not because the system
            // refused.
            const auto sleeper = test::startSleeper(60, 65534);
            QVERIFY(sleeper);
            pid = *sleeper;
            h.cleanupPids << pid;
        }
        h.setListeners({who == QLatin1String("12ab") ? who : pidText(pid)});
        h.clearPort(4321);
        QCOMPARE(h.lines, line.isEmpty() ? QStringList{} : QStringList{line.arg(pid)});
        QCOMPARE(test::readInvocations(h.lsofRecord()).size(), 1); // nothing was killed: no second pass
        if (who == QLatin1String("other"))
            QVERIFY(test::processAlive(pid));
    }

    void portClearingWithoutLsof() {
        Harness h; // no lsof at any candidate path
        h.installEngine("exec sleep 30\n");
        h.start();
        QVERIFY(h.manager->isRunning());
        QCOMPARE(h.count(QStringLiteral("Failed to check port 9: lsof not found")), 1);
        QTRY_COMPARE(h.launches(), 1);
        h.launch();
        QCOMPARE(h.count(QStringLiteral("Failed to check port 9: lsof not found")), 2); // once per launch
        QTRY_COMPARE(h.launches(), 2);
    }

    void portClearingWithUnrunnableLsof() {
        Harness h;
        QFile bad(h.env.tool(QStringLiteral("lsof")));
        // Written as a script first to get an executable file. Rewriting the content below keeps
        // the permission bits, so the failure comes from the missing interpreter alone.
        test::writeScript(bad.fileName(), "exit 0");
        // A script whose interpreter does not exist: found, but it cannot be run.
        QVERIFY(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bad.write("#!/nonexistent/interpreter\n");
        bad.close();
        h.clearPort(4321);
        // One line per pass: a failed run does not end the clearing after the first look. A
        // missing lsof, by contrast, is reported once per launch.
        QCOMPARE(h.lines.size(), 2);
        for (const QString &l : h.lines)
            QVERIFY2(l.startsWith(QStringLiteral("Failed to check port 4321: ")), qPrintable(l));
    }

    void portClearingWithHangingLsof() {
        Harness h;
        platform::testing::seam().delays.toolTimeout = platform::Millis(200);
        test::writeScript(h.env.tool(QStringLiteral("lsof")), "exec sleep 30\n");
        QElapsedTimer clock;
        clock.start();
        h.clearPort(4321);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(h.lines, (QStringList{"Failed to check port 4321: lsof did not finish in time",
                                       "Failed to check port 4321: lsof did not finish in time"}));
    }

    // Clearing the port waits for lsof on the event loop: the window stays live meanwhile, and
    // the engine still starts only once the port is clear.
    void portClearingLeavesTheEventLoopRunning() {
        Harness h;
        const QString cleared = h.env.path(QStringLiteral("lsof.done"));
        test::writeScript(h.env.tool(QStringLiteral("lsof")), "sleep 0.5\ntouch " + test::shellQuote(cleared) + "\n");
        h.installEngine("[ -f " + test::shellQuote(cleared) + " ] && echo 'port cleared first'\nexec sleep 30\n");
        bool loopRan = false;
        // Starts as true, so the check below can pass only if the timer has really run and found
        // the marker file still missing.
        bool lsofDoneWhenLoopRan = true;
        QTimer::singleShot(0, [&] {
            loopRan = true;
            lsofDoneWhenLoopRan = QFile::exists(cleared);
        });
        // Called directly and not through the helper. If start() blocked for the half second of
        // lsof, the queued timer would fire only afterwards and would find the marker file.
        h.manager->start();
        QTRY_VERIFY(loopRan);
        QVERIFY(!lsofDoneWhenLoopRan);
        QTRY_COMPARE(h.launches(), 1);
        QTRY_VERIFY(h.lines.contains(QStringLiteral("port cleared first")));
    }

    // A stop while the port is being cleared ends the launch there.
    void stopWhileClearingThePort() {
        Harness h;
        test::writeScript(h.env.tool(QStringLiteral("lsof")), "sleep 0.3\n");
        h.installEngine("exec sleep 30\n");
        h.manager->start();
        QVERIFY(h.manager->isLaunching());
        h.manager->stop();
        QVERIFY(!h.manager->isLaunching());
        // Long enough for the lsof that is still running to finish, after which a launch that had
        // not been ended would go on to start the engine.
        test::expectNothingFor(600ms);
        QCOMPARE(h.launches(), 0);
        QVERIFY(!h.manager->isRunning());
    }
};

// Runs the tests with a QCoreApplication: no display is needed, yet there is an event loop, on
// which the port clearing, the log notices and the restart timer depend.
QTEST_GUILESS_MAIN(TstDaemonManager)
#include "tst_daemon_manager.moc"
