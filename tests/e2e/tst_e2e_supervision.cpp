// End to end: the real kestro binary supervises the fake engine, installed as the bundled engine
// of a test copy of the application, on the real port 8420 and in the real home directory path
// — both private to the test.
//
// How the test gets a private port and home: each case runs a small script under
// `unshare --mount --net` (as root; `unshare -r` adds a user namespace otherwise). Inside, the
// loopback interface is brought up, so 127.0.0.1:8420 belongs to the test alone, and a
// temporary directory is bind-mounted over the home directory that the password database names
// for the user — the application ignores $HOME, so this is the way to give it a temporary home
// without creating users. Mount propagation is private, so nothing shows outside. The binaries
// are copied into the temporary directory first, so the bind mount cannot hide them.
//
// The script starts kestro (offscreen), waits for the test to ask it to quit (a file), sends
// SIGTERM, and afterwards reports whether any engine the application started is still alive.

#include "support/FakeEngine.h"
#include "support/FakeTools.h"
#include "support/Namespaces.h"
#include "support/Waits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestro;
using namespace std::chrono_literals;

namespace {

class Sandbox {
public:
    Sandbox() = default;
    ~Sandbox() { finish(); }

    QString path(const QString &rel) const { return m_dir.path() + QLatin1Char('/') + rel; }
    QString records() const { return path(QStringLiteral("launches")); }
    QString read(const QString &rel) const {
        QFile f(path(rel));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }
    int launches() const { return test::launchCount(records()); }
    QList<test::RecordedRequest> requests(const QString &file = QStringLiteral("requests.jsonl")) const {
        return test::readRecordFile(path(file));
    }
    int healthRequests() const {
        int n = 0;
        for (const auto &r : requests())
            n += r.method == QLatin1String("GET") && r.path == QLatin1String("/health");
        return n;
    }
    // The home directory path as the application sees it (e.g. /root), bind-mounted over.
    QString realHome() const { return read(QStringLiteral("home.path")); }

    // mode: "serve" (the fake engine answers on 8420), "fail" (exits 3), "clean" (exits 0).
    bool start(const QString &mode, bool stalePython, QString *why) {
        const QString binaryDir = qEnvironmentVariable("KESTRO_TEST_BINARY_DIR");
        const QString kestro = binaryDir + QStringLiteral("/src/kestro");
        const QString fake = binaryDir + QStringLiteral("/tests/support/kestro_fake_engine");
        if (!QFileInfo(kestro).isExecutable() || !QFileInfo(fake).isExecutable()) {
            *why = QStringLiteral("kestro or kestro_fake_engine is not built under KESTRO_TEST_BINARY_DIR");
            return false;
        }
        QDir().mkpath(path(QStringLiteral("home")));
        QDir().mkpath(path(QStringLiteral("app/bin")));
        QDir().mkpath(path(QStringLiteral("runtime")));
        QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!QFile::copy(kestro, path(QStringLiteral("app/bin/kestro"))) ||
            !QFile::copy(fake, path(QStringLiteral("app/bin/kestro_fake_engine"))) ||
            (stalePython && !QFile::copy(fake, path(QStringLiteral("app/bin/python3"))))) {
            *why = QStringLiteral("cannot copy the binaries");
            return false;
        }
        write(QStringLiteral("mode"), mode.toUtf8());
        write(QStringLiteral("scenario.json"), R"([{"method": "GET", "path": "/health", "body": {"status": "ok"}}])");
        if (stalePython) {
            write(QStringLiteral("stale"), "");
            write(QStringLiteral("stale-scenario.json"),
                  R"([{"method": "GET", "path": "/health", "body": {"status": "ok"}}])");
        }
        const QByteArray t = test::shellQuote(m_dir.path());
        // The bundled engine of the test copy: <prefix>/share/kestro next to <prefix>/bin/kestro.
        test::writeScript(
            path(QStringLiteral("app/share/kestro/dideraz-x86_64/dideraz")),
            "T=" + t + "\n" +
                test::recordLaunch(records(),
                                   "date +%s%N > \"$d/time.$n\"\n"
                                   "cp \"$HOME/.config/kestro/config.yaml\" \"$d/config.$n\" 2>/dev/null\n") +
                "case \"$(cat \"$T/mode\")\" in\n"
                "  fail) echo \"engine run $n failing\"; exit 3;;\n"
                "  clean) echo \"engine run $n done\"; exit 0;;\n"
                "esac\n"
                "# Like the real engine on its first start, put an API token into the configuration.\n"
                "sed -i 's/^api:$/api:\\n  auth_token: e2e-token-4711/' \"$HOME/.config/kestro/config.yaml\"\n"
                "exec \"$T/app/bin/kestro_fake_engine\" --port 8420 --scenario \"$T/scenario.json\" "
                "--record \"$T/requests.jsonl\" \"$@\"\n");
        test::writeScript(path(QStringLiteral("run.sh")),
                          "T=" + t + "\n" + test::privateHomeScript() +
                              "stale=\n"
                              "if [ -f \"$T/stale\" ]; then\n"
                              "  \"$T/app/bin/python3\" --port 8420 --scenario \"$T/stale-scenario.json\" --record "
                              "\"$T/stale-requests.jsonl\" "
                              "> \"$T/stale.out\" 2>&1 &\n"
                              "  stale=$!\n"
                              "  i=0; until grep -qs listening \"$T/stale.out\"; do i=$((i+1)); [ $i -gt 100 ] && exit "
                              "93; sleep 0.1; done\n"
                              "fi\n"
                              "\"$T/app/bin/kestro\" > \"$T/kestro.out\" 2>&1 &\n"
                              "k=$!\n"
                              "echo $k > \"$T/kestro.pid\"\n"
                              "i=0\n"
                              "while [ ! -f \"$T/quit\" ] && kill -0 $k 2>/dev/null && [ $i -lt 2400 ]; do i=$((i+1)); "
                              "sleep 0.1; done\n"
                              "kill -TERM $k 2>/dev/null\n"
                              "wait $k; echo $? > \"$T/kestro.status\"\n"
                              "if [ -n \"$stale\" ]; then kill -KILL $stale 2>/dev/null; wait $stale; echo $? > "
                              "\"$T/stale.status\"; fi\n"
                              "sleep 0.3\n" +
                              test::reapLaunchesScript() + "echo finished > \"$T/finished\"\n");
        return test::startInNamespaces(m_process, path(QStringLiteral("run.sh")), path(QStringLiteral("harness.out")),
                                       why);
    }

    // Asks the application to quit (SIGTERM) and waits for the script to finish.
    bool quit(int timeoutMs = 20000) {
        write(QStringLiteral("quit"), "");
        return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs) &&
               m_process.exitCode() == 0;
    }

    QString diagnostics() const {
        return QStringLiteral("harness: %1\nkestro: %2")
            .arg(read(QStringLiteral("harness.out")), read(QStringLiteral("kestro.out")));
    }

private:
    void write(const QString &rel, const QByteArray &content) const {
        QFile f(path(rel));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }
    void finish() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        if (!quit(10000)) {
            // Leave nothing behind: the processes live in the host's process table.
            for (const QString &file : {QStringLiteral("kestro.pid")})
                test::killQuietly(read(file).toLongLong());
            for (int n = 1; n <= launches(); ++n)
                test::killQuietly(test::launchFile(records(), QStringLiteral("pid"), n).toLongLong());
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QTemporaryDir m_dir;
    QProcess m_process;
};

#define START_SANDBOX(box, mode, stale)                                                                                \
    do {                                                                                                               \
        if (const QString problem = test::namespaceProblem(); !problem.isEmpty())                                      \
            QSKIP(qPrintable(problem));                                                                                \
        QString why;                                                                                                   \
        QVERIFY2((box).start(mode, stale, &why), qPrintable(why));                                                     \
    } while (false)

} // namespace

class TstE2eSupervision : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Launch with the documented arguments, directory and environment, the configuration written
    // first, polling with the engine's token, and the engine stopped when the application quits.
    void launchPollAndQuit() {
        Sandbox box;
        START_SANDBOX(box, QStringLiteral("serve"), false);
        QTRY_VERIFY2_WITH_TIMEOUT(box.healthRequests() >= 2, qPrintable(box.diagnostics()), 30000);
        QCOMPARE(box.launches(), 1);
        const QString home = box.realHome();
        QVERIFY(!home.isEmpty());

        QCOMPARE(test::launchArguments(box.records(), 1), QStringList{"start"});
        QCOMPARE(test::launchFile(box.records(), QStringLiteral("cwd"), 1), home);
        QCOMPARE(test::launchFile(box.records(), QStringLiteral("stdin"), 1), QStringLiteral("/dev/null"));
        QCOMPARE(test::launchFile(box.records(), QStringLiteral("stdout"), 1),
                 home + QStringLiteral("/.local/share/kestro/daemon.log"));
        const auto env = test::launchEnvironment(box.records(), 1);
        QCOMPARE(env.value("HOME"), home);
        QCOMPARE(env.value("PYTHONUNBUFFERED"), QStringLiteral("1"));
        QCOMPARE(env.value("KESTRO_MODE"), QStringLiteral("beta"));
        QCOMPARE(env.value("KESTRO_PRE_SETUP"), QStringLiteral("1")); // a fresh home: not onboarded
        QVERIFY(env.value("KESTRO_APP_VERSION").contains(QLatin1String(" (")));
        QVERIFY(env.value("PATH").contains(QLatin1String("/usr/local/bin")));
        QCOMPARE(env.value("OPENAI_API_KEY"), QStringLiteral("dummy-llmkey"));
        QCOMPARE(env.value("LITELLM_LOCAL_MODEL_COST_MAP"), QStringLiteral("true"));
        QVERIFY(!env.contains("PYTHONPATH"));

        // The configuration file existed when the engine started.
        const QString config = test::launchFile(box.records(), QStringLiteral("config"), 1);
        QVERIFY2(config.contains(QLatin1String("port: 8420")), qPrintable(config));

        // Every poll request carries the token that the engine put into the configuration.
        const auto requests = box.requests();
        QVERIFY(!requests.isEmpty());
        for (const auto &r : requests)
            QCOMPARE(r.header("authorization"), QByteArray("Bearer e2e-token-4711"));

        // The engine's output went to the owner-only engine log.
        struct stat st {};
        const QString log = box.path(QStringLiteral("home/.local/share/kestro/daemon.log"));
        QCOMPARE(::stat(QFile::encodeName(log).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        QVERIFY(logFile.readAll().contains("kestro_fake_engine listening on http://127.0.0.1:8420"));

        const qint64 engine = test::launchFile(box.records(), QStringLiteral("pid"), 1).toLongLong();
        QVERIFY(test::processAlive(engine));
        QVERIFY2(box.quit(), qPrintable(box.diagnostics()));
        QCOMPARE(box.read(QStringLiteral("kestro.status")), QStringLiteral("0"));
        QCOMPARE(box.read(QStringLiteral("survivors")), QString()); // the engine went with it
        QVERIFY(!test::processAlive(engine));
    }

    void failingEngineIsRestartedThreeTimesThenGivenUp() {
        Sandbox box;
        START_SANDBOX(box, QStringLiteral("fail"), false);
        QTRY_VERIFY2_WITH_TIMEOUT(box.launches() == 4, qPrintable(box.diagnostics()), 40000);
        test::expectNothingFor(7000ms); // longer than the restart delay: no fifth launch
        QCOMPARE(box.launches(), 4);
        for (int n = 2; n <= 4; ++n) {
            const qint64 gapMs = (test::launchFile(box.records(), QStringLiteral("time"), n).toLongLong() -
                                  test::launchFile(box.records(), QStringLiteral("time"), n - 1).toLongLong()) /
                                 1000000;
            QVERIFY2(gapMs >= 4700 && gapMs < 9000,
                     qPrintable(QStringLiteral("launch %1 came %2 ms after the one before").arg(n).arg(gapMs)));
        }
        QVERIFY2(box.quit(), qPrintable(box.diagnostics()));
        QCOMPARE(box.read(QStringLiteral("kestro.status")), QStringLiteral("0"));
    }

    void cleanExitIsNotRestarted() {
        Sandbox box;
        START_SANDBOX(box, QStringLiteral("clean"), false);
        QTRY_VERIFY2_WITH_TIMEOUT(box.launches() == 1, qPrintable(box.diagnostics()), 20000);
        test::expectNothingFor(7000ms);
        QCOMPARE(box.launches(), 1);
        QVERIFY2(box.quit(), qPrintable(box.diagnostics()));
    }

    void stalePythonListenerGetsSigterm() {
        Sandbox box;
        START_SANDBOX(box, QStringLiteral("serve"), true);
        // The stale engine ends on SIGTERM (status 0; SIGKILL from the port clearing would be
        // 137), and then the application's own engine serves the poll.
        QTRY_VERIFY2_WITH_TIMEOUT(box.healthRequests() >= 1, qPrintable(box.diagnostics()), 30000);
        QCOMPARE(box.launches(), 1);
        const auto probes = box.requests(QStringLiteral("stale-requests.jsonl"));
        QVERIFY(!probes.isEmpty());
        for (const auto &r : probes) {
            QCOMPARE(r.path, QStringLiteral("/health"));
            QCOMPARE(r.header("authorization"), QByteArray()); // the probes go without the token
        }
        QVERIFY2(box.quit(), qPrintable(box.diagnostics()));
        QCOMPARE(box.read(QStringLiteral("stale.status")), QStringLiteral("0"));
    }
};

QTEST_GUILESS_MAIN(TstE2eSupervision)
#include "tst_e2e_supervision.moc"
