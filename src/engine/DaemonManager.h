#pragma once

// The engine process supervisor: chooses what to run, gives the engine its arguments, working
// directory and environment, sends its output to the engine log, tails that log, restarts the
// engine after a failing exit (three times at most) and clears the engine port before every
// launch. It knows nothing of the state object: it reports through two hooks only.
//
// Everything runs on the GUI thread: the log tail reads on change notices (inotify) with a slow
// timer as a fallback, the restart is a single-shot timer, and the port clearing before a launch
// waits for lsof and its pauses without blocking the event loop.

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorofwd.h>

#include <memory>

class QFileSystemWatcher;
class QProcess;
class QTimer;

namespace kestro::platform {
class TaskRunner;
} // namespace kestro::platform

namespace kestro::engine {

// The engine log opened for writing: the engine's standard output and standard error. The one
// owner of the descriptor; closing is idempotent, so the exit handler and the clean-up can both
// close their reference without closing a descriptor twice.
class LogWriteHandle {
public:
    explicit LogWriteHandle(int fd) : m_fd(fd) {}
    ~LogWriteHandle() { close(); }
    LogWriteHandle(const LogWriteHandle &) = delete;
    LogWriteHandle &operator=(const LogWriteHandle &) = delete;

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void close();

    // Creates the log afresh (any earlier file is replaced), owner-only; nothing on failure.
    static std::shared_ptr<LogWriteHandle> create(const QString &path);

private:
    int m_fd = -1;
};

class DaemonManager : public QObject {
    Q_OBJECT
public:
    explicit DaemonManager(QObject *parent = nullptr);
    // Stops like stop(): a running engine is killed; nothing is reported.
    ~DaemonManager() override;

    static constexpr int maxRestarts = 3;

    // Set by the owner after construction.
    bool preSetup = false; // KESTRO_PRE_SETUP for an engine before the first run ends

    bool isRunning() const;
    // A launch is clearing the port; the process starts when that is done.
    bool isLaunching() const { return m_pendingLaunch != 0; }
    // Nothing while running or launching; otherwise clears the stop flag and the restart count,
    // then launches.
    void start();
    // Marks the manager as stopping, cleans up and clears the restart count. Nothing is reported.
    void stop();
    // Cleans up, clears the engine port, then starts one engine process; reports only through the
    // signals. Returns at once: the rest follows on the event loop, unless a clean-up, a stop or
    // another launch comes first.
    void launch();
    // Tears down the tail, the process (killed without restart or report), the write handle and a
    // launch still clearing the port.
    void cleanup();
    // Kills the processes of this user listening on the TCP port; suspends the caller meanwhile.
    QCoro::Task<void> killProcesses(int port);
    void startTailingLog();
    void readNewLogLines();

    static QString logPath();

    int restartCount() const { return m_restartCount; }
    bool isStopping() const { return m_stopping; }
    bool isRestartPending() const;
    qint64 processId() const;
    quint64 logOffset() const { return m_logOffset; }

Q_SIGNALS:
    // Every supervisor message and engine log line.
    void logLine(const QString &line);
    // The engine is gone for good. `reason` is the failure line just reported (a failed launch,
    // giving up after the restarts); empty after a clean exit.
    void exited(const QString &reason);

private:
    QCoro::Task<void> clearPortThenStart(quint64 launch);
    void startProcess();
    void handleTermination(QProcess *process, const std::shared_ptr<LogWriteHandle> &handle);
    void log(const QString &line);
    void reportExit(const QString &reason);

    QProcess *m_process = nullptr;
    std::shared_ptr<LogWriteHandle> m_writeHandle;
    std::unique_ptr<QFile> m_logHandle;
    QFileSystemWatcher *m_logWatcher = nullptr;
    QTimer *m_logFallback = nullptr;
    QTimer *m_restartTimer = nullptr;
    quint64 m_logOffset = 0;
    int m_restartCount = 0;
    bool m_stopping = false;
    quint64 m_launches = 0;      // launches begun
    quint64 m_pendingLaunch = 0; // the one clearing the port, 0 when none
    // Last, so it goes first: a port clearing still waiting ends while the rest is intact.
    const std::unique_ptr<platform::TaskRunner> m_tasks;
};

} // namespace kestro::engine
