// The engine configuration file: writer byte layout, kept watchers section and token, the
// readers, the watch-list parser and the quoting rule that keeps every value on its own line.

#include "engine/APIClient.h"
#include "engine/ConfigFile.h"
#include "engine/EngineEnvironment.h"
#include "platform/Platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::model;
using namespace std::string_view_literals;

namespace {

// Baseline input for the writer tests, most of which change one or two fields of it. accessToken
// stays unset here, so proxyApiKey is the credential that reaches the tiers and the environment
// file. The values are repeated literally in kGoldenHead and kGoldenTail, so a change here needs
// the same change there.
config::WriterInput sampleInput() {
    config::WriterInput in;
    in.machineName = QStringLiteral("studio");
    in.tier1Model = QStringLiteral("claude-sonnet-4-6");
    in.tier2Model = QStringLiteral("gpt-4.1-mini");
    in.tier3Model = QStringLiteral("claude-opus-4-1");
    in.tier4Model = QStringLiteral("gpt-5");
    in.proxyURL = QStringLiteral("https://x.example/v1");
    in.proxyApiKey = QStringLiteral("sk-proxy-123");
    in.relayChannel = QStringLiteral("kestro-0123abcd4567");
    in.relayWorkerURL = QStringLiteral("wss://relay.example/ws");
    return in;
}

// The file the writer produces for sampleInput(), up to and including the empty line before the
// watchers section.
const char kGoldenHead[] = "machine_name: studio\n"
                           "poll_interval: 5.0\n"
                           "log_level: INFO\n"
                           "\n"
                           "tiers:\n"
                           "  tier1:\n"
                           "    provider: openai\n"
                           "    model: claude-sonnet-4-6\n"
                           "    base_url: https://x.example/v1\n"
                           "    api_key: sk-proxy-123\n"
                           "  tier2:\n"
                           "    provider: openai\n"
                           "    model: gpt-4.1-mini\n"
                           "    base_url: https://x.example/v1\n"
                           "    api_key: sk-proxy-123\n"
                           "  tier3:\n"
                           "    provider: openai\n"
                           "    model: claude-opus-4-1\n"
                           "    base_url: https://x.example/v1\n"
                           "    api_key: sk-proxy-123\n"
                           "  tier4:\n"
                           "    provider: openai\n"
                           "    model: gpt-5\n"
                           "    base_url: https://x.example/v1\n"
                           "    api_key: sk-proxy-123\n"
                           "\n";

// The section the writer puts in when there is no old one to keep. It ends with its own line feed
// because kGoldenTail begins with the line feed of the separating empty line. The parser tests
// read the same text and expect empty lists and three thresholds of 90.
const char kDefaultWatchers[] = "watchers:\n"
                                "  processes: []\n"
                                "  containers: []\n"
                                "  watch_all_containers: false\n"
                                "  resource_thresholds:\n"
                                "    cpu_percent: 90.0\n"
                                "    memory_percent: 90.0\n"
                                "    disk_percent: 90.0\n";

// From the empty line after the watchers section to the port line (no final line feed).
const char kGoldenTail[] = "\n"
                           "relay:\n"
                           "  method: cloudflare\n"
                           "  channel: kestro-0123abcd4567\n"
                           "  worker_url: wss://relay.example/ws\n"
                           "\n"
                           "api:\n"
                           "  host: 127.0.0.1\n"
                           "  port: 8420";

// An earlier file: a top-level token that must not be read, a watchers section with an empty
// line and a trailing top-level comment, then the relay and api sections. %1 is the token text.
const char kOldFile[] = "machine_name: old-box\n"
                        "auth_token: top-level-ignored\n"
                        "tiers:\n"
                        "  tier1:\n"
                        "    model: old\n"
                        "watchers:\n"
                        "  containers:\n"
                        "    - web\n"
                        "    - \"db\"\n"
                        "  processes: [nginx]\n"
                        "\n"
                        "  watch_all_containers: true\n"
                        "  resource_thresholds:\n"
                        "    cpu_percent: 75\n"
                        "# kept by the engine\n"
                        "relay:\n"
                        "  method: cloudflare\n"
                        "  channel: old\n"
                        "  auth_token: relay-token-ignored\n"
                        "api:\n"
                        "  host: 127.0.0.1\n"
                        "  port: 8420\n"
                        "  auth_token: %1\n";

// The part of kOldFile that has to survive a rewrite byte for byte. The inner empty line and the
// comment at column zero belong to it, since neither ends the section; the relay key does. The
// mixed quoting and the containers-before-processes order would be lost if the writer regenerated
// the section instead of copying it.
const char kOldWatchers[] = "watchers:\n"
                            "  containers:\n"
                            "    - web\n"
                            "    - \"db\"\n"
                            "  processes: [nginx]\n"
                            "\n"
                            "  watch_all_containers: true\n"
                            "  resource_thresholds:\n"
                            "    cpu_percent: 75\n"
                            "# kept by the engine\n";

// Plants a file with an exact mode. The mode is set by chmod because the permissions of a newly
// created file depend on the umask, and several tests need a known starting mode to see whether
// the writer changed it. The parent directory must exist already; a failed open, a short write or
// a failed chmod gives false.
bool writeBytes(const QString &path, const QByteArray &bytes, int mode = 0644) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = f.write(bytes) == bytes.size();
    f.close();
    return ok && ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

// Text of exactly these UTF-16 code units (unpaired surrogates, noncharacters, NUL and a leading
// byte-order mark included; QString::fromUtf16 would read a leading U+FEFF or U+FFFE as a BOM).
QString units(std::u16string_view text) { return QStringView(text.data(), qsizetype(text.size())).toString(); }

// An unreadable file gives a marker text instead of an empty array, so a comparison with empty
// content cannot pass by accident and the failure message shows what happened.
QByteArray readBytes(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// Permission bits with the file type masked off, so the result compares directly with an octal
// value such as 0600. A missing file gives -1, which equals no mode.
int modeOf(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Each line's indent and key (text before the first colon): what a change of structure would alter.
QStringList skeleton(const QString &text) {
    QStringList out;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Cutting at the first colon makes two files equal when they differ in values alone: "
        // channel: old" and "  channel: new" both become "  channel". A line without a colon, such
        // as "    - web" or a comment, is kept whole. A value that broke out onto its own line
        // would add an entry and so change the list.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        out.append(colon < 0 ? line : line.left(colon));
    }
    return out;
}

// Lines whose value (after the first ": ") could be read as anything but the one intended scalar:
// an unquoted value must start with a letter or digit and hold no ": ", " #" or trailing colon or
// space; a quoted one must be closed by its own quote. The kept watchers section is skipped.
QStringList unsafeValueLines(const QString &text) {
    QStringList bad;
    bool inWatchers = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // The section is entered at a watchers key in column zero and left at the relay key, which
        // works because the writer places relay directly after watchers. Another section put
        // between the two would be skipped unchecked.
        if (line.startsWith(QLatin1String("watchers:")))
            inWatchers = true;
        else if (line.startsWith(QLatin1String("relay:")))
            inWatchers = false;
        // Searching from the left finds the separator after the key. In "  channel: a: b" the
        // value is therefore "a: b", whose own ": " gets the line reported, while "  channel: \"a:
        // b\"" passes. Section headers such as "tiers:" have no ": " and are skipped.
        const qsizetype sep = line.indexOf(QLatin1String(": "));
        if (inWatchers || sep < 0)
            continue;
        const QString value = line.mid(sep + 2);
        // An empty value gets a null character here, which matches neither quote. It then reaches
        // the unquoted branch and is reported there, because an empty scalar would be read as
        // null.
        const QChar first = value.isEmpty() ? QChar() : value.front();
        bool ok = false;
        // The length test keeps a lone quote from counting as its own closing quote. Just the two
        // ends are examined; whether the escapes between them are right is settled by the
        // yamlScalar rows and by the YAML parser.
        if (first == QLatin1Char('"') || first == QLatin1Char('\''))
            ok = value.size() >= 2 && value.back() == first;
        else
            ok = !value.isEmpty() && first.isLetterOrNumber() && !value.contains(QLatin1String(": ")) &&
                 !value.contains(QLatin1String(" #")) && !value.endsWith(QLatin1Char(':')) &&
                 !value.endsWith(QLatin1Char(' '));
        if (!ok)
            bad.append(line);
    }
    return bad;
}

// A real YAML parser beside the project's own readers: PyYAML's safe loaders (the pure-Python
// one, and the libyaml one when PyYAML was built with it), in one python3 process kept for the
// whole run. Each question is a file path; each answer one JSON line holding, per loader, the
// loaded document or the loader's error.
class PyYaml {
public:
    // Starts the interpreter and waits for one greeting line, so a missing python3, a missing yaml
    // module and a silent process are told apart before the first question. A failure ends up as
    // text in m_problem, and callers must find problem() empty before they use load().
    PyYaml() {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty()) {
            m_problem = QStringLiteral("python3 is not installed; scripts/setup installs it with python3-yaml");
            return;
        }
        // The program is handed over with -c, which leaves standard input free for the questions.
        // Each print flushes, because output to a pipe is otherwise held back in blocks and the
        // reader would wait until its time limit. Values JSON cannot hold, such as a date, are
        // turned into text by default=str, so they show up as a mismatch instead of ending the
        // process.
        static const char script[] = R"py(
import json, sys
try:
    import yaml
except ImportError as e:
    print(json.dumps({"unavailable": str(e)}), flush=True)
    sys.exit(0)
loaders = [yaml.SafeLoader] + ([yaml.CSafeLoader] if getattr(yaml, "__with_libyaml__", False) else [])
print(json.dumps({"ready": [l.__name__ for l in loaders]}), flush=True)
for line in sys.stdin:
    answers = []
    for loader in loaders:
        try:
            with open(line.rstrip("\n"), "rb") as f:
                answers.append({"loader": loader.__name__, "document": yaml.load(f, Loader=loader)})
        except Exception as e:
            answers.append({"loader": loader.__name__, "error": "%s: %s" % (type(e).__name__, e)})
    print(json.dumps(answers, default=str), flush=True)
)py";
        m_process.start(python, {QStringLiteral("-c"), QString::fromUtf8(script)});
        if (!m_process.waitForStarted(10000)) {
            m_problem = QStringLiteral("python3 did not start: ") + m_process.errorString();
            return;
        }
        // A time-out or an early exit gives an empty object here, which holds neither "ready" nor
        // "unavailable". That case ends in the last message below, with the standard error output
        // of the process attached.
        const QJsonObject hello = nextLine().object();
        if (hello.contains(QLatin1String("ready")))
            return;
        m_problem =
            hello.contains(QLatin1String("unavailable"))
                ? QStringLiteral("PyYAML is missing (Debian package python3-yaml, installed by scripts/setup): ") +
                      hello.value(QLatin1String("unavailable")).toString()
                : QStringLiteral("python3 gave no answer: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
    }
    // Closing standard input ends the loop over sys.stdin, so the interpreter normally leaves by
    // itself. It is killed only after five seconds, and the second wait collects the process
    // before the QProcess object goes away.
    ~PyYaml() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Why the parser cannot be used here; empty when it can.
    QString problem() const { return m_problem; }

    // Per loader: {"loader", "document"} or {"loader", "error"}.
    QJsonArray load(const QString &path) {
        // The line feed ends the question, since the script reads line by line; a path containing
        // one would be taken as two questions. Exactly one line is read back for each one written,
        // which keeps questions and answers in step. An empty array means that no usable answer
        // came.
        m_process.write(QFile::encodeName(path) + '\n');
        return nextLine().array();
    }

private:
    // Waits for a whole line, because readyRead can come after part of one. The wait runs in
    // slices of a second so that the 30 second limit and the end of the process are looked at
    // again in between. These blocking waits also do the actual writing and reading, as no event
    // loop runs during a test.
    QJsonDocument nextLine() {
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < 30000 && m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(1000);
        // After a time-out the line is empty or cut off. Neither parses as JSON, so the result is
        // a null document, whose object() and array() are empty; callers recognise failure by
        // that.
        return QJsonDocument::fromJson(m_process.readLine());
    }

    QProcess m_process;
    QString m_problem;
};
} // namespace

// Qt Test runs init() and cleanup() around each data row, so each row works in its own empty home
// directory and no file carries over to the next. The home override sends the configuration paths
// there, away from the real user's files. A method ending in _data fills the table for the test of
// the same name.
class TestConfigFile : public QObject {
    Q_OBJECT

private:
    // Optional so that init() can construct a fresh directory in place and cleanup() can delete it
    // with its contents by a reset.
    std::optional<QTemporaryDir> m_home;
    std::unique_ptr<PyYaml> m_yaml; // started by the first test that needs it

    QString configPath() const { return config::configFilePath(); }
    QString envPath() const { return config::envFilePath(); }
    // Needed before a test plants an old file, since writeBytes() does not create directories. The
    // QVERIFY marks the test as failed but returns from this helper alone, so the calling test
    // runs on.
    void makeConfigDir() { QVERIFY(QDir().mkpath(config::configDirectory())); }

private Q_SLOTS:
    void init() {
        m_home.emplace();
        QVERIFY(m_home->isValid());
        // From here on the paths resolve below the temporary directory. It has to be set before a
        // test asks for one of them, because they are worked out from the home directory at the
        // call.
        platform::testing::seam().homeOverride = m_home->path();
    }
    void cleanup() {
        // The override is dropped first and the directory deleted after it, so the override does
        // not point at a directory that is already gone.
        platform::testing::reset();
        m_home.reset();
    }
    // The parser process is dropped here and not in cleanup(), which lets one interpreter answer
    // for all rows of the run.
    void cleanupTestCase() { m_yaml.reset(); }

    void paths() {
        QCOMPARE(config::configDirectory(), m_home->path() + QStringLiteral("/.config/kestro"));
        QCOMPARE(config::configFilePath(), m_home->path() + QStringLiteral("/.config/kestro/config.yaml"));
        QCOMPARE(config::envFilePath(), m_home->path() + QStringLiteral("/.config/kestro/.env"));
    }

    // ---- writer -------------------------------------------------------------------------------

    void firstWriteIsExact() {
        // Starting without the directory shows that the writer creates it by itself, unlike
        // writeFileAtomically(), which refuses a missing parent.
        QVERIFY(!QFile::exists(config::configDirectory()));
        config::writeConfig(sampleInput());

        // With no old file the default section goes between head and tail, and no auth_token line
        // follows the port. The text therefore ends at "8420" without a line feed, which the next
        // check but one pins down separately.
        const QByteArray expected = QByteArray(kGoldenHead) + kDefaultWatchers + kGoldenTail;
        const QByteArray written = readBytes(configPath());
        QCOMPARE(written, expected);
        QVERIFY(written.endsWith("  port: 8420"));
        QCOMPARE(readBytes(envPath()), QByteArray("OPENAI_API_KEY=sk-proxy-123\n"));
        QCOMPARE(modeOf(configPath()), 0600);
        QCOMPARE(modeOf(envPath()), 0600);
    }

    // Four spellings of the same token. Each must be read as tok-abc, yet each must come back in
    // the file in its own spelling, so a writer that read the token and quoted it anew would fail
    // at least three of the four rows.
    void rewriteKeepsWatchersAndToken_data() {
        QTest::addColumn<QString>("tokenText");
        QTest::newRow("double quoted") << QStringLiteral("\"tok-abc\"");
        QTest::newRow("single quoted") << QStringLiteral("'tok-abc'");
        QTest::newRow("bare") << QStringLiteral("tok-abc");
        QTest::newRow("padded inside quotes") << QStringLiteral("\"  tok-abc \"  ");
    }
    void rewriteKeepsWatchersAndToken() {
        QFETCH(QString, tokenText);
        makeConfigDir();
        // The template is filled through arg(), so the text in kOldFile may hold no percent sign
        // followed by a digit other than the placeholder.
        QVERIFY(writeBytes(configPath(), QString::fromLatin1(kOldFile).arg(tokenText).toUtf8()));

        // The writer takes two things from the old file, the watchers section and the token line
        // of the api block. The old machine name, tiers and relay values, the token at top level
        // and the one under relay must all be gone afterwards.
        config::writeConfig(sampleInput());

        // The token line goes back as the engine wrote it, quotes and all.
        const QByteArray expected =
            QByteArray(kGoldenHead) + kOldWatchers + kGoldenTail + "\n  auth_token: " + tokenText.toUtf8();
        QCOMPARE(readBytes(configPath()), expected);
        // The reader trims, takes the quotes off and trims again: from a quoted "  tok-abc " with
        // blanks behind it, tok-abc remains.
        QCOMPARE(config::readApiAuthToken(configPath()), QStringLiteral("tok-abc"));
    }

    // Section endings that could gain or lose a line at each rewrite: several blank lines, some
    // holding spaces or a tab, a section cut off by the end of the file, and a comment at column
    // zero that belongs to the section and keeps it open.
    void repeatedWritesAreStable_data() {
        QTest::addColumn<QByteArray>("oldFile");
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("trailing empty lines in section")
            << QByteArray("watchers:\n  containers: [a]\n\n\n   \n\t\nrelay:\n  channel: x\napi:\n  auth_token: t\n");
        QTest::newRow("section at end without line feed")
            << QByteArray("api:\n  auth_token: t\nwatchers:\n  containers: [a]");
        QTest::newRow("section then comment") << QByteArray("watchers:\n  processes: []\n# note\n\n");
    }
    void repeatedWritesAreStable() {
        QFETCH(QByteArray, oldFile);
        // An empty array stands for no old file at all, so neither the file nor its directory is
        // made in that row.
        if (!oldFile.isEmpty()) {
            makeConfigDir();
            QVERIFY(writeBytes(configPath(), oldFile));
        }
        config::writeConfig(sampleInput());
        const QByteArray first = readBytes(configPath());
        config::writeConfig(sampleInput());
        config::writeConfig(sampleInput());
        // The first write may tidy the old file; from then on the output must be a fixed point.
        // Two further writes are made because one could hide a change that goes back and forth.
        // The checks on the content also catch the case where both reads gave the unreadable
        // marker and so compared equal.
        QCOMPARE(readBytes(configPath()), first);
        // The kept section ends with exactly one line feed, then the writer's one empty line.
        QVERIFY(first.contains("\n\nrelay:\n"));
        QVERIFY(!first.contains("\n\n\nrelay:\n"));
    }

    // The expected counts are 4 or 0 because the same proxy URL and the same credential go to all
    // four tiers. A missing value drops its line entirely instead of leaving an empty one.
    void optionalTierLines_data() {
        QTest::addColumn<QString>("proxyURL");
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<QString>("proxyApiKey");
        QTest::addColumn<int>("baseUrlLines");
        QTest::addColumn<int>("apiKeyLines");
        QTest::newRow("both") << QStringLiteral("https://x.example/v1") << QString() << QStringLiteral("k") << 4 << 4;
        QTest::newRow("no proxy url") << QString() << QString() << QStringLiteral("k") << 0 << 4;
        QTest::newRow("no credential") << QStringLiteral("https://x.example/v1") << QString() << QString() << 4 << 0;
        QTest::newRow("neither") << QString() << QString() << QString() << 0 << 0;
        // These values are not empty as given but become so once control characters are removed.
        // Presence has to be judged on the cleaned text, otherwise the tiers would get lines
        // holding an empty string.
        QTest::newRow("only control characters")
            << QStringLiteral("\r\n") << QString() << QStringLiteral("\n") << 0 << 0;
    }
    void optionalTierLines() {
        QFETCH(QString, proxyURL);
        QFETCH(QString, accessToken);
        QFETCH(QString, proxyApiKey);
        QFETCH(int, baseUrlLines);
        QFETCH(int, apiKeyLines);
        makeConfigDir();
        const QByteArray oldEnv("OPENAI_API_KEY=old\n");
        // Both the old content and the mode 0640 differ from what the writer would produce, so the
        // checks below can tell a file left alone from one rewritten with the same text.
        QVERIFY(writeBytes(envPath(), oldEnv, 0640));

        config::WriterInput in = sampleInput();
        in.proxyURL = proxyURL;
        in.accessToken = accessToken;
        in.proxyApiKey = proxyApiKey;
        config::writeConfig(in);

        const QByteArray text = readBytes(configPath());
        QCOMPARE(int(text.count("\n    base_url: ")), baseUrlLines);
        QCOMPARE(int(text.count("\n    api_key: ")), apiKeyLines);
        // The provider line is followed directly by the model line in all four tiers, whichever
        // optional lines are missing.
        QCOMPARE(int(text.count("\n    provider: openai\n    model: ")), 4);
        if (apiKeyLines == 0) {
            // No credential: an older environment file stays exactly as it was.
            QCOMPARE(readBytes(envPath()), oldEnv);
            QCOMPARE(modeOf(envPath()), 0640);
        } else {
            QCOMPARE(readBytes(envPath()), QByteArray("OPENAI_API_KEY=k\n"));
            QCOMPARE(modeOf(envPath()), 0600);
        }
    }

    // When both credentials are given, the access token goes to the four tiers and to the
    // environment file. The proxy key must not appear anywhere in config.yaml, not even as a
    // second choice.
    void accessTokenPreferredOverProxyKey() {
        config::WriterInput in = sampleInput();
        in.accessToken = QStringLiteral("eyJ.access.token");
        in.proxyApiKey = QStringLiteral("sk-proxy-123");
        config::writeConfig(in);
        const QByteArray text = readBytes(configPath());
        QCOMPARE(int(text.count("\n    api_key: eyJ.access.token\n")), 4);
        QVERIFY(!text.contains("sk-proxy-123"));
        QCOMPARE(readBytes(envPath()), QByteArray("OPENAI_API_KEY=eyJ.access.token\n"));
    }

    void emptyMachineNameBecomesMac() {
        config::WriterInput in = sampleInput();
        // A name that is non-empty as given but empty after cleaning. The fallback to "mac" must
        // therefore be decided after the line feed has been removed; a test for emptiness before
        // that would let an empty name through.
        in.machineName = QStringLiteral("\n");
        // buildConfigText() puts the text together from its three arguments alone, so this check
        // needs no files. The default is the machine name sampleInput() would otherwise have
        // supplied.
        QVERIFY(config::buildConfigText(in, {}, config::defaultWatchersBlock())
                    .startsWith(QStringLiteral("machine_name: mac\n")));
    }

    // The token line is handed over complete, with its indent of two and without a line feed, and
    // has to come out unchanged. In the quoted row the doubled quote in 'a''b' stays doubled,
    // which shows that the line is not unescaped on the way.
    void tokenLineOnlyWhenTokenPresent_data() {
        QTest::addColumn<QString>("tokenLine");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("none") << QString() << QStringLiteral("  port: 8420");
        QTest::newRow("plain") << QStringLiteral("  auth_token: abc123") << QStringLiteral("  auth_token: abc123");
        QTest::newRow("quoted") << QStringLiteral("  auth_token: 'a''b'") << QStringLiteral("  auth_token: 'a''b'");
    }
    void tokenLineOnlyWhenTokenPresent() {
        QFETCH(QString, tokenLine);
        QFETCH(QString, lastLine);
        const QString text = config::buildConfigText(sampleInput(), tokenLine, config::defaultWatchersBlock());
        // The last piece of the split is the last line of text only because the file ends without
        // a line feed; with one, the piece would be empty and these rows would fail.
        QCOMPARE(text.split(QLatin1Char('\n')).last(), lastLine);
        // The sample input and the default section contain no auth_token, so a count of one shows
        // that the line was placed once and not repeated.
        QCOMPARE(text.count(QStringLiteral("auth_token")), lastLine.contains(QStringLiteral("auth_token")) ? 1 : 0);
    }

    void crlfTokenLineIsKeptAsWritten() {
        makeConfigDir();
        // Lines are split at the line feed alone, so a carriage return stays at the end of each.
        // The "api:\r" header must still open the block, and the token read from it is "tok\r".
        QVERIFY(writeBytes(configPath(), "api:\r\n  host: 127.0.0.1\r\n  auth_token: tok\r\n"));
        QCOMPARE(config::readApiAuthToken(configPath()), QStringLiteral("tok\r"));
        config::writeConfig(sampleInput());
        // The generated lines end in plain line feeds while the kept token line retains its
        // carriage return. Being the last line, it loses its line feed.
        QVERIFY(readBytes(configPath()).endsWith("\n  port: 8420\n  auth_token: tok\r"));
        // The token reads back the same, and the request header drops the carriage return.
        QCOMPARE(config::readApiAuthToken(configPath()), QStringLiteral("tok\r"));
    }

    // The engine's token line is never re-quoted or unescaped: however often the file is
    // rewritten, the line stays byte for byte (only its indent is the writer's) and the bearer
    // read from it stays the same.
    void tokenLineSurvivesRewrites_data() {
        QTest::addColumn<QByteArray>("engineLine");
        QTest::addColumn<QByteArray>("keptLine");
        QTest::addColumn<QString>("bearer");
        // For lines that already have an indent of two, where the kept line equals the engine's
        // line. The rows further down with another indent state the two separately.
        const auto same = [](const char *name, const QByteArray &line, const QString &bearer) {
            QTest::newRow(name) << line << line << bearer;
        };
        // In the file this value is enclosed in single quotes with a doubled quote inside. The
        // bearer keeps both quotes of that pair, since the reader removes the outer quotes and
        // does no YAML unescaping.
        same("single quoted with escapes", "  auth_token: 'a: \\b\"c''d'", QStringLiteral("a: \\b\"c''d"));
        same("double quoted with escapes", "  auth_token: \"a\\\\b\\\"c'd\"", QStringLiteral("a\\\\b\\\"c'd"));
        // The outer quotes are taken off at each end independently. The text starts with a quote,
        // which goes, but ends in "engine", so the quote after tok stays and the bearer is tok" #
        // engine. The comment counts as part of the value.
        same("quoted, then a comment", "  auth_token: \"tok\" # engine", QStringLiteral("tok\" # engine"));
        same("padded inside quotes", "  auth_token:   \" tok-abc \"  ", QStringLiteral("tok-abc"));
        same("bare", "  auth_token: tok-abc", QStringLiteral("tok-abc"));
        same("non-ASCII", "  auth_token: t\xc3\xb6k-\xe2\x9c\x93", QStringLiteral("t\u00f6k-\u2713"));
        same("carriage return", "  auth_token: tok\r", QStringLiteral("tok\r"));
        // The indent is the one thing replaced: four spaces, or the tab of the next row, become
        // the writer's two spaces, and everything from the key onwards is copied.
        QTest::newRow("indented by four")
            << QByteArray("    auth_token: 'x''y'") << QByteArray("  auth_token: 'x''y'") << QStringLiteral("x''y");
        QTest::newRow("indented by a tab")
            << QByteArray("\tauth_token: \"z\"") << QByteArray("  auth_token: \"z\"") << QStringLiteral("z");
    }
    void tokenLineSurvivesRewrites() {
        QFETCH(QByteArray, engineLine);
        QFETCH(QByteArray, keptLine);
        QFETCH(QString, bearer);
        makeConfigDir();
        QVERIFY(
            writeBytes(configPath(), "watchers:\n  containers: [web]\napi:\n  host: 127.0.0.1\n" + engineLine + "\n"));
        // This reader is given no path, so it finds the file through the home override. Checking
        // the bearer before the first rewrite gives the later checks in the loop a confirmed
        // starting value.
        QCOMPARE(api::readAuthToken(), bearer);
        QByteArray first;
        // A writer that added a layer of quoting or escaping would show it from the second pass
        // on, when it reads its own output. Three passes cover the engine's file once and the
        // writer's file twice.
        for (int rewrite = 1; rewrite <= 3; ++rewrite) {
            config::writeConfig(sampleInput());
            const QByteArray written = readBytes(configPath());
            QVERIFY2(written.endsWith("\n  port: 8420\n" + keptLine), written.constData());
            QCOMPARE(api::readAuthToken(), bearer);
            // The first pass sets the reference, so the comparison below is trivially true then
            // and does its work in passes two and three.
            if (rewrite == 1)
                first = written;
            QCOMPARE(written, first);
        }
    }

    // A tier body ends without a line feed; the caller has to add the separator. URL and key are
    // dropped independently of each other, so the key line can follow the model line directly.
    void tierBodyLayout_data() {
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all") << QStringLiteral("https://x.example/v1") << QStringLiteral("k")
                             << QStringLiteral("    provider: openai\n    model: m-1\n"
                                               "    base_url: https://x.example/v1\n    api_key: k");
        QTest::newRow("model only") << QString() << QString() << QStringLiteral("    provider: openai\n    model: m-1");
        QTest::newRow("key without url") << QString() << QStringLiteral("k")
                                         << QStringLiteral("    provider: openai\n    model: m-1\n    api_key: k");
    }
    void tierBodyLayout() {
        QFETCH(QString, baseURL);
        QFETCH(QString, apiKey);
        QFETCH(QString, expected);
        QCOMPARE(config::tierBody(QStringLiteral("m-1"), baseURL, apiKey), expected);
    }

    // ---- atomic owner-only files --------------------------------------------------------------

    void replacedFilesBecomeOwnerOnly() {
        // Both files begin readable for group and others. Ending at 0600 shows that replacing a
        // file does not take over the mode of the one it replaces.
        makeConfigDir();
        QVERIFY(writeBytes(configPath(), "watchers:\n  containers: [a]\n", 0644));
        QVERIFY(writeBytes(envPath(), "OPENAI_API_KEY=old\n", 0644));
        // Confirms the starting mode, without which the 0600 checks after the write would prove
        // nothing about a change.
        QCOMPARE(modeOf(configPath()), 0644);

        config::writeConfig(sampleInput());

        QCOMPARE(modeOf(configPath()), 0600);
        QCOMPARE(modeOf(envPath()), 0600);
        QCOMPARE(readBytes(envPath()), QByteArray("OPENAI_API_KEY=sk-proxy-123\n"));
        QVERIFY(readBytes(configPath()).contains("\nwatchers:\n  containers: [a]\n\nrelay:\n"));
    }

    void writeFileAtomically() {
        const QString path = m_home->filePath(QStringLiteral("f.txt"));
        QVERIFY(config::writeFileAtomically(path, "one"));
        QCOMPARE(readBytes(path), QByteArray("one"));
        QCOMPARE(modeOf(path), 0600);

        // Opens the mode up between the two writes, so that the second 0600 must come from the
        // write itself and not from the file the first one left.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0664) == 0);
        QVERIFY(config::writeFileAtomically(path, "two"));
        QCOMPARE(readBytes(path), QByteArray("two"));
        QCOMPARE(modeOf(path), 0600);

        // Nothing left behind in the directory but the file itself.
        QCOMPARE(QDir(m_home->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.txt")});

        // The function does not create missing parent directories; it reports false and leaves
        // that to its caller.
        QVERIFY(!config::writeFileAtomically(m_home->filePath(QStringLiteral("missing/dir/f.txt")), "x"));
    }

    void writerSurvivesUnwritableDirectory() {
        // The configuration directory's place is taken by a file: nothing can be written, and
        // the writer returns quietly.
        QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral(".config"))));
        // With a file in the directory's place, the directory cannot be created and no path below
        // it can be opened. This also holds for root, whom permission bits would not stop.
        QVERIFY(writeBytes(config::configDirectory(), "not a directory"));
        config::writeConfig(sampleInput());
        // The obstacle must still be there with its content, so the writer may not clear it away
        // to make room for its directory.
        QCOMPARE(readBytes(config::configDirectory()), QByteArray("not a directory"));
    }

    // config.yaml and .env are replaced together or not at all: when the new .env cannot be
    // written, config.yaml keeps the credential of the old pair too, and the failure is told.
    void pairStaysOldWhenEnvCannotBeWritten() {
        makeConfigDir();
        QVERIFY(writeBytes(configPath(), "api:\n  auth_token: tok\n"));
        // A file cannot be renamed over a directory, so replacing .env fails whoever runs the
        // test. The configuration directory itself stays writable, which makes this a failure of
        // the second file alone.
        QVERIFY(QDir().mkpath(envPath())); // a folder where .env should be
        // The result is empty on success and holds a message on failure. The message has to name
        // the path that could not be written, so the text is checked for it.
        const std::optional<QString> failure = config::writeConfig(sampleInput());
        QVERIFY(failure);
        QVERIFY2(failure->contains(envPath()), qPrintable(*failure));
        QCOMPARE(readBytes(configPath()), QByteArray("api:\n  auth_token: tok\n"));
        // The listing covers plain files, hidden ones included, so the .env directory is left out.
        // A temporary file left over from the abandoned pair would appear here beside config.yaml.
        QCOMPARE(QDir(config::configDirectory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("config.yaml")});
    }

    void envFileStaysOneLine_data() {
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QByteArray>("envLine");
        QTest::newRow("plain") << QStringLiteral("sk-1") << QByteArray("OPENAI_API_KEY=sk-1\n");
        // Control characters are removed and not replaced, so the text after the break joins the
        // first line: "sk-1\r\nEVIL=1" becomes the single value sk-1EVIL=1 and no second variable
        // comes into being.
        QTest::newRow("crlf injection") << QStringLiteral("sk-1\r\nEVIL=1")
                                        << QByteArray("OPENAI_API_KEY=sk-1EVIL=1\n");
        QTest::newRow("trailing newline") << QStringLiteral("sk-1\n") << QByteArray("OPENAI_API_KEY=sk-1\n");
        QTest::newRow("tab and nul") << QStringLiteral("sk\t-1") + QChar(0) << QByteArray("OPENAI_API_KEY=sk-1\n");
    }
    void envFileStaysOneLine() {
        QFETCH(QString, credential);
        QFETCH(QByteArray, envLine);
        config::WriterInput in = sampleInput();
        // The access token is preferred over the proxy key that sampleInput() sets, so the value
        // under test is the one that reaches the file.
        in.accessToken = credential;
        config::writeConfig(in);
        QCOMPARE(readBytes(envPath()), envLine);
    }

    // ---- token reader -------------------------------------------------------------------------

    void tokenFromText_data() {
        // The token is the first indented auth_token line inside an api block that starts at
        // column zero. The next key at column zero closes the block; comments, empty lines and
        // lines of blanks do not. Where no such line exists the result is an empty string.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("token");
        QTest::newRow("empty text") << QString() << QString();
        QTest::newRow("plain") << QStringLiteral("api:\n  host: 127.0.0.1\n  auth_token: abc\n")
                               << QStringLiteral("abc");
        QTest::newRow("no token line") << QStringLiteral("api:\n  host: 127.0.0.1\n  port: 8420\n") << QString();
        QTest::newRow("top-level token ignored")
            << QStringLiteral("auth_token: abc\napi:\n  port: 8420\n") << QString();
        QTest::newRow("token at top level after api") << QStringLiteral("api:\nauth_token: abc\n") << QString();
        QTest::newRow("comment inside block")
            << QStringLiteral("api:\n# note\n  auth_token: abc") << QStringLiteral("abc");
        QTest::newRow("empty line inside block")
            << QStringLiteral("api:\n\n  auth_token: abc") << QStringLiteral("abc");
        QTest::newRow("blank-only line inside block")
            << QStringLiteral("api:\n   \n  auth_token: abc") << QStringLiteral("abc");
        QTest::newRow("other top-level key ends block")
            << QStringLiteral("api:\n  host: x\nrelay:\n  auth_token: abc\n") << QString();
        QTest::newRow("token under another block first")
            << QStringLiteral("relay:\n  auth_token: wrong\napi:\n  auth_token: right\n") << QStringLiteral("right");
        // Two near misses for the block header follow: an api key that is indented under relay,
        // and a top-level key that merely begins with the same letters. Neither may open the
        // block.
        QTest::newRow("indented api key does not open")
            << QStringLiteral("relay:\n  api:\n    auth_token: abc\n") << QString();
        QTest::newRow("key only begins with api") << QStringLiteral("apiary:\n  auth_token: abc\n") << QString();
        QTest::newRow("double quotes and spaces")
            << QStringLiteral("api:\n  auth_token:   \"abc\"  \n") << QStringLiteral("abc");
        QTest::newRow("single quotes") << QStringLiteral("api:\n  auth_token: 'abc'\n") << QStringLiteral("abc");
        QTest::newRow("tab indent and tabs around")
            << QStringLiteral("api:\n\tauth_token:\t abc\t\n") << QStringLiteral("abc");
        // The reader takes the rest of the line as the value and does not treat " #" as the start
        // of a comment. It differs there from a YAML parser, which would give abc.
        QTest::newRow("trailing comment kept")
            << QStringLiteral("api:\n  auth_token: abc # main\n") << QStringLiteral("abc # main");
        QTest::newRow("crlf keeps carriage return")
            << QStringLiteral("api:\r\n  host: 127.0.0.1\r\n  auth_token: abc\r\n") << QStringLiteral("abc\r");
        // The search ends at the first matching line whatever it holds, so an empty quoted token
        // is not made up for by a later line.
        QTest::newRow("first line wins even when empty")
            << QStringLiteral("api:\n  auth_token: \"\"\n  auth_token: second\n") << QString();
        // The first api block closes at relay without having given a token, and a second header
        // opens the search again.
        QTest::newRow("reopened api block")
            << QStringLiteral("api:\n  host: x\nrelay:\napi:\n  auth_token: z\n") << QStringLiteral("z");
        // The line is divided at the first colon, after the key, so a colon inside the token stays
        // part of it.
        QTest::newRow("token with colon") << QStringLiteral("api:\n  auth_token: \"a: b\"\n") << QStringLiteral("a: b");
    }
    void tokenFromText() {
        QFETCH(QString, text);
        QFETCH(QString, token);
        QCOMPARE(config::authTokenFromText(text), token);
    }

    void tokenFromFile() {
        QCOMPARE(config::readApiAuthToken(configPath()), QString()); // missing file
        makeConfigDir();
        QVERIFY(writeBytes(configPath(), "api:\n  auth_token: abc\n"));
        QCOMPARE(config::readApiAuthToken(configPath()), QStringLiteral("abc"));
        // The byte 0xFF cannot occur in UTF-8. The whole file is then refused instead of being
        // decoded with replacement characters, so even its intact lines give no token.
        QVERIFY(writeBytes(configPath(), "api:\n  auth_token: abc\xff\n"));
        QCOMPARE(config::readApiAuthToken(configPath()), QString()); // not UTF-8
    }

    void readUtf8File() {
        const QString path = m_home->filePath(QStringLiteral("t.txt"));
        // No value means that the file could not be read as text, while an empty file gives a
        // value holding an empty string. Callers can thus tell the two apart, and the checks below
        // cover both.
        QVERIFY(!config::readUtf8File(path).has_value());

        QVERIFY(writeBytes(path, "M\xc3\xbcnchen\n"));
        QCOMPARE(config::readUtf8File(path), std::optional<QString>(QStringLiteral("M\u00fcnchen\n")));

        QVERIFY(writeBytes(path, QByteArray()));
        QCOMPARE(config::readUtf8File(path), std::optional<QString>(QString()));

        // 0xC3 opens a two-byte sequence that the end of the file cuts off.
        QVERIFY(writeBytes(path, "abc\xc3")); // truncated sequence
        QVERIFY(!config::readUtf8File(path).has_value());
        // These three bytes would decode to U+D800. UTF-8 excludes surrogates, so the strict
        // reader must refuse them as well.
        QVERIFY(writeBytes(path, "\xed\xa0\x80")); // encoded surrogate
        QVERIFY(!config::readUtf8File(path).has_value());

        QVERIFY(!config::readUtf8File(m_home->path()).has_value()); // a directory

        // Mode 0000 shuts out the owner too, but root reads past permission bits, hence the test
        // of the user id. This step has to come last, since writeBytes() could not open the file
        // again for another one.
        QVERIFY(writeBytes(path, "secret", 0000));
        if (::geteuid() != 0)
            QVERIFY(!config::readUtf8File(path).has_value());
    }

    // ---- watchers section reader --------------------------------------------------------------

    void extractWatchers_data() {
        // The section runs from a watchers key at column zero to the next key at column zero or
        // the end of the file. Blank lines at its end are dropped and it ends with exactly one
        // line feed. The section column has no meaning in rows where found is false.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("section");
        QTest::newRow("no section") << QByteArray("machine_name: x\napi:\n  port: 8420\n") << false << QString();
        QTest::newRow("indented watchers key only")
            << QByteArray("relay:\n  watchers:\n    a: 1\n") << false << QString();
        // The placeholder in kOldFile is left unfilled here; it lies in the api block, outside the
        // section that is extracted.
        QTest::newRow("stops at next key, keeps comment")
            << QByteArray(kOldFile) << true << QString::fromLatin1(kOldWatchers);
        QTest::newRow("trailing empty and blank lines dropped")
            << QByteArray("watchers:\n  containers: [a]\n\n   \n\nrelay:\n") << true
            << QStringLiteral("watchers:\n  containers: [a]\n");
        // The file stops without a line feed and one is added, so that the writer can append its
        // separating empty line in the same way in both cases.
        QTest::newRow("to end of file without line feed") << QByteArray("api:\n  port: 1\nwatchers:\n  processes: [p]")
                                                          << true << QStringLiteral("watchers:\n  processes: [p]\n");
        // Extraction keeps just the first of two sections, whereas parseConfig() collects from
        // both; its own row for that case is "second section appends".
        QTest::newRow("first section only") << QByteArray("watchers:\n  a: 1\nrelay:\nwatchers:\n  b: 2\n") << true
                                            << QStringLiteral("watchers:\n  a: 1\n");
        // A comment at column zero does not end the section, but the key "x" after it does. The
        // empty line in the middle and the tab indent are copied as they are.
        QTest::newRow("inner empty lines and tab indents kept")
            << QByteArray("watchers:\n  a: 1\n\n\tb: 2\n#c\nx: 1\n") << true
            << QStringLiteral("watchers:\n  a: 1\n\n\tb: 2\n#c\n");
        QTest::newRow("trailing spaces on last line trimmed")
            << QByteArray("watchers:\n  a: 1   \n") << true << QStringLiteral("watchers:\n  a: 1\n");
        QTest::newRow("not utf-8") << QByteArray("watchers:\n  a: \xfe\n") << false << QString();
    }
    void extractWatchers() {
        QFETCH(QByteArray, file);
        QFETCH(bool, found);
        QFETCH(QString, section);
        makeConfigDir();
        QVERIFY(writeBytes(configPath(), file));
        const std::optional<QString> got = config::extractWatchersBlock(configPath());
        // Whether a section was found is settled first, since the optional may be read only when
        // it holds a value.
        QCOMPARE(got.has_value(), found);
        if (found)
            QCOMPARE(*got, section);
    }

    void extractWatchersMissingFile() { QVERIFY(!config::extractWatchersBlock(configPath()).has_value()); }

    // ---- watch-list parser --------------------------------------------------------------------

    void parse_data() {
        // The three numbers default to 90 and the lists to empty, so each row states what its text
        // changes and the rest shows that nothing else moved.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("containers");
        QTest::addColumn<QStringList>("processes");
        QTest::addColumn<double>("cpu");
        QTest::addColumn<double>("memory");
        QTest::addColumn<double>("disk");
        const QStringList none;
        QTest::newRow("empty text") << QString() << none << none << 90.0 << 90.0 << 90.0;
        QTest::newRow("default section") << QString::fromLatin1(kDefaultWatchers) << none << none << 90.0 << 90.0
                                         << 90.0;
        // The comma before the closing bracket adds no empty item, and both kinds of quotes are
        // taken off: three names result from [web, "db", 'cache',].
        QTest::newRow("inline list with quotes and trailing comma")
            << QStringLiteral("watchers:\n  containers: [web, \"db\", 'cache',]\n") << QStringList{"web", "db", "cache"}
            << none << 90.0 << 90.0 << 90.0;
        // Both pairs of brackets are stripped, then each item is trimmed and unquoted. The result
        // is a flat list of two names and not a list inside a list.
        QTest::newRow("inline processes, doubled brackets")
            << QStringLiteral("watchers:\n  processes: [[ nginx , 'postgres' ]]\n") << none
            << QStringList{"nginx", "postgres"} << 90.0 << 90.0 << 90.0;
        // The value "web" is no list and is passed over, but the key has still opened the
        // containers section, so the item on the line below is collected.
        QTest::newRow("inline scalar is not a list") << QStringLiteral("watchers:\n  containers: web\n    - api\n")
                                                     << QStringList{"api"} << none << 90.0 << 90.0 << 90.0;
        // An item needs a dash followed by a space. Of the five lines two count: "-db" lacks the
        // space, the quoted empty text leaves no name and the bare dash has nothing after it.
        QTest::newRow("block items, dash without space ignored")
            << QStringLiteral("watchers:\n  containers:\n    - web\n    -db\n    - \"api\"  \n    - ''\n    -\n")
            << QStringList{"web", "api"} << none << 90.0 << 90.0 << 90.0;
        QTest::newRow("deeper item indent still counts") << QStringLiteral("watchers:\n  processes:\n        - deep\n")
                                                         << none << QStringList{"deep"} << 90.0 << 90.0 << 90.0;
        // A threshold is taken only when its whole text is a number, so "75%" is passed over and
        // the disk limit stays at 90 instead of becoming 75.
        QTest::newRow("thresholds 75 and 75%")
            << QStringLiteral("watchers:\n  resource_thresholds:\n    cpu_percent: 75\n    memory_percent: 80.5\n"
                              "    disk_percent: 75%\n")
            << none << none << 75.0 << 80.5 << 90.0;
        // 7.5e1 gives 75 and +.5 gives 0.5. The value -3 is accepted as it stands, so the parser
        // applies no range to a threshold.
        QTest::newRow("threshold notations")
            << QStringLiteral("watchers:\n  resource_thresholds:\n    cpu_percent: 7.5e1\n    memory_percent: +.5\n"
                              "    disk_percent: -3\n")
            << none << none << 75.0 << 0.5 << -3.0;
        QTest::newRow("not numbers")
            << QStringLiteral("watchers:\n  resource_thresholds:\n    cpu_percent: inf\n    memory_percent: nan\n"
                              "    disk_percent: 0x10\n")
            << none << none << 90.0 << 90.0 << 90.0;
        // 1e999 does not fit a double. In the other two the comment and the quotes are not
        // stripped from a threshold as quotes are from a list item, so neither text is a number
        // and the defaults stay.
        QTest::newRow("more not numbers")
            << QStringLiteral("watchers:\n  resource_thresholds:\n    cpu_percent: 1e999\n"
                              "    memory_percent: 50 # half\n    disk_percent: \"70\"\n")
            << none << none << 90.0 << 90.0 << 90.0;
        QTest::newRow("blanks around value are trimmed first")
            << QStringLiteral("watchers:\n  resource_thresholds:\n    cpu_percent:  5 \t\n") << none << none << 5.0
            << 90.0 << 90.0;
        // The line is split at each colon and the second piece is used: "cpu_percent: 5: 6" gives
        // 5. A key without a colon has no second piece and changes nothing.
        QTest::newRow("second colon piece is the value")
            << QStringLiteral("watchers:\n  resource_thresholds:\n    cpu_percent: 5: 6\n    disk_percent\n") << none
            << none << 5.0 << 90.0 << 90.0;
        // Threshold keys need the deeper indent. At two spaces the line counts as a sibling of
        // resource_thresholds and its 50 is ignored.
        QTest::newRow("threshold at indent 2 ignored")
            << QStringLiteral("watchers:\n  resource_thresholds:\n  cpu_percent: 50\n") << none << none << 90.0 << 90.0
            << 90.0;
        QTest::newRow("unknown threshold key")
            << QStringLiteral("watchers:\n  resource_thresholds:\n    gpu_percent: 10\n") << none << none << 90.0
            << 90.0 << 90.0;
        // The key watch_all_containers leaves the current list open, so the item after it still
        // goes to containers. In the next row resource_thresholds does close the list, and the
        // same item is lost.
        QTest::newRow("watch_all line keeps containers section")
            << QStringLiteral("watchers:\n  containers:\n  watch_all_containers: true\n    - web\n")
            << QStringList{"web"} << none << 90.0 << 90.0 << 90.0;
        QTest::newRow("thresholds key ends item section")
            << QStringLiteral("watchers:\n  containers:\n  resource_thresholds:\n    - web\n") << none << none << 90.0
            << 90.0 << 90.0;
        QTest::newRow("containers under another key ignored")
            << QStringLiteral("relay:\n  containers: [a]\n  processes:\n    - p\n  resource_thresholds:\n"
                              "    cpu_percent: 10\n")
            << none << none << 90.0 << 90.0 << 90.0;
        QTest::newRow("top-level key ends the section")
            << QStringLiteral("watchers:\n  containers:\n    - a\napi:\n    - b\n") << QStringList{"a"} << none << 90.0
            << 90.0 << 90.0;
        QTest::newRow("comment and empty lines keep the section")
            << QStringLiteral("watchers:\n# c\n\n  containers:\n# d\n\n    - a\n") << QStringList{"a"} << none << 90.0
            << 90.0 << 90.0;
        // Containers from both sections end up in one list, in file order and with the repeated
        // name kept: a, b, a.
        QTest::newRow("second section appends")
            << QStringLiteral("watchers:\n  containers: [a]\nrelay:\n  x: 1\nwatchers:\n  containers:\n    - b\n"
                              "    - a\n")
            << QStringList{"a", "b", "a"} << none << 90.0 << 90.0 << 90.0;
        // Keys count at an indent of exactly two, so those at one and three are passed over. An
        // item needs at least four: "p" at three is ignored and "q" at four is taken.
        QTest::newRow("indent 1 and 3 ignored")
            << QStringLiteral("watchers:\n containers: [a]\n   containers: [b]\n  processes:\n   - p\n    - q\n")
            << none << QStringList{"q"} << 90.0 << 90.0 << 90.0;
        // Indent is counted in characters, whatever their width on screen. One tab is an indent of
        // one and is ignored, while two tabs make two and are accepted as a key.
        QTest::newRow("tab counts as one indent")
            << QStringLiteral("watchers:\n\tcontainers: [a]\n\t\tprocesses: [b]\n") << none << QStringList{"b"} << 90.0
            << 90.0 << 90.0;
        // Here the carriage return is trimmed away from lists and numbers, unlike in the token
        // reader, which keeps it.
        QTest::newRow("crlf line ends")
            << QStringLiteral("watchers:\r\n  containers: [a, b]\r\n  resource_thresholds:\r\n    cpu_percent: 70\r\n")
            << QStringList{"a", "b"} << none << 70.0 << 90.0 << 90.0;
        QTest::newRow("old file") << QString::fromLatin1(kOldFile).arg(QStringLiteral("t")) << QStringList{"web", "db"}
                                  << QStringList{"nginx"} << 75.0 << 90.0 << 90.0;
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(QStringList, containers);
        QFETCH(QStringList, processes);
        QFETCH(double, cpu);
        QFETCH(double, memory);
        QFETCH(double, disk);
        const WatchersConfig cfg = config::parseConfig(text);
        QCOMPARE(cfg.containers, containers);
        QCOMPARE(cfg.processes, processes);
        // QCOMPARE compares doubles with a small tolerance, so values such as 80.5 need no exact
        // bit pattern.
        QCOMPARE(cfg.cpu, cpu);
        QCOMPARE(cfg.memory, memory);
        QCOMPARE(cfg.disk, disk);
    }

    void parseDecimal_data() {
        // The accepted form is an optional sign, ASCII digits with an optional point, and an
        // optional exponent, and it has to cover the whole text. At least one digit must stand in
        // the number itself and one in an exponent that is begun, which rules out ".", "e5" and
        // "1e".
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << QStringLiteral("75") << true << 75.0;
        QTest::newRow("fraction") << QStringLiteral("80.5") << true << 80.5;
        QTest::newRow("trailing dot") << QStringLiteral("75.") << true << 75.0;
        QTest::newRow("leading dot") << QStringLiteral(".5") << true << 0.5;
        QTest::newRow("signs") << QStringLiteral("-1.5") << true << -1.5;
        QTest::newRow("plus") << QStringLiteral("+2") << true << 2.0;
        QTest::newRow("exponent") << QStringLiteral("1E2") << true << 100.0;
        QTest::newRow("negative exponent") << QStringLiteral("25e-1") << true << 2.5;
        QTest::newRow("empty") << QString() << false << 0.0;
        QTest::newRow("inf") << QStringLiteral("inf") << false << 0.0;
        QTest::newRow("infinity") << QStringLiteral("-Infinity") << false << 0.0;
        QTest::newRow("nan") << QStringLiteral("nan") << false << 0.0;
        QTest::newRow("hex") << QStringLiteral("0x10") << false << 0.0;
        // Blanks are refused here on either side. The threshold reader trims the text before it
        // calls for a number, which is why "  5 \t" is still accepted there.
        QTest::newRow("leading blank") << QStringLiteral(" 5") << false << 0.0;
        QTest::newRow("trailing blank") << QStringLiteral("5 ") << false << 0.0;
        QTest::newRow("percent") << QStringLiteral("75%") << false << 0.0;
        QTest::newRow("comma decimal") << QStringLiteral("7,5") << false << 0.0;
        QTest::newRow("dot only") << QStringLiteral(".") << false << 0.0;
        QTest::newRow("bare exponent") << QStringLiteral("e5") << false << 0.0;
        QTest::newRow("dangling exponent") << QStringLiteral("1e") << false << 0.0;
        // A well-formed number beyond the range of a double counts as invalid, so the result
        // cannot become an infinite threshold that no reading would ever exceed.
        QTest::newRow("overflow") << QStringLiteral("1e999") << false << 0.0;
        QTest::newRow("underscore") << QStringLiteral("1_000") << false << 0.0;
        QTest::newRow("arabic-indic digits") << QStringLiteral("\u0667\u0665") << false << 0.0;
    }
    void parseDecimal() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(double, value);
        const std::optional<double> got = config::parseDecimal(text);
        QCOMPARE(got.has_value(), valid);
        if (valid)
            QCOMPARE(*got, value);
    }

    // ---- quoting rule -------------------------------------------------------------------------

    void yamlScalar_data() {
        // The written column is the exact text that goes after the key, quotes included. Cleaning
        // comes first, then the choice between bare and quoted is made on the cleaned text.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");
        // Values that are written bare. A colon, a hash or a percent sign inside them does no harm
        // as long as the colon is not followed by a space or the end, the hash does not follow a
        // space, and the sign does not come first.
        const auto plain = [](const char *name, const QString &v) { QTest::newRow(name) << v << v; };
        plain("model name", QStringLiteral("claude-sonnet-4-6"));
        plain("dotted model", QStringLiteral("gpt-4.1-mini"));
        plain("url", QStringLiteral("https://x.example/v1"));
        plain("ws url with port", QStringLiteral("wss://relay.example:443/ws?x=1"));
        plain("channel", QStringLiteral("kestro-0123abcd4567"));
        plain("token", QStringLiteral("sk-proj-AbC_123.xyz="));
        // It begins like a number but is none as a whole, so it stays bare. Whether a value needs
        // quotes as a number is judged on the complete text.
        plain("hex token starting with digit", QStringLiteral("3fa9c2e7"));
        plain("words with space", QStringLiteral("Anna's MacBook Pro"));
        plain("colon without space", QStringLiteral("a:b"));
        plain("hash without space", QStringLiteral("a#b"));
        plain("percent inside", QStringLiteral("100%"));
        plain("non-ascii", QStringLiteral("M\u00fcnchen-Rechner"));
        plain("dash inside", QStringLiteral("x-"));

        const auto quoted = [](const char *name, const QString &v, const QString &w) { QTest::newRow(name) << v << w; };
        // Written bare, an empty value would be read back as null and not as an empty string.
        quoted("empty", QString(), QStringLiteral("\"\""));
        quoted("colon space", QStringLiteral("a: b"), QStringLiteral("\"a: b\""));
        quoted("space hash", QStringLiteral("a #b"), QStringLiteral("\"a #b\""));
        quoted("trailing colon", QStringLiteral("ends:"), QStringLiteral("\"ends:\""));
        quoted("leading space", QStringLiteral(" lead"), QStringLiteral("\" lead\""));
        quoted("trailing space", QStringLiteral("trail "), QStringLiteral("\"trail \""));
        quoted("dash space", QStringLiteral("- x"), QStringLiteral("\"- x\""));
        // YAML itself would take this one as plain text. The rule is stricter and quotes on the
        // first character alone, which spares it a look at the character after it.
        quoted("dash", QStringLiteral("-x"), QStringLiteral("\"-x\""));
        quoted("bracket", QStringLiteral("[a]"), QStringLiteral("\"[a]\""));
        quoted("brace", QStringLiteral("{a}"), QStringLiteral("\"{a}\""));
        quoted("anchor", QStringLiteral("&a"), QStringLiteral("\"&a\""));
        quoted("alias", QStringLiteral("*a"), QStringLiteral("\"*a\""));
        quoted("tag", QStringLiteral("!a"), QStringLiteral("\"!a\""));
        quoted("literal", QStringLiteral("|a"), QStringLiteral("\"|a\""));
        quoted("folded", QStringLiteral(">a"), QStringLiteral("\">a\""));
        quoted("directive", QStringLiteral("%a"), QStringLiteral("\"%a\""));
        quoted("at", QStringLiteral("@a"), QStringLiteral("\"@a\""));
        quoted("backtick", QStringLiteral("`a"), QStringLiteral("\"`a\""));
        quoted("hash first", QStringLiteral("#a"), QStringLiteral("\"#a\""));
        quoted("question", QStringLiteral("?a"), QStringLiteral("\"?a\""));
        quoted("comma first", QStringLiteral(",a"), QStringLiteral("\",a\""));
        quoted("single quote first", QStringLiteral("'a"), QStringLiteral("\"'a\""));
        // The quote character depends on the content. Double quotes are the normal choice; a value
        // that holds a double quote or a backslash but no single quote goes into single quotes,
        // where both stand for themselves and nothing needs escaping.
        quoted("double quote first", QStringLiteral("\"a"), QStringLiteral("'\"a'"));
        quoted("backslash, no single quote", QStringLiteral("a\\b: c"), QStringLiteral("'a\\b: c'"));
        // With both kinds of quotes present, double quotes are used and the inner double quotes
        // and the backslash are escaped: it's "x": \y is written as "it's \"x\": \\y".
        quoted("every quote kind", QStringLiteral("it's \"x\": \\y"), QStringLiteral("\"it's \\\"x\\\": \\\\y\""));
        // Bare, these words would come back as booleans or null. The comparison ignores case, as
        // "False" and "OFF" show.
        quoted("true", QStringLiteral("true"), QStringLiteral("\"true\""));
        quoted("False", QStringLiteral("False"), QStringLiteral("\"False\""));
        quoted("yes", QStringLiteral("yes"), QStringLiteral("\"yes\""));
        quoted("off", QStringLiteral("OFF"), QStringLiteral("\"OFF\""));
        quoted("null", QStringLiteral("null"), QStringLiteral("\"null\""));
        quoted("tilde", QStringLiteral("~"), QStringLiteral("\"~\""));
        quoted("integer", QStringLiteral("123"), QStringLiteral("\"123\""));
        quoted("float", QStringLiteral("1.5"), QStringLiteral("\"1.5\""));
        quoted("exponent", QStringLiteral("1e5"), QStringLiteral("\"1e5\""));
        quoted("hex", QStringLiteral("0x1F"), QStringLiteral("\"0x1F\""));
        quoted("octal", QStringLiteral("0o17"), QStringLiteral("\"0o17\""));
        // A YAML 1.1 parser reads digits joined by colons in base 60, so a bare 1:20 would come
        // back as the number 80. The next row is similar: 1_000 would become 1000.
        quoted("sexagesimal", QStringLiteral("1:20"), QStringLiteral("\"1:20\""));
        quoted("underscored", QStringLiteral("1_000"), QStringLiteral("\"1_000\""));
        quoted("dot inf", QStringLiteral(".inf"), QStringLiteral("\".inf\""));
        quoted("dot nan", QStringLiteral(".NaN"), QStringLiteral("\".NaN\""));
        quoted("date", QStringLiteral("2024-01-05"), QStringLiteral("\"2024-01-05\""));
        quoted("merge key", QStringLiteral("<<"), QStringLiteral("\"<<\""));

        QTest::newRow("line break removed") << QStringLiteral("a\nb") << QStringLiteral("ab");
        // Removing the line break leaves "arelay: x" on one line. The ": " in it then makes quotes
        // necessary, which shows that the decision is made after cleaning.
        QTest::newRow("injected key removed and quoted")
            << QStringLiteral("a\r\nrelay: x") << QStringLiteral("\"arelay: x\"");
        QTest::newRow("tab removed leaves leading space") << QStringLiteral("\t x") << QStringLiteral("\" x\"");
        QTest::newRow("line separator removed") << QStringLiteral("a\u2028b\u2029c\u0085d") << QStringLiteral("abcd");
        QTest::newRow("only controls") << QStringLiteral("\n\r") << QStringLiteral("\"\"");
        QTest::newRow("delete and escape removed") << QStringLiteral("a\x7f\x1b[0mb") << QStringLiteral("a[0mb");
        // Characters YAML does not allow at all go before quoting is decided, so the decision is
        // made on the text as written (an unpaired surrogate would otherwise reach the file as "?").
        QTest::newRow("unpaired surrogate removed") << units(u"\xD800") << QStringLiteral("\"\"");
        // Without its surrogate the value is a lone question mark, which YAML may take as the
        // start of a complex key, so quotes are needed although the original text began with
        // another character.
        QTest::newRow("surrogate before a complex-key indicator") << units(u"\xDC00?") << QStringLiteral("\"?\"");
        // A low surrogate before a high one forms no pair, so both are removed. The row after it
        // has the two in the right order, and that character is kept.
        QTest::newRow("reversed pair removed") << units(u"\xDE00\xD83Dx") << QStringLiteral("x");
        QTest::newRow("pair kept") << QStringLiteral("x\U0001F600") << QStringLiteral("x\U0001F600");
        // The literal is split in two because a hexadecimal escape takes in as many hex digits as
        // follow, and the letter b would be read as part of the first code unit.
        QTest::newRow("U+FFFE and U+FFFF removed") << units(u"a\xFFFE"
                                                            u"b\xFFFF")
                                                   << QStringLiteral("ab");
        QTest::newRow("reserved word once cleaned") << units(u"tr\xFFFEue") << QStringLiteral("\"true\"");
        QTest::newRow("byte-order mark removed") << units(u"\xFEFFname") << QStringLiteral("name");
        // These are noncharacters in Unicode but lie within the ranges YAML accepts, so removing
        // them would change a value without need.
        QTest::newRow("noncharacters YAML allows kept")
            << QStringLiteral("\uFDD0\U0010FFFF") << QStringLiteral("\uFDD0\U0010FFFF");
    }
    void yamlScalar() {
        QFETCH(QString, value);
        QFETCH(QString, written);
        QCOMPARE(config::yamlScalar(value), written);
    }

    void hostileValuesKeepStructure_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        const QStringList fields{"machine", "model", "proxy", "credential", "channel", "worker", "token"};
        const QStringList values{QStringLiteral("a: b #c"),
                                 QStringLiteral("x\napi:\n  auth_token: evil"),
                                 QStringLiteral(" lead"),
                                 QStringLiteral("- item"),
                                 QStringLiteral("[x, y]"),
                                 QStringLiteral("q\\\"'\\: z"),
                                 QStringLiteral("watchers:\r\n  containers: [evil]")};
        // Each of the seven fields is combined with each of the seven values, giving 49 rows named
        // by field and index.
        for (const QString &f : fields) {
            for (int i = 0; i < values.size(); ++i)
                QTest::addRow("%s %d", qPrintable(f), i) << f << values.at(i);
        }
    }
    void hostileValuesKeepStructure() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        makeConfigDir();
        // Old file supplies the watchers section and, for the token rows, the hostile token; its
        // token stays on one line because the line break is where the file's line ends.
        const QString tokenLine =
            field == QLatin1String("token") ? value.split(QLatin1Char('\n')).first() : QStringLiteral("tok-1");
        // The token row tests the way in from the old file and the other rows test the way in from
        // the writer's input. Both start from the same file, so the expected watchers section is
        // the same throughout.
        QVERIFY(writeBytes(configPath(), QString::fromLatin1(kOldFile).arg(tokenLine).toUtf8()));
        // The expected token is taken from the reader and not from the row's text, since reading
        // strips outer quotes and blanks. What counts is that the rewrite does not change the
        // result.
        const QString keptToken = config::readApiAuthToken(configPath());

        config::WriterInput in = sampleInput();
        // Token rows match none of these branches and run with the plain sample input, as their
        // value is already in the old file.
        if (field == QLatin1String("machine"))
            in.machineName = value;
        else if (field == QLatin1String("model"))
            in.tier2Model = value;
        else if (field == QLatin1String("proxy"))
            in.proxyURL = value;
        else if (field == QLatin1String("credential"))
            in.accessToken = value;
        else if (field == QLatin1String("channel"))
            in.relayChannel = value;
        else if (field == QLatin1String("worker"))
            in.relayWorkerURL = value;

        config::writeConfig(in);
        const QString written = QString::fromUtf8(readBytes(configPath()));
        const QString reference = config::buildConfigText(sampleInput(), QStringLiteral("  auth_token: tok-1"),
                                                          QString::fromLatin1(kOldWatchers));
        // Equal skeletons mean the same lines with the same indents and keys in the same order. A
        // value that added a line, or turned itself into a key, would change the list.
        QCOMPARE(skeleton(written), skeleton(reference));
        // The engine's token line is its own and comes back unchanged; every line the writer
        // generates is safe.
        QStringList generated = written.split(QLatin1Char('\n'));
        // The token line is taken off before the value check, because the writer copies it without
        // applying its quoting rule and it may well be a line that check would report.
        QCOMPARE(generated.takeLast(), QStringLiteral("  auth_token: ") + tokenLine);
        QCOMPARE(unsafeValueLines(generated.join(QLatin1Char('\n'))), QStringList());
        // The ordinary file must pass too. It shows that an empty result for the changed file
        // comes from its values and that the check accepts the normal layout.
        QCOMPARE(unsafeValueLines(reference), QStringList());

        QCOMPARE(config::authTokenFromText(written), keptToken);
        // Reads the lists through the project's own parser: the container "evil" from the last
        // value must not have become an entry.
        const WatchersConfig cfg = config::parseConfig(written);
        QCOMPARE(cfg.containers, (QStringList{"web", "db"}));
        QCOMPARE(cfg.processes, QStringList{"nginx"});
        QCOMPARE(cfg.cpu, 75.0);

        // Writing again changes nothing: the kept token reads back as itself.
        config::writeConfig(in);
        QCOMPARE(QString::fromUtf8(readBytes(configPath())), written);

        const QByteArray env = readBytes(envPath());
        QCOMPARE(env.count('\n'), 1);
        QVERIFY(env.startsWith("OPENAI_API_KEY="));
    }

    // ---- the file stays loadable ----------------------------------------------------------------

    // Values from outside (the machine name, the relay channel of an engine reply, what the user
    // types into settings) lose every character YAML does not allow, and the file stays loadable:
    // a real YAML parser reads every value back as cleaned, and the project's own readers still
    // find the token and the watch lists.
    void hostileValuesStayLoadable_data() {
        // The cleaned column is what a parser should hand back, which is the value without the
        // removed characters and without the quotes and escapes it carries in the file.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("cleaned");
        struct Case {
            const char *name;
            QString value;
            QString cleaned;
        };
        // Literals with a NUL inside carry the sv suffix, which takes the length from the literal.
        // Passed as a plain pointer, the text would end at the first NUL and the rest of the case
        // would be lost without notice.
        const Case cases[] = {
            {"unpaired high surrogate", units(u"\xD800"), QString()},
            {"unpaired low surrogate inside",
             units(u"a\xDC00"
                   u"b"),
             QStringLiteral("ab")},
            {"reversed surrogate pair", units(u"\xDE00\xD83Dx"), QStringLiteral("x")},
            {"surrogate pair kept", QStringLiteral("x\U0001F600"), QStringLiteral("x\U0001F600")},
            {"U+FFFE and U+FFFF",
             units(u"a\xFFFE"
                   u"b\xFFFF"),
             QStringLiteral("ab")},
            {"complex-key indicator left", units(u"\xD800? x"), QStringLiteral("? x")},
            {"mapping indicator left", units(u"\xFFFF: x"), QStringLiteral(": x")},
            {"reserved word left", units(u"tr\xFFFEue"), QStringLiteral("true")},
            {"number left",
             units(u"1\xD800"
                   u"2"),
             QStringLiteral("12")},
            {"byte-order mark", units(u"\xFEFFname"), QStringLiteral("name")},
            {"C0 controls",
             units(u"a\0b\x07"
                   u"c\x1b"
                   u"d"sv),
             QStringLiteral("abcd")},
            {"DEL and C1",
             units(u"a\x7F"
                   u"b\x80"
                   u"c\x9F"
                   u"d"),
             QStringLiteral("abcd")},
            {"line breaks",
             units(u"a\nb\r\nc\x85"
                   u"d\u2028"
                   u"e\u2029"
                   u"f"),
             QStringLiteral("abcdef")},
            {"tab before a hash", QStringLiteral("x\t#y"), QStringLiteral("x#y")},
            {"leading space once controls go", units(u"\x01 lead"), QStringLiteral(" lead")},
            {"quotes and backslash", QStringLiteral("it's \"x\": \\y"), QStringLiteral("it's \"x\": \\y")},
            {"noncharacters YAML allows", QStringLiteral("\uFDD0\U0010FFFF"), QStringLiteral("\uFDD0\U0010FFFF")},
            {"no-break space and hash", QStringLiteral("a\u00A0#b"), QStringLiteral("a\u00A0#b")},
            {"only removed characters", units(u"\xFFFE\xD800\0"sv), QString()},
            {"document markers", QStringLiteral("--- ..."), QStringLiteral("--- ...")},
        };
        // Twenty cases in five fields give 100 rows. The fields differ in what an empty value does
        // to them, which the expected document below has to follow.
        for (const char *field : {"machine", "channel", "model", "proxy", "credential"}) {
            for (const Case &c : cases)
                QTest::addRow("%s: %s", field, c.name) << QString::fromLatin1(field) << c.value << c.cleaned;
        }
    }
    void hostileValuesStayLoadable() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, cleaned);
        // Started once and kept even when it fails, so a machine without the parser tries it a
        // single time and each later row is skipped at once with the stored reason.
        if (!m_yaml)
            m_yaml = std::make_unique<PyYaml>();
        if (!m_yaml->problem().isEmpty())
            QSKIP(qPrintable(m_yaml->problem()));

        makeConfigDir();
        QVERIFY(writeBytes(configPath(), QString::fromLatin1(kOldFile).arg(QStringLiteral("tok-1")).toUtf8()));
        config::WriterInput in = sampleInput();
        // The expected values start as those of the sample input, and the branches below replace
        // just the one under test.
        QString machine = in.machineName, channel = in.relayChannel, model = in.tier2Model, proxy = in.proxyURL,
                credential = in.proxyApiKey;
        if (field == QLatin1String("machine")) {
            in.machineName = value;
            // A name that is empty after cleaning is written as "mac", so that is what the parser
            // must return.
            machine = cleaned.isEmpty() ? QStringLiteral("mac") : cleaned;
        } else if (field == QLatin1String("channel")) {
            in.relayChannel = value;
            // An empty channel keeps its line and comes back as an empty string. The same holds
            // for the model below; the proxy and the credential lose their lines instead.
            channel = cleaned;
        } else if (field == QLatin1String("model")) {
            in.tier2Model = value;
            model = cleaned;
        } else if (field == QLatin1String("proxy")) {
            in.proxyURL = value;
            proxy = cleaned;
        } else {
            in.proxyApiKey = value;
            // The credential is the one field that is also trimmed. For the case that leaves "
            // lead" the other fields keep the leading space, while the key becomes "lead".
            credential = cleaned.trimmed();
        }
        config::writeConfig(in);

        // The lambda refers to proxy and credential by reference, so it has to be called after the
        // branches have settled both. An empty one leaves its key out of all four tiers.
        const auto tier = [&](const QString &tierModel) {
            QJsonObject t{{"provider", "openai"}, {"model", tierModel}};
            if (!proxy.isEmpty())
                t.insert(QStringLiteral("base_url"), proxy);
            if (!credential.isEmpty())
                t.insert(QStringLiteral("api_key"), credential);
            return t;
        };
        // The complete document is spelled out so that an additional key fails as well as a wrong
        // value. Types matter too: for the case that leaves 12, a bare scalar would come back as a
        // number and differ from the string "12". The watchers part is that of kOldFile, without
        // the defaults.
        const QJsonObject expected{
            {"machine_name", machine},
            {"poll_interval", 5.0},
            {"log_level", "INFO"},
            {"tiers", QJsonObject{{"tier1", tier(in.tier1Model)},
                                  {"tier2", tier(model)},
                                  {"tier3", tier(in.tier3Model)},
                                  {"tier4", tier(in.tier4Model)}}},
            {"watchers", QJsonObject{{"containers", QJsonArray{"web", "db"}},
                                     {"processes", QJsonArray{"nginx"}},
                                     {"watch_all_containers", true},
                                     {"resource_thresholds", QJsonObject{{"cpu_percent", 75}}}}},
            {"relay", QJsonObject{{"method", "cloudflare"}, {"channel", channel}, {"worker_url", in.relayWorkerURL}}},
            {"api", QJsonObject{{"host", "127.0.0.1"}, {"port", 8420}, {"auth_token", "tok-1"}}},
        };
        const QByteArray written = readBytes(configPath());
        const QJsonArray answers = m_yaml->load(configPath());
        // Without this check an empty answer would send the loop through zero rounds, and the row
        // would pass with nothing compared.
        QVERIFY2(!answers.isEmpty(), "the YAML parser gave no answer");
        for (const QJsonValue &answer : answers) {
            const QJsonObject a = answer.toObject();
            const QString loader = a.value(QLatin1String("loader")).toString();
            // An error is looked for first because such an answer has no document. The message
            // carries the file text, since the temporary directory is gone once the test ends.
            QVERIFY2(!a.contains(QLatin1String("error")), qPrintable(loader + QStringLiteral(" refused the file: ") +
                                                                     a.value(QLatin1String("error")).toString() +
                                                                     QLatin1Char('\n') + QString::fromUtf8(written)));
            QCOMPARE(a.value(QLatin1String("document")).toObject(), expected);
        }

        QCOMPARE(config::readApiAuthToken(configPath()), QStringLiteral("tok-1"));
        const WatchersConfig cfg = config::parseConfig(QString::fromUtf8(written));
        QCOMPARE(cfg.containers, (QStringList{"web", "db"}));
        QCOMPARE(cfg.processes, QStringList{"nginx"});
        QCOMPARE(cfg.cpu, 75.0);
        // The home directory is new for each row, so a file that exists here could only have been
        // made by this write.
        if (credential.isEmpty()) {
            QVERIFY(!QFile::exists(envPath()));
        } else {
            const QString env = QString::fromUtf8(readBytes(envPath()));
            // Reading the file back as a list of pairs shows that it defines one variable and that
            // its value is the same as in the tiers.
            QCOMPARE(engine::parseEnvFile(env), (QList<QPair<QString, QString>>{{"OPENAI_API_KEY", credential}}));
        }
    }

    // The credential is cleaned and trimmed once, before it is written anywhere: the tiers'
    // api_key lines and the environment file carry the same key.
    void credentialTrimmedOnce_data() {
        // The table covers both sources of the credential and the choice between them. An empty
        // key in the last column means that neither the tiers nor the environment file may hold
        // one.
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<QString>("proxyApiKey");
        QTest::addColumn<QString>("key");
        QTest::newRow("spaces around the proxy key")
            << QString() << QStringLiteral("  sk-1  ") << QStringLiteral("sk-1");
        // The tab goes as a control character, while the no-break space is an allowed character
        // and goes in the trimming, which takes in Unicode blanks. The next row shows that a blank
        // inside the key stays.
        QTest::newRow("tab and no-break space")
            << QString() << QStringLiteral("\tsk-1\u00A0") << QStringLiteral("sk-1");
        QTest::newRow("wide blanks, inner space kept")
            << QString() << QStringLiteral("\u3000sk 1\u2003") << QStringLiteral("sk 1");
        QTest::newRow("access token with a line break")
            << QStringLiteral(" eyJ.a.b\n") << QStringLiteral("sk-2") << QStringLiteral("eyJ.a.b");
        // The access token consists of blanks and is empty after cleaning and trimming. The choice
        // must come after both, or this token would win over the proxy key and then leave no
        // credential at all.
        QTest::newRow("blank access token gives way to the key")
            << QStringLiteral(" \t ") << QStringLiteral("sk-2 ") << QStringLiteral("sk-2");
        QTest::newRow("only blanks: no credential") << QString() << QStringLiteral(" \u00A0 ") << QString();
    }
    void credentialTrimmedOnce() {
        QFETCH(QString, accessToken);
        QFETCH(QString, proxyApiKey);
        QFETCH(QString, key);
        config::WriterInput in = sampleInput();
        in.accessToken = accessToken;
        in.proxyApiKey = proxyApiKey;
        config::writeConfig(in);

        QStringList apiKeys;
        // The prefix is 13 characters long: four spaces, the seven letters of the key, a colon and
        // a space. What follows can be compared directly because no key in the table needs quotes.
        for (const QString &line : QString::fromUtf8(readBytes(configPath())).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("    api_key: ")))
                apiKeys.append(line.mid(13));
        }
        if (key.isEmpty()) {
            QCOMPARE(apiKeys, QStringList());
            QVERIFY(!QFile::exists(envPath()));
            return;
        }
        // The list constructor repeats the key four times, once for each tier, so a tier that kept
        // the untrimmed text would show.
        QCOMPARE(apiKeys, QStringList(4, key));
        QCOMPARE(readBytes(envPath()), "OPENAI_API_KEY=" + key.toUtf8() + '\n');
        QCOMPARE(engine::parseEnvFile(QString::fromUtf8(readBytes(envPath()))),
                 (QList<QPair<QString, QString>>{{"OPENAI_API_KEY", key}}));
    }

    // Signing out takes the credential out of the environment file and nothing else.
    void envCredentialRemoved_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after"); // "<gone>": the file is removed
        QTest::newRow("the writer's file") << QByteArray("OPENAI_API_KEY=sk-1\n") << QByteArray("<gone>");
        QTest::newRow("other lines kept in order")
            << QByteArray("A=1\nOPENAI_API_KEY=sk-1\nB=2\n") << QByteArray("A=1\nB=2\n");
        // A line is recognised despite an indent, a leading export and blanks around the equals
        // sign, and both copies are removed. The last line had no line feed and is not given one.
        QTest::newRow("exported, spaced, indented")
            << QByteArray("  export OPENAI_API_KEY = sk\n\tOPENAI_API_KEY=x\nC=3") << QByteArray("C=3");
        // The name must match as a whole, so a variable that merely starts with it is left in
        // place.
        QTest::newRow("a longer name stays")
            << QByteArray("OPENAI_API_KEY_OLD=x\nOPENAI_API_KEY=y\n") << QByteArray("OPENAI_API_KEY_OLD=x\n");
        QTest::newRow("a comment stays") << QByteArray("# OPENAI_API_KEY=\n") << QByteArray("# OPENAI_API_KEY=\n");
        // When just blank lines would remain, the file is removed instead of being left without
        // content.
        QTest::newRow("only blanks left") << QByteArray("\nOPENAI_API_KEY=y\n  \n") << QByteArray("<gone>");
        QTest::newRow("no credential, untouched") << QByteArray("D=4") << QByteArray("D=4");
    }
    void envCredentialRemoved() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QDir().mkpath(config::configDirectory());
        {
            // The inner block ends the life of this file object, which flushes and closes it.
            // Without that the removal could find an empty file, as the bytes might still be in
            // the buffer.
            QFile f(config::envFilePath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
        // True is expected in rows without a credential line as well: having nothing to remove
        // counts as success.
        QVERIFY(config::removeEnvCredential());
        QFile f(config::envFilePath());
        if (after == "<gone>") {
            QVERIFY(!f.exists());
            return;
        }
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), after);
        // A file without the credential is not rewritten and keeps the mode it was created with,
        // so the permission check applies to changed files alone.
        if (before != after) // rewritten: owner-only like every file shared with the engine
            QCOMPARE(int(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
    }
    void envCredentialRemovalWithoutAFile() {
        // Signing out where no file was ever written succeeds, and it must not leave an empty file
        // behind.
        QVERIFY(config::removeEnvCredential());
        QVERIFY(!QFile::exists(config::envFilePath()));
    }
};

// Generates a main function with a QCoreApplication, which is enough for the process and file
// classes used here and needs no display. The moc output is included below because the class with
// Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"
