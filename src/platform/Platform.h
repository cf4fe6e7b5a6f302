#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QSettings;

#include <memory>

namespace kestro::platform {

using Millis = std::chrono::milliseconds;

// Every timer and retry delay of the application, gathered so tests can shorten them.
struct Delays {
    Millis firstRefresh{1500}; // the poll's extra first cycle after a start
    Millis pollInterval{2000}; // the poll timer
    // Watcher sync and the first-run hand-over.
    Millis engineProbeInterval{500}; // pause after a failed engine probe
    Millis engineProbeTimeout{500};  // time-out of one engine probe
    Millis watcherPushRetry{1000};   // pause after a failed watcher push
    Millis engineRestartPause{1000}; // between stopping and starting the engine
    Millis watcherRehydrate{1500};   // second load when the first hydration found nothing
    // The keychain: how long one synchronous keychain operation may take.
    Millis keychainTimeout{5000};
    Millis approvalPoll{1000};           // the chat's progress watcher between task-list polls
    Millis appEventFlushInterval{30000}; // the usage-event client's periodic flush
    Millis appEventFinalFlushWait{1200}; // the longest wait for the last batch at quit
    Millis updateDownloadRetry{30000};   // a new update check after a failed download
    Millis toastDismiss{4000};           // a transient toast clears itself after this, unless replaced
    Millis diagnosisTimeout{30000};      // a diagnosis without a pending task stops showing as running
    Millis terminateGrace{500};          // event-loop time at quit for the engine to be stopped
    Millis demoSkippedClose{2000};       // a skipped demo's card closes itself after this
    Millis coachAutoDismiss{8000};       // the dashboard's first-run card dismisses itself after this
    Millis secretClipboardClear{60000};  // a copied secret leaves the clipboard after this
    // Engine supervision.
    Millis engineRestart{5000};    // pause before relaunching an engine that failed
    Millis portClearPause{500};    // after a port-clearing pass that killed something
    Millis staleProbeTimeout{500}; // first health probe before a launch
    Millis staleWaitPause{100};    // pause before each check while a stale engine goes away
    Millis staleCheckTimeout{200}; // each of those checks
    Millis logTailFallback{5000};  // re-read of the engine log when no change notice arrives
    Millis toolTimeout{10000};     // lsof, kill and ps are ended after this long
    Millis dockerTerminate{4000};  // the Docker listing is asked to terminate after this long
    Millis dockerKillGrace{2000};  // and killed this long after that
};

// A container runtime application the user can start from the interface ("Open Docker").
// Shown when `installPath` exists; started by running the first executable of
// `launchCandidates` with `launchArguments` (directly, never through a shell).
struct ContainerRuntime {
    QString name;
    QString installPath;
    QStringList launchCandidates;
    QStringList launchArguments;
};

// Build settings of the hosted authentication service (empty when the build has none).
QString buildAuthBaseUrl();
QString buildAuthPublicKey();

// The fixed addresses, paths and delays the application depends on. Production uses the
// defaults below; only tests replace them (see testing::seam()). There is deliberately no
// environment variable or command-line flag for any of these.
struct Seam {
    QString engineBaseUrl = QStringLiteral("http://127.0.0.1:8420");
    QString homeOverride;      // empty: the password database's home directory
    QString resourcesOverride; // empty: installed share directory or next to the executable
    QString settingsFile;      // empty: the platform's native settings store for "Kestro"
    QString machineInfoFile = QStringLiteral("/etc/machine-info");
    std::optional<QString> hostName; // nothing: the operating system's host name
    QStringList lsofCandidates{QStringLiteral("/usr/sbin/lsof"), QStringLiteral("/usr/bin/lsof"),
                               QStringLiteral("/sbin/lsof"), QStringLiteral("/bin/lsof")};
    QStringList killCandidates{QStringLiteral("/bin/kill"), QStringLiteral("/usr/bin/kill")};
    QStringList psCandidates{QStringLiteral("/bin/ps"), QStringLiteral("/usr/bin/ps")};
    // Tried after home + "/.docker/bin/docker".
    QStringList dockerCandidates{QStringLiteral("/usr/local/bin/docker"), QStringLiteral("/opt/homebrew/bin/docker"),
                                 QStringLiteral("/usr/bin/docker")};
    // Python interpreters for an engine run from its project directory, tried after the
    // project's own .venv; the fallback is used without a check.
    QStringList interpreterCandidates{QStringLiteral("/opt/homebrew/bin/python3"),
                                      QStringLiteral("/usr/local/bin/python3")};
    QString interpreterFallback = QStringLiteral("/usr/bin/python3");
    QString authBaseUrl = buildAuthBaseUrl();     // hosted authentication service origin
    QString authPublicKey = buildAuthPublicKey(); // its public API key
    // Container runtimes that can be opened, first installed one wins. On Linux: Docker Desktop.
    QList<ContainerRuntime> containerRuntimes{
        {QStringLiteral("Docker Desktop"),
         QStringLiteral("/opt/docker-desktop"),
         {QStringLiteral("/usr/bin/systemctl"), QStringLiteral("/bin/systemctl")},
         {QStringLiteral("--user"), QStringLiteral("start"), QStringLiteral("docker-desktop")}}};
    // Qt resource folders of the shipped fonts and icons.
    QString fontResources = QStringLiteral(":/fonts/");
    QString iconResources = QStringLiteral(":/icons/");
    // Unset: the desktop's animation setting decides. Tests set it to fix reduced motion.
    std::optional<bool> reduceMotion;
    Delays delays;
    std::function<QDateTime()> clock;    // empty: the system clock
    std::optional<QString> shortVersion; // nothing: the build's version
    std::optional<QString> buildNumber;  // nothing: the build's number; "" counts as missing
    QString appDataOverride;             // empty: <XDG data home>/Kestro (the crash report's folder)
};

const Seam &seam();

// The user's home directory: the password database entry of the current user id, falling back
// to the platform's home directory. The process's HOME variable is not consulted.
QString homeDirectory();

// Engine base address, e.g. "http://127.0.0.1:8420" (no trailing slash).
QString engineBaseUrl();

// Where the bundled engine and other shipped files live.
QString resourcesDirectory();

// The first existing executable among the candidates, or an empty string.
QString findTool(const QStringList &candidates);

// The first container runtime of the seam's table whose install path exists (checked on every
// call), or nothing.
std::optional<ContainerRuntime> installedContainerRuntime();
// Starts the installed runtime detached; false when none is installed or it cannot be started.
bool launchContainerRuntime();

// The computer's user-visible name: the static pretty hostname, else the host name; empty when
// the system has neither.
QString computerName();
// The machine name of the engine's configuration: computerName(), else "mac".
QString machineName();

// The application's settings store ("user defaults"). A new object per call; cheap.
std::unique_ptr<QSettings> userDefaults();

// The one HTTP client of the process: no proxy for loopback, no automatic redirects.
QNetworkAccessManager &network();

// The current time (UTC), from the seam's clock when a test installed one.
QDateTime now();

// The application's version and build number; "" when missing.
QString shortVersion();
QString buildNumber();
// "<short version> (<build>)", e.g. "2.3 (41)"; "1.0" and "1" stand in for missing values.
QString appVersionString();

// The application's own data folder, "Kestro" under the XDG data home.
QString appDataDirectory();

// Build settings.
QString hostedProxyUrl();
QString relayWorkerUrl();
QString appIdentifier();

namespace testing {
// Mutable access for tests. Production code never calls this.
Seam &seam();
void reset();
} // namespace testing

} // namespace kestro::platform
