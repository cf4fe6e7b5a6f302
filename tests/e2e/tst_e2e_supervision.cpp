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

#include "support/AppSandbox.h"
#include "support/FakeTools.h"
#include "support/Namespaces.h"
#include "support/Waits.h"

#include <QFile>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestro;
using namespace std::chrono_literals;

namespace {

// mode: "serve" (the fake engine answers on 8420), "fail" (exits 3), "clean" (exits 0). With
// `stalePython`, a fake engine named python3 already listens on 8420 when the application starts.
bool startSupervised(test::AppSandbox &box, const QString &mode, bool stalePython, QString *why) {
    test::AppSandbox::Options options;
    box.write(QStringLiteral("mode"), mode.toUtf8());
    options.scenario = test::AppSandbox::healthScenario();
    options.launchRecord = "date +%s%N > \"$d/time.$n\"\n"
                           "cp \"$HOME/.config/kestro/config.yaml\" \"$d/config.$n\" 2>/dev/null\n";
    options.engine = "case \"$(cat \"$T/mode\")\" in\n"
                     "  fail) echo \"engine run $n failing\"; exit 3;;\n"
                     "  clean) echo \"engine run $n done\"; exit 0;;\n"
                     "esac\n"
                     "# Like the real engine on its first start, put an API token into the configuration.\n"
                     "sed -i 's/^api:$/api:\\n  auth_token: e2e-token-4711/' \"$HOME/.config/kestro/config.yaml\"\n" +
                     test::AppSandbox::fakeEngine();
    if (stalePython) {
        options.fakeEngineCopies = {QStringLiteral("python3")};
        box.write(QStringLiteral("stale-scenario.json"), test::AppSandbox::healthScenario());
        options.beforeStart = "\"$T/app/bin/python3\" --port 8420 --scenario \"$T/stale-scenario.json\" "
                              "--record \"$T/stale-requests.jsonl\" > \"$T/stale.out\" 2>&1 &\n"
                              "stale=$!\n"
                              "i=0; until grep -qs listening \"$T/stale.out\"; do i=$((i+1)); [ $i -gt 100 ] && exit "
                              "93; sleep 0.1; done\n";
        options.afterEnd = "kill -KILL $stale 2>/dev/null; wait $stale; echo $? > \"$T/stale.status\"\n";
    }
    return box.start(options, why);
}

#define START_SANDBOX(box, mode, stale)                                                                                \
    do {                                                                                                               \
        if (const QString problem = test::namespaceProblem(); !problem.isEmpty())                                      \
            QSKIP(qPrintable(problem));                                                                                \
        QString why;                                                                                                   \
        QVERIFY2(startSupervised(box, mode, stale, &why), qPrintable(why));                                            \
    } while (false)

} // namespace

class TstE2eSupervision : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Launch with the documented arguments, directory and environment, the configuration written
    // first, polling with the engine's token, and the engine stopped when the application quits.
    void launchPollAndQuit() {
        test::AppSandbox box;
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
        test::AppSandbox box;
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
        test::AppSandbox box;
        START_SANDBOX(box, QStringLiteral("clean"), false);
        QTRY_VERIFY2_WITH_TIMEOUT(box.launches() == 1, qPrintable(box.diagnostics()), 20000);
        test::expectNothingFor(7000ms);
        QCOMPARE(box.launches(), 1);
        QVERIFY2(box.quit(), qPrintable(box.diagnostics()));
    }

    void stalePythonListenerGetsSigterm() {
        test::AppSandbox box;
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
