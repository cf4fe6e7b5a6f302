// Every file the application writes, written to a disk that is really full: a small tmpfs mounted
// in this test's own mount namespace and filled to its last block. A write that does not fit
// leaves the old file as it was (never an empty or cut one), and the engine configuration says so
// in the engine log lines.

#include "engine/ConfigFile.h"
#include "platform/Platform.h"
#include "platform/SettingsKeys.h"
#include "state/AppState.h"
#include "support/Namespaces.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/mount.h>

#ifndef KESTRO_CRASH_HELPER
#error "KESTRO_CRASH_HELPER must name the helper executable"
#endif

using namespace kestro;
using namespace kestro::engine;

namespace {

QString g_namespaceProblem;

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

// A tmpfs of its own at `path` (hiding what is there), removed with the object.
class SmallDisk {
public:
    explicit SmallDisk(QString path) : m_path(std::move(path)) {
        QDir().mkpath(m_path);
        m_mounted =
            ::mount("kestro-test", QFile::encodeName(m_path).constData(), "tmpfs", 0, "size=256k,mode=0700") == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }

    // Takes every free block, so that the next write of even one byte fails.
    bool fill() {
        QFile filler(m_path + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        return filler.write("f", 1) != 1;
    }

private:
    QString m_path;
    bool m_mounted = false;
};

config::WriterInput inputWithCredential(const QString &credential) {
    config::WriterInput in;
    in.machineName = QStringLiteral("box");
    in.tier1Model = in.tier2Model = in.tier3Model = in.tier4Model = QStringLiteral("gpt-x");
    in.proxyURL = QStringLiteral("https://proxy.example");
    in.proxyApiKey = credential;
    in.relayChannel = QStringLiteral("chan");
    in.relayWorkerURL = QStringLiteral("wss://relay.example");
    return in;
}

// The files of the configuration directory other than the two the writer owns (temporary files
// left behind would fill it up over time).
QStringList strayFiles() {
    QStringList names = QDir(config::configDirectory()).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(QStringLiteral("config.yaml"));
    names.removeAll(QStringLiteral(".env"));
    return names;
}

} // namespace

class TestFullDisk : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<SmallDisk> m_disk;

    // The engine configuration of an earlier write, on the disk before it filled up.
    void writeOldConfiguration() {
        QVERIFY(!config::writeConfig(inputWithCredential(QStringLiteral("sk-old"))));
        QVERIFY(readAll(config::configFilePath()).contains("api_key: sk-old"));
        QCOMPARE(readAll(config::envFilePath()), QByteArray("OPENAI_API_KEY=sk-old\n"));
    }

private Q_SLOTS:
    void init() {
        if (!g_namespaceProblem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no mount namespace of its own: ") + g_namespaceProblem));
        m_env = std::make_unique<test::TestEnv>();
        m_disk = std::make_unique<SmallDisk>(m_env->home());
        QVERIFY(m_disk->isMounted());
        platform::testing::seam().appDataOverride = m_env->home() + QStringLiteral("/share/Kestro");
    }
    void cleanup() {
        m_disk.reset();
        m_env.reset();
    }

    // config.yaml and .env, replaced together or not at all.
    void engineConfigurationKeepsItsOldFiles() {
        writeOldConfiguration();
        const QByteArray oldConfig = readAll(config::configFilePath());
        QVERIFY(m_disk->fill());

        const std::optional<QString> failure = config::writeConfig(inputWithCredential(QStringLiteral("sk-new")));
        QVERIFY(failure);
        QVERIFY2(failure->contains(QStringLiteral("No space left on device")), qPrintable(*failure));
        QCOMPARE(readAll(config::configFilePath()), oldConfig);
        QCOMPARE(readAll(config::envFilePath()), QByteArray("OPENAI_API_KEY=sk-old\n"));
        QCOMPARE(strayFiles(), QStringList());
    }

    // Signing out takes the credential out of .env; when the smaller file cannot be written the
    // old one stays whole.
    void envCredentialRemovalKeepsTheOldFile() {
        QVERIFY(writeAll(config::envFilePath(), "OTHER=1\nOPENAI_API_KEY=sk-old\n"));
        QVERIFY(m_disk->fill());
        QString failure;
        QVERIFY(!config::removeEnvCredential(&failure));
        QVERIFY2(failure.startsWith(config::envFilePath()), qPrintable(failure));
        QCOMPARE(readAll(config::envFilePath()), QByteArray("OTHER=1\nOPENAI_API_KEY=sk-old\n"));
        QCOMPARE(strayFiles(), QStringList());
    }

    // The start-up write of the application: the engine keeps its token and watch lists, and the
    // user reads why the new settings did not reach it.
    void startUpWriteSaysSoInTheEngineLog() {
        writeOldConfiguration();
        const QByteArray oldConfig = readAll(config::configFilePath());
        QVERIFY(m_disk->fill());

        state::AppState s; // beta mode: construction starts the engine, which writes the files first
        QTRY_VERIFY(!s.daemonLogs().filter(QStringLiteral("Could not write the engine configuration")).isEmpty());
        const QString line = s.daemonLogs().filter(QStringLiteral("Could not write")).constFirst();
        QVERIFY2(line.contains(config::configFilePath()) && line.contains(QStringLiteral("No space left on device")),
                 qPrintable(line));
        QCOMPARE(readAll(config::configFilePath()), oldConfig);
        QCOMPARE(readAll(config::envFilePath()), QByteArray("OPENAI_API_KEY=sk-old\n"));
    }

    // A report left by an earlier crash is not traded for an empty one.
    void crashReportKeepsTheEarlierReport_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::newRow("signal form") << "segv" << SIGSEGV;
        QTest::newRow("exception form") << "throw" << SIGABRT;
    }
    void crashReportKeepsTheEarlierReport() {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        const QString dir = platform::seam().appDataOverride;
        const QString report = dir + QStringLiteral("/crash_report.json");
        const QByteArray earlier = "{\"platform\":\"linux\",\"signal_or_exc\":\"signal:SIGBUS\"}";
        QVERIFY(writeAll(report, earlier));
        QVERIFY(m_disk->fill());

        QProcess helper;
        helper.start(QStringLiteral(KESTRO_CRASH_HELPER), {QStringLiteral("--dir"), dir, mode});
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        QCOMPARE(helper.exitCode(), signal);
        QCOMPARE(readAll(report), earlier);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("crash_report.json")});
    }

    // The settings store keeps its old values when the new file does not fit.
    void settingsKeepTheirOldValues() {
        platform::testing::seam().settingsFile = m_env->home() + QStringLiteral("/Kestro.conf");
        platform::settings::relayChannel.write(QStringLiteral("old-channel"));
        const QByteArray before = readAll(platform::seam().settingsFile);
        QVERIFY(before.contains("old-channel"));
        QVERIFY(m_disk->fill());

        {
            const std::unique_ptr<QSettings> store = platform::userDefaults();
            store->setValue(QStringLiteral("relayChannel"), QString(3000, QLatin1Char('n')));
            store->sync();
            QCOMPARE(store->status(), QSettings::AccessError);
        }
        QCOMPARE(readAll(platform::seam().settingsFile), before);
    }
};

int main(int argc, char **argv) {
    // Before anything can start a thread.
    g_namespaceProblem = test::enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestFullDisk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_full_disk.moc"
