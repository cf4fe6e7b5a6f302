// The crash reporter in a real dying process: a helper program installs it, shows screens and
// then crashes as told; the test reads the report byte for byte, checks how the process ended,
// and hands the report over as the next start would.

#include "platform/Platform.h"
#include "services/AppEventClient.h"
#include "services/CrashReporter.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

#ifndef KESTRO_CRASH_HELPER
#error "KESTRO_CRASH_HELPER must name the helper executable"
#endif

using namespace kestro;
using namespace kestro::services;

namespace {

// The defaults stand for a helper that never started: -1 is neither a clean exit code nor a signal
// number, so a test that compares exitCode fails instead of passing by accident. After a crash,
// exitCode holds the number of the signal that ended the helper.
struct Run {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = -1;
    QString stderrText;
};

// The report directory is nested and missing, so install must create it.
QString dataDir(const QTemporaryDir &tmp) { return tmp.filePath(QStringLiteral("share/Kestro")); }

// The permission bits of the file, -1 when it is missing.
int fileMode(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so a regular file of mode 0100600 comes out as 0600.
    return static_cast<int>(st.st_mode & 07777);
}

// A missing or unreadable file reads as empty, which matches none of the expected reports, so
// callers need no separate check that the file exists.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each test, and each data row, gets its own temporary directory from init. The helper process
// learns the report folder through --dir, while this process learns it through the platform
// override; both must name the same folder, or sendPendingReport would not find what the helper
// wrote.
class TestCrashReporter : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;

    // Valid only between init and cleanup, as it dereferences m_tmp.
    QString reportFile() const { return dataDir(*m_tmp) + QStringLiteral("/crash_report.json"); }

    // Runs the helper to its end on the test's own report folder. The caller's arguments follow
    // --dir and finish with the word that says how the helper is to end, such as segv or exit.
    Run runHelper(const QStringList &args) {
        QProcess process;
        process.setProgram(QStringLiteral(KESTRO_CRASH_HELPER));
        process.setArguments(QStringList{QStringLiteral("--dir"), dataDir(*m_tmp)} + args);
        process.start();
        if (!process.waitForStarted(10000))
            return {};
        process.waitForFinished(30000);
        // On Unix, QProcess gives the signal number as the exit code of a crashed process, which
        // is what lets the tests compare exitCode with SIGSEGV or SIGABRT.
        return {process.exitStatus(), process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
    }

private Q_SLOTS:
    void init() {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        platform::testing::seam().appDataOverride = dataDir(*m_tmp);
    }
    void cleanup() {
        // The override is lifted before the directory it points into is deleted along with any
        // report left there.
        platform::testing::reset();
        m_tmp.reset();
    }

    void signalForm_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("report");

        // --version takes two values, the version and the build, which the report joins as "1.2.3
        // (45)".
        const QStringList v{"--version", "1.2.3", "45"};
        // Builds the exact bytes expected, key order included. The parts are pasted in without
        // escaping, which works because the rows expect quotes and backslashes to have been
        // replaced already. The signal form has no breadcrumb key; the last screen stands in
        // stack_summary.
        auto form = [](const QByteArray &version, const QByteArray &name, const QByteArray &stack) {
            return "{\"platform\":\"linux\",\"version\":\"" + version + "\",\"signal_or_exc\":\"signal:" + name +
                   "\",\"stack_summary\":\"" + stack + "\"}";
        };

        QTest::newRow("SIGSEGV after the chat screen")
            << v + QStringList{"--screen", "chat", "segv"} << SIGSEGV << form("1.2.3 (45)", "SIGSEGV", "screen:chat");
        QTest::newRow("no screen shown yet") << v + QStringList{"segv"} << SIGSEGV << form("1.2.3 (45)", "SIGSEGV", "");
        // "settings" is longer than "chat", so writing the new name over the old one without
        // ending it there would show up as "screen:chatings".
        QTest::newRow("the last screen replaces a longer one")
            << v + QStringList{"--screen", "settings", "--screen", "chat", "segv"} << SIGSEGV
            << form("1.2.3 (45)", "SIGSEGV", "screen:chat");
        // With the normal stack used up, a handler running on it would fault again before it could
        // write anything, so a complete report here depends on the alternate stack.
        QTest::newRow("stack overflow runs on the alternate stack")
            << v + QStringList{"--screen", "dashboard", "overflow"} << SIGSEGV
            << form("1.2.3 (45)", "SIGSEGV", "screen:dashboard");
        QTest::newRow("abort") << v + QStringList{"--screen", "machines", "abort"} << SIGABRT
                               << form("1.2.3 (45)", "SIGABRT", "screen:machines");
        QTest::newRow("bus error") << v + QStringList{"bus"} << SIGBUS << form("1.2.3 (45)", "SIGBUS", "");
        QTest::newRow("floating-point exception")
            << v + QStringList{"fpe"} << SIGFPE << form("1.2.3 (45)", "SIGFPE", "");
        QTest::newRow("illegal instruction") << v + QStringList{"ill"} << SIGILL << form("1.2.3 (45)", "SIGILL", "");
        QTest::newRow("terminate without an exception is an abort")
            << v + QStringList{"--screen", "chat", "terminate"} << SIGABRT
            << form("1.2.3 (45)", "SIGABRT", "screen:chat");
        // The plus sign, the accented letter, the quote and the backslash each become one question
        // mark, while spaces and dots stay. The final "e" with its combining accent is two code
        // points but also yields a single question mark.
        QTest::newRow("version outside the allow-list is sanitized")
            << QStringList{"--version", QStringLiteral("1.0+b\u00e9ta \"q\\ e\u0301"), "7", "segv"} << SIGSEGV
            << form("1.0?b?ta ?q? ? (7)", "SIGSEGV", "");
        // The cut comes after version and build are joined: 250 letters and " (3)" shrink to the
        // first 200 letters, so the build number is gone from the expected text.
        QTest::newRow("version cut to 200 characters")
            << QStringList{"--version", QString(250, QLatin1Char('x')), "3", "segv"} << SIGSEGV
            << form(QByteArray(200, 'x'), "SIGSEGV", "");
        QTest::newRow("screen name sanitized") << v + QStringList{"--screen", QStringLiteral("\u00e7a va"), "segv"}
                                               << SIGSEGV << form("1.2.3 (45)", "SIGSEGV", "screen:?a va");
        // The limit covers the prefix too: "screen:" takes 7 characters, which leaves 193 of the
        // 300 letters.
        QTest::newRow("breadcrumb cut to 200 characters")
            << v + QStringList{"--screen", QString(300, QLatin1Char('a')), "segv"} << SIGSEGV
            << form("1.2.3 (45)", "SIGSEGV", "screen:" + QByteArray(193, 'a'));
        QTest::newRow("a breadcrumb before install leaves nothing")
            << v + QStringList{"--early-breadcrumb", "screen:early", "segv"} << SIGSEGV
            << form("1.2.3 (45)", "SIGSEGV", "");
        // The second install comes after the screen is shown, so an install that started afresh
        // would be noticed by an empty stack_summary.
        QTest::newRow("a second install changes nothing")
            << v + QStringList{"--screen", "chat", "--install-twice", "segv"} << SIGSEGV
            << form("1.2.3 (45)", "SIGSEGV", "screen:chat");
    }
    void signalForm() {
        QFETCH(QStringList, args);
        QFETCH(int, signal);
        QFETCH(QByteArray, report);

        const Run run = runHelper(args);
        // Both checks are needed: a handler that called exit with the signal's number would give
        // the same exitCode, but with NormalExit.
        QCOMPARE(run.status, QProcess::CrashExit);
        QCOMPARE(run.exitCode, signal); // ended by the same signal, as without the reporter
        QCOMPARE(readAll(reportFile()), report);
        QCOMPARE(fileMode(reportFile()), 0600);
    }

    void replacesAnEarlierReportOwnerOnly() {
        QVERIFY(QDir().mkpath(dataDir(*m_tmp)));
        QFile old(reportFile());
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Far longer than the new report, so bytes left over from the old file would break the
        // comparison below.
        old.write(QByteArray(4096, 'z'));
        old.close();
        // The mode passed when opening a file counts only if the file is created, so an existing
        // file readable by others shows whether the reporter really enforces 0600.
        QVERIFY(old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

        const Run run = runHelper({"--version", "1", "2", "abort"});
        QCOMPARE(run.exitCode, SIGABRT);
        const QByteArray expected = "{\"platform\":\"linux\",\"version\":\"1 "
                                    "(2)\",\"signal_or_exc\":\"signal:SIGABRT\",\"stack_summary\":\"\"}";
        QCOMPARE(readAll(reportFile()), expected);
        QCOMPARE(fileMode(reportFile()), 0600);
    }

    void normalEndLeavesNoReport() {
        const Run run = runHelper({"--screen", "chat", "exit"});
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(QFileInfo(dataDir(*m_tmp)).isDir()); // install creates the folder
        // The folder found above proves that install ran, so the missing report is due to the
        // clean exit.
        QVERIFY(!QFile::exists(reportFile()));
    }

    void exceptionForm_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("signalOrException");
        QTest::addColumn<QString>("breadcrumb");
        QTest::addColumn<QString>("version");

        QTest::newRow("std::runtime_error after the settings screen")
            << QStringList{"--version", QStringLiteral("1.0+b\u00e9ta"), "7", "--screen", "settings", "throw"}
            << "std::runtime_error: disk on fire"
            << "screen:settings" << QStringLiteral("1.0+b\u00e9ta (7)");
        // The type name and its separator stay even with an empty reason, hence the trailing space
        // in "int: ". With no screen shown, the breadcrumb is empty as well.
        QTest::newRow("a thrown int has no reason") << QStringList{"--version", "2.0", "9", "throw-int"} << "int: "
                                                    << ""
                                                    << "2.0 (9)";
        // Cut so that the report stays within what the next start reads.
        QTest::newRow("a long reason is cut to 4000 characters")
            << QStringList{"--version", "2.0", "9", "--screen", "chat", "throw-long"}
            << "std::runtime_error: " + QString(4000 - 20, QLatin1Char('x')) << "screen:chat"
            << "2.0 (9)";
    }
    // Checks the report of an uncaught exception, then its handover. Unlike the signal form it is
    // parsed as JSON, since its stack text differs between builds and cannot be compared byte for
    // byte.
    void exceptionForm() {
        QFETCH(QStringList, args);
        QFETCH(QString, signalOrException);
        QFETCH(QString, breadcrumb);
        QFETCH(QString, version);

        const Run run = runHelper(args);
        // The abort that follows the exception ends the process but adds nothing to the report.
        QCOMPARE(run.status, QProcess::CrashExit);
        QCOMPARE(run.exitCode, SIGABRT);
        const QByteArray bytes = readAll(reportFile());
        // The colon matters: the key signal_or_exc is always present, but "signal:" would appear
        // if the abort had replaced the exception's report.
        QVERIFY2(!bytes.contains("signal:"), bytes.constData());
        QVERIFY(!bytes.contains('\n')); // compact
        QJsonParseError error;
        const QJsonObject report = QJsonDocument::fromJson(bytes, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // QJsonObject returns its keys sorted, so this pins which keys exist, not their order in
        // the file.
        QCOMPARE(report.keys(), (QStringList{"breadcrumb", "platform", "signal_or_exc", "stack_summary", "version"}));
        QCOMPARE(report.value("platform").toString(), QStringLiteral("linux"));
        QCOMPARE(report.value("version").toString(), version); // whole, not sanitized
        QCOMPARE(report.value("signal_or_exc").toString(), signalOrException);
        QCOMPARE(report.value("breadcrumb").toString(), breadcrumb);
        const QString stack = report.value("stack_summary").toString();
        QVERIFY2(stack.contains(QLatin1String("kestro_crash_helper")), qPrintable(stack));
        QVERIFY(stack.size() <= 4000);
        QCOMPARE(fileMode(reportFile()), 0600);

        // The next start forwards it, with the breadcrumb in front of the stack.
        AppEventClient client;
        crashreport::sendPendingReport(client);
        QVERIFY(!QFile::exists(reportFile()));
        QCOMPARE(client.buffer().size(), 1);
        const QJsonObject data = client.buffer().constFirst().value("data").toObject();
        // The cut applies after the breadcrumb is put in front. "[last: screen:chat]" and its line
        // break take 20 characters, so a stack of 4000 would lose its last 20. An empty breadcrumb
        // adds no prefix.
        const QString expectedStack =
            breadcrumb.isEmpty() ? stack : crashreport::firstCharacters("[last: " + breadcrumb + "]\n" + stack, 4000);
        // The whole object is compared, so the breadcrumb must not also be sent as a key of its
        // own.
        QCOMPARE(data, (QJsonObject{{"platform", "linux"},
                                    {"version", version},
                                    {"signal_or_exc", signalOrException},
                                    {"stack_summary", expectedStack}}));
    }

    void signalReportForwardedUnchangedAtNextStart() {
        const Run run = runHelper({"--version", "1.2.3", "45", "--screen", "chat", "segv"});
        QCOMPARE(run.exitCode, SIGSEGV);
        QVERIFY(QFile::exists(reportFile()));

        AppEventClient client;
        crashreport::sendPendingReport(client);
        QVERIFY(!QFile::exists(reportFile()));
        QCOMPARE(client.buffer().size(), 1);
        const QJsonObject event = client.buffer().constFirst();
        QCOMPARE(event.value("event_type").toString(), QStringLiteral("crash_report"));
        // The screen already stands in stack_summary and the signal form carries no breadcrumb
        // key, so no "[last: ...]" line is added.
        QCOMPARE(event.value("data").toObject(), (QJsonObject{{"platform", "linux"},
                                                              {"version", "1.2.3 (45)"},
                                                              {"signal_or_exc", "signal:SIGSEGV"},
                                                              {"stack_summary", "screen:chat"}}));

        // Forwarded at most once.
        crashreport::sendPendingReport(client);
        // The same client is used again, so a report sent twice would raise the count to 2.
        QCOMPARE(client.buffer().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCrashReporter)
#include "tst_crash_reporter.moc"
