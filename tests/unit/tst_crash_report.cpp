// The crash reporter's text rules and the hand-over of a report left by the previous run.
// (The handlers themselves are exercised in a separate process by tst_crash_reporter.)

#include "platform/Platform.h"
#include "services/AppEventClient.h"
#include "services/CrashReporter.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace kestro;
using namespace kestro::services;

namespace {

// Must equal the limit the report reader applies: the rows at 65536 and 65537 bytes pin both sides
// of that boundary.
constexpr qsizetype kReadLimit = 64 * 1024;

// An exception-form report of exactly `size` bytes: a breadcrumb of `breadcrumbLength` "b" and a
// stack summary of "a" filling the rest.
QByteArray reportOfSize(qsizetype size, qsizetype breadcrumbLength) {
    // The breadcrumb is written before the stack so that its length shifts where the stack begins.
    // `size` must be at least the length of head plus tail, or the result comes out longer than
    // asked.
    const QByteArray head = "{\"version\":\"1\",\"signal_or_exc\":\"s\",\"breadcrumb\":\"" +
                            QByteArray(breadcrumbLength, 'b') + "\",\"stack_summary\":\"";
    const QByteArray tail = "\"}";
    // For 65536 bytes and a breadcrumb of 30000, the head takes 30068 bytes and the tail 2, which
    // leaves 35466 "a".
    return head + QByteArray(size - head.size() - tail.size(), 'a') + tail;
}

} // namespace

// Each test gets an empty data folder through the seam's override, so reportPath() resolves inside
// it. The hand-over tests put a file there, call sendPendingReport() and inspect the buffer of a
// local AppEventClient, with no flush involved. The remaining tests call the text helpers directly
// with table rows.
class TestCrashReport : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;

    // A failed check in here leaves only this helper; the calling test continues, already marked
    // as failed. The file is flushed and closed when `f` goes out of scope, so the report is
    // complete on disk before the caller reads it.
    void writeReport(const QByteArray &bytes) {
        QFile f(crashreport::reportPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }

private Q_SLOTS:
    // Qt Test runs this before each data row as well as each plain test, so a report left by one
    // row cannot reach the next.
    void init() {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        platform::testing::seam().appDataOverride = m_tmp->path();
    }
    // The override is dropped before the folder is deleted, so the seam does not point at a path
    // that is gone.
    void cleanup() {
        platform::testing::reset();
        m_tmp.reset();
    }

    void reportPathIsInTheDataFolder() {
        QCOMPARE(crashreport::reportPath(), m_tmp->path() + QStringLiteral("/crash_report.json"));
        // Without the override the path depends on the user's own data location, so only its
        // ending can be compared.
        platform::testing::reset();
        QVERIFY(crashreport::reportPath().endsWith(QStringLiteral("/Kestro/crash_report.json")));
    }

    // The unit of replacement is the user-perceived character: one that is not on the allow-list
    // becomes a single "?", however many code units it takes.
    void sanitize_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sanitized");
        const QString allowed =
            QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ._:()-/");
        // Identical input and output show that none of these characters is replaced, the space
        // included.
        QTest::newRow("the whole allow-list") << allowed << allowed;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("plus sign") << "2.3+41"
                                   << "2.3?41";
        QTest::newRow("JSON breakers") << QStringLiteral("a\"b\\c\nd\te") << "a?b?c?d?e";
        // Neighbouring marks are not merged: "]{" gives two "?" and the five marks after "f" give
        // five.
        QTest::newRow("marks outside the list") << "a,b;c=d[e]{f}#%&*"
                                                << "a?b?c?d?e??f?????";
        QTest::newRow("precomposed letter") << QStringLiteral("caf\u00e9") << "caf?";
        // The plain "e" would be allowed alone, but together with its accent it is judged as one
        // character and goes as a whole. The result equals that of the precomposed letter above.
        QTest::newRow("letter with combining accent is one character") << QStringLiteral("cafe\u0301") << "caf?";
        // Two code points, four UTF-16 units, one "?". The space before them stays.
        QTest::newRow("emoji with skin tone is one character") << QStringLiteral("ok \U0001F44D\U0001F3FD") << "ok ?";
        // The two regional indicators form one flag and give the first "?"; the second stands for
        // the "!", which is not on the list either.
        QTest::newRow("flag is one character") << QStringLiteral("\U0001F1EB\U0001F1F7!") << "??";
        QTest::newRow("CR LF is one character") << QStringLiteral("a\r\nb") << "a?b";
    }
    void sanitize() {
        QFETCH(QString, text);
        QFETCH(QString, sanitized);
        QCOMPARE(crashreport::sanitize(text), sanitized);
    }

    // The count is in user-perceived characters, so the result can hold more UTF-16 units than
    // `count`.
    void firstCharacters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("shorter than the cut") << "ab" << 5 << "ab";
        QTest::newRow("exact") << "abc" << 3 << "abc";
        QTest::newRow("cut") << "abcdef" << 2 << "ab";
        QTest::newRow("none") << "abc" << 0 << "";
        // A count of 1 returns two code units here, the letter and its accent.
        QTest::newRow("combining accent stays with its letter")
            << QStringLiteral("e\u0301xy") << 1 << QStringLiteral("e\u0301");
        // Cutting by code units would leave half a surrogate pair, which is not valid text.
        QTest::newRow("surrogate pair is not split")
            << QStringLiteral("\U0001F600\U0001F600") << 1 << QStringLiteral("\U0001F600");
    }
    void firstCharacters() {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, expected);
        QCOMPARE(crashreport::firstCharacters(text, count), expected);
    }

    void signalName_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("SIGSEGV") << SIGSEGV << QByteArray("SIGSEGV");
        QTest::newRow("SIGABRT") << SIGABRT << QByteArray("SIGABRT");
        QTest::newRow("SIGBUS") << SIGBUS << QByteArray("SIGBUS");
        QTest::newRow("SIGFPE") << SIGFPE << QByteArray("SIGFPE");
        QTest::newRow("SIGILL") << SIGILL << QByteArray("SIGILL");
        // A real signal outside the handled set gets the same name as a number that is no signal
        // at all.
        QTest::newRow("SIGTERM is not handled") << SIGTERM << QByteArray("UNKNOWN");
        QTest::newRow("zero") << 0 << QByteArray("UNKNOWN");
        QTest::newRow("out of range") << 999 << QByteArray("UNKNOWN");
    }
    void signalName() {
        QFETCH(int, number);
        QFETCH(QByteArray, name);
        QCOMPARE(QByteArray(crashreport::signalName(number)), name);
    }

    // Rows with `tracked` false expect no event, so their last three columns are never compared
    // and stay empty. In the other rows those columns hold the event's members after defaults,
    // breadcrumb and cut have been applied.
    void pendingReport_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("tracked");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("signalOrException");
        QTest::addColumn<QString>("stack");

        QTest::newRow("signal form is forwarded unchanged")
            << QByteArray(
                   R"j({"platform":"linux","version":"1.2 (3)","signal_or_exc":"signal:SIGSEGV","stack_summary":"screen:chat"})j")
            << true << "1.2 (3)"
            << "signal:SIGSEGV"
            << "screen:chat";
        // Inside the raw literal \n is two characters, a JSON escape that parsing turns into a
        // line break. The expected text uses a real line break.
        QTest::newRow("exception form puts the breadcrumb first")
            << QByteArray(
                   R"j({"platform":"linux","version":"1.2 (3)","signal_or_exc":"std::logic_error: bad","stack_summary":"f1\nf2","breadcrumb":"screen:settings"})j")
            << true << "1.2 (3)"
            << "std::logic_error: bad"
            << "[last: screen:settings]\nf1\nf2";
        // The breadcrumb is searched for anywhere in the stack. "at screen:chat now" contains it,
        // so no "[last: …]" line is added.
        QTest::newRow("breadcrumb already in the stack")
            << QByteArray(
                   R"j({"version":"1","signal_or_exc":"x: y","stack_summary":"at screen:chat now","breadcrumb":"screen:chat"})j")
            << true << "1"
            << "x: y"
            << "at screen:chat now";
        // With no stack to follow, the line break after the bracket is left out too.
        QTest::newRow("breadcrumb with an empty stack")
            << QByteArray(R"j({"version":"1","signal_or_exc":"x: ","stack_summary":"","breadcrumb":"screen:chat"})j")
            << true << "1"
            << "x: "
            << "[last: screen:chat]";
        QTest::newRow("empty breadcrumb")
            << QByteArray(R"j({"version":"1","signal_or_exc":"x: ","stack_summary":"s","breadcrumb":""})j") << true
            << "1"
            << "x: "
            << "s";
        // A breadcrumb of the wrong type is treated like an absent one and does not spoil the rest
        // of the report.
        QTest::newRow("breadcrumb that is not a string")
            << QByteArray(R"j({"version":"1","signal_or_exc":"x: ","stack_summary":"s","breadcrumb":7})j") << true
            << "1"
            << "x: "
            << "s";
        // Any JSON object is enough to produce an event: version and signal fall back to
        // "unknown", the stack to empty text.
        QTest::newRow("missing members") << QByteArray("{}") << true << "unknown"
                                         << "unknown"
                                         << "";
        QTest::newRow("members of the wrong type")
            << QByteArray(R"j({"version":3,"signal_or_exc":null,"stack_summary":["a"]})j") << true << "unknown"
            << "unknown"
            << "";
        QTest::newRow("long stack cut to 4000 characters")
            << "{\"version\":\"1\",\"signal_or_exc\":\"s\",\"stack_summary\":\"" + QByteArray(5000, 'a') + "\"}" << true
            << "1"
            << "s" << QString(4000, QLatin1Char('a'));
        // "[last: screen:chat]" and its line break take 20 characters. With 3990 "a" that makes
        // 4010, so the cut leaves 3980 of them; cutting before adding the line would have let 4010
        // through.
        QTest::newRow("the cut comes after the breadcrumb is added")
            << "{\"version\":\"1\",\"signal_or_exc\":\"s\",\"breadcrumb\":\"screen:chat\",\"stack_summary\":\"" +
                   QByteArray(3990, 'a') + "\"}"
            << true << "1"
            << "s" << ("[last: screen:chat]\n" + QString(4000 - 20, QLatin1Char('a')));
        // Each letter takes two bytes in UTF-8, so the stack is 8002 bytes long. Counting bytes
        // would keep only 2000 letters instead of 4000.
        QTest::newRow("the cut counts user-perceived characters")
            << "{\"version\":\"1\",\"signal_or_exc\":\"s\",\"stack_summary\":\"" +
                   QString(4001, QChar(0x00e9)).toUtf8() + "\"}"
            << true << "1"
            << "s" << QString(4000, QChar(0x00e9));
        // Only the first 64 KiB of a file are read; a larger file is not a report.
        QTest::newRow("240 KB with a long breadcrumb: over the read limit")
            << reportOfSize(240 * 1000, 120 * 1000) << false << ""
            << ""
            << "";
        // Well-formed JSON all the same: its size of 65537 bytes is the only reason it is dropped.
        QTest::newRow("one byte over the read limit") << reportOfSize(kReadLimit + 1, 100) << false << ""
                                                      << ""
                                                      << "";
        // The breadcrumb is first cut from 30000 to 4000 characters. "[last: " takes 7 of the
        // final 4000, so 3993 "b" remain, and the closing bracket and the whole stack fall off the
        // end.
        QTest::newRow("at the read limit, long breadcrumb and stack")
            << reportOfSize(kReadLimit, 30000) << true << "1"
            << "s" << (QStringLiteral("[last: ") + QString(4000 - 7, QLatin1Char('b')));
        // Both are cut to 4000 characters before the breadcrumb is looked for.
        QTest::newRow("breadcrumb only past the cut of the stack")
            << "{\"version\":\"1\",\"signal_or_exc\":\"s\",\"breadcrumb\":\"screen:chat\",\"stack_summary\":\"" +
                   QByteArray(4000, 'a') + "screen:chat\"}"
            << true << "1"
            << "s" << ("[last: screen:chat]\n" + QString(4000 - 20, QLatin1Char('a')));
        QTest::newRow("not JSON") << QByteArray("{\"version\":") << false << ""
                                  << ""
                                  << "";
        QTest::newRow("empty file") << QByteArray() << false << ""
                                    << ""
                                    << "";
        // Valid JSON, but only an object can be a report.
        QTest::newRow("top level is an array") << QByteArray("[1,2]") << false << ""
                                               << ""
                                               << "";
        // The explicit length keeps the zero byte and what follows it; without it the array would
        // end after two bytes.
        QTest::newRow("binary garbage") << QByteArray("\xff\xfe\x00\x01", 4) << false << ""
                                        << ""
                                        << "";
    }
    void pendingReport() {
        QFETCH(QByteArray, file);
        QFETCH(bool, tracked);
        QFETCH(QString, version);
        QFETCH(QString, signalOrException);
        QFETCH(QString, stack);
        writeReport(file);

        AppEventClient client;
        crashreport::sendPendingReport(client);
        // Deleting unreadable reports too keeps them from being picked up again at every start.
        QVERIFY(!QFile::exists(crashreport::reportPath())); // deleted whatever its content
        if (!tracked) {
            QVERIFY(client.buffer().isEmpty());
            return;
        }
        QCOMPARE(client.buffer().size(), 1);
        const QJsonObject event = client.buffer().constFirst();
        QCOMPARE(event.value("event_type").toString(), QStringLiteral("crash_report"));
        // Comparing whole objects also proves that nothing else is sent: the breadcrumb travels
        // only inside the stack summary. The platform is platformName() even for rows whose file
        // has no such member.
        QCOMPARE(event.value("data").toObject(), (QJsonObject{{"platform", platformName()},
                                                              {"version", version},
                                                              {"signal_or_exc", signalOrException},
                                                              {"stack_summary", stack}}));
    }

    void noReportNoEvent() {
        AppEventClient client;
        crashreport::sendPendingReport(client);
        QVERIFY(client.buffer().isEmpty());
        // Looking for a report must not create the file.
        QVERIFY(!QFile::exists(crashreport::reportPath()));
    }

    void crashReportOutlivesOverflow() {
        // The report is a protected event: a flood of clicks before the first flush keeps it.
        writeReport(R"j({"version":"1","signal_or_exc":"signal:SIGBUS","stack_summary":""})j");
        AppEventClient client;
        crashreport::sendPendingReport(client);
        // With the report already queued, these calls offer maxBuffer + 11 events in total, so 11
        // have to go. The report is the oldest entry, the one a plain drop-the-oldest rule would
        // discard first.
        for (int i = 0; i < AppEventClient::maxBuffer + 10; ++i)
            client.trackUIAction(QStringLiteral("chat_send"));
        QCOMPARE(client.buffer().size(), AppEventClient::maxBuffer);
        // Still at the front, so the overflow neither removed nor reordered it.
        QCOMPARE(client.buffer().constFirst().value("event_type").toString(), QStringLiteral("crash_report"));
    }
};

QTEST_GUILESS_MAIN(TestCrashReport)
#include "tst_crash_report.moc"
