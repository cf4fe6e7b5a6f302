// The engine lifecycle of the state object against an in-process fake engine, with a stand-in
// bundled engine and stand-in lsof and kill: starting (stale-engine check, configuration,
// launch, polling), stopping, the quit path, the monitoring toggle, the authorisation streak,
// the log cap, and the launch race.

#include "engine/DaemonManager.h"
#include "platform/AppNotifications.h"
#include "state/AppState.h"
#include "state/EngineLifecycle.h"
#include "support/FakeEngine.h"
#include "support/FakeTools.h"
#include "support/NotifierCounts.h"
#include "support/TestEnv.h"
#include "support/Waits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <unistd.h>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::model;
using namespace kestro::platform;
using namespace kestro::state;
using namespace std::chrono_literals;
using kestro::test::FakeEngine;
using kestro::test::ScriptedReply;
using kestro::test::TestEnv;

namespace {

// Builds the whole log line, so a test that looks for it in daemonLogs also checks the port number
// inside it.
QString staleLine(int port) {
    return QStringLiteral("Killed stale daemon on port %1 to pick up latest backend code.").arg(port);
}

// A private home and resources folder, a fake engine on a free port standing for port 8420,
// stand-ins for lsof, kill and the bundled engine, and a state object that has not started
// anything yet (production mode without a stored sign-in).
struct Lifecycle {
    // Members are destroyed in reverse order, so the private environment outlives both the fake
    // engine and the state object that work inside it.
    TestEnv env;
    FakeEngine engine;
    std::unique_ptr<AppState> state;
    QList<qint64> cleanupPids;

    // The mode, the fake engine, the seam, the scripts and the stored onboarding flag are all in
    // place before the state object is built at the end. A test may still change the seam
    // afterwards, as long as it does so before calling startDaemon().
    explicit Lifecycle(bool onboarded = false) {
        env.setMode(QByteArray("production"));
        if (!engine.listen())
            qFatal("fake engine cannot listen");
        auto &seam = platform::testing::seam();
        // The fake engine's address replaces the fixed one, so the port expected in lsof arguments
        // and log lines is whatever port() returns for this run.
        seam.engineBaseUrl = engine.baseUrl();
        // Polls would blur what the lifecycle itself does; tests that want them shorten these.
        seam.delays.firstRefresh = platform::Millis(3600 * 1000);
        // One hour, far longer than any test runs. Unless a test shortens it, each /health request
        // that is counted therefore comes from the launch itself, which makes exact counts such as
        // 1 + 30 possible.
        seam.delays.pollInterval = platform::Millis(3600 * 1000);
        // With exec, sleep takes over the process of the script's shell. The launched pid is then
        // the sleeping process itself, and ending it leaves no child behind.
        installEngine("exec sleep 30\n");
        // One script plays both uses of lsof and tells them apart by the first argument. With -t
        // it prints clear-listing, for the port clearing. Otherwise it first creates
        // stale-check-started, then sleeps for the seconds in stale-delay if that file exists,
        // then prints stale-listing. A listing that was not written gives empty output, as if
        // nobody listened on the port.
        test::writeScript(env.tool(QStringLiteral("lsof")), test::recordArguments(path("lsof.args")) +
                                                                "if [ \"$1\" = -t ]; then cat " + q("clear-listing") +
                                                                " 2>/dev/null; exit 0; fi\n"
                                                                "touch " +
                                                                q("stale-check-started") +
                                                                "\n"
                                                                "[ -f " +
                                                                q("stale-delay") + " ] && sleep \"$(cat " +
                                                                q("stale-delay") +
                                                                ")\"\n"
                                                                "cat " +
                                                                q("stale-listing") +
                                                                " 2>/dev/null\n"
                                                                "exit 0\n");
        // Records its arguments and sends a signal only when kill-for-real exists. Without that
        // file a test can see who would have been signalled while the process lives on.
        test::writeScript(env.tool(QStringLiteral("kill")), test::recordArguments(path("kill.args")) + "[ -f " +
                                                                q("kill-for-real") +
                                                                " ] && kill \"$@\"\n"
                                                                "exit 0\n");
        if (onboarded)
            platform::userDefaults()->setValue(QStringLiteral("isOnboarded"), true);
        state = std::make_unique<AppState>();
    }
    // The state goes first, while the fake engine and the environment still exist. The helper
    // processes are ended after it, and some may be gone already because the code under test
    // removed them.
    ~Lifecycle() {
        state.reset();
        for (qint64 pid : cleanupPids)
            test::killQuietly(pid);
    }

    QString path(const QString &name) const { return env.path(name); }
    QByteArray q(const QString &name) const { return test::shellQuote(path(name)); }
    // The file is closed when f goes out of scope, so the content is complete on disk before a
    // script started later reads it.
    void write(const QString &name, const QByteArray &content) const {
        QFile f(path(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }
    QString records() const { return path(QStringLiteral("launches")); }
    QString enginePath() const { return env.resources() + QStringLiteral("/dideraz-x86_64/dideraz"); }
    // The recording part runs ahead of the body. It copies the configuration as it stands at
    // launch to a file numbered by launch, which launchFile() reads back, so a later rewrite
    // cannot hide what the engine found. Calling this again changes the behaviour of the next
    // launch, not of a running one.
    void installEngine(const QByteArray &body) const {
        test::writeScript(
            enginePath(),
            test::recordLaunch(records(), "cp \"$HOME/.config/kestro/config.yaml\" \"$d/config.$n\" 2>/dev/null") +
                body);
    }
    int launches() const { return test::launchCount(records()); }
    int port() const { return engine.port(); }
    QList<QStringList> lsofRuns() const { return test::readInvocations(path(QStringLiteral("lsof.args"))); }
    // Keeps the lsof runs that do not begin with -t. The port clearing of each launch uses -t, so
    // what remains are the checks for a stale engine.
    QList<QStringList> staleChecks() const {
        QList<QStringList> out;
        for (const QStringList &run : lsofRuns()) {
            if (run.value(0) != QLatin1String("-t"))
                out << run;
        }
        return out;
    }
    QList<QStringList> killRuns() const { return test::readInvocations(path(QStringLiteral("kill.args"))); }
    int healthRequests() const { return int(engine.requests(QStringLiteral("GET"), QStringLiteral("/health")).size()); }
    // False in two different cases: the timer exists but was stopped, as after stop(), or there is
    // no timer at all, as before a start or after quitting.
    bool polling() const { return state->engine().pollTimer() && state->engine().pollTimer()->isActive(); }
    // A set reply answers each later request too, while a queued one is used up by a single
    // request. Tests that need the port to fall silent queue their replies instead.
    void answerHealth() {
        engine.setReply(QStringLiteral("GET"), QStringLiteral("/health"),
                        ScriptedReply::json(QJsonObject{{"status", "ok"}}));
    }
    // A process of ours that stands for an engine left on the port.
    qint64 sleeper() {
        // The pid is noted for the destructor, so the process does not outlive the test even when
        // a check fails halfway.
        const auto pid = test::startSleeper();
        if (!pid)
            qFatal("cannot start sleep");
        cleanupPids << *pid;
        return *pid;
    }
};

} // namespace

// Each test builds its own Lifecycle. startDaemon() returns before its launch task is done, so
// results are awaited with the QTRY macros, while expectNothingFor() leaves time for something
// unwanted to show itself. A plain QCOMPARE right after a call means the effect must be there at
// once.
class TstAppLifecycle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startWithNothingAnswering_data() {
        QTest::addColumn<bool>("onboarded");
        QTest::newRow("first run not finished: pre-setup") << false;
        QTest::newRow("onboarded") << true;
    }
    void startWithNothingAnswering() {
        QFETCH(bool, onboarded);
        Lifecycle l(onboarded);
        auto &seam = platform::testing::seam();
        // This test does want polls, so both delays are cut: the first after about 10 ms, the
        // following ones every 100 ms.
        seam.delays.firstRefresh = platform::Millis(10);
        seam.delays.pollInterval = platform::Millis(100);
        // The engine's token, which the first health probe must not carry and the poll must.
        l.env.writeHomeFile(QStringLiteral(".config/kestro/config.yaml"), "api:\n  auth_token: tok-123\n");
        // Used up by the probe. A 404 shows that something answers on the port but is not an
        // engine, so the launch goes ahead without a stale check.
        l.engine.queueReply(QStringLiteral("GET"), QStringLiteral("/health"), ScriptedReply::raw("not here", 404));
        QCOMPARE(l.state->engine().daemon(), nullptr);

        l.state->startDaemon();
        // The launch count rises only when the script has really run, so from here on the recorded
        // files of launch 1 can be read.
        QTRY_COMPARE(l.launches(), 1);
        QVERIFY(l.state->engine().daemon());
        QVERIFY(l.state->engine().daemon()->isRunning());
        QCOMPARE(l.state->engine().daemon()->preSetup, !onboarded);
        QVERIFY(l.polling());

        // No stale check: lsof ran only for the port clearing, and no stale line was written.
        QCOMPARE(l.staleChecks().size(), 0);
        // The port clearing asks for bare pids of listeners on this port. As no stale check ran,
        // it is the very first lsof run.
        QCOMPARE(l.lsofRuns().value(0), (QStringList{"-t", QStringLiteral("-iTCP:%1").arg(l.port()), "-sTCP:LISTEN"}));
        QVERIFY(!l.state->daemonLogs().contains(staleLine(l.port())));

        // The configuration file was there when the engine started, token kept.
        const QString config = test::launchFile(l.records(), QStringLiteral("config"), 1);
        QVERIFY2(config.contains(QLatin1String("auth_token: tok-123")), qPrintable(config));
        // The variable must be present exactly when onboarding is unfinished, matching the
        // preSetup flag checked above on the supervisor.
        QCOMPARE(test::launchEnvironment(l.records(), 1).contains("KESTRO_PRE_SETUP"), !onboarded);

        // The supervisor's lines reach daemonLogs in order.
        const QString pid = test::launchFile(l.records(), QStringLiteral("pid"), 1);
        QTRY_VERIFY(l.state->daemonLogs().contains(QStringLiteral("Daemon started (PID %1)").arg(pid)));
        const QStringList logs = l.state->daemonLogs();
        QVERIFY(logs.indexOf(QStringLiteral("Starting bundled daemon: %1 start").arg(l.enginePath())) <
                logs.indexOf(QStringLiteral("Daemon started (PID %1)").arg(pid)));

        // Polling runs against the engine, with the token; the probe went without it.
        QVERIFY(l.engine.waitForRequests(QStringLiteral("GET"), QStringLiteral("/health"), 3));
        // Three requests are awaited because the first is the probe. The last one is then
        // certainly a poll, sent after the configuration was read.
        const auto health = l.engine.requests(QStringLiteral("GET"), QStringLiteral("/health"));
        QCOMPARE(health.first().header("authorization"), QByteArray());
        QCOMPARE(health.last().header("authorization"), QByteArray("Bearer tok-123"));
    }

    void startWhileRunningChangesNothing() {
        Lifecycle l;
        l.state->startDaemon();
        QTRY_COMPARE(l.launches(), 1);
        QTRY_VERIFY(l.state->engine().daemon() && l.state->engine().daemon()->isRunning());
        // The supervisor's address and the probe count are taken once the engine runs, and the
        // second start is measured against them.
        DaemonManager *manager = l.state->engine().daemon();
        const test::NotifierCounts reports;
        const int probes = l.healthRequests();

        l.state->startDaemon();
        test::expectNothingFor(100ms);
        QCOMPARE(l.state->engine().daemon(), manager);
        QCOMPARE(l.launches(), 1);
        QCOMPARE(l.healthRequests(), probes); // no new probe either
        // The state's connections were not made twice: one 401 counts once.
        l.engine.setReply(QStringLiteral("GET"), QStringLiteral("/api/v1/who"), ScriptedReply::raw("{}", 401));
        // Had the second start connected the client's hooks again, this single 401 would be
        // counted twice and the streak would be 2.
        QCoro::waitFor(api::data(api::makeRequest(QStringLiteral("/api/v1/who"), "GET")));
        QCOMPARE(reports.unauthorized, 1);
        QTRY_COMPARE(l.state->authFailureStreak(), 1);
    }

    // Uses a real process instead of the in-process fake engine, because this one must truly end
    // on the signal and so free the port. The launch probe finds it, the stale check names it as
    // Python, and the wait ends once it no longer answers.
    void stalePythonEngineGetsSigterm() {
        Lifecycle l;
        // A separate process of ours answers on the engine port until it gets SIGTERM.
        const QString binary =
            qEnvironmentVariable("KESTRO_TEST_BINARY_DIR") + QStringLiteral("/tests/support/kestro_fake_engine");
        if (!QFile::exists(binary))
            QSKIP("kestro_fake_engine is not built (run through CTest)");
        const QString python = l.path(QStringLiteral("python3"));
        QVERIFY(QFile::copy(binary, python));
        l.write(QStringLiteral("scenario.json"), R"([{"method": "GET", "path": "/health", "body": {"status": "ok"}}])");
        QProcess stale;
        // Port 0 lets the system pick a free port, which the process then announces on its
        // standard output.
        stale.start(python, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--scenario"),
                             l.path(QStringLiteral("scenario.json"))});
        // The announcement may arrive in pieces. Each try appends what has come so far and parses
        // the whole text again, with 0 meaning that no port has been found yet.
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT(test::announcedPort(said += stale.readAllStandardOutput()) != 0, 5000);
        const quint16 port = test::announcedPort(said);
        const qint64 stalePid = stale.processId();
        // From here the engine port is that of the separate process, so the expectations below use
        // the local port and not l.port().
        platform::testing::seam().engineBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
        // This is lsof's field output: a line starting with p carries the pid, a line starting
        // with c the command name.
        l.write(QStringLiteral("stale-listing"), QStringLiteral("p%1\ncpython3\n").arg(stalePid).toUtf8());
        l.write(QStringLiteral("kill-for-real"), "");

        l.state->startDaemon();
        QTRY_VERIFY_WITH_TIMEOUT(stale.state() == QProcess::NotRunning, 5000);
        QCOMPARE(stale.exitStatus(), QProcess::NormalExit); // it ended on SIGTERM, cleanly
        QTRY_COMPARE(l.launches(), 1);
        QCOMPARE(l.staleChecks(),
                 (QList<QStringList>{{"-nP", QStringLiteral("-iTCP:%1").arg(port), "-sTCP:LISTEN", "-F", "pc"}}));
        QCOMPARE(l.killRuns(), (QList<QStringList>{{"-TERM", QString::number(stalePid)}}));
        QVERIFY(l.state->daemonLogs().contains(staleLine(port)));
        QVERIFY(l.polling());
    }

    // The stale check must leave a listener alone when its command is not Python, even though an
    // engine answers. The port clearing that belongs to the launch is less choosy and removes it.
    void staleListenerThatIsNotPython() {
        Lifecycle l;
        l.answerHealth(); // keeps answering: the wait runs all its checks
        const qint64 other = l.sleeper();
        l.write(QStringLiteral("stale-listing"), QStringLiteral("p%1\ncdideraz\n").arg(other).toUtf8());
        // The same process is listed for the port clearing too, as a bare pid, which is what lsof
        // prints with -t.
        l.write(QStringLiteral("clear-listing"), QByteArray::number(other) + "\n");

        l.state->startDaemon();
        QTRY_COMPARE(l.launches(), 1);
        QCOMPARE(l.killRuns().size(), 0);                             // not signalled by the stale check
        // The port never falls silent, so the wait uses up its limit of 30 checks, and with the
        // probe that makes 31 requests. Polls cannot add to the number because they are an hour
        // away.
        QCOMPARE(l.healthRequests(), 1 + 30);                         // the probe and thirty checks
        QVERIFY(l.state->daemonLogs().contains(staleLine(l.port()))); // written all the same
        // The launch's port clearing removed it.
        QTRY_VERIFY(!test::processAlive(other));
        QTRY_VERIFY(
            l.state->daemonLogs().contains(QStringLiteral("Killed 1 process(es) on port %1 (pass 1)").arg(l.port())));
        const QStringList logs = l.state->daemonLogs();
        // The stale line is written before the launch begins, so it must come ahead of the line
        // from the port clearing.
        QVERIFY(logs.indexOf(staleLine(l.port())) <
                logs.indexOf(QStringLiteral("Killed 1 process(es) on port %1 (pass 1)").arg(l.port())));
    }

    void staleWaitEndsWhenThePortFallsSilent() {
        Lifecycle l;
        // Two more answers after the probe, then nothing scripted (404: not an engine).
        for (int i = 0; i < 3; ++i)
            l.engine.queueReply(QStringLiteral("GET"), QStringLiteral("/health"),
                                ScriptedReply::json(QJsonObject{{"status", "ok"}}));
        l.state->startDaemon();
        QTRY_COMPARE(l.launches(), 1);
        // One probe and two checks use up the three queued answers. The fourth request gets a 404,
        // which ends the wait well before the limit of 30 checks.
        QCOMPARE(l.healthRequests(), 4);
        QVERIFY(l.state->daemonLogs().contains(staleLine(l.port())));
    }

    // Each row is one lsof listing and the decision it must lead to. A signal needs a valid pid
    // and a command that contains "python" in whatever case, and the process must not be this
    // application.
    void killStaleDaemon_data() {
        QTest::addColumn<QString>("listing"); // %1: a process of ours, %2: this process
        QTest::addColumn<bool>("signalled");  // the process of ours gets -TERM
        QTest::addColumn<QString>("logged");  // a line added to daemonLogs ("" for none); %1/%2 as above
        QTest::newRow("python") << "p%1\ncpython3\n" << true << "";
        QTest::newRow("upper case") << "p%1\ncPYTHON\n" << true << "";
        QTest::newRow("framework name") << "p%1\ncPython.app\n" << true << "";
        QTest::newRow("the shipped engine") << "p%1\ncdideraz\n" << false << "";
        // With several listeners the last pid and the last command count. Here they are %1 and
        // python3, so the signal is sent; in the next row they are 999999 and node, so it is not.
        QTest::newRow("two listeners, python listed last") << "p999999\ncnode\np%1\ncpython3\n" << true << "";
        QTest::newRow("two listeners, python listed first") << "p%1\ncpython3\np999999\ncnode\n" << false << "";
        QTest::newRow("no command") << "p%1\n" << false << "";
        QTest::newRow("no pid") << "cpython3\n" << false << "";
        QTest::newRow("pid not a number") << "pabc\ncpython3\n" << false << "";
        // To kill, -1 is not a single process but every process the caller may signal, so a
        // negative pid must never get through.
        QTest::newRow("every process") << "p-1\ncpython3\n" << false << "";
        // Pid 1 is a well-formed number but belongs to the system's first process, so it is
        // refused even under a Python name.
        QTest::newRow("init") << "p1\ncpython3\n" << false << "";
        QTest::newRow("this application") << "p%2\ncpython3\n"
                                          << false << "Left process %2 on port %3 alone: it is this application";
        QTest::newRow("not UTF-8") << "p%1\ncpython\xff\n" << false << "";
        QTest::newRow("nothing listed") << "" << false << "";
    }
    void killStaleDaemon() {
        QFETCH(QString, listing);
        QFETCH(bool, signalled);
        QFETCH(QString, logged);
        Lifecycle l;
        // Started for each row, also for those that do not list it, so that %1 has a real process
        // of the same user to stand for.
        const qint64 ours = l.sleeper();
        const qint64 self = QCoreApplication::applicationPid();
        QByteArray bytes = listing.toUtf8();
        bytes.replace("%1", QByteArray::number(ours)).replace("%2", QByteArray::number(self));
        // The table holds text, and reading the stray byte as UTF-8 turned it into the replacement
        // character U+FFFD, which is encoded as EF BF BD. Turning those three bytes back into FF
        // gives the script the invalid output this row is about.
        bytes.replace("\xef\xbf\xbd", "\xff"); // keep an invalid byte invalid
        l.write(QStringLiteral("stale-listing"), bytes);
        QCoro::waitFor(l.state->engine().killStaleDaemon(4321));
        QCOMPARE(l.staleChecks(), (QList<QStringList>{{"-nP", "-iTCP:4321", "-sTCP:LISTEN", "-F", "pc"}}));
        const QList<QStringList> expectedKills =
            signalled ? QList<QStringList>{{"-TERM", QString::number(ours)}} : QList<QStringList>{};
        QCOMPARE(l.killRuns(), expectedKills);
        const QString line = QString(logged)
                                 .replace(QLatin1String("%2"), QString::number(self))
                                 .replace(QLatin1String("%3"), QStringLiteral("4321"));
        // Compares the whole log, so a sent signal must add no line here. The line about the
        // killed stale daemon is written by the launch that calls this method.
        QCOMPARE(l.state->daemonLogs(), logged.isEmpty() ? QStringList{} : QStringList{line});
    }

    void killStaleDaemonLeavesOtherUsersAlone() {
        // Only root can start a process under another user id, so an ordinary run skips this case.
        if (::getuid() != 0)
            QSKIP("starting a process of another user needs root");
        Lifecycle l;
        const auto other = test::startSleeper(60, 65534);
        QVERIFY(other);
        l.cleanupPids << *other;
        // The listing would lead to a signal if the process were ours, as in the "python" row of
        // the table above. The owner is thus the only thing that holds it back.
        l.write(QStringLiteral("stale-listing"), QStringLiteral("p%1\ncpython3\n").arg(*other).toUtf8());
        QCoro::waitFor(l.state->engine().killStaleDaemon(4321));
        QCOMPARE(l.killRuns().size(), 0);
        QCOMPARE(
            l.state->daemonLogs(),
            QStringList{QStringLiteral("Left process %1 on port 4321 alone: it belongs to another user").arg(*other)});
        QVERIFY(test::processAlive(*other));
    }

    void killStaleDaemonWithoutTools() {
        Lifecycle l;
        const qint64 ours = l.sleeper();
        l.write(QStringLiteral("stale-listing"), QStringLiteral("p%1\ncpython3\n").arg(ours).toUtf8());
        // The tools are removed one after the other, kill first. The listing is then still read,
        // which the single recorded check shows, but no signal can follow.
        QFile::remove(l.env.tool(QStringLiteral("kill")));
        QCoro::waitFor(l.state->engine().killStaleDaemon(4321)); // no kill tool: nothing happens
        QCOMPARE(l.staleChecks().size(), 1);
        QFile::remove(l.env.tool(QStringLiteral("lsof")));
        QCoro::waitFor(l.state->engine().killStaleDaemon(4321)); // no lsof: nothing happens
        QVERIFY(test::processAlive(ours));
        QCOMPARE(l.state->daemonLogs(), QStringList{});
    }

    // The cap is 300 lines, and going over it drops a fixed 150 of the oldest instead of cutting
    // back to 300. From 300 lines, one more makes 301, less 150 is 151. From 320 it is 321 less
    // 150, which leaves 171.
    void daemonLogCap_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("firstIndex"); // which original line is first afterwards (-1: the new one)
        QTest::newRow("empty") << 0 << 1 << -1;
        QTest::newRow("below the cap") << 299 << 300 << 0;
        QTest::newRow("at the cap: oldest 150 dropped") << 300 << 151 << 150;
        QTest::newRow("above the cap (lines added without the cap)") << 320 << 171 << 150;
    }
    void daemonLogCap() {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(int, firstIndex);
        Lifecycle l;
        QStringList lines;
        for (int i = 0; i < before; ++i)
            lines << QStringLiteral("line %1").arg(i);
        // Setting the list does not trim it, which is how the row with 320 lines can start above
        // the cap.
        l.state->setDaemonLogs(lines);
        // Created after the list was set, so it counts the append alone. Dropping old lines and
        // adding the new one must be announced together, as one change.
        QSignalSpy spy(l.state.get(), &AppState::daemonLogsChanged);
        l.state->appendDaemonLog(QStringLiteral("new"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(l.state->daemonLogs().size(), after);
        QCOMPARE(l.state->daemonLogs().last(), QStringLiteral("new"));
        QCOMPARE(l.state->daemonLogs().first(),
                 firstIndex < 0 ? QStringLiteral("new") : QStringLiteral("line %1").arg(firstIndex));
    }

    void staleLineIsNotCapped() {
        Lifecycle l;
        QStringList lines;
        for (int i = 0; i < 300; ++i)
            lines << QStringLiteral("line %1").arg(i);
        l.state->setDaemonLogs(lines);
        // One answer is enough: the probe finds an engine, and the first check of the wait then
        // gets a 404 and ends it.
        l.engine.queueReply(QStringLiteral("GET"), QStringLiteral("/health"),
                            ScriptedReply::json(QJsonObject{{"status", "ok"}}));
        // Without an lsof to run, no listener is found and the port clearing has nothing to
        // report. The stale line is still written, because it depends on the probe's answer and
        // not on a signal.
        platform::testing::seam().lsofCandidates = {}; // keep the supervisor quiet until we look
        l.installEngine("exec sleep 30\n");
        l.state->startDaemon();
        QTRY_VERIFY(l.state->daemonLogs().contains(staleLine(l.port())));
        // Appended directly, past the cap; the next supervisor line trims.
        QTRY_COMPARE(l.launches(), 1);
        QTRY_VERIFY(l.state->daemonLogs().size() < 300);
        QCOMPARE(l.state->daemonLogs().first(), QStringLiteral("line 150"));
    }

    // The flag rises at the third refusal in a row, and one success clears both flag and streak.
    // Notifications are counted separately because they do not simply follow changes of the flag.
    void authStreak_data() {
        QTest::addColumn<QString>("events"); // F: 401, S: authorised success
        QTest::addColumn<bool>("flag");
        QTest::addColumn<int>("streak");
        QTest::addColumn<int>("notifications");
        QTest::newRow("two refusals") << "FF" << false << 2 << 0;
        QTest::newRow("third refusal raises") << "FFF" << true << 3 << 1;
        // The third, fourth and fifth refusal each notify, although the flag is already true after
        // the third: 3 in all.
        QTest::newRow("every further refusal notifies") << "FFFFF" << true << 5 << 3;
        QTest::newRow("a success in between resets") << "FFSFF" << false << 2 << 0;
        // One notification for raising the flag and one for clearing it. A success while the flag
        // is down, as in the next row, gives none.
        QTest::newRow("one success clears") << "FFFS" << false << 0 << 2;
        QTest::newRow("success while clear does not notify") << "SS" << false << 0 << 0;
        // Raised at the third refusal, cleared by the success and raised again at the last
        // refusal, which makes 3 notifications. The streak counts only from the success on.
        QTest::newRow("raised again after clearing") << "FFFSFFF" << true << 3 << 3;
    }
    void authStreak() {
        QFETCH(QString, events);
        QFETCH(bool, flag);
        QFETCH(int, streak);
        QFETCH(int, notifications);
        Lifecycle l;
        QSignalSpy spy(l.state.get(), &AppState::apiAuthFailedChanged);
        for (QChar e : events) {
            if (e == QLatin1Char('F'))
                l.state->recordAuthFailure();
            else
                l.state->recordAuthSuccess();
        }
        QCOMPARE(l.state->apiAuthFailed(), flag);
        QCOMPARE(l.state->authFailureStreak(), streak);
        QCOMPARE(spy.count(), notifications);
    }

    // The same rule fed by the API client's real hooks, as startDaemon installs them.
    void authStreakThroughTheClientHooks() {
        Lifecycle l;
        // Starting is what installs the hooks, so the test needs it although the requests below go
        // to the fake engine and not to the launched script.
        l.state->startDaemon();
        QTRY_COMPARE(l.launches(), 1);
        const QString refused = QStringLiteral("/api/v1/events");
        // Queues a reply for just this request and waits for the answer. The hooks do their work
        // later through the event loop, so a check after a call must wait a little or retry.
        auto send = [&](const QString &path, int status) {
            l.engine.queueReply(QStringLiteral("GET"), path, ScriptedReply::raw("{}", status));
            QCoro::waitFor(api::data(api::makeRequest(path, "GET")));
        };
        send(refused, 401);
        send(refused, 401);
        send(refused, 200); // authorised success: resets
        send(refused, 401);
        send(refused, 401);
        // Four refusals have been sent by now, but never three in a row. The pause lets the queued
        // work of the last one finish, so that the flag is not read too early.
        test::expectNothingFor(20ms);
        QVERIFY(!l.state->apiAuthFailed());
        send(refused, 401);
        QTRY_VERIFY(l.state->apiAuthFailed());
        send(QStringLiteral("/health"), 200); // not under /api/v1/: no reset
        test::expectNothingFor(20ms);
        QVERIFY(l.state->apiAuthFailed());
        send(refused, 200);
        QTRY_VERIFY(!l.state->apiAuthFailed());

        // The hooks hold the state weakly: once it is gone its hooks reach nothing, not even a
        // state built afterwards (which the allocator may well place where the old one was).
        l.state.reset();
        l.state = std::make_unique<AppState>(); // not started: it installs no hooks of its own
        for (int i = 0; i < 3; ++i)
            send(refused, 401);
        QCoreApplication::sendPostedEvents(); // the hooks queue their work: let it run
        QCOMPARE(l.state->authFailureStreak(), 0);
        QVERIFY(!l.state->apiAuthFailed());
        // Seven requests to this path before the state was replaced and three after it: 10. The
        // request to /health is not among them.
        QCOMPARE(l.engine.requests(QStringLiteral("GET"), refused).size(), 10); // the 401s were answered
    }

    void engineExitsCleanly() {
        Lifecycle l;
        // The short sleep leaves time to see the engine running and to set the values below before
        // it exits.
        l.installEngine("sleep 0.3\nexit 0\n");
        l.state->startDaemon();
        QTRY_COMPARE(l.launches(), 1);
        QTRY_VERIFY(l.state->engine().daemon() && l.state->engine().daemon()->isRunning());
        // Set by hand because polling, which is an hour away, will not do it. Without this there
        // would be nothing for the exit to reset.
        l.state->setDaemonRunning(true);
        l.state->setHealth(HealthStatus::Healthy);
        DaemonManager *manager = l.state->engine().daemon();
        QTRY_COMPARE(l.state->health(), HealthStatus::Unknown);
        QVERIFY(!l.state->daemonRunning());
        QCOMPARE(l.state->engine().daemon(), manager); // the supervisor stays
        QVERIFY(l.polling());                          // and polling goes on
        // Gone for good, without a failure to tell.
        QCOMPARE(l.state->daemonFailure(), std::optional<QString>(QString()));
        test::expectNothingFor(200ms);
        QCOMPARE(l.launches(), 1); // no restart

        l.installEngine("exec sleep 30\n");
        l.state->startDaemon();
        // Checked without waiting, as startDaemon() itself must clear the old outcome before its
        // launch task gets anywhere.
        QCOMPARE(l.state->daemonFailure(), std::nullopt); // a new attempt
        QTRY_COMPARE(l.launches(), 2);
        QVERIFY(l.state->engine().daemon() != manager);
    }

    void failedLaunchMarksTheEngineGone() {
        Lifecycle l;
        QFile::remove(l.enginePath()); // and no interpreter either
        // Set beforehand so that the failed launch has something to take back; otherwise the wait
        // below would pass at once.
        l.state->setDaemonRunning(true);
        l.state->startDaemon();
        QTRY_VERIFY(!l.state->daemonRunning());
        QTRY_VERIFY(std::any_of(l.state->daemonLogs().cbegin(), l.state->daemonLogs().cend(), [](const QString &s) {
            return s.startsWith(QLatin1String("Failed to start daemon: "));
        }));
        QCOMPARE(l.state->health(), HealthStatus::Unknown);
        QVERIFY(l.polling());
        // The supervisor's failure line is kept for the screens, until Start tries again.
        QTRY_VERIFY(l.state->daemonFailure().has_value());
        QCOMPARE(*l.state->daemonFailure(), l.state->daemonLogs().last());
        QVERIFY(l.state->daemonFailure()->startsWith(QLatin1String("Failed to start daemon: ")));
        // The count of lines tells the second attempt from the first, since both end with a
        // failure line of the same kind.
        const int lines = int(l.state->daemonLogs().size());
        l.state->startDaemon();
        QCOMPARE(l.state->daemonFailure(), std::nullopt);
        QTRY_VERIFY(l.state->daemonLogs().size() > lines); // it did try again
        QTRY_VERIFY(l.state->daemonFailure().has_value());
    }

    void givingUpMarksTheEngineGone() {
        Lifecycle l;
        // Restarts normally wait between attempts; 20 ms lets the whole series run within the time
        // QTRY allows.
        platform::testing::seam().delays.engineRestart = platform::Millis(20);
        l.installEngine("exit 3\n");
        QSignalSpy failures(l.state.get(), &AppState::daemonFailureChanged);
        l.state->startDaemon();
        // The first launch and three restarts make 4. A non-zero exit code counts as a crash,
        // unlike the clean exit tested above, which is not followed by a restart.
        QTRY_COMPARE(l.launches(), 4);
        QTRY_VERIFY(l.state->daemonFailure().has_value());
        QCOMPARE(*l.state->daemonFailure(),
                 QStringLiteral("Daemon crashed 3 times — giving up. Check logs at %1").arg(DaemonManager::logPath()));
        // The restarts on the way were not the end: only the give-up is reported.
        QCOMPARE(failures.size(), 1);
        QVERIFY(!l.state->daemonRunning());
    }

    void toggleMonitoringTwice() {
        Lifecycle l;
        l.state->startDaemon();
        QTRY_COMPARE(l.launches(), 1);
        QTRY_VERIFY(l.state->engine().daemon() && l.state->engine().daemon()->isRunning());
        const qint64 first = l.state->engine().daemon()->processId();
        l.state->setDaemonRunning(true);
        // Remembered so that resuming can be shown to send exactly one new probe, like a first
        // start.
        const int probes = l.healthRequests();

        // Pausing takes effect on the state at once, so the flags are checked directly. Only the
        // end of the process itself has to be awaited.
        l.state->toggleMonitoring();
        QVERIFY(l.state->monitoringPaused());
        QVERIFY(!l.state->daemonRunning());
        QVERIFY(!l.polling());
        QVERIFY(l.state->engine().daemon()); // kept, stopped
        QVERIFY(!l.state->engine().daemon()->isRunning());
        QTRY_VERIFY(!test::processAlive(first));

        // With the file gone, the copy recorded for launch 2 can only have content if resuming
        // writes the configuration anew.
        QFile::remove(l.env.configPath());
        l.state->toggleMonitoring();
        QVERIFY(!l.state->monitoringPaused());
        QTRY_COMPARE(l.launches(), 2);
        QCOMPARE(l.healthRequests(), probes + 1); // the full launch: a probe first
        QVERIFY(!test::launchFile(l.records(), QStringLiteral("config"), 2).isEmpty()); // written again
        QVERIFY(l.polling());
        QVERIFY(l.state->engine().daemon()->isRunning());
    }

    // Stopping keeps the supervisor and the timer as inactive objects, while quitting removes
    // both. In either case the engine process must end.
    void stopKeepsTheSupervisorQuitDropsIt() {
        Lifecycle l;
        l.state->startDaemon();
        QTRY_COMPARE(l.launches(), 1);
        QTRY_VERIFY(l.state->engine().daemon() && l.state->engine().daemon()->isRunning());
        const qint64 first = l.state->engine().daemon()->processId();
        QVERIFY(test::processAlive(first));
        l.state->engine().stop();
        QVERIFY(l.state->engine().daemon());
        QVERIFY(l.state->engine().pollTimer()); // invalidated, kept
        QVERIFY(!l.polling());
        QTRY_VERIFY(!test::processAlive(first));

        // Starting again replaces the stopped supervisor.
        DaemonManager *stopped = l.state->engine().daemon();
        l.state->startDaemon();
        QTRY_COMPARE(l.launches(), 2);
        QVERIFY(l.state->engine().daemon() != stopped);
        // Read only after launch 2 was recorded, when the new supervisor has a process. The test
        // needs the pid later, when the supervisor is gone.
        const qint64 second = l.state->engine().daemon()->processId();

        // Quitting: the will-terminate notice reaches shutdown through the event loop.
        l.state->setDaemonRunning(true);
        AppNotifications::center().postWillTerminate();
        // Retried, because posting the notice only queues the shutdown. The timer and the running
        // flag are checked right after, since the same shutdown must have dealt with them.
        QTRY_COMPARE(l.state->engine().daemon(), nullptr);
        QCOMPARE(l.state->engine().pollTimer(), nullptr);
        QVERIFY(!l.state->daemonRunning());
        QTRY_VERIFY(!test::processAlive(second));
    }

    // A stop, pause or quit while a launch task is still probing or waiting wins: that task
    // never launches an engine nor starts polling afterwards.
    void launchRace_data() {
        QTest::addColumn<QString>("phase");  // "probe", "stale check", "stale wait"
        QTest::addColumn<QString>("action"); // "stop", "pause", "quit"
        for (const char *phase : {"probe", "stale check", "stale wait"}) {
            for (const char *action : {"stop", "pause", "quit"})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1 during the %2").arg(QLatin1String(action), QLatin1String(phase))))
                    << QString::fromLatin1(phase) << QString::fromLatin1(action);
        }
    }
    void launchRace() {
        QFETCH(QString, phase);
        QFETCH(QString, action);
        Lifecycle l;
        auto &seam = platform::testing::seam();
        // Polls are made fast here, so that a timer started by mistake would soon show up as
        // requests.
        seam.delays.firstRefresh = platform::Millis(10);
        seam.delays.pollInterval = platform::Millis(50);
        // The first request is never answered, so the task stays in its probe until the 400 ms
        // timeout, and the action falls into that gap.
        if (phase == QLatin1String("probe")) {
            seam.delays.staleProbeTimeout = platform::Millis(400);
            l.engine.queueReply(QStringLiteral("GET"), QStringLiteral("/health"), ScriptedReply::hanging());
        } else if (phase == QLatin1String("stale check")) {
            // An answering engine leads the task to lsof, which is held up for 0.4 seconds. The
            // listing names a Python process that would be signalled if the task went on.
            l.answerHealth();
            l.write(QStringLiteral("stale-delay"), "0.4");
            l.write(QStringLiteral("stale-listing"), QStringLiteral("p%1\ncpython3\n").arg(l.sleeper()).toUtf8());
        } else {
            // The engine keeps answering, so the wait would run all 30 checks with 40 ms between
            // them, about 1.2 seconds in which to act.
            l.answerHealth();
            seam.delays.staleWaitPause = platform::Millis(40);
        }

        l.state->startDaemon();
        // Each branch waits for proof that the task has reached its phase. The marker file is
        // created before lsof starts to sleep, and four requests are the probe and three checks,
        // so the wait is under way.
        if (phase == QLatin1String("probe"))
            QVERIFY(l.engine.waitForRequests(QStringLiteral("GET"), QStringLiteral("/health"), 1));
        else if (phase == QLatin1String("stale check"))
            QTRY_VERIFY(QFile::exists(l.path(QStringLiteral("stale-check-started"))));
        else
            QVERIFY(l.engine.waitForRequests(QStringLiteral("GET"), QStringLiteral("/health"), 4));

        if (action == QLatin1String("stop"))
            l.state->engine().stop();
        else if (action == QLatin1String("pause"))
            l.state->toggleMonitoring();
        else
            AppNotifications::center().postWillTerminate();

        // Long enough to outlast what was still pending: the 400 ms of the probe or of lsof fit
        // into 1000, and the roughly 1200 ms of checks into 2500. A shorter pause could pass
        // merely because the task had not yet woken up.
        test::expectNothingFor(std::chrono::milliseconds(
            phase == QLatin1String("stale wait") ? 2500 : 1000)); // past the point where the task would go on
        QCOMPARE(l.launches(), 0);
        // Both outcomes are allowed, as quitting leaves no supervisor, while stopping or pausing
        // may keep one that is not running.
        QVERIFY(!l.state->engine().daemon() || !l.state->engine().daemon()->isRunning());
        QVERIFY(!l.polling());
        QCOMPARE(l.killRuns().size(), 0); // not even the stale engine's signal
        QVERIFY(!l.state->daemonLogs().contains(staleLine(l.port())));
        // The total covers all paths, so a poll to another address than /health would be noticed
        // too.
        const int requests = int(l.engine.requests().size());
        test::expectNothingFor(200ms);
        QCOMPARE(int(l.engine.requests().size()), requests); // nothing polls
    }

    void aLaterStartSupersedesAnEarlierOne() {
        Lifecycle l;
        platform::testing::seam().delays.staleProbeTimeout = platform::Millis(300);
        // Only one hanging reply is queued, so it holds the first start. The probe of the second
        // start gets a 404 and that launch goes ahead at once.
        l.engine.queueReply(QStringLiteral("GET"), QStringLiteral("/health"), ScriptedReply::hanging());
        l.state->startDaemon();
        QVERIFY(l.engine.waitForRequests(QStringLiteral("GET"), QStringLiteral("/health"), 1));
        l.state->startDaemon(); // while the first probe hangs
        QTRY_COMPARE(l.launches(), 1);
        // Twice the probe timeout of 300 ms, so the first task has certainly woken up by now and
        // would have launched a second engine if it still could.
        test::expectNothingFor(600ms);
        QCOMPARE(l.launches(), 1); // one engine
        QVERIFY(l.state->engine().daemon()->isRunning());
    }
};

// Runs the tests with an event loop but without a display, which is all that timers, processes and
// sockets need.
QTEST_GUILESS_MAIN(TstAppLifecycle)
#include "tst_app_lifecycle.moc"
