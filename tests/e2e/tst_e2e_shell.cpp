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

#include "support/FakeEngine.h"
#include "support/FakeTools.h"
#include "support/Namespaces.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace kestro;

namespace {

class Sandbox {
public:
    ~Sandbox() {
        if (m_process.state() != QProcess::NotRunning) {
            write(QStringLiteral("quit"), "");
            if (!m_process.waitForFinished(15000)) {
                test::killQuietly(read(QStringLiteral("kestro.pid")).toLongLong());
                for (int n = 1; n <= launches(); ++n)
                    test::killQuietly(test::launchFile(records(), QStringLiteral("pid"), n).toLongLong());
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    QString path(const QString &rel) const { return m_dir.path() + QLatin1Char('/') + rel; }
    QString records() const { return path(QStringLiteral("launches")); }
    int launches() const { return test::launchCount(records()); }
    QString read(const QString &rel) const {
        QFile f(path(rel));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }
    bool exists(const QString &rel) const { return QFileInfo::exists(path(rel)); }
    QList<test::RecordedRequest> requests() const {
        return test::readRecordFile(path(QStringLiteral("requests.jsonl")));
    }
    int healthRequests() const {
        int n = 0;
        for (const auto &r : requests())
            n += r.path == QLatin1String("/health");
        return n;
    }
    void write(const QString &rel, const QByteArray &content) const {
        QFile f(path(rel));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }
    QString diagnostics() const {
        return QStringLiteral("harness: %1\nkestro: %2\nsecond: %3")
            .arg(read(QStringLiteral("harness.out")), read(QStringLiteral("kestro.out")),
                 read(QStringLiteral("second.out")));
    }

    // With `preload`, the first copy runs with that library preloaded.
    bool start(QString *why, const QString &preload = QString()) {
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
            (!preload.isEmpty() && !QFile::copy(preload, path(QStringLiteral("app/bin/preload.so"))))) {
            *why = QStringLiteral("cannot copy the binaries");
            return false;
        }
        const QByteArray preloading = preload.isEmpty() ? QByteArray() : "LD_PRELOAD=\"$T/app/bin/preload.so\" ";
        write(QStringLiteral("scenario.json"), R"([{"method": "GET", "path": "/health", "body": {"status": "ok"}}])");
        const QByteArray t = test::shellQuote(m_dir.path());
        test::writeScript(path(QStringLiteral("app/share/kestro/dideraz-x86_64/dideraz")),
                          "T=" + t + "\n" + test::recordLaunch(records()) +
                              "exec \"$T/app/bin/kestro_fake_engine\" --port 8420 --scenario \"$T/scenario.json\" "
                              "--record \"$T/requests.jsonl\" \"$@\"\n");
        test::writeScript(path(QStringLiteral("run.sh")),
                          "T=" + t + "\n" + test::privateHomeScript() + "ulimit -c 0\n" + preloading +
                              "\"$T/app/bin/kestro\" > \"$T/kestro.out\" 2>&1 &\n"
                              "k=$!\n"
                              "echo $k > \"$T/kestro.pid\"\n"
                              "i=0\n"
                              "while [ ! -f \"$T/quit\" ] && kill -0 $k 2>/dev/null && [ $i -lt 2400 ]; do\n"
                              "  if [ -f \"$T/second\" ] && [ ! -f \"$T/second.status\" ]; then\n"
                              "    \"$T/app/bin/kestro\" > \"$T/second.out\" 2>&1; echo $? > \"$T/second.status\"\n"
                              "  fi\n"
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

} // namespace

class TstE2eShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (const QString problem = test::namespaceProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
    }

    void secondLaunchRaisesTheFirstAndSigtermQuitsInOrder() {
        Sandbox box;
        QString why;
        QVERIFY2(box.start(&why), qPrintable(why));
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
        Sandbox box;
        // An onboarded user: the main window, with the dashboard, is the first window.
        QVERIFY(QDir().mkpath(box.path(QStringLiteral("home/.config/Kestro"))));
        box.write(QStringLiteral("home/.config/Kestro/Kestro.conf"), "[General]\nisOnboarded=true\n");
        QString why;
        QVERIFY2(box.start(&why, atStart ? QStringLiteral(KESTRO_CRASH_AT_EVENT_LOOP) : QString()), qPrintable(why));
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
