// End to end, a new user without any engine: the real kestro binary (offscreen, in private
// network and mount namespaces with a private home) installed without its bundled engine and with
// no engine project, as a plain build runs it. A preloaded driver goes through the first run as a
// user would. The pairing step stops waiting once the supervisor has given up, and says why; after
// "Pair later" the dashboard says the engine is not running, with the same reason, instead of
// starting it for ever.

#include "support/AppSandbox.h"
#include "support/Namespaces.h"

#include <QTest>

using namespace kestro;

class TstE2eNoEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theFailureIsShownNotAwaited() {
        if (const QString problem = test::namespaceProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
        test::AppSandbox run;
        // The application alone: no engine in its resources, and the home has no engine project.
        test::AppSandbox::Options options;
        options.preload = QStringLiteral(KESTRO_UI_DRIVER);
        // Each step waits up to 60 s; the engine is given up on well within that.
        // The stack step offers Skip while it looks, then Continue or Watch these, depending on
        // what this machine runs; any of them leads on.
        options.driverScript = "click Show me\n"
                               "click-any Skip | Continue | Watch these \u2192\n"
                               "see-text Daemon not running\n"
                               "see-text Failed to start daemon\n"
                               "gone-text Starting Kestro engine\n"
                               "click Pair later\n"
                               "see dashboardHost\n"
                               "see-text Daemon not running\n"
                               "see-text Failed to start daemon\n"
                               "gone-text Starting daemon\n";
        QString why;
        QVERIFY2(run.start(options, &why), qPrintable(why));
        QTRY_VERIFY2_WITH_TIMEOUT(run.driverStopped(), qPrintable(run.diagnostics()), 180000);
        QVERIFY2(run.driverLog().endsWith(QLatin1String("finished")), qPrintable(run.diagnostics()));
    }
};

QTEST_GUILESS_MAIN(TstE2eNoEngine)
#include "tst_e2e_no_engine.moc"
