// Local stack detection with stand-in docker and ps: candidates, arguments and environment,
// exit statuses, a hanging Docker tool, output parsing, and the timed combination of both.

#include "engine/StackDetector.h"
#include "support/FakeTools.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <cmath>
#include <limits>

using namespace kestro;
using namespace kestro::engine;
using kestro::test::TestEnv;

namespace {

// Runs stack detection against shell scripts that play the parts of docker and ps. Each test
// builds a Stack, which points the platform seam at candidate paths inside its own TestEnv, then
// writes scripts at the paths it wants present. It drives a stackdetect coroutine to its end with
// QCoro::waitFor and compares both the returned result and, in many cases, what the scripts
// recorded about their own start. The Stack has to come first, because the script paths are taken
// from it and from the seam it has filled.
struct Stack {
    TestEnv env;
    QString dockerRecord() const { return env.path(QStringLiteral("docker.args")); }
    QString psRecord() const { return env.path(QStringLiteral("ps.args")); }
    QString homeDocker() const { return env.home() + QStringLiteral("/.docker/bin/docker"); }
    // Reads the path back from the seam, so index i means the same candidate here as in detection.
    // Valid indexes are 0 to 2.
    QString docker(int i) const { return platform::seam().dockerCandidates.at(i); }

    // Only names the three paths and creates nothing there, so a candidate counts as absent until
    // a test writes a file at its path.
    Stack() {
        platform::testing::seam().dockerCandidates = {env.path(QStringLiteral("usr-local/docker")),
                                                      env.path(QStringLiteral("homebrew/docker")),
                                                      env.path(QStringLiteral("usr/docker"))};
    }
    // The recording steps come before the body because a body may exit, exec or kill its own
    // shell, and nothing after that would run. Paths are appended, giving one line per run, while
    // the environment file is overwritten and holds the last run only. The environment is
    // NUL-separated so that a value containing a newline stays in one piece.
    void installDocker(const QString &path, const QByteArray &body) const {
        test::writeScript(path, test::recordArguments(dockerRecord()) + "echo \"$0\" >> " +
                                    test::shellQuote(env.path(QStringLiteral("docker.which"))) + "\nenv -0 > " +
                                    test::shellQuote(env.path(QStringLiteral("docker.env"))) + "\n" + body);
    }
    void installPs(const QByteArray &body) const {
        test::writeScript(env.tool(QStringLiteral("ps")), test::recordArguments(psRecord()) + body);
    }
    QStringList dockersRun() const {
        QFile f(env.path(QStringLiteral("docker.which")));
        // The file appears on the first recorded run, so failing to open it is read as no docker
        // having run.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // Repeated paths are kept, so a second run of the same script would show up as an extra
        // entry.
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

} // namespace

class TstStackDetector : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dockerOutcomes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("names in tool order")
            << QByteArray("printf 'web\\ndb\\ncache\\n'") << true << QStringList{"web", "db", "cache"};
        QTest::newRow("no containers") << QByteArray("exit 0") << true << QStringList{};
        // Splitting gives " spaced ", two empty pieces and "last". The spaces survive, and the
        // last name counts although no newline follows it.
        QTest::newRow("names kept as printed, empty lines dropped")
            << QByteArray("printf ' spaced \\n\\n\\nlast'") << true << QStringList{" spaced ", "last"};
        // The escape \377 prints the byte 0xFF, which never occurs in valid UTF-8. One such byte
        // discards the whole output, yet ok stays true because the exit status is 0.
        QTest::newRow("output that is not UTF-8 counts as empty")
            << QByteArray("printf 'a\\377b\\n'") << true << QStringList{};
        // Both failing rows print a name before they fail, so they also show that output from a
        // failed run is not returned.
        QTest::newRow("daemon not running: non-zero status")
            << QByteArray("echo 'Cannot connect' >&2; echo web; exit 1") << false << QStringList{};
        QTest::newRow("killed by a signal") << QByteArray("echo web; kill -9 $$") << false << QStringList{};
    }
    void dockerOutcomes() {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QStringList, names);
        Stack s;
        s.installDocker(s.docker(0), body);
        const stackdetect::ContainerResult r = QCoro::waitFor(stackdetect::dockerContainerNames());
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.names, names);
        // The list holds exactly one invocation, which also proves for the failing rows that the
        // command is not tried again.
        QCOMPARE(test::readInvocations(s.dockerRecord()), (QList<QStringList>{{"ps", "--format", "{{.Names}}"}}));
    }

    void dockerGetsOnlyPathAndHome() {
        Stack s;
        // Set in the test process itself, so it would appear among the recorded entries if the
        // child inherited the full environment.
        qputenv("KESTRO_STACK_TEST_LEAK", "1");
        s.installDocker(s.docker(0), "exit 0");
        QVERIFY(QCoro::waitFor(stackdetect::dockerContainerNames()).ok);
        qunsetenv("KESTRO_STACK_TEST_LEAK");
        QFile f(s.env.path(QStringLiteral("docker.env")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList entries;
        for (const QByteArray &e : f.readAll().split('\0')) {
            // The shell adds a few of its own (PWD, SHLVL, _); everything else came from us.
            if (!e.isEmpty() && !e.startsWith("PWD=") && !e.startsWith("SHLVL=") && !e.startsWith("_="))
                entries << QString::fromUtf8(e);
        }
        // The order of environment entries is not fixed. After sorting, HOME comes before PATH, as
        // in the expected list.
        entries.sort();
        QCOMPARE(entries, (QStringList{"HOME=" + s.env.home(), "PATH=/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin"}));
    }

    void dockerCandidates_data() {
        QTest::addColumn<QStringList>("present"); // "home", "0", "1", "2"; suffix ":broken" or ":dir"
        QTest::addColumn<QString>("used");        // which one answered, "" for none
        QTest::newRow("the user's own Docker first") << QStringList{"home", "0", "2"} << "home";
        QTest::newRow("platform order") << QStringList{"1", "2"} << "1";
        QTest::newRow("an unrunnable candidate is passed over") << QStringList{"0:broken", "2"} << "2";
        QTest::newRow("a directory is not a candidate") << QStringList{"home:dir", "1"} << "1";
        QTest::newRow("none installed") << QStringList{} << "";
        QTest::newRow("none runnable") << QStringList{"0:broken", "1:broken"} << "";
    }
    void dockerCandidates() {
        QFETCH(QStringList, present);
        QFETCH(QString, used);
        Stack s;
        // Detection puts the home path ahead of the seam's three candidates, and lists it before
        // this test has written any file there.
        QCOMPARE(stackdetect::dockerCandidates().first(), s.homeDocker());
        auto pathOf = [&](const QString &which) {
            return which == QLatin1String("home") ? s.homeDocker() : s.docker(which.toInt());
        };
        for (const QString &p : present) {
            const QStringList parts = p.split(QLatin1Char(':'));
            const QString path = pathOf(parts.first());
            // value(1) yields an empty string when there is no suffix, so a plain "home" or "0"
            // falls through to the last branch.
            if (parts.value(1) == QLatin1String("dir")) {
                QVERIFY(QDir().mkpath(path));
            } else if (parts.value(1) == QLatin1String("broken")) {
                // Truncating an existing file keeps its permissions, so the file stays as
                // executable as writeScript made it, but starting it fails because its interpreter
                // does not exist. The QFile closes at the end of this block, which flushes the new
                // first line before detection runs.
                test::writeScript(path, "exit 0");
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write("#!/nonexistent/interpreter\n");
            } else {
                s.installDocker(path, "echo \"from $0\"");
            }
        }
        const stackdetect::ContainerResult r = QCoro::waitFor(stackdetect::detectRunningContainers());
        QCOMPARE(r.ok, !used.isEmpty());
        if (used.isEmpty()) {
            QCOMPARE(s.dockersRun(), QStringList{});
            QCOMPARE(r.names, QStringList{});
        } else {
            // Exactly one entry means the search stopped at the first candidate that ran: with
            // "home", "0" and "2" present, neither "0" nor "2" is started.
            QCOMPARE(s.dockersRun(), QStringList{pathOf(used)});
            QCOMPARE(r.names, QStringList{QStringLiteral("from ") + pathOf(used)});
        }
    }

    void hangingDockerIsTerminated_data() {
        QTest::addColumn<QByteArray>("body");
        // exec replaces the shell with sleep, so the signal reaches the sleeping process directly
        // and no child is left behind holding the output pipe open.
        QTest::newRow("ends on the terminate request") << QByteArray("echo web\nexec sleep 30");
        // An ignored signal stays ignored across exec, so sleep does not react to SIGTERM and only
        // the kill ends it, after about 300 + 300 = 600 ms.
        QTest::newRow("ignores it: killed after the grace") << QByteArray("echo web\ntrap '' TERM\nexec sleep 30");
    }
    void hangingDockerIsTerminated() {
        QFETCH(QByteArray, body);
        Stack s;
        // Must be a reference, since a copy would leave the seam's delays unchanged.
        auto &delays = platform::testing::seam().delays;
        delays.dockerTerminate = platform::Millis(300);
        delays.dockerKillGrace = platform::Millis(300);
        s.installDocker(s.docker(0), body);
        QElapsedTimer clock;
        clock.start();
        const stackdetect::ContainerResult r = QCoro::waitFor(stackdetect::dockerContainerNames());
        QVERIFY(!r.ok);
        QCOMPARE(r.names, QStringList{});
        QVERIFY2(clock.elapsed() >= 250,
                 qPrintable(QString::number(clock.elapsed()))); // timers may fire a little early
        // Far below the script's 30 seconds, so the call cannot have waited for sleep to finish by
        // itself.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    void serverProcesses_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("matched");
        // ps prints Postgres first and nginx twice, but the result is nginx, then postgres: each
        // name once, in the detector's own order, matched regardless of case and inside a longer
        // line.
        QTest::newRow("matches in table order")
            << QByteArray("echo 'u 1 Postgres: main'; echo 'u 2 nginx: worker'; echo 'u 3 nginx: worker'")
            << QStringList{"nginx", "postgres"};
        // Differs from docker, where a non-zero status discards the names.
        QTest::newRow("exit status not looked at") << QByteArray("echo 'caddy run'; exit 3") << QStringList{"caddy"};
        QTest::newRow("not UTF-8 counts as empty") << QByteArray("printf 'nginx \\377\\n'") << QStringList{};
        QTest::newRow("nothing known") << QByteArray("echo 'bash'") << QStringList{};
    }
    void serverProcesses() {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, matched);
        Stack s;
        s.installPs(body);
        QCOMPARE(QCoro::waitFor(stackdetect::serverProcesses()), matched);
        QCOMPARE(test::readInvocations(s.psRecord()), (QList<QStringList>{{"aux"}}));
    }

    // No ps script is written here, and the outcome is an empty list, the same as when ps runs and
    // nothing matches.
    void serverProcessesWithoutPs() {
        Stack s;
        QCOMPARE(QCoro::waitFor(stackdetect::serverProcesses()), QStringList{});
    }

    // The timeout is 5 seconds and the bound 3, so passing shows that detection returns once both
    // commands are done instead of sitting out the timeout.
    void detectStackWithBothFast() {
        Stack s;
        s.installDocker(s.docker(0), "echo web");
        s.installPs("echo redis-server");
        QElapsedTimer clock;
        clock.start();
        const stackdetect::StackResult r = QCoro::waitFor(stackdetect::detectStack(5.0));
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed()))); // well before the timeout
        QVERIFY(r.dockerOK);
        QCOMPARE(r.containers, QStringList{"web"});
        QCOMPARE(r.processes, QStringList{"redis-server"});
    }

    // The timeout, in seconds, decides which results are kept, not when the call returns. With 0.4
    // and a ps that sleeps 1 second, the containers are kept and the processes stay empty, yet the
    // call still takes at least 1000 ms.
    void detectStackTimeouts_data() {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<QByteArray>("docker");
        QTest::addColumn<QByteArray>("ps");
        QTest::addColumn<bool>("dockerOK");
        QTest::addColumn<QStringList>("containers");
        QTest::addColumn<QStringList>("processes");
        QTest::addColumn<int>("atLeastMs"); // the call lasts until the commands have ended
        QTest::newRow("zero: nothing arrived yet")
            << 0.0 << QByteArray("sleep 0.5; echo web") << QByteArray("sleep 0.5; echo nginx") << false << QStringList{}
            << QStringList{} << 500;
        QTest::newRow("containers in time, processes late")
            << 0.4 << QByteArray("echo web") << QByteArray("sleep 1; echo nginx") << true << QStringList{"web"}
            << QStringList{} << 1000;
        QTest::newRow("processes in time, containers late")
            << 0.4 << QByteArray("sleep 1; echo web") << QByteArray("echo nginx") << false << QStringList{}
            << QStringList{"nginx"} << 1000;
        QTest::newRow("negative counts as zero")
            << -3.0 << QByteArray("sleep 0.3; echo web") << QByteArray("sleep 0.3; echo nginx") << false
            << QStringList{} << QStringList{} << 300;
        // NaN compares false with every number, so a check such as timeout < 0 would not catch it;
        // it needs its own row beside the negative one.
        QTest::newRow("not a number counts as zero")
            << std::numeric_limits<double>::quiet_NaN() << QByteArray("sleep 0.3; echo web")
            << QByteArray("sleep 0.3; echo nginx") << false << QStringList{} << QStringList{} << 300;
        // 1e300 seconds fits no integer millisecond count, and converting an out-of-range double
        // to an integer is undefined in C++, so the cap has to come before the conversion. A
        // minimum of 0 switches off the lower time bound for this row.
        QTest::newRow("huge is capped, both arrive") << 1e300 << QByteArray("echo web") << QByteArray("echo nginx")
                                                     << true << QStringList{"web"} << QStringList{"nginx"} << 0;
    }
    void detectStackTimeouts() {
        QFETCH(double, timeout);
        QFETCH(QByteArray, docker);
        QFETCH(QByteArray, ps);
        QFETCH(bool, dockerOK);
        QFETCH(QStringList, containers);
        QFETCH(QStringList, processes);
        QFETCH(int, atLeastMs);
        Stack s;
        s.installDocker(s.docker(0), docker);
        s.installPs(ps);
        QElapsedTimer clock;
        clock.start();
        const stackdetect::StackResult r = QCoro::waitFor(stackdetect::detectStack(timeout));
        QCOMPARE(r.dockerOK, dockerOK);
        QCOMPARE(r.containers, containers);
        QCOMPARE(r.processes, processes);
        QVERIFY2(clock.elapsed() >= atLeastMs, qPrintable(QString::number(clock.elapsed())));
        // The slowest rows sleep for 1 second, which leaves ample room for a loaded machine while
        // still catching a call that hangs for long.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    // With neither tool present, the result has the same shape as a timeout with nothing received:
    // dockerOK false and both lists empty.
    void detectStackWithNothingInstalled() {
        Stack s;
        const stackdetect::StackResult r = QCoro::waitFor(stackdetect::detectStack(5.0));
        QVERIFY(!r.dockerOK);
        QCOMPARE(r.containers, QStringList{});
        QCOMPARE(r.processes, QStringList{});
    }
};

// Supplies a main with a QCoreApplication and no GUI, so the tests need no display. The moc
// include has to follow because the Q_OBJECT class is defined in this source file, not in a
// header.
QTEST_GUILESS_MAIN(TstStackDetector)
#include "tst_stack_detector.moc"
