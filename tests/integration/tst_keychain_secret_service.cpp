// The real keychain store against a real Secret Service: gnome-keyring-daemon on the private
// session bus that scripts/test provides (dbus-run-session), with its keyring in a temporary
// home. Also: with no session bus at all, and with a keyring service that has no keyring, every
// operation fails cleanly, logs once, and writes nothing in the clear.

#include "platform/Platform.h"
#include "services/KeychainStore.h"
#include "services/SecretServiceKeychain.h"
#include "services/SupabaseAuth.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <qt6keychain/keychain.h>

#include <cstdio>
#include <signal.h>

using namespace kestro;
using namespace kestro::services;

namespace {

// Only the presence of this variable counts, not its value: main turns into runChild when it is
// set. noSessionBusFailsCleanly sets it when it starts this same executable again, because a
// process makes its session bus connection once and shares it, so a dead bus needs a process of
// its own.
const char *const kChildModeVariable = "KESTRO_TEST_KEYCHAIN_CHILD";
const QString kSecretsName = QStringLiteral("org.freedesktop.secrets");
// startDaemon writes this to the daemon's standard input without a line end; closing the channel
// marks where it stops.
const QByteArray kKeyringPassword = "kestro-test-keyring";

// Lines the keychain backend logged, gathered by a message handler.
QStringList &loggedLines() {
    // Built on first use and handed out by reference, so init() clears the very list that the
    // message handler fills.
    static QStringList lines;
    return lines;
}

// Records messages of every severity and prints none, so while it is installed a qWarning shows up
// only in loggedLines().
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &message) { loggedLines().append(message); }

// Matches on the start of the line, so the store's wording is part of what the tests check: if the
// prefix changes there, this count drops to 0 and the tests that expect 1 fail.
qsizetype unavailableLines() {
    qsizetype n = 0;
    for (const QString &line : loggedLines())
        n += line.startsWith(QLatin1String("[Kestro] Keychain unavailable")) ? 1 : 0;
    return n;
}

// Every file below dir whose bytes contain needle.
QStringList filesContaining(const QString &dir, const QByteArray &needle) {
    // Hidden is needed for dot files and for entering dot directories, where settings and keyrings
    // are often kept. A directory that does not exist gives an empty list, just as one without a
    // match does.
    QStringList hits;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
            hits.append(f.fileName());
    }
    return hits;
}

// Child mode: the real store on a session bus that does not exist. Prints one JSON line.
int runChild(int argc, char **argv) {
    // The D-Bus classes and the event loop need an application object, so it comes before the
    // store.
    QCoreApplication app(argc, argv);
    // The two names decide which file a default QSettings would write below XDG_CONFIG_HOME. The
    // parent points that variable into the temporary home it searches afterwards, so a plaintext
    // fallback would be found there.
    QCoreApplication::setApplicationName(QStringLiteral("Kestro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kestro"));
    // Installed before the store exists, so that a line logged while it is constructed counts as
    // well.
    qInstallMessageHandler(captureMessages);
    auto keychain = std::make_shared<SecretServiceKeychain>();
    keychain::setBackend(keychain);
    // Writes, reads and deletes all take place before the log is counted below; together they may
    // leave only one line.
    keychain::save(QStringLiteral("child-secret-value"), QStringLiteral("proxyApiKey"));
    hostedauth::saveSession({QStringLiteral("child-access"), QStringLiteral("child-refresh"), QStringLiteral("u"),
                             QStringLiteral("e@example.com")});
    const std::optional<QString> loaded = keychain::load(QStringLiteral("proxyApiKey"));
    const std::optional<hostedauth::Session> session = hostedauth::loadSession();
    hostedauth::clearSession();
    // A value that could not be read becomes JSON null, not a missing key. The parent tests it
    // with isNull(), which is false for a missing key, so an incomplete report cannot pass for a
    // clean failure.
    const QJsonObject out{{QStringLiteral("loaded"), loaded ? QJsonValue(*loaded) : QJsonValue()},
                          {QStringLiteral("session"), session.has_value()},
                          {QStringLiteral("unavailableLines"), static_cast<int>(unavailableLines())},
                          {QStringLiteral("log"), QJsonValue::fromVariant(loggedLines())}};
    // The compact form has no line breaks, which lets the parent take the last line of the output
    // as the whole report.
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    // The exit code only says that the child ran to its end; what the store did is judged from the
    // JSON.
    return 0;
}

} // namespace

// The tests run in the order they are declared and share one daemon, one keyring and one backend.
// Items stay in the keyring from test to test, so a test first saves or removes the accounts whose
// contents it relies on. The test that swaps the daemon has to stay last.
class KeychainSecretServiceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_keyringHome;
    // Null when there is no daemon to stop. It stays set after a failed start, so stopDaemon()
    // also tidies up after one.
    QProcess *m_daemon = nullptr;
    // Filled only when the daemon runs but does not appear on the bus in time.
    QString m_daemonLog;
    std::shared_ptr<SecretServiceKeychain> m_keychain;

    // Asks the bus anew on each call, which makes it fit for polling. interface() is null without
    // a connection, so initTestCase checks isConnected() before the first call. An error in the
    // reply reads as false.
    static bool secretsServiceRegistered() {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(kSecretsName).value();
    }

    // Starts from this process's environment so that the daemon inherits the address of the
    // private bus, then redirects the home and the XDG directories so that it neither reads nor
    // writes the real ones.
    static QProcessEnvironment daemonEnvironment(const QString &home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        // A runtime directory is expected to exist already and to be open to its owner alone,
        // hence the explicit creation and the 0700 permissions.
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return env;
    }

    // Starts gnome-keyring-daemon in the foreground (so it stays our child). With a password,
    // it creates and unlocks the login keyring; without, there is no keyring to store into.
    // Returns an empty text on success, else why it could not start.
    QString startDaemon(const QString &home, bool unlock) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (program.isEmpty())
            return QStringLiteral("gnome-keyring-daemon is not installed (scripts/setup installs gnome-keyring)");
        m_daemon = new QProcess(this);
        m_daemon->setProcessEnvironment(daemonEnvironment(home));
        m_daemon->setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (unlock)
            args.append(QStringLiteral("--unlock"));
        m_daemon->start(program, args);
        if (!m_daemon->waitForStarted(5000))
            return QStringLiteral("gnome-keyring-daemon did not start: ") + m_daemon->errorString();
        if (unlock)
            m_daemon->write(kKeyringPassword);
        // With --unlock the daemon reads the password up to the end of its input, so it would keep
        // waiting if the channel stayed open. Bytes already written are still delivered before the
        // channel closes.
        m_daemon->closeWriteChannel();
        // A started process is not yet a usable service, so this waits for the bus name. qWaitFor
        // also runs the event loop, which lets QProcess pass on the buffered password in the
        // meantime.
        if (!QTest::qWaitFor([] { return secretsServiceRegistered(); }, 10000)) {
            m_daemonLog = QString::fromUtf8(m_daemon->readAll());
            return QStringLiteral("gnome-keyring-daemon did not register on the session bus: ") + m_daemonLog;
        }
        return {};
    }

    // Does nothing when there is no daemon, so it may be called twice. It returns after the name
    // is released or the wait for that runs out.
    void stopDaemon() {
        if (!m_daemon)
            return;
        m_daemon->terminate();
        if (!m_daemon->waitForFinished(5000)) {
            // Also ends a daemon that is still suspended, for instance after a failed check in
            // hungKeychainServiceTimesOutOnce: SIGTERM stays pending in a stopped process, while
            // SIGKILL takes effect at once.
            m_daemon->kill();
            m_daemon->waitForFinished(2000);
        }
        delete m_daemon;
        m_daemon = nullptr;
        // The name must be free before another daemon is started, or the wait in startDaemon()
        // would be satisfied by the old owner.
        if (!QTest::qWaitFor([] { return !secretsServiceRegistered(); }, 5000))
            qWarning("gnome-keyring-daemon still owns the Secret Service name after it stopped");
    }

    // secret-tool, the command-line client of the same service, as an independent witness.
    static QString secretTool(const QStringList &args, const QByteArray &input = {}) {
        QProcess p;
        // Error text comes back in the same string as normal output, so a failed call shows as a
        // mismatch where the result is compared.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("secret-tool"), args);
        if (!p.waitForStarted(5000))
            return QStringLiteral("<secret-tool did not start>");
        p.write(input);
        // The store command reads the secret up to the end of its input and would hang without
        // this.
        p.closeWriteChannel();
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAll());
    }

    // How many items of the application's service the keyring holds for the account.
    static int itemCount(const QString &account) {
        // The attributes "user" and "server" carry the account and the service. Without --all the
        // tool reports a single match, and a duplicate item would go unnoticed.
        const QString out = secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("user"),
                                        account, QStringLiteral("server"), keychain::service()});
        // Each item in the output opens with a line holding its path in brackets, followed by
        // lines with its details. Two lines that start with "[/" therefore mean two items, however
        // many detail lines there are.
        int n = 0;
        for (const QString &line : out.split(QLatin1Char('\n')))
            n += line.startsWith(QLatin1String("[/")) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    // A missing prerequisite skips the whole class instead of failing it. The order matters: the
    // connection is checked before the name is looked up, and a foreign Secret Service is ruled
    // out before anything is started or stored.
    void initTestCase() {
        QVERIFY(m_keyringHome.isValid());
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("No session bus: run this test under dbus-run-session (scripts/test does).");
        if (secretsServiceRegistered())
            QSKIP("A Secret Service already runs on this session bus; this test only runs on a private bus "
                  "(dbus-run-session), never against a real keyring.");
        if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            QSKIP("secret-tool is not installed (scripts/setup installs libsecret-tools).");
        const QString problem = startDaemon(m_keyringHome.path(), true);
        if (!problem.isEmpty())
            QSKIP(qPrintable(problem));
        // The login keyring is created as the daemon starts; wait until it takes an item.
        const bool ready = QTest::qWaitFor(
            [] {
                // Each round stores the probe again and reads it back. Its service name differs
                // from the application's, so it never enters itemCount(). An error message in
                // place of the exact text "probe" just leads to another round, for up to ten
                // seconds.
                secretTool({QStringLiteral("store"), QStringLiteral("--label=probe"), QStringLiteral("user"),
                            QStringLiteral("probe"), QStringLiteral("server"), QStringLiteral("kestro-test-probe")},
                           "probe");
                return secretTool({QStringLiteral("lookup"), QStringLiteral("user"), QStringLiteral("probe"),
                                   QStringLiteral("server"), QStringLiteral("kestro-test-probe")}) ==
                       QLatin1String("probe");
            },
            10000);
        if (!ready)
            QSKIP("gnome-keyring-daemon started but its login keyring does not take items.");
        // From here on messages go to loggedLines(); those from the set-up above were still
        // printed.
        qInstallMessageHandler(captureMessages);
        m_keychain = std::make_shared<SecretServiceKeychain>();
        keychain::setBackend(m_keychain);
    }

    // The backend is detached before its service goes away. Passing nullptr at the end brings back
    // Qt's default message handler.
    void cleanupTestCase() {
        keychain::setBackend(nullptr);
        stopDaemon();
        qInstallMessageHandler(nullptr);
    }

    // Runs before each test function and each data row, so unavailableLines() counts the lines of
    // one row only.
    void init() { loggedLines().clear(); }

    void roundTrip_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QStringLiteral("sk-proxy-0123456789");
        // Has to come back as a value that is present and empty, not as none.
        QTest::newRow("empty") << QString();
        QTest::newRow("non-ascii") << QStringLiteral("pässwörd — ✓ 鍵");
        // Catches any trimming or line-end conversion on the way: the leading space and the final
        // "\r\n" must survive.
        QTest::newRow("line breaks and spaces") << QStringLiteral(" first line\nsecond line \r\n");
        QTest::newRow("long token") << QString(2048, QLatin1Char('x'));
    }

    void roundTrip() {
        QFETCH(QString, value);
        keychain::save(value, QStringLiteral("proxyApiKey"));
        const std::optional<QString> loaded = keychain::load(QStringLiteral("proxyApiKey"));
        // Tells a stored empty text from no item at all, and guards the dereference below.
        QVERIFY(loaded.has_value());
        QCOMPARE(*loaded, value);
        QCOMPARE(unavailableLines(), 0);
    }

    // Values are stored as UTF-8; stored bytes that are not valid UTF-8 as a whole give no value,
    // whatever valid text they begin with.
    void storedBytesDecodeAsAWhole_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<QString>>("loaded");
        QTest::newRow("valid") << QByteArray("caf\xc3\xa9") << std::optional<QString>(QStringLiteral("caf\u00e9"));
        // The three bytes are U+FEFF, which a decoder may drop as a mark; here the result must
        // keep it and be two characters long.
        QTest::newRow("byte-order mark kept")
            << QByteArray("\xef\xbb\xbfk") << std::optional<QString>(QStringLiteral("\uFEFFk"));
        // 0xC3 announces a two-byte character and the data ends there. The result is none, not the
        // readable "caf".
        QTest::newRow("cut inside a character") << QByteArray("caf\xc3") << std::optional<QString>();
        // 0xF0 announces four bytes but only three are present, so the valid "ok" before it is not
        // returned either.
        QTest::newRow("cut after the lead byte of four") << QByteArray("ok\xf0\x9f\x98") << std::optional<QString>();
        QTest::newRow("stray continuation byte") << QByteArray("a\x80z") << std::optional<QString>();
        QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf") << std::optional<QString>();
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << std::optional<QString>();
    }
    void storedBytesDecodeAsAWhole() {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<QString>, loaded);
        // Another client of the same service stores the raw bytes (as binary data, which is kept
        // beside a text item of the same account rather than replacing it: none is left over).
        const QString account = QStringLiteral("kestro-test-raw-bytes");
        keychain::remove(account);
        QKeychain::WritePasswordJob job(keychain::service());
        // The job lives on the stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        // Without a reachable keyring the job should report an error, not write the bytes in plain
        // text.
        job.setInsecureFallback(false);
        job.setKey(account);
        job.setBinaryData(bytes);
        // Connected before start(), so the signal cannot be missed.
        QSignalSpy finished(&job, &QKeychain::Job::finished);
        job.start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(job.error(), QKeychain::NoError);

        // Shows that the raw item is the only one for this account, so the load below cannot be
        // answered from another.
        QCOMPARE(itemCount(account), 1);
        QCOMPARE(keychain::load(account), loaded);
        keychain::remove(account);
        // Bytes that do not decode count as no value, not as an unavailable keychain, so nothing
        // is logged for them.
        QCOMPARE(unavailableLines(), 0);
    }

    // Reading back alone cannot tell a replaced item from a second one stored beside it, so the
    // count comes from secret-tool.
    void secondSaveLeavesOneItemWithTheSecondValue() {
        keychain::save(QStringLiteral("first"), QStringLiteral("supabase_email"));
        keychain::save(QStringLiteral("second"), QStringLiteral("supabase_email"));
        QCOMPARE(keychain::load(QStringLiteral("supabase_email")), std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(itemCount(QStringLiteral("supabase_email")), 1);
        // The item is a plain entry of the application's service that other clients can find.
        QCOMPARE(secretTool({QStringLiteral("lookup"), QStringLiteral("user"), QStringLiteral("supabase_email"),
                             QStringLiteral("server"), keychain::service()}),
                 QStringLiteral("second"));
    }

    // A missing item and a failed read both give none; only the log tells them apart. This holds
    // as long as no other test saves to this account.
    void missingItemReadsAsNoneWithoutALogLine() {
        QCOMPARE(keychain::load(QStringLiteral("never-stored-account")), std::nullopt);
        QCOMPARE(unavailableLines(), 0);
    }

    // The same account name is used under two services. The first load shows that the
    // application's item is not visible to the other service; the later ones show that neither
    // saving nor removing there touches it.
    void accountsAndServicesAreSeparate() {
        keychain::save(QStringLiteral("a-value"), QStringLiteral("supabase_user_id"));
        keychain::save(QStringLiteral("b-value"), QStringLiteral("supabase_refresh_token"));
        SecretServiceKeychain otherService(QStringLiteral("com.kestro.other"));
        QCOMPARE(otherService.load(QStringLiteral("supabase_user_id")), std::nullopt);
        otherService.save(QStringLiteral("other-value"), QStringLiteral("supabase_user_id"));
        QCOMPARE(otherService.load(QStringLiteral("supabase_user_id")),
                 std::optional<QString>(QStringLiteral("other-value")));
        QCOMPARE(keychain::load(QStringLiteral("supabase_user_id")), std::optional<QString>(QStringLiteral("a-value")));
        QCOMPARE(keychain::load(QStringLiteral("supabase_refresh_token")),
                 std::optional<QString>(QStringLiteral("b-value")));
        otherService.remove(QStringLiteral("supabase_user_id"));
        QCOMPARE(otherService.load(QStringLiteral("supabase_user_id")), std::nullopt);
        QCOMPARE(keychain::load(QStringLiteral("supabase_user_id")), std::optional<QString>(QStringLiteral("a-value")));
    }

    void sessionStoredLoadedAndCleared() {
        // Stored before the session, so that clearing has something it must leave alone.
        keychain::save(QStringLiteral("proxy-key-kept"), QStringLiteral("proxyApiKey"));
        const hostedauth::Session session{QStringLiteral("access-abc"), QStringLiteral("refresh-def"),
                                          QStringLiteral("user-1"), QStringLiteral("me@example.com")};
        hostedauth::saveSession(session);
        QCOMPARE(hostedauth::loadSession(), std::optional<hostedauth::Session>(session));

        hostedauth::clearSession();
        QCOMPARE(hostedauth::loadSession(), std::nullopt);
        // An absent session does not prove that every part of it is gone, so each account is
        // counted by itself.
        for (const char *account :
             {"supabase_access_token", "supabase_refresh_token", "supabase_user_id", "supabase_email"})
            QCOMPARE(itemCount(QString::fromLatin1(account)), 0);
        // Clearing the session never touches the proxy key; clearing twice is silent.
        QCOMPARE(keychain::load(QStringLiteral("proxyApiKey")),
                 std::optional<QString>(QStringLiteral("proxy-key-kept")));
        hostedauth::clearSession();
        QCOMPARE(unavailableLines(), 0);
    }

    void secretsAreNeverOnDiskInTheClear() {
        // An unusual text, so that a match in a file can only stem from this save.
        const QByteArray secret = "kestro-clear-text-canary-7f3a";
        keychain::save(QString::fromLatin1(secret), QStringLiteral("proxyApiKey"));
        // Proves that the secret really was stored; otherwise finding it in no file would mean
        // nothing.
        QCOMPARE(keychain::load(QStringLiteral("proxyApiKey")), std::optional<QString>(QString::fromLatin1(secret)));
        // Neither the keyring files (encrypted with the keyring password) nor any settings file of
        // this process (where a plaintext fallback would write) hold the secret.
        QCOMPARE(filesContaining(m_keyringHome.path(), secret), QStringList());
        // This is the temporary directory that main() put into the variable, not the real
        // configuration.
        QCOMPARE(filesContaining(qEnvironmentVariable("XDG_CONFIG_HOME"), secret), QStringList());
    }

    void noSessionBusFailsCleanly_data() {
        // Each entry is one "NAME=value" assignment for the child's environment.
        QTest::addColumn<QStringList>("desktopEnvironment");
        // QtKeychain picks its backend from the desktop: the Secret Service elsewhere, KWallet on
        // KDE (where its plaintext fallback would engage when KWallet cannot be reached).
        QTest::newRow("other desktop") << QStringList();
        QTest::newRow("GNOME") << QStringList{QStringLiteral("XDG_CURRENT_DESKTOP=GNOME")};
        QTest::newRow("KDE Plasma 5") << QStringList{QStringLiteral("XDG_CURRENT_DESKTOP=KDE"),
                                                     QStringLiteral("KDE_SESSION_VERSION=5")};
        QTest::newRow("KDE 4") << QStringList{QStringLiteral("XDG_CURRENT_DESKTOP=KDE"),
                                              QStringLiteral("KDE_SESSION_VERSION=4")};
    }

    // Runs runChild() in a separate process for each desktop and judges the outcome from its JSON
    // line, its exit and the files it left in a fresh home.
    void noSessionBusFailsCleanly() {
        QFETCH(QStringList, desktopEnvironment);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildModeVariable), QStringLiteral("1"));
        // Names a socket inside the new directory that nothing creates, so the connection attempt
        // fails instead of reaching the test's own bus.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        // Removes what the surrounding desktop would pass on, so that the row alone decides which
        // backend is picked.
        for (const char *desktop : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                                    "GNOME_DESKTOP_SESSION_ID", "QTKEYCHAIN_BACKEND"})
            env.remove(QString::fromLatin1(desktop));
        // Applied after the removal, or it would be undone. Splitting at the first "=" turns
        // "KDE_SESSION_VERSION=5" into the name and "5".
        for (const QString &assignment : desktopEnvironment)
            env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // Takes only the report, should other output come before it. Trimming drops the final line
        // end, which would otherwise make the last piece empty.
        const QByteArray lastLine = child.readAllStandardOutput().trimmed().split('\n').last();
        const QJsonObject out = QJsonDocument::fromJson(lastLine).object();
        QVERIFY2(!out.isEmpty(), lastLine.constData());
        QVERIFY(out.value(QLatin1String("loaded")).isNull());
        // The default of true makes a missing key fail the check.
        QCOMPARE(out.value(QLatin1String("session")).toBool(true), false);
        // One line covers the two saves, the two loads and the clearing in the child.
        QCOMPARE(out.value(QLatin1String("unavailableLines")).toInt(), 1);
        const QString log = QString::fromUtf8(QJsonDocument(out.value(QLatin1String("log")).toArray()).toJson());
        QVERIFY(!log.contains(QLatin1String("child-secret-value")));
        QVERIFY(!log.contains(QLatin1String("child-access")));
        QCOMPARE(filesContaining(home.path(), "child-secret-value"), QStringList());
        QCOMPARE(filesContaining(home.path(), "child-refresh"), QStringList());
    }

    // A keychain service that stops answering (here: the daemon is suspended) costs one
    // time-out; the store then gives up on it for the rest of the process.
    void hungKeychainServiceTimesOutOnce() {
        const qint64 pid = m_daemon->processId();
        QVERIFY(pid > 0);
        // Stored while the daemon still answers; the last check of this test looks for exactly
        // this value.
        keychain::save(QStringLiteral("before-the-hang"), QStringLiteral("proxyApiKey"));
        // Shortens the wait to 300 ms so that the test stays quick; it is set back to the default
        // below because the setting is shared by the whole process.
        platform::testing::seam().delays.keychainTimeout = std::chrono::milliseconds(300);
        // A store of its own takes the time-out and gives up. The shared one behind
        // keychain::load() is unaffected and can still read the item at the end.
        SecretServiceKeychain keychain;
        QVERIFY(keychain.isResponsive());
        // A stopped process keeps its connection and its bus name, so the service looks present
        // but never replies. Ending the daemon would test a different failure.
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
        QCOMPARE(keychain.load(QStringLiteral("proxyApiKey")), std::nullopt);
        QVERIFY(!keychain.isResponsive());
        keychain.save(QStringLiteral("written-while-hung"), QStringLiteral("proxyApiKey"));
        keychain.remove(QStringLiteral("proxyApiKey"));
        QCOMPARE(keychain.load(QStringLiteral("proxyApiKey")), std::nullopt);
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGCONT), 0);
        platform::testing::seam().delays.keychainTimeout = platform::Delays().keychainTimeout;
        // Four operations failed while the daemon was stopped, yet only the first of them may log.
        QCOMPARE(unavailableLines(), 1);
        QVERIFY(loggedLines()
                    .filter(QStringLiteral("Keychain unavailable"))
                    .first()
                    .contains(QLatin1String("did not answer")));
        // Once the service answers again it still holds the old item: nothing was sent after the
        // time-out, neither the write nor the delete.
        QTRY_COMPARE(keychain::load(QStringLiteral("proxyApiKey")),
                     std::optional<QString>(QStringLiteral("before-the-hang")));
    }

    // Last: replaces the unlocked daemon by one without any keyring.
    void keyringServiceWithoutKeyringFailsCleanly() {
        // The name has to be released first, or startDaemon() would take the old, unlocked daemon
        // for the new one.
        stopDaemon();
        QTemporaryDir emptyHome;
        QVERIFY(emptyHome.isValid());
        const QString problem = startDaemon(emptyHome.path(), false);
        if (!problem.isEmpty())
            QSKIP(qPrintable(problem));
        // A new store that has not failed yet, so its first failure is the one that logs.
        SecretServiceKeychain keychain;
        keychain.save(QStringLiteral("no-keyring-secret"), QStringLiteral("proxyApiKey"));
        QCOMPARE(keychain.load(QStringLiteral("proxyApiKey")), std::nullopt);
        // Repeats the failing save to show that later failures add no line.
        keychain.save(QStringLiteral("no-keyring-secret"), QStringLiteral("proxyApiKey"));
        keychain.remove(QStringLiteral("proxyApiKey"));
        QCOMPARE(unavailableLines(), 1);
        // The service does answer here, only with errors. Unlike a time-out, that must not make
        // the store give up on it.
        QVERIFY(keychain.isResponsive());
        for (const QString &line : loggedLines())
            QVERIFY(!line.contains(QLatin1String("no-keyring-secret")));
        QCOMPARE(filesContaining(emptyHome.path(), "no-keyring-secret"), QStringList());
    }
};

// The child branch comes first because runChild() creates its own application object, and a
// process may have only one.
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsSet(kChildModeVariable))
        return runChild(argc, argv);
    // Anything this process writes through QSettings (where a plaintext fallback would go)
    // lands in a temporary directory, never in the real home.
    QTemporaryDir configHome;
    // Set before the application object and any QSettings exist, so that no path is worked out
    // from the old value. The directory is declared before the application and the test, and so is
    // removed after both are destroyed.
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    KeychainSecretServiceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keychain_secret_service.moc"
