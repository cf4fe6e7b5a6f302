// End to end, a new user's first run: the real kestro binary (offscreen, in private network and
// mount namespaces: the real port 8420 and home path, both the test's own) with the simulated
// engine as its bundled engine, stand-ins for `docker` (in the home's Docker folder) and `ps`
// (bound over the system's), and a preloaded driver that clicks through the windows as a user
// would: "Show me", the stack step's "Customize", one name unchecked, "Watch these →", then
// "Proceed" once the phone is online. The user lands on the main window, the first-run choice is
// stored, and the engine receives exactly the names left checked.
//
// The same run goes on with the demo break the end of the first run offers: "Break it" on the
// demo card, the card saying the fix is ready, the demo's issue opened from the dashboard (the
// engine's own incident is pending beside it), "Approve" in the chat, and back on the dashboard
// the card's "Fixed and verified. That's the loop." until "Done" closes it. The engine sees the
// break asked for once, the approval of the demo's task alone, then the clean-up.

#include "support/FakeEngine.h"
#include "support/FakeTools.h"
#include "support/Namespaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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
    QString driverLog() const { return read(QStringLiteral("driver.log")); }
    QList<test::RecordedRequest> requests() const {
        return test::readRecordFile(path(QStringLiteral("requests.jsonl")));
    }
    // The driver's last line first (the step it stopped at): a failure message is cut short.
    QString diagnostics() const {
        const QString driver = driverLog();
        return QStringLiteral("driver's last line: %1\ndriver: %2\nkestro: %3\nharness: %4")
            .arg(driver.section(QLatin1Char('\n'), -1), driver, read(QStringLiteral("kestro.out")),
                 read(QStringLiteral("harness.out")));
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
        // The simulated engine at eight times the speed: the phone comes online five seconds in and
        // the demo container breaks two and a half seconds after "Break it".
        test::writeScript(path(QStringLiteral("app/share/kestro/dideraz-x86_64/dideraz")),
                          "T=" + t + "\n" + test::recordLaunch(records()) +
                              "exec \"$T/app/bin/kestro_fake_engine\" --port 8420 --simulate \"$T/simulated\" "
                              "--speed 8 --record \"$T/requests.jsonl\" \"$@\"\n");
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

// A POST the engine recorded: where it stands among all the recorded requests, and its JSON body.
struct Post {
    qsizetype at = -1;
    QJsonObject body;
};

QList<Post> posts(const QList<test::RecordedRequest> &requests, const QString &path) {
    QList<Post> out;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        if (requests[i].method == QLatin1String("POST") && requests[i].path == path)
            out.append({i, requests[i].jsonBody().object()});
    }
    return out;
}

const QString kWatchers = QStringLiteral("/api/v1/config/watchers");
const QString kResolveEvents = QStringLiteral("/api/v1/events/resolve");

// The driver's script ended, done or not ("failed N STEP: why").
bool driverStopped(const QString &log) {
    return log.endsWith(QLatin1String("finished")) || log.startsWith(QLatin1String("failed ")) ||
           log.contains(QLatin1String("\nfailed "));
}

} // namespace

// One run of the binary for the whole class: the functions follow the user's way through it in
// order, each checking its stretch.
class TstE2eOnboarding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (const QString problem = test::namespaceProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
        m_run = std::make_unique<FirstRun>();
        QString why;
        QVERIFY2(m_run->start("click Show me\n"
                              "click Customize\n"
                              "uncheck db\n"
                              "uncheck postgres\n"
                              "click Watch these →\n"
                              "click Proceed\n"
                              "see dashboardHost\n"
                              // The offer the end of the first run raises, once the runtime answered.
                              "click Break it\n"
                              "see-text The fix is ready.\n"
                              // The engine's own incident is pending beside the demo's: the dashboard
                              // lists the issues, and the user opens the demo's (its task's trigger).
                              "see-text issues need your attention\n"
                              "click Container 'kestro-demo' exited with code 137 (stopped on purpose by the demo)\n"
                              "click Approve\n"
                              "see-text Demo container repaired\n"
                              "click Dashboard\n"
                              "see-text Fixed and verified. That's the loop.\n"
                              "click Done\n"
                              "gone-text Fixed and verified.\n",
                              &why),
                 qPrintable(why));
    }

    void newUserRunsThroughTheFirstRunToTheMainWindow() {
        FirstRun &run = *m_run;
        QTRY_VERIFY2_WITH_TIMEOUT(run.driverLog().contains(QLatin1String(" see dashboardHost")) ||
                                      driverStopped(run.driverLog()),
                                  qPrintable(run.diagnostics()), 90000);
        QVERIFY2(run.driverLog().contains(QLatin1String(" see dashboardHost")), qPrintable(run.diagnostics()));
        // The stack was detected through the stand-ins.
        QVERIFY(!test::readInvocations(run.path(QStringLiteral("docker.calls"))).isEmpty());
        QCOMPARE(test::readInvocations(run.path(QStringLiteral("ps.calls"))).value(0), QStringList{"aux"});

        // The engine gets the names left checked, once, after the pairing step.
        QTRY_VERIFY2_WITH_TIMEOUT(!posts(run.requests(), kWatchers).isEmpty(), qPrintable(run.diagnostics()), 30000);
        const QList<test::RecordedRequest> requests = run.requests();
        const QList<Post> pushes = posts(requests, kWatchers);
        QCOMPARE(pushes.size(), 1);
        QCOMPARE(pushes.first().body.value(QStringLiteral("containers")).toArray(), (QJsonArray{"web", "redis-cache"}));
        QCOMPARE(pushes.first().body.value(QStringLiteral("processes")).toArray(), QJsonArray{"nginx"});
        // The pairing step had the relay's status to show.
        bool relayPolled = false;
        for (qsizetype i = 0; i < pushes.first().at; ++i)
            relayPolled = relayPolled || requests[i].path == QLatin1String("/api/v1/relay/status");
        QVERIFY(relayPolled);
    }

    void theOfferedDemoBreakRunsToTheVerifiedFix() {
        FirstRun &run = *m_run;
        QTRY_VERIFY2_WITH_TIMEOUT(driverStopped(run.driverLog()), qPrintable(run.diagnostics()), 120000);
        QVERIFY2(run.driverLog().endsWith(QLatin1String("finished")), qPrintable(run.diagnostics()));
        // The fix's clean-up runs when the demo is seen resolved; it may still be on its way.
        QTRY_VERIFY2_WITH_TIMEOUT(!posts(run.requests(), kResolveEvents).isEmpty(), qPrintable(run.diagnostics()),
                                  20000);
        const QList<test::RecordedRequest> requests = run.requests();
        const QList<Post> breaks = posts(requests, QStringLiteral("/api/v1/demo/break"));
        QCOMPARE(breaks.size(), 1);
        // Offered only once the engine runs with the lists the first run chose.
        QVERIFY(breaks.first().at > posts(requests, kWatchers).value(0).at);
        // The demo's task was approved, and nothing else was answered.
        const QList<Post> approvals = posts(requests, QStringLiteral("/api/v1/approve"));
        QCOMPARE(approvals.size(), 1);
        const QJsonObject approval = approvals.first().body;
        QVERIFY2(approval.value(QStringLiteral("session_id")).toString().startsWith(QLatin1String("inc-demo-")),
                 qPrintable(QString::fromUtf8(QJsonDocument(approval).toJson(QJsonDocument::Compact))));
        QCOMPARE(approval.value(QStringLiteral("approved")), QJsonValue(true));
        QVERIFY(approvals.first().at > breaks.first().at);
        // After the fix: the container removed, then the demo's events closed.
        const QList<Post> cleanUps = posts(requests, QStringLiteral("/api/v1/demo/cleanup"));
        QCOMPARE(cleanUps.size(), 1);
        QVERIFY(cleanUps.first().at > approvals.first().at);
        const QList<Post> resolves = posts(requests, kResolveEvents);
        QCOMPARE(resolves.size(), 1);
        QVERIFY(resolves.first().at > cleanUps.first().at);
        QCOMPARE(resolves.first().body.value(QStringLiteral("summary")).toString(),
                 QStringLiteral("Container 'kestro-demo'"));
    }

    void quittingKeepsTheFirstRunDone() {
        FirstRun &run = *m_run;
        QVERIFY2(run.quit(), qPrintable(run.diagnostics()));
        QCOMPARE(run.read(QStringLiteral("kestro.status")), QStringLiteral("0"));
        QCOMPARE(run.read(QStringLiteral("survivors")), QString());
        // The next launch opens the main window.
        QVERIFY2(
            run.read(QStringLiteral("home/.config/Kestro/Kestro.conf")).contains(QLatin1String("isOnboarded=true")),
            qPrintable(run.read(QStringLiteral("home/.config/Kestro/Kestro.conf"))));
    }

    void cleanupTestCase() { m_run.reset(); }

private:
    std::unique_ptr<FirstRun> m_run;
};

QTEST_GUILESS_MAIN(TstE2eOnboarding)
#include "tst_e2e_onboarding.moc"
