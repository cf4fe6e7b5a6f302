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

#include "support/AppSandbox.h"
#include "support/FakeEngine.h"
#include "support/FakeTools.h"
#include "support/Namespaces.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace kestro;

namespace {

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

} // namespace

// One run of the binary for the whole class: the functions follow the user's way through it in
// order, each checking its stretch.
class TstE2eOnboarding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (const QString problem = test::namespaceProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
        m_run = std::make_unique<test::AppSandbox>();
        test::AppSandbox &run = *m_run;
        test::AppSandbox::Options options;
        // The simulated engine at eight times the speed: the phone comes online five seconds in and
        // the demo container breaks two and a half seconds after "Break it".
        options.engine = test::AppSandbox::fakeEngine("--simulate \"$T/simulated\" --speed 8");
        options.simulationData = true;
        // Three containers (one of them the runtime's own, never offered) and two known servers.
        test::writeScript(run.path(QStringLiteral("home/.docker/bin/docker")),
                          test::recordArguments(run.path(QStringLiteral("docker.calls"))) +
                              "[ \"$1\" = ps ] || exit 1\n"
                              "printf 'web\\ndb\\nredis-cache\\nbuildx_buildkit_default\\n'\n");
        test::writeScript(run.path(QStringLiteral("tools/ps")),
                          test::recordArguments(run.path(QStringLiteral("ps.calls"))) +
                              "echo 'USER PID COMMAND'\n"
                              "echo 'root 10 nginx: master process /usr/sbin/nginx'\n"
                              "echo 'postgres 11 /usr/lib/postgresql/15/bin/postgres -D /var/lib/postgresql'\n"
                              "echo 'me 12 /opt/google/chrome/chrome'\n");
        options.bindOver = {{QStringLiteral("tools/ps"), QStringLiteral("/bin/ps")}};
        options.preload = QStringLiteral(KESTRO_UI_DRIVER);
        options.driverScript = "click Show me\n"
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
                               "gone-text Fixed and verified.\n";
        QString why;
        QVERIFY2(run.start(options, &why), qPrintable(why));
    }

    void newUserRunsThroughTheFirstRunToTheMainWindow() {
        test::AppSandbox &run = *m_run;
        QTRY_VERIFY2_WITH_TIMEOUT(run.driverLog().contains(QLatin1String(" see dashboardHost")) || run.driverStopped(),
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
        test::AppSandbox &run = *m_run;
        QTRY_VERIFY2_WITH_TIMEOUT(run.driverStopped(), qPrintable(run.diagnostics()), 120000);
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
        test::AppSandbox &run = *m_run;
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
    std::unique_ptr<test::AppSandbox> m_run;
};

QTEST_GUILESS_MAIN(TstE2eOnboarding)
#include "tst_e2e_onboarding.moc"
