// What the engine is given: its environment (every step, .env parsing, PATH and PYTHONPATH
// rules), the interpreter and launch mode, and the parsers of the tools' output.

#include "engine/EngineEnvironment.h"
#include "engine/ProcessTools.h"
#include "engine/StackDetector.h"
#include "platform/Utf8.h"
#include "support/FakeTools.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace kestro;
using namespace kestro::engine;
using kestro::test::TestEnv;

namespace {
// Splits each pair at its first equals sign, so a value may contain more of them. "PATH=" yields a
// variable that exists and is empty, which the PATH and key rows tell apart from a missing one.
QProcessEnvironment envFrom(const QStringList &pairs) {
    // Starts out empty and not as a copy of the test process's environment, so the machine's own
    // variables cannot influence a row.
    QProcessEnvironment env;
    for (const QString &p : pairs) {
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        env.insert(p.left(eq), p.mid(eq + 1));
    }
    return env;
}

// Pairs shown as "[key]=[value]" so blanks and carriage returns are visible in a failure.
QStringList shown(const QList<QPair<QString, QString>> &pairs) {
    QStringList out;
    // The two-argument form of arg() fills both places in one pass, so a "%1" inside a key or
    // value would not be replaced again.
    for (const auto &[k, v] : pairs)
        out << QStringLiteral("[%1]=[%2]").arg(k, v);
    return out;
}

// Ends with a colon, so an existing PATH can follow directly.
const QString kPrefix = QStringLiteral("/usr/local/bin:/opt/homebrew/bin:/usr/sbin:");
} // namespace

// Most tests are tables for pure functions that get their input as text. Those that touch files,
// launch paths or the port create a TestEnv first, which moves the home directory and the platform
// seam to test values for as long as it lives.
class TstEngineEnvironment : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A row lists only the variables it is about, and buildEnvironment() checks the always-present
    // ones for all rows. The groups follow the order of the steps, which matters because a later
    // step can overwrite an earlier one.
    void buildEnvironment_data() {
        QTest::addColumn<QStringList>("inherited");
        QTest::addColumn<bool>("interpreter");
        QTest::addColumn<bool>("production");
        QTest::addColumn<bool>("preSetup");
        QTest::addColumn<QString>("userEnv");    // "<none>": no readable file
        QTest::addColumn<QString>("projectEnv"); // "<none>": no readable file
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("absent");
        const QString none = QStringLiteral("<none>");
        // Already contains /usr/local/bin, so the PATH rule leaves it alone and rows about other
        // variables need not deal with the prefix.
        const QStringList basePath{"PATH=/usr/bin:/usr/local/bin"};

        // Step 1: the application's own environment.
        QTest::newRow("inherited variables pass") << QStringList{"FOO=bar", "PATH=/usr/local/bin"} << false << false
                                                  << false << none << none << QStringList{"FOO=bar"} << QStringList{};
        // Step 2: PYTHONPATH, interpreter mode only.
        QTest::newRow("executable mode sets no PYTHONPATH")
            << basePath << false << false << false << none << none << QStringList{} << QStringList{"PYTHONPATH"};
        // Without interpreter mode the variable is neither added nor removed.
        QTest::newRow("executable mode keeps an inherited PYTHONPATH")
            << (basePath + QStringList{"PYTHONPATH=/a"}) << false << false << false << none << none
            << QStringList{"PYTHONPATH=/a"} << QStringList{};
        // The project directory "/proj" goes in front, so "/a" becomes "/proj:/a" and the
        // project's modules are found first.
        QTest::newRow("interpreter PYTHONPATH before the inherited one")
            << (basePath + QStringList{"PYTHONPATH=/a"}) << true << false << false << none << none
            << QStringList{"PYTHONPATH=/proj:/a"} << QStringList{};
        // An empty inherited value counts as none: the result is "/proj" without a trailing colon.
        QTest::newRow("interpreter PYTHONPATH, inherited empty")
            << (basePath + QStringList{"PYTHONPATH="}) << true << false << false << none << none
            << QStringList{"PYTHONPATH=/proj"} << QStringList{};
        QTest::newRow("interpreter PYTHONPATH, none inherited")
            << basePath << true << false << false << none << none << QStringList{"PYTHONPATH=/proj"} << QStringList{};
        // Steps 3-7.
        QTest::newRow("fixed variables replace inherited ones")
            << (basePath +
                QStringList{"HOME=/elsewhere", "PYTHONUNBUFFERED=0", "KESTRO_MODE=production", "KESTRO_APP_VERSION=9"})
            << false << false << false << none << none
            << QStringList{"HOME=/home/u", "PYTHONUNBUFFERED=1", "KESTRO_MODE=beta", "KESTRO_APP_VERSION=2.0 (7)",
                           "LITELLM_LOCAL_MODEL_COST_MAP=true"}
            << QStringList{"KESTRO_PRE_SETUP"};
        QTest::newRow("production mode") << basePath << false << true << false << none << none
                                         << QStringList{"KESTRO_MODE=production"} << QStringList{};
        QTest::newRow("pre-setup") << basePath << false << false << true << none << none
                                   << QStringList{"KESTRO_PRE_SETUP=1"} << QStringList{};
        // With preSetup off the step writes nothing, and it does not remove an inherited flag
        // either. Even a value other than 1 gets through.
        QTest::newRow("an inherited pre-setup flag passes through")
            << (basePath + QStringList{"KESTRO_PRE_SETUP=yes"}) << false << false << false << none << none
            << QStringList{"KESTRO_PRE_SETUP=yes"} << QStringList{};
        // Step 8: PATH.
        QTest::newRow("PATH containing /usr/local/bin stays")
            << QStringList{"PATH=/usr/bin:/usr/local/bin"} << false << false << false << none << none
            << QStringList{"PATH=/usr/bin:/usr/local/bin"} << QStringList{};
        // The rule looks for the text and not for a whole entry: "/opt/usr/local/bin2" contains
        // "/usr/local/bin" and so gets no prefix.
        QTest::newRow("PATH containing it as part of a longer entry stays")
            << QStringList{"PATH=/opt/usr/local/bin2"} << false << false << false << none << none
            << QStringList{"PATH=/opt/usr/local/bin2"} << QStringList{};
        QTest::newRow("PATH without it gets the prefix")
            << QStringList{"PATH=/usr/bin"} << false << false << false << none << none
            << QStringList{"PATH=" + kPrefix + "/usr/bin"} << QStringList{};
        // With no PATH at all the prefix is followed by the default "/usr/bin:/bin".
        QTest::newRow("missing PATH") << QStringList{} << false << false << false << none << none
                                      << QStringList{"PATH=" + kPrefix + "/usr/bin:/bin"} << QStringList{};
        // An empty PATH is not a missing one: the default is not used, and the result is the
        // prefix alone with its closing colon.
        QTest::newRow("empty PATH") << QStringList{"PATH="} << false << false << false << none << none
                                    << QStringList{"PATH=" + kPrefix} << QStringList{};
        // Steps 9-10: the two files, the project's last.
        QTest::newRow("user file sets and overrides")
            << (basePath + QStringList{"FOO=inherited"}) << true << false << false
            << QStringLiteral("FOO=user\nHOME=/from/file\nPYTHONPATH=/py\n") << none
            << QStringList{"FOO=user", "HOME=/from/file", "PYTHONPATH=/py"} << QStringList{};
        // The files come after the PATH step, so "PATH=/x" stands as written and gets no prefix. A
        // variable set only in the user file survives the project file.
        QTest::newRow("project file overrides the user file")
            << basePath << false << false << false << QStringLiteral("FOO=user\nONLY_USER=1")
            << QStringLiteral("FOO=project\nPATH=/x") << QStringList{"FOO=project", "ONLY_USER=1", "PATH=/x"}
            << QStringList{};
        // Both files try to change the flag and neither succeeds, so its value has to be settled
        // after the files are read.
        QTest::newRow("files cannot change the cost-map flag")
            << basePath << false << false << false << QStringLiteral("LITELLM_LOCAL_MODEL_COST_MAP=false")
            << QStringLiteral("LITELLM_LOCAL_MODEL_COST_MAP=no") << QStringList{"LITELLM_LOCAL_MODEL_COST_MAP=true"}
            << QStringList{};
        // The counterpart of the row above: these two variables are set before the files and not
        // restored, so the project file has the last word even in production mode.
        QTest::newRow("files can change the mode and pre-setup")
            << basePath << false << true << true << none << QStringLiteral("KESTRO_MODE=beta\nKESTRO_PRE_SETUP=0")
            << QStringList{"KESTRO_MODE=beta", "KESTRO_PRE_SETUP=0"} << QStringList{};
        // Step 11: the placeholder key.
        QTest::newRow("inherited key passes unchanged")
            << (basePath + QStringList{"OPENAI_API_KEY=sk-inherited"}) << false << false << false << none << none
            << QStringList{"OPENAI_API_KEY=sk-inherited"} << QStringList{};
        // For the key, empty and missing are treated alike, in contrast to PATH.
        QTest::newRow("empty inherited key is replaced")
            << (basePath + QStringList{"OPENAI_API_KEY="}) << false << false << false << none << none
            << QStringList{"OPENAI_API_KEY=dummy-llmkey"} << QStringList{};
        QTest::newRow("missing key gets the placeholder")
            << basePath << false << false << false << none << none << QStringList{"OPENAI_API_KEY=dummy-llmkey"}
            << QStringList{};
        QTest::newRow("key from the user file")
            << basePath << false << false << false << QStringLiteral("OPENAI_API_KEY=sk-user") << none
            << QStringList{"OPENAI_API_KEY=sk-user"} << QStringList{};
        QTest::newRow("key from the project file wins")
            << (basePath + QStringList{"OPENAI_API_KEY=sk-inherited"}) << false << false << false
            << QStringLiteral("OPENAI_API_KEY=sk-user") << QStringLiteral("OPENAI_API_KEY=sk-project")
            << QStringList{"OPENAI_API_KEY=sk-project"} << QStringList{};
        // The line never reaches the environment, because parseEnvFile() drops entries with an
        // empty value. The inherited key therefore stays and no placeholder is needed.
        QTest::newRow("an empty key line in a file does not clear the key")
            << (basePath + QStringList{"OPENAI_API_KEY=sk-inherited"}) << false << false << false
            << QStringLiteral("OPENAI_API_KEY=") << none << QStringList{"OPENAI_API_KEY=sk-inherited"} << QStringList{};
    }
    // Feeds one row into buildEnvironment() with fixed project, home and version values, which is
    // where "/proj", "/home/u" and "2.0 (7)" in the rows come from.
    void buildEnvironment() {
        QFETCH(QStringList, inherited);
        QFETCH(bool, interpreter);
        QFETCH(bool, production);
        QFETCH(bool, preSetup);
        QFETCH(QString, userEnv);
        QFETCH(QString, projectEnv);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, absent);

        engine::EnvironmentInput in;
        in.inherited = envFrom(inherited);
        in.interpreterMode = interpreter;
        in.production = production;
        in.preSetup = preSetup;
        in.projectDir = QStringLiteral("/proj");
        in.home = QStringLiteral("/home/u");
        in.appVersion = QStringLiteral("2.0 (7)");
        if (userEnv != QLatin1String("<none>"))
            in.userEnvText = userEnv;
        if (projectEnv != QLatin1String("<none>"))
            in.projectEnvText = projectEnv;
        const QProcessEnvironment env = engine::buildEnvironment(in);
        for (const QString &pair : expected) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            const QString key = pair.left(eq);
            // Tested before the value, because value() returns an empty string for a missing
            // variable and could hide its absence.
            QVERIFY2(env.contains(key), qPrintable(key));
            QCOMPARE(env.value(key), pair.mid(eq + 1));
        }
        // Absent means not set at all. A variable that is set but empty fails here.
        for (const QString &key : absent)
            QVERIFY2(!env.contains(key), qPrintable(key));
        // Always present, whatever the row.
        for (const char *key : {"HOME", "PYTHONUNBUFFERED", "KESTRO_MODE", "KESTRO_APP_VERSION", "PATH",
                                "OPENAI_API_KEY", "LITELLM_LOCAL_MODEL_COST_MAP"})
            QVERIFY2(env.contains(QString::fromLatin1(key)), key);
    }

    // The expected entries are written in the "[key]=[value]" form of shown(), so a kept blank or
    // carriage return is part of the comparison.
    void parseEnvFile_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain") << "KEY=VALUE" << QStringList{"[KEY]=[VALUE]"};
        QTest::newRow("blanks around the line") << " \t KEY=VALUE \t" << QStringList{"[KEY]=[VALUE]"};
        // Trimming covers Unicode blanks too: U+00A0 before the key and U+3000 after the value
        // both go.
        QTest::newRow("no-break space is a blank")
            << QStringLiteral("\u00a0KEY=VALUE\u3000") << QStringList{"[KEY]=[VALUE]"};
        // Only the ends of the line are trimmed. The blank before the sign stays in the key "KEY
        // ", which is a different name from "KEY".
        QTest::newRow("blanks around the equals sign are kept") << "KEY = VALUE" << QStringList{"[KEY ]=[ VALUE]"};
        QTest::newRow("empty value ignored") << "KEY=" << QStringList{};
        // The leading sign is dropped, which leaves "VALUE" with no sign to split at.
        QTest::newRow("no key ignored") << "=VALUE" << QStringList{};
        QTest::newRow("equals signs in the value") << "KEY=a=b" << QStringList{"[KEY]=[a=b]"};
        // The split is made at the first sign, so the rest, "=b", is the value.
        QTest::newRow("double equals keeps the second") << "KEY==b" << QStringList{"[KEY]=[=b]"};
        // After the leading sign is dropped, "KEY=VALUE" is left and splits as usual. Compare
        // "=VALUE" above, where no second sign follows.
        QTest::newRow("leading equals dropped") << "=KEY=VALUE" << QStringList{"[KEY]=[VALUE]"};
        QTest::newRow("only equals signs") << "===" << QStringList{};
        QTest::newRow("no equals sign") << "JUSTAWORD" << QStringList{};
        QTest::newRow("comment") << "#KEY=VALUE" << QStringList{};
        QTest::newRow("indented comment") << "   # KEY=VALUE" << QStringList{};
        QTest::newRow("hash inside a value stays") << "KEY=a#b" << QStringList{"[KEY]=[a#b]"};
        QTest::newRow("quotes stay") << "KEY=\"quoted value\"\nK2='single'"
                                     << QStringList{"[KEY]=[\"quoted value\"]", "[K2]=['single']"};
        QTest::newRow("carriage returns stay") << "A=1\r\nB=2\r\n" << QStringList{"[A]=[1\r]", "[B]=[2\r]"};
        // The carriage return is not trimmed, so it is the last character of the line and protects
        // the blank in front of it.
        QTest::newRow("blank before a carriage return stays") << "A=1 \r\n" << QStringList{"[A]=[1 \r]"};
        QTest::newRow("a carriage-return line is not empty but has no key") << "\r\nA=1" << QStringList{"[A]=[1]"};
        QTest::newRow("export is part of the key") << "export KEY=V" << QStringList{"[export KEY]=[V]"};
        // The parser does not merge duplicates. Both values of A come out in file order, so a
        // caller that inserts them one after another ends with 3.
        QTest::newRow("order and duplicates kept") << "A=1\n\nB=2\nA=3\n"
                                                   << QStringList{"[A]=[1]", "[B]=[2]", "[A]=[3]"};
        QTest::newRow("empty text") << "" << QStringList{};
    }
    void parseEnvFile() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(shown(engine::parseEnvFile(text)), expected);
    }

    // Covers the ways a file can be unreadable: bytes that are not UTF-8, no such file, and a
    // directory. Each gives an empty optional, which the environment builder takes as "no file".
    void readEnvFile() {
        TestEnv env;
        const QString good = env.path(QStringLiteral("good.env"));
        const QString bad = env.path(QStringLiteral("bad.env"));
        // The good file holds a valid two-byte character. The bytes FF and FE never occur in
        // UTF-8, so the bad file must be refused as a whole and not read with replacement
        // characters.
        for (const auto &[path, bytes] :
             {std::pair{good, QByteArray("K=v\xc3\xa9\n")}, std::pair{bad, QByteArray("K=\xff\xfe\n")}}) {
            // Lives for one turn of the loop. Its destructor closes the file, so the bytes are on
            // disk before readEnvFile() opens it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        QCOMPARE(engine::readEnvFile(good), std::optional<QString>(QStringLiteral("K=v\u00e9\n")));
        QVERIFY(!engine::readEnvFile(bad));
        QVERIFY(!engine::readEnvFile(env.path(QStringLiteral("missing.env"))));
        QVERIFY(!engine::readEnvFile(env.path(QString()))); // a directory
    }

    // Each row names the files to create, and the expected name is turned into a path by the map
    // in the test. The order tried is project venv, platform candidates in turn, then the
    // fallback.
    void chooseInterpreter_data() {
        QTest::addColumn<QStringList>("existing"); // of "venv", "first", "second"; "venv-link", "venv-dir"
        QTest::addColumn<QString>("expected");
        QTest::newRow("project venv first") << QStringList{"venv", "first", "second"} << "venv";
        QTest::newRow("a venv link to a file counts") << QStringList{"venv-link", "first"} << "venv";
        // The path exists but is a directory, so the search has to go on to the next candidate and
        // not stop at it.
        QTest::newRow("a directory is not an interpreter") << QStringList{"venv-dir", "second"} << "second";
        QTest::newRow("first platform candidate") << QStringList{"first", "second"} << "first";
        QTest::newRow("second platform candidate") << QStringList{"second"} << "second";
        // The fallback's path is never created, yet it is the answer. It is returned unchecked, so
        // a result of chooseInterpreter() need not exist.
        QTest::newRow("fallback without a check") << QStringList{} << "fallback";
    }
    void chooseInterpreter() {
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        TestEnv env;
        // Asked for after TestEnv is in place, so the venv is created below the test's home
        // directory and not the user's.
        const QString project = engine::projectDirectory();
        const QString venv = project + QStringLiteral("/.venv/bin/python");
        auto &seam = platform::testing::seam();
        // Replaces the platform's own candidates, so a Python installed on the machine cannot
        // decide the outcome.
        seam.interpreterCandidates = {env.path(QStringLiteral("bin1/python3")),
                                      env.path(QStringLiteral("bin2/python3"))};
        seam.interpreterFallback = env.path(QStringLiteral("missing/python3"));
        const QString real = env.path(QStringLiteral("real-python"));
        test::writeScript(real, "exit 0");
        for (const QString &e : existing) {
            if (e == QLatin1String("venv"))
                test::writeScript(venv, "exit 0");
            else if (e == QLatin1String("venv-link")) {
                // The link's directory has to exist before the link can be made.
                QDir().mkpath(project + QStringLiteral("/.venv/bin"));
                // Creates the link at venv, pointing to the real script. The chosen path is
                // expected to be the link itself and not its target.
                QVERIFY(QFile::link(real, venv));
            } else if (e == QLatin1String("venv-dir"))
                QVERIFY(QDir().mkpath(venv));
            else if (e == QLatin1String("first"))
                test::writeScript(seam.interpreterCandidates.at(0), "exit 0");
            else if (e == QLatin1String("second"))
                test::writeScript(seam.interpreterCandidates.at(1), "exit 0");
        }
        const QMap<QString, QString> paths{{"venv", venv},
                                           {"first", seam.interpreterCandidates.at(0)},
                                           {"second", seam.interpreterCandidates.at(1)},
                                           {"fallback", seam.interpreterFallback}};
        QCOMPARE(engine::chooseInterpreter(project), paths.value(expected));
    }

    // Only a regular file at the bundled path selects executable mode. A directory there is
    // treated like a missing engine.
    void planLaunch_data() {
        QTest::addColumn<QString>("bundled"); // "file", "dir", "none"
        QTest::addColumn<bool>("executableMode");
        QTest::newRow("bundled engine present") << "file" << true;
        QTest::newRow("a directory in its place") << "dir" << false;
        QTest::newRow("no bundled engine") << "none" << false;
    }
    // Compares program, arguments and working directory together, since all three change with the
    // mode: the bundled engine starts in the home directory, the interpreter in the project
    // directory with "-m kestro" before "start".
    void planLaunch() {
        QFETCH(QString, bundled);
        QFETCH(bool, executableMode);
        TestEnv env;
        const QString exe = env.resources() + QStringLiteral("/dideraz-x86_64/dideraz");
        QCOMPARE(engine::bundledEnginePath(), exe);
        if (bundled == QLatin1String("file"))
            test::writeScript(exe, "exit 0");
        else if (bundled == QLatin1String("dir"))
            QVERIFY(QDir().mkpath(exe));
        const engine::LaunchPlan plan = engine::planLaunch();
        QCOMPARE(plan.bundled, executableMode);
        if (executableMode) {
            QCOMPARE(plan.program, exe);
            QCOMPARE(plan.arguments, QStringList{"start"});
            QCOMPARE(plan.workingDirectory, env.home());
        } else {
            // This TestEnv has no venv and no candidate file, so chooseInterpreter() falls through
            // to the fallback.
            QCOMPARE(plan.program, platform::seam().interpreterFallback);
            QCOMPARE(plan.arguments, (QStringList{"-m", "kestro", "start"}));
            QCOMPARE(plan.workingDirectory, env.home() + QStringLiteral("/Documents/kestro"));
        }
    }

    void pathsFollowTheHomeDirectory() {
        TestEnv env;
        QCOMPARE(engine::logFilePath(), env.home() + QStringLiteral("/.local/share/kestro/daemon.log"));
        QCOMPARE(engine::userEnvFilePath(), env.home() + QStringLiteral("/.config/kestro/.env"));
        QCOMPARE(engine::projectEnvFilePath(), env.home() + QStringLiteral("/Documents/kestro/.env"));
        QCOMPARE(engine::enginePort(), 9);
        // Has to come last: it drops the values TestEnv put into the seam, and the port changes
        // from the test's 9 to the default 8420.
        platform::testing::reset();
        QCOMPARE(engine::enginePort(), 8420);
    }

    void decodeUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("abc\n") << true;
        QTest::newRow("multi-byte") << QByteArray("caf\xc3\xa9") << true;
        QTest::newRow("empty") << QByteArray() << true;
        // The literal is split in two because a hex escape takes every hex digit that follows it,
        // so "\xffb" would be read as one oversized character.
        QTest::newRow("invalid byte") << QByteArray("a\xff"
                                                    "b")
                                      << false;
        // C3 announces a two-byte character whose second byte is missing. Text cut off there is
        // refused and not shortened to "caf".
        QTest::newRow("cut inside a character") << QByteArray("caf\xc3") << false;
        // C0 AF spells a slash in two bytes where one is enough, which UTF-8 forbids.
        QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf") << false;
        // ED A0 80 would decode to U+D800, half of a surrogate pair and no character of its own.
        QTest::newRow("surrogate half") << QByteArray("\xed\xa0\x80") << false;
    }
    void decodeUtf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const auto text = platform::decodeUtf8(bytes);
        QCOMPARE(text.has_value(), valid);
        // Encoding the text again must give the same bytes, so nothing was dropped or replaced on
        // the way.
        if (valid)
            QCOMPARE(text->toUtf8(), bytes);
    }

    void parseLsofPids_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QList<qint64>>("pids");
        QTest::newRow("one per line") << "123\n456\n" << QList<qint64>{123, 456};
        QTest::newRow("blanks trimmed") << "  77 \n\t88\r\n" << QList<qint64>{77, 88};
        // A line counts only if all of it is a number: "12x" is skipped and not read as 12.
        QTest::newRow("junk skipped") << "abc\n12x\n\n99\n" << QList<qint64>{99};
        // QStringLiteral takes its length from the literal, so the embedded NULs are kept. A plain
        // C string would end at the first one and the row would test just "7".
        QTest::newRow("junk after a NUL skipped") << QStringLiteral("7\0\0\n8\0x\n9\n") << QList<qint64>{9};
        // The parser lets -1 and 0 through as numbers. proc::classify() marks both as Invalid, so
        // a caller must ask it before acting on a pid.
        QTest::newRow("signs parse (the ownership rule refuses them)") << "-1\n0\n" << QList<qint64>{-1, 0};
        QTest::newRow("nothing") << "" << QList<qint64>{};
    }
    void parseLsofPids() {
        QFETCH(QString, output);
        QFETCH(QList<qint64>, pids);
        QCOMPARE(proc::parseLsofPids(output), pids);
    }

    // The first character of a line names the field and the rest is its value: "p123" gives pid
    // 123 and "cpython3" the command python3. Pid and command are separate optionals, so either
    // can be missing.
    void parseLsofFields_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("pid");     // "<none>" when absent
        QTest::addColumn<QString>("command"); // "<none>" when absent
        QTest::newRow("one listener") << "p123\ncpython3\n"
                                      << "123"
                                      << "python3";
        // Each later p or c line overwrites the earlier one, so 2 and "dideraz" remain.
        QTest::newRow("two listeners: the last counts") << "p1\ncPython\np2\ncdideraz\n"
                                                        << "2"
                                                        << "dideraz";
        QTest::newRow("other fields ignored") << "p5\nf7\ncnode\nn*:8420\n"
                                              << "5"
                                              << "node";
        QTest::newRow("no command") << "p5\n"
                                    << "5"
                                    << "<none>";
        QTest::newRow("no pid") << "cpython\n"
                                << "<none>"
                                << "python";
        QTest::newRow("empty") << ""
                               << "<none>"
                               << "<none>";
    }
    void parseLsofFields() {
        QFETCH(QString, output);
        QFETCH(QString, pid);
        QFETCH(QString, command);
        const proc::LsofListener l = proc::parseLsofFields(output);
        QCOMPARE(l.pid.value_or(QStringLiteral("<none>")), pid);
        QCOMPARE(l.command.value_or(QStringLiteral("<none>")), command);
    }

    // The column holds a word for pids known only at run time, or the number itself. The expected
    // enum value is stored as an int.
    void classify_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("expected");
        QTest::newRow("this process") << "self" << int(proc::Ownership::Self);
        QTest::newRow("a child of ours") << "child" << int(proc::Ownership::Ours);
        QTest::newRow("zero (the process group)") << "0" << int(proc::Ownership::Invalid);
        QTest::newRow("minus one (every process)") << "-1" << int(proc::Ownership::Invalid);
        QTest::newRow("init") << "1" << int(proc::Ownership::Invalid);
        QTest::newRow("no such process") << "gone" << int(proc::Ownership::Gone);
    }
    void classify() {
        QFETCH(QString, which);
        QFETCH(int, expected);
        // Gives 0 for the words, which the branches below replace. "0", "-1" and "1" match no
        // branch and are used as parsed.
        qint64 pid = which.toLongLong();
        QProcess child;
        if (which == QLatin1String("self")) {
            pid = QCoreApplication::applicationPid();
        } else if (which == QLatin1String("child")) {
            // Thirty seconds outlast the check, so the child is still alive when it is classified.
            child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
            // Before the process has started, processId() would return 0, which is classified as
            // Invalid.
            QVERIFY(child.waitForStarted());
            pid = child.processId();
        } else if (which == QLatin1String("gone")) {
            pid = 0x3FFFFFFF; // above the kernel's pid limit
        }
        QCOMPARE(int(proc::classify(pid)), expected);
        // True only in the row that started a child. If the comparison above fails, the function
        // returns before this point and the destructor of QProcess ends the child.
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
    }

    // The listing is plain text as a process list would print it, and the result holds known names
    // only, never the lines in which they were found.
    void matchKnownServers_data() {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QStringList>("matched");
        QTest::newRow("nothing known") << "root 1 init\nuser 2 bash" << QStringList{};
        // The name is found in the user column although the program is another one. The match is
        // made on the text and not on what is running.
        QTest::newRow("any case, anywhere") << "PoStGrEs 12 /usr/bin/something" << QStringList{"postgres"};
        QTest::newRow("in a path or argument") << "u 3 /opt/app --data /var/lib/postgresql" << QStringList{"postgres"};
        QTest::newRow("many workers, one name")
            << "nginx: master\nnginx: worker\nnginx: worker" << QStringList{"nginx"};
        // The listing starts with traefik and caddy, but the result follows the fixed order of the
        // known names, so it does not change when processes are listed differently.
        QTest::newRow("table order, not listing order")
            << "traefik\ncaddy run\nmysqld\npostgres\nredis-server *:6379\nnginx"
            << QStringList{"nginx", "redis-server", "postgres", "mysqld", "caddy", "traefik"};
        QTest::newRow("redis alone is not redis-server") << "redis-cli ping" << QStringList{};
        // Word boundaries play no part: "caddy" is found in the middle of a longer word.
        QTest::newRow("plain substring") << "mycaddyfile" << QStringList{"caddy"};
    }
    void matchKnownServers() {
        QFETCH(QString, listing);
        QFETCH(QStringList, matched);
        QCOMPARE(stackdetect::matchKnownServers(listing), matched);
    }
};

// No windows are needed here, so the tests run on a QCoreApplication.
QTEST_GUILESS_MAIN(TstEngineEnvironment)
#include "tst_engine_environment.moc"
