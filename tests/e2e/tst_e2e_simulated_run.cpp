// End to end, `scripts/run --simulated-engine` as a user runs it (offscreen): the script builds,
// starts the real kestro binary, which launches the fake engine as its bundled engine and polls
// the simulation; SIGTERM to the script quits Kestro cleanly, and afterwards nothing of the run
// is still running and nothing was written under the home directory.
//
// To see writes under the home, the script runs with an overlay mounted over the home path in a
// private mount namespace: the home reads as it is, and anything written to it lands in the
// overlay's upper folder, which must stay empty (the project's own source and build folders
// aside, for a checkout that lives in the home).

#include "support/FakeTools.h"
#include "support/Namespaces.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace kestro;

namespace {

QString readText(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Processes whose command line starts with `prefix`, by pid.
QList<qint64> processesUnder(const QString &prefix) {
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || !test::processAlive(pid))
            continue;
        if (readText(QStringLiteral("/proc/%1/cmdline").arg(pid)).startsWith(prefix))
            out.append(pid);
    }
    return out;
}

// "net:[inode]" of the process's network namespace.
QString netNamespace(qint64 pid) {
    char target[128] = {};
    const ssize_t n =
        ::readlink(QStringLiteral("/proc/%1/ns/net").arg(pid).toLocal8Bit().constData(), target, sizeof target - 1);
    return n > 0 ? QString::fromLatin1(target, n) : QString();
}

class Run {
public:
    ~Run() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(20000)) {
            if (!m_runDir.isEmpty()) {
                for (qint64 pid : processesUnder(m_runDir))
                    test::killQuietly(pid);
            }
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString path(const QString &rel) const { return m_dir.path() + QLatin1Char('/') + rel; }
    QString output() const { return readText(path(QStringLiteral("run.out"))); }
    QString runDir() const { return m_runDir; }
    QProcess &process() { return m_process; }

    bool start(QString *why) {
        const QString source = qEnvironmentVariable("KESTRO_TEST_SOURCE_DIR");
        if (!QFileInfo(source + QStringLiteral("/scripts/run")).isExecutable()) {
            *why = QStringLiteral("scripts/run is not there under KESTRO_TEST_SOURCE_DIR");
            return false;
        }
        QDir().mkpath(path(QStringLiteral("upper")));
        QDir().mkpath(path(QStringLiteral("work")));
        const QByteArray script = "home=$(getent passwd \"$(id -u)\" | cut -d: -f6)\n"
                                  "echo \"$home\" > \"$0/home.path\"\n"
                                  "opts=\"lowerdir=$home,upperdir=$0/upper,workdir=$0/work\"\n"
                                  "mount -t overlay overlay -o \"$opts\" \"$home\" 2>/dev/null ||\n"
                                  "  mount -t overlay overlay -o \"$opts,userxattr\" \"$home\" || exit 95\n"
                                  "exec \"$1/scripts/run\" --simulated-engine\n";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("BUILD_DIR"), qEnvironmentVariable("KESTRO_TEST_BINARY_DIR"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(path(QStringLiteral("run.out")));
        QStringList args = test::unshareArguments();
        args.removeAll(QStringLiteral("-n")); // the script makes its own network namespace
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("unshare")),
                        args + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromUtf8(script),
                                           m_dir.path(), source});
        if (!m_process.waitForStarted()) {
            *why = m_process.errorString();
            return false;
        }
        return true;
    }

    // The run's own folder, once the script has said where it is.
    bool waitForRunDir(int timeoutMs) {
        static const QRegularExpression pattern(QStringLiteral("temporary home (\\S+)/home "));
        const auto found = [&] {
            if (const QRegularExpressionMatch match = pattern.match(output()); match.hasMatch())
                m_runDir = match.captured(1);
            return !m_runDir.isEmpty();
        };
        return QTest::qWaitFor([&] { return found() || m_process.state() == QProcess::NotRunning; }, timeoutMs) &&
               !m_runDir.isEmpty();
    }

    // What was written under the home, the project's own folders aside.
    QStringList homeWrites() const {
        const QString home = readText(path(QStringLiteral("home.path"))).trimmed();
        QStringList ignored;
        for (const char *var : {"KESTRO_TEST_SOURCE_DIR", "KESTRO_TEST_BINARY_DIR"}) {
            const QString dir = QDir::cleanPath(qEnvironmentVariable(var));
            if (dir.startsWith(home + QLatin1Char('/')))
                ignored.append(dir.mid(home.size() + 1));
        }
        QStringList out;
        const QString upper = path(QStringLiteral("upper"));
        QDirIterator it(upper, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString rel = it.next().mid(upper.size() + 1);
            bool own = false;
            for (const QString &dir : std::as_const(ignored))
                own = own || rel == dir || rel.startsWith(dir + QLatin1Char('/')) ||
                      dir.startsWith(rel + QLatin1Char('/'));
            if (!own)
                out.append(rel);
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_runDir;
};

} // namespace

class TstE2eSimulatedRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (const QString problem = test::namespaceProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
    }

    void runsPollsAndQuitsLeavingNothingBehind() {
        Run run;
        QString why;
        QVERIFY2(run.start(&why), qPrintable(why));
        // The script first builds (nothing to do after the test build, but it checks).
        if (!run.waitForRunDir(240000)) {
            if (run.process().state() == QProcess::NotRunning && run.process().exitCode() == 95)
                QSKIP("an overlay cannot be mounted over the home here");
            QFAIL(qPrintable(QStringLiteral("no run folder announced:\n") + run.output()));
        }
        const QString dir = run.runDir();
        QVERIFY(!dir.isEmpty());

        // Kestro launched the fake engine as its bundled engine, which plays the simulation and is polled.
        const QString log = dir + QStringLiteral("/home/.local/share/kestro/daemon.log");
        const auto polled = [&] {
            const QString text = readText(log);
            return text.contains(QLatin1String("simulating from")) && text.contains(QLatin1String("GET /health")) &&
                   text.contains(QLatin1String("GET /api/v1/machines/stats")) &&
                   text.contains(QLatin1String("GET /api/v1/tasks")) &&
                   text.contains(QLatin1String("GET /api/v1/events"));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(polled(), qPrintable(run.output() + readText(log)), 30000);
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/home/.config/kestro/config.yaml")));
        const QList<qint64> kestro = processesUnder(dir + QStringLiteral("/app/bin/kestro"));
        const QList<qint64> engine = processesUnder(dir + QStringLiteral("/app/share/kestro/dideraz-x86_64/dideraz"));
        QCOMPARE(kestro.size(), 1);
        QCOMPARE(engine.size(), 1);
        // Both live in a network namespace of their own: the host's port 8420 is out of reach.
        const QString ours = netNamespace(::getpid());
        QVERIFY(!ours.isEmpty());
        QVERIFY(netNamespace(kestro.first()) != ours);
        QCOMPARE(netNamespace(engine.first()), netNamespace(kestro.first()));

        // SIGTERM to the script: Kestro quits cleanly and stops its engine.
        run.process().terminate();
        QVERIFY2(run.process().waitForFinished(30000), qPrintable(run.output()));
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.process().exitCode() == 0, qPrintable(run.output()));
        QVERIFY2(!run.output().contains(QLatin1String("still running")), qPrintable(run.output()));
        QVERIFY(!test::processAlive(kestro.first()));
        QVERIFY(!test::processAlive(engine.first()));
        QCOMPARE(processesUnder(dir), QList<qint64>());
        QVERIFY(!QFileInfo::exists(dir)); // the run's folder is gone too
        const QStringList writes = run.homeWrites();
        QVERIFY2(writes.isEmpty(), qPrintable(writes.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TstE2eSimulatedRun)
#include "tst_e2e_simulated_run.moc"
