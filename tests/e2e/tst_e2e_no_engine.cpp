// End to end, a new user without any engine: the real kestro binary (offscreen, in private
// network and mount namespaces with a private home) installed without its bundled engine and with
// no engine project, as a plain build runs it. A preloaded driver goes through the first run as a
// user would. The pairing step stops waiting once the supervisor has given up, and says why; after
// "Pair later" the dashboard says the engine is not running, with the same reason, instead of
// starting it for ever.

#include "support/FakeTools.h"
#include "support/Namespaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kestro;

namespace {

class Run {
public:
    ~Run() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        write(QStringLiteral("quit"), "");
        if (!m_process.waitForFinished(15000)) {
            test::killQuietly(read(QStringLiteral("kestro.pid")).toLongLong());
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString path(const QString &rel) const { return m_dir.path() + QLatin1Char('/') + rel; }
    QString read(const QString &rel) const {
        QFile f(path(rel));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }
    void write(const QString &rel, const QByteArray &content) const {
        QFile f(path(rel));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }
    QString driverLog() const { return read(QStringLiteral("driver.log")); }
    QString diagnostics() const {
        const QString driver = driverLog();
        return QStringLiteral("driver's last line: %1\ndriver: %2\nkestro: %3\nharness: %4")
            .arg(driver.section(QLatin1Char('\n'), -1), driver, read(QStringLiteral("kestro.out")),
                 read(QStringLiteral("harness.out")));
    }

    bool start(const QByteArray &driverScript, QString *why) {
        const QString binaryDir = qEnvironmentVariable("KESTRO_TEST_BINARY_DIR");
        const QString kestro = binaryDir + QStringLiteral("/src/kestro");
        if (!QFileInfo(kestro).isExecutable()) {
            *why = QStringLiteral("kestro is not built under KESTRO_TEST_BINARY_DIR");
            return false;
        }
        QDir().mkpath(path(QStringLiteral("home")));
        QDir().mkpath(path(QStringLiteral("app/bin")));
        QDir().mkpath(path(QStringLiteral("runtime")));
        QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The application alone: no engine in its resources, and the home has no engine project.
        if (!QFile::copy(kestro, path(QStringLiteral("app/bin/kestro"))) ||
            !QFile::copy(QStringLiteral(KESTRO_UI_DRIVER), path(QStringLiteral("app/bin/driver.so")))) {
            *why = QStringLiteral("cannot copy the binaries");
            return false;
        }
        write(QStringLiteral("driver.script"), driverScript);
        const QByteArray t = test::shellQuote(m_dir.path());
        test::writeScript(path(QStringLiteral("run.sh")),
                          "T=" + t + "\n" + test::privateHomeScript() +
                              "ulimit -c 0\n"
                              "export KESTRO_UI_DRIVER_SCRIPT=\"$T/driver.script\" "
                              "KESTRO_UI_DRIVER_LOG=\"$T/driver.log\"\n"
                              "LD_PRELOAD=\"$T/app/bin/driver.so\" \"$T/app/bin/kestro\" > \"$T/kestro.out\" 2>&1 &\n"
                              "k=$!\n"
                              "echo $k > \"$T/kestro.pid\"\n"
                              "i=0\n"
                              "while [ ! -f \"$T/quit\" ] && kill -0 $k 2>/dev/null && [ $i -lt 1800 ]; do\n"
                              "  i=$((i+1)); sleep 0.1\n"
                              "done\n"
                              "kill -TERM $k 2>/dev/null\n"
                              "wait $k; echo $? > \"$T/kestro.status\"\n");
        return test::startInNamespaces(m_process, path(QStringLiteral("run.sh")), path(QStringLiteral("harness.out")),
                                       why);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

bool driverStopped(const QString &log) {
    return log.endsWith(QLatin1String("finished")) || log.startsWith(QLatin1String("failed ")) ||
           log.contains(QLatin1String("\nfailed "));
}

} // namespace

class TstE2eNoEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theFailureIsShownNotAwaited() {
        if (const QString problem = test::namespaceProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
        Run run;
        QString why;
        // Each step waits up to 60 s; the engine is given up on well within that.
        QVERIFY2(run.start("click Show me\n"
                           "click Skip\n"
                           "see-text Daemon not running\n"
                           "see-text Failed to start daemon\n"
                           "gone-text Starting Kestro engine\n"
                           "click Pair later\n"
                           "see dashboardHost\n"
                           "see-text Daemon not running\n"
                           "see-text Failed to start daemon\n"
                           "gone-text Starting daemon\n",
                           &why),
                 qPrintable(why));
        QTRY_VERIFY2_WITH_TIMEOUT(driverStopped(run.driverLog()), qPrintable(run.diagnostics()), 180000);
        QVERIFY2(run.driverLog().endsWith(QLatin1String("finished")), qPrintable(run.diagnostics()));
    }
};

QTEST_GUILESS_MAIN(TstE2eNoEngine)
#include "tst_e2e_no_engine.moc"
