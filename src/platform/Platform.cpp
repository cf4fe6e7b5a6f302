#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kestro::platform {

namespace {
Seam &mutableSeam() {
    static Seam s;
    return s;
}
} // namespace

const Seam &seam() { return mutableSeam(); }

QString homeDirectory() {
    const Seam &s = seam();
    if (!s.homeOverride.isEmpty())
        return s.homeOverride;
    // Looked up once: every request reads the engine's token from a file under the home
    // directory, and the password database is a file read (or a lookup service) of its own.
    static const QString home = [] {
        // getpwuid_r with a buffer sized from sysconf; falls back to a fixed size when unknown.
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
        passwd pw{};
        passwd *result = nullptr;
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
            result->pw_dir[0] != '\0')
            return QFile::decodeName(result->pw_dir);
        return QDir::homePath();
    }();
    return home;
}

QString engineBaseUrl() { return seam().engineBaseUrl; }

QString resourcesDirectory() {
    const Seam &s = seam();
    if (!s.resourcesOverride.isEmpty())
        return s.resourcesOverride;
    QString appDir = QCoreApplication::applicationDirPath();
    // Installed layout: <prefix>/bin/kestro with resources in <prefix>/share/kestro.
    QString installed = QDir::cleanPath(appDir + QStringLiteral("/../share/kestro"));
    if (QFileInfo(installed).isDir())
        return installed;
    return appDir;
}

QString findTool(const QStringList &candidates) {
    for (const QString &c : candidates) {
        QFileInfo fi(c);
        if (fi.isFile() && fi.isExecutable())
            return c;
    }
    return {};
}

std::optional<ContainerRuntime> installedContainerRuntime() {
    for (const ContainerRuntime &runtime : seam().containerRuntimes) {
        if (!runtime.installPath.isEmpty() && QFileInfo::exists(runtime.installPath))
            return runtime;
    }
    return std::nullopt;
}

bool launchContainerRuntime() {
    const auto runtime = installedContainerRuntime();
    if (!runtime)
        return false;
    const QString program = findTool(runtime->launchCandidates);
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, runtime->launchArguments);
}

QString computerName() {
    QFile f(seam().machineInfoFile);
    if (f.open(QIODevice::ReadOnly)) {
        const auto lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        for (const QString &raw : lines) {
            const QString line = raw.trimmed();
            if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME=")))
                continue;
            QString v = line.mid(16).trimmed();
            if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
                v.back() == v.front())
                v = v.mid(1, v.size() - 2);
            if (!v.isEmpty())
                return v;
        }
    }
    return seam().hostName ? *seam().hostName : QSysInfo::machineHostName();
}

QString machineName() {
    const QString name = computerName();
    return name.isEmpty() ? QStringLiteral("mac") : name;
}

namespace {
// Every write of the store takes "<file>.lock". QSettings waits for that lock for as long as
// QLockFile deems a lock file it cannot read fresh (30 s), for example one left half-written by
// a process that died while creating it. Such a file, or one whose process has gone, is cleared
// here within a second; a writer holds the lock for milliseconds only.
void clearStaleLock(const QString &storePath) {
    const QString lockPath = storePath + QStringLiteral(".lock");
    if (!QFileInfo::exists(lockPath))
        return;
    QLockFile probe(lockPath);
    probe.setStaleLockTime(900);
    if (probe.tryLock(1000))
        probe.unlock(); // removes the file
}
} // namespace

std::unique_ptr<QSettings> userDefaults() {
    const Seam &s = seam();
    auto store = s.settingsFile.isEmpty()
                     ? std::make_unique<QSettings>(QStringLiteral("Kestro"), QStringLiteral("Kestro"))
                     : std::make_unique<QSettings>(s.settingsFile, QSettings::IniFormat);
    clearStaleLock(store->fileName());
    return store;
}

QNetworkAccessManager &network() {
    static QNetworkAccessManager *nam = [] {
        auto *n = new QNetworkAccessManager(QCoreApplication::instance());
        n->setProxy(QNetworkProxy::NoProxy);
        n->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        n->setAutoDeleteReplies(false);
        return n;
    }();
    return *nam;
}

QDateTime now() {
    const Seam &s = seam();
    return s.clock ? s.clock() : QDateTime::currentDateTimeUtc();
}

QString shortVersion() { return seam().shortVersion.value_or(QStringLiteral(KESTRO_VERSION)); }
QString buildNumber() { return seam().buildNumber.value_or(QStringLiteral(KESTRO_BUILD)); }

QString appVersionString() {
    QString version = shortVersion();
    if (version.isEmpty())
        version = QStringLiteral("1.0");
    QString build = buildNumber();
    if (build.isEmpty())
        build = QStringLiteral("1");
    return version + QStringLiteral(" (") + build + QLatin1Char(')');
}

QString appDataDirectory() {
    const Seam &s = seam();
    if (!s.appDataOverride.isEmpty())
        return s.appDataOverride;
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = homeDirectory() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Kestro");
}

QString hostedProxyUrl() { return QStringLiteral(KESTRO_HOSTED_PROXY_URL); }
QString relayWorkerUrl() { return QStringLiteral(KESTRO_RELAY_WORKER_URL); }
QString appIdentifier() { return QStringLiteral(KESTRO_APP_ID); }
QString buildAuthBaseUrl() { return QStringLiteral(KESTRO_AUTH_BASE_URL); }
QString buildAuthPublicKey() { return QStringLiteral(KESTRO_AUTH_PUBLIC_KEY); }

namespace testing {
Seam &seam() { return mutableSeam(); }
void reset() { mutableSeam() = Seam{}; }
} // namespace testing

} // namespace kestro::platform
