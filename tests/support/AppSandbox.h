#pragma once

// One run of the real kestro binary for an end-to-end test: a temporary folder with copies of the
// binaries (the bind mount over the home cannot hide them there), a private home, and a script
// run in private network and mount namespaces (support/Namespaces.h) that starts the application
// offscreen, waits for the test's `quit` file, sends SIGTERM, records the exit status and kills
// any engine launch still alive.
//
// The folder, as the script sees it in $T:
//   app/bin/kestro, app/share/kestro/dideraz-x86_64/dideraz  the application and its bundled engine
//   home/ (mounted over the real home path, written to home.path), runtime/
//   launches/       what each engine launch recorded (support/FakeTools.h, recordLaunch)
//   requests.jsonl  what the fake engine received
//   kestro.pid, kestro.out, kestro.status, harness.out, survivors
//   driver.script, driver.log  the preloaded UI driver's steps and log
//   second -> second.out, second.status  a second copy of the application, run once asked for

#include "support/FakeEngine.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

namespace kestro::test {

class AppSandbox {
public:
    struct Options {
        // Shell lines the bundled engine runs once its launch is recorded ($T set), e.g.
        // fakeEngine(). Empty: the application is installed without an engine.
        QByteArray engine;
        // More lines for the launch record ("$d" and "$n" set; see recordLaunch).
        QByteArray launchRecord;
        // More copies of the fake engine in app/bin, under these names (a stale engine's, say).
        QStringList fakeEngineCopies;
        // The fake engine's scenario, written to $T/scenario.json (see fakeEngine()).
        QByteArray scenario;
        // Copy the simulation's data (tests/simulated) to $T/simulated, for `--simulate`.
        bool simulationData = false;
        // A library preloaded into the application (not into a second copy).
        QString preload;
        // With a preloaded UI driver: its steps, one a line (tests/e2e/uidriver).
        QByteArray driverScript;
        // Files of the sandbox bound over system paths: (sandbox-relative file, system path).
        QList<std::pair<QString, QString>> bindOver;
        // Shell lines run just before the application starts, and after it has ended.
        QByteArray beforeStart;
        QByteArray afterEnd;
    };

    AppSandbox() = default;
    ~AppSandbox();
    AppSandbox(const AppSandbox &) = delete;
    AppSandbox &operator=(const AppSandbox &) = delete;

    // Shell lines that run the fake engine on port 8420 with the given source of answers,
    // recording every request to $T/requests.jsonl.
    static QByteArray fakeEngine(const QByteArray &answers = "--scenario \"$T/scenario.json\"");
    // A scenario for fakeEngine() in which the engine only answers its health check.
    static QByteArray healthScenario();

    // Copies the binaries, writes the scripts and starts the run; false (and why) when it cannot.
    bool start(const Options &options, QString *why);
    // Asks the application to quit (SIGTERM) and waits for the script to end without error.
    bool quit(int timeoutMs = 20000);

    QString path(const QString &rel) const { return m_dir.path() + QLatin1Char('/') + rel; }
    // Trimmed content of a file of the sandbox; empty when it does not exist.
    QString read(const QString &rel) const;
    // Writes a file of the sandbox, creating its folders.
    void write(const QString &rel, const QByteArray &content) const;
    bool exists(const QString &rel) const;

    QString records() const { return path(QStringLiteral("launches")); }
    int launches() const;
    QList<RecordedRequest> requests(const QString &file = QStringLiteral("requests.jsonl")) const;
    int healthRequests() const;
    // The home directory path as the application sees it (e.g. /root), mounted over.
    QString realHome() const { return read(QStringLiteral("home.path")); }
    QString driverLog() const { return read(QStringLiteral("driver.log")); }
    // The UI driver's script ended, done or not ("failed N STEP: why").
    bool driverStopped() const;
    // What to print when a check fails: the driver's last line first (a failure message is cut
    // short), then the outputs.
    QString diagnostics() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace kestro::test
