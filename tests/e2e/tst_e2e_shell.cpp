// End to end, the application shell: the real kestro binary with the fake engine as its bundled
// engine, on the real port 8420 and the real home directory path, both private to the test (the
// same private network and mount namespaces as the supervision test).
//
// - A second launch finds the first copy running: it asks the first copy to show its window and
//   exits at once, without starting an engine of its own.
// - SIGTERM runs the terminate sequence: the last usage batch (with the session's event) still
//   reaches the running engine, and afterwards the engine is gone.
// - The crash reporter is installed before start-up: a crash as the event loop starts, or later
//   on the dashboard, leaves a report that carries the first screen's breadcrumb.

#include "support/AppSandbox.h"
#include "support/FakeTools.h"
#include "support/Namespaces.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace kestro;

namespace {

// The fake engine answers the health check; `preload`, when given, runs in the first copy.
bool startShell(test::AppSandbox &box, QString *why, const QString &preload = QString()) {
    test::AppSandbox::Options options;
    options.scenario = test::AppSandbox::healthScenario();
    options.engine = test::AppSandbox::fakeEngine();
    options.preload = preload;
    return box.start(options, why);
}

} // namespace

class TstE2eShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (const QString problem = test::namespaceProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
    }

    void secondLaunchRaisesTheFirstAndSigtermQuitsInOrder() {
        test::AppSandbox box;
        QString why;
        QVERIFY2(startShell(box, &why), qPrintable(why));
        QTRY_VERIFY2_WITH_TIMEOUT(box.healthRequests() >= 2, qPrintable(box.diagnostics()), 30000);
        QCOMPARE(box.launches(), 1);

        // A second copy: exits at once with success, and the first shows its window.
        box.write(QStringLiteral("second"), "");
        QTRY_VERIFY2_WITH_TIMEOUT(box.exists(QStringLiteral("second.status")), qPrintable(box.diagnostics()), 15000);
        QCOMPARE(box.read(QStringLiteral("second.status")), QStringLiteral("0"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            box.read(QStringLiteral("kestro.out")).contains(QLatin1String("Another copy was started")),
            qPrintable(box.diagnostics()), 5000);
        QCOMPARE(box.launches(), 1); // the second copy never touched the engine
        const qint64 engine = test::launchFile(box.records(), QStringLiteral("pid"), 1).toLongLong();
        QVERIFY(test::processAlive(engine));

        // SIGTERM: the last usage batch reaches the engine before it is stopped.
        QVERIFY2(box.quit(), qPrintable(box.diagnostics()));
        QCOMPARE(box.read(QStringLiteral("kestro.status")), QStringLiteral("0"));
        QCOMPARE(box.read(QStringLiteral("survivors")), QString());
        QVERIFY(!test::processAlive(engine));
        QStringList types;
        for (const auto &r : box.requests()) {
            if (r.method != QLatin1String("POST") || r.path != QLatin1String("/api/v1/app-event"))
                continue;
            const QJsonArray events = r.jsonBody().object().value(QStringLiteral("events")).toArray();
            for (const QJsonValue &e : events)
                types.append(e.toObject().value(QStringLiteral("event_type")).toString());
        }
        QVERIFY2(types.contains(QStringLiteral("app_session")), qPrintable(types.join(QLatin1Char(','))));
    }

    // The crash reporter is installed first thing: a crash as the event loop starts (the state
    // object built, the engine start queued, the main window shown) leaves a report, and so does
    // one on the dashboard seconds later; both carry the first screen as breadcrumb.
    void crashLeavesAReport_data() {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("as the event loop starts") << true;
        QTest::newRow("on the dashboard, seconds later") << false;
    }

    void crashLeavesAReport() {
        QFETCH(bool, atStart);
        test::AppSandbox box;
        // An onboarded user: the main window, with the dashboard, is the first window.
        QVERIFY(QDir().mkpath(box.path(QStringLiteral("home/.config/Kestro"))));
        box.write(QStringLiteral("home/.config/Kestro/Kestro.conf"), "[General]\nisOnboarded=true\n");
        QString why;
        QVERIFY2(startShell(box, &why, atStart ? QStringLiteral(KESTRO_CRASH_AT_EVENT_LOOP) : QString()),
                 qPrintable(why));
        if (!atStart) {
            QTRY_VERIFY2_WITH_TIMEOUT(box.healthRequests() >= 2, qPrintable(box.diagnostics()), 30000);
            QCOMPARE(::kill(static_cast<pid_t>(box.read(QStringLiteral("kestro.pid")).toLongLong()), SIGSEGV), 0);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(box.exists(QStringLiteral("kestro.status")), qPrintable(box.diagnostics()), 30000);
        QCOMPARE(box.read(QStringLiteral("kestro.status")), QString::number(128 + SIGSEGV));
        if (atStart)
            QCOMPARE(box.launches(), 0); // nothing of the event loop ran

        const QString report = box.read(QStringLiteral("home/.local/share/Kestro/crash_report.json"));
        QVERIFY2(!report.isEmpty(), qPrintable(box.diagnostics()));
        const QJsonObject fields = QJsonDocument::fromJson(report.toUtf8()).object();
        QCOMPARE(fields.value(QStringLiteral("signal_or_exc")).toString(), QStringLiteral("signal:SIGSEGV"));
        QCOMPARE(fields.value(QStringLiteral("stack_summary")).toString(), QStringLiteral("screen:dashboard"));
    }
};

QTEST_GUILESS_MAIN(TstE2eShell)
#include "tst_e2e_shell.moc"
