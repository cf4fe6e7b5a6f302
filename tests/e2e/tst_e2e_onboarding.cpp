// End to end, a new user's first run: the real kestro binary (offscreen, in private network and
// mount namespaces: the real port 8420 and home path, both the test's own) with the simulated
// engine as its bundled engine, stand-ins for `docker` (in the home's Docker folder) and `ps`
// (bound over the system's), and a preloaded driver that clicks through the windows as a user
// would: "Show me", the stack step's "Customize", one name unchecked, "Watch these →", then
// "Proceed" on the pairing step. The user lands on the main window, the first-run choice is stored,
// and the engine receives exactly the names left checked.

#include "support/FakeEngine.h"
#include "support/FakeTools.h"
#include "support/Namespaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kestro;

namespace {

class FirstRun {
public:
    ~FirstRun() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        write(QStringLiteral("quit"), "");
        if (!m_process.waitForFinished(15000)) {
            test::killQuietly(read(QStringLiteral("kestro.pid")).toLongLong());
            for (int n = 1; n <= test::launchCount(records()); ++n)
                test::killQuietly(test::launchFile(records(), QStringLiteral("pid"), n).toLongLong());
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString path(const QString &rel) const { return m_dir.path() + QLatin1Char('/') + rel; }
    QString records() const { return path(QStringLiteral("launches")); }
    QString read(const QString &rel) const {
        QFile f(path(rel));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }
    void write(const QString &rel, const QByteArray &content) const {
        QDir().mkpath(QFileInfo(path(rel)).path());
        QFile f(path(rel));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }
    QList<test::RecordedRequest> requests() const {
        return test::readRecordFile(path(QStringLiteral("requests.jsonl")));
    }
    QString diagnostics() const {
        return QStringLiteral("harness: %1\nkestro: %2\ndriver: %3")
            .arg(read(QStringLiteral("harness.out")), read(QStringLiteral("kestro.out")),
                 read(QStringLiteral("driver.log")));
    }

    bool start(const QByteArray &driverScript, QString *why) {
        const QString binaryDir = qEnvironmentVariable("KESTRO_TEST_BINARY_DIR");
        const QString sourceDir = qEnvironmentVariable("KESTRO_TEST_SOURCE_DIR");
        const QString kestro = binaryDir + QStringLiteral("/src/kestro");
        const QString fake = binaryDir + QStringLiteral("/tests/support/kestro_fake_engine");
        if (!QFileInfo(kestro).isExecutable() || !QFileInfo(fake).isExecutable()) {
            *why = QStringLiteral("kestro or kestro_fake_engine is not built under KESTRO_TEST_BINARY_DIR");
            return false;
        }
        QDir().mkpath(path(QStringLiteral("home")));
        QDir().mkpath(path(QStringLiteral("app/bin")));
        QDir().mkpath(path(QStringLiteral("simulated")));
        QDir().mkpath(path(QStringLiteral("runtime")));
        QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!QFile::copy(kestro, path(QStringLiteral("app/bin/kestro"))) ||
            !QFile::copy(fake, path(QStringLiteral("app/bin/kestro_fake_engine"))) ||
            !QFile::copy(QStringLiteral(KESTRO_UI_DRIVER), path(QStringLiteral("app/bin/driver.so")))) {
            *why = QStringLiteral("cannot copy the binaries");
            return false;
        }
        // The simulation's data, copied: the source may live under the home, which the run hides.
        const QDir data(sourceDir + QStringLiteral("/tests/simulated"));
        for (const QString &file : data.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            if (!QFile::copy(data.filePath(file), path(QStringLiteral("simulated/") + file))) {
                *why = QStringLiteral("cannot copy the simulation's %1").arg(file);
                return false;
            }
        }
        write(QStringLiteral("driver.script"), driverScript);
        const QByteArray t = test::shellQuote(m_dir.path());
        // The simulated engine at four times the speed: the phone comes online ten seconds in.
        test::writeScript(path(QStringLiteral("app/share/kestro/dideraz-x86_64/dideraz")),
                          "T=" + t + "\n" + test::recordLaunch(records()) +
                              "exec \"$T/app/bin/kestro_fake_engine\" --port 8420 --simulate \"$T/simulated\" "
                              "--speed 4 --record \"$T/requests.jsonl\" \"$@\"\n");
        // Three containers (one of them the runtime's own, never offered) and two known servers.
        test::writeScript(path(QStringLiteral("home/.docker/bin/docker")),
                          test::recordArguments(path(QStringLiteral("docker.calls"))) +
                              "[ \"$1\" = ps ] || exit 1\n"
                              "printf 'web\\ndb\\nredis-cache\\nbuildx_buildkit_default\\n'\n");
        test::writeScript(path(QStringLiteral("tools/ps")),
                          test::recordArguments(path(QStringLiteral("ps.calls"))) +
                              "echo 'USER PID COMMAND'\n"
                              "echo 'root 10 nginx: master process /usr/sbin/nginx'\n"
                              "echo 'postgres 11 /usr/lib/postgresql/15/bin/postgres -D /var/lib/postgresql'\n"
                              "echo 'me 12 /opt/google/chrome/chrome'\n");
        test::writeScript(path(QStringLiteral("run.sh")),
                          "T=" + t + "\n" + test::privateHomeScript() +
                              "mount --bind \"$T/tools/ps\" /bin/ps || exit 96\n"
                              "ulimit -c 0\n"
                              "export KESTRO_UI_DRIVER_SCRIPT=\"$T/driver.script\" "
                              "KESTRO_UI_DRIVER_LOG=\"$T/driver.log\"\n"
                              "LD_PRELOAD=\"$T/app/bin/driver.so\" \"$T/app/bin/kestro\" > \"$T/kestro.out\" 2>&1 &\n"
                              "k=$!\n"
                              "echo $k > \"$T/kestro.pid\"\n"
                              "i=0\n"
                              "while [ ! -f \"$T/quit\" ] && kill -0 $k 2>/dev/null && [ $i -lt 2400 ]; do\n"
                              "  i=$((i+1)); sleep 0.1\n"
                              "done\n"
                              "kill -TERM $k 2>/dev/null\n"
                              "wait $k; echo $? > \"$T/kestro.status\"\n"
                              "sleep 0.3\n" +
                              test::reapLaunchesScript());
        return test::startInNamespaces(m_process, path(QStringLiteral("run.sh")), path(QStringLiteral("harness.out")),
                                       why);
    }

    bool quit(int timeoutMs = 20000) {
        write(QStringLiteral("quit"), "");
        return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs) &&
               m_process.exitCode() == 0;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

QList<test::RecordedRequest> watcherPushes(const QList<test::RecordedRequest> &requests) {
    QList<test::RecordedRequest> out;
    for (const auto &r : requests) {
        if (r.method == QLatin1String("POST") && r.path == QLatin1String("/api/v1/config/watchers"))
            out.append(r);
    }
    return out;
}

} // namespace

class TstE2eOnboarding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (const QString problem = test::namespaceProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
    }

    void newUserRunsThroughTheFirstRunToTheMainWindow() {
        FirstRun run;
        QString why;
        QVERIFY2(run.start("click Show me\n"
                           "click Customize\n"
                           "uncheck db\n"
                           "uncheck postgres\n"
                           "click Watch these →\n"
                           "click Proceed\n"
                           "see dashboardHost\n",
                           &why),
                 qPrintable(why));
        QTRY_VERIFY2_WITH_TIMEOUT(run.read(QStringLiteral("driver.log")).endsWith(QLatin1String("finished")),
                                  qPrintable(run.diagnostics()), 90000);
        // The stack was detected through the stand-ins.
        QVERIFY(!test::readInvocations(run.path(QStringLiteral("docker.calls"))).isEmpty());
        QCOMPARE(test::readInvocations(run.path(QStringLiteral("ps.calls"))).value(0), QStringList{"aux"});

        // The engine gets the names left checked, once, after the pairing step.
        QTRY_VERIFY2_WITH_TIMEOUT(!watcherPushes(run.requests()).isEmpty(), qPrintable(run.diagnostics()), 30000);
        const QList<test::RecordedRequest> requests = run.requests();
        const QList<test::RecordedRequest> pushes = watcherPushes(requests);
        QCOMPARE(pushes.size(), 1);
        const QJsonObject pushed = pushes.first().jsonBody().object();
        QCOMPARE(pushed.value(QStringLiteral("containers")).toArray(), (QJsonArray{"web", "redis-cache"}));
        QCOMPARE(pushed.value(QStringLiteral("processes")).toArray(), QJsonArray{"nginx"});
        // The pairing step had the relay's status to show.
        bool relayPolled = false;
        for (const auto &r : requests) {
            if (r.method == QLatin1String("POST") && r.path == QLatin1String("/api/v1/config/watchers"))
                break;
            relayPolled = relayPolled || r.path == QLatin1String("/api/v1/relay/status");
        }
        QVERIFY(relayPolled);

        QVERIFY2(run.quit(), qPrintable(run.diagnostics()));
        QCOMPARE(run.read(QStringLiteral("kestro.status")), QStringLiteral("0"));
        QCOMPARE(run.read(QStringLiteral("survivors")), QString());
        // The next launch opens the main window.
        QVERIFY2(
            run.read(QStringLiteral("home/.config/Kestro/Kestro.conf")).contains(QLatin1String("isOnboarded=true")),
            qPrintable(run.read(QStringLiteral("home/.config/Kestro/Kestro.conf"))));
    }
};

QTEST_GUILESS_MAIN(TstE2eOnboarding)
#include "tst_e2e_onboarding.moc"
