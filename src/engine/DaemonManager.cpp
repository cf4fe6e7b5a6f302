/*
 * Runs the engine as a child process and relays its log line by line through a signal. A start
 * first tears down what is left of the previous run, then asynchronously clears the engine's port,
 * then spawns the process with its output going to a fresh log file, and last begins tailing that
 * file. An exit with a failure schedules another launch until the allowance is used up. The
 * stopping flag and the pending launch number keep late timers and resumed coroutines from
 * starting an engine after a stop.
 */
#include "engine/DaemonManager.h"

#include "engine/EngineEnvironment.h"
#include "engine/ProcessTools.h"
#include "model/Models.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "platform/TaskRunner.h"
#include "platform/Utf8.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::engine {

void LogWriteHandle::close() {
    if (m_fd < 0)
        return;
    ::close(m_fd); // a failure to close is of no consequence here
    // Both the exit handler and cleanup() may close the same handle. Marking it closed makes the
    // second call a no-op, so it cannot close an unrelated file that has since been given the same
    // number.
    m_fd = -1;
}

std::shared_ptr<LogWriteHandle> LogWriteHandle::create(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    // Replace any earlier file (and never write through a link planted at the path).
    ::unlink(native.constData());
    // O_EXCL makes the open fail if something has appeared at the path since the unlink.
    // Close-on-exec keeps this descriptor out of child processes, while the dup2 copies made for
    // the engine do not carry the flag and survive exec.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    ::fchmod(fd, 0600); // exactly owner-only, whatever the umask
    return std::make_shared<LogWriteHandle>(fd);
}

DaemonManager::DaemonManager(QObject *parent) : QObject(parent), m_tasks(std::make_unique<platform::TaskRunner>()) {
    m_restartTimer = new QTimer(this);
    m_restartTimer->setSingleShot(true);
    m_restartTimer->setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5 % early
    connect(m_restartTimer, &QTimer::timeout, this, [this] {
        if (!m_stopping)
            launch();
    });
}

// The flag is set before the teardown so that nothing triggered during it can launch again. The
// engine is killed here and does not outlive its manager.
DaemonManager::~DaemonManager() {
    m_stopping = true;
    m_restartTimer->stop();
    cleanup();
}

QString DaemonManager::logPath() { return engine::logFilePath(); }

// A process that has exited stays in m_process until the next cleanup(), so the pointer alone does
// not prove that the engine runs.
bool DaemonManager::isRunning() const { return m_process && m_process->state() != QProcess::NotRunning; }

bool DaemonManager::isRestartPending() const { return m_restartTimer->isActive(); }

qint64 DaemonManager::processId() const { return m_process ? m_process->processId() : 0; }

void DaemonManager::log(const QString &line) { Q_EMIT logLine(line); }

// An empty reason stands for an exit with code 0; any other reason is the text that was just
// logged.
void DaemonManager::reportExit(const QString &reason) { Q_EMIT exited(reason); }

// Does nothing while an engine runs or is being launched. During the wait before an automatic
// restart it goes ahead at once, with a full allowance of restarts, and launch() stops the waiting
// timer.
void DaemonManager::start() {
    if (isRunning() || isLaunching())
        return;
    m_stopping = false;
    m_restartCount = 0;
    launch();
}

// Emits no exited signal for the engine it ends, because cleanup() disconnects the exit handler
// before killing.
void DaemonManager::stop() {
    m_stopping = true;
    m_restartTimer->stop();
    cleanup();
    m_restartCount = 0;
}

void DaemonManager::launch() {
    m_restartTimer->stop();
    cleanup();
    // Must follow cleanup(), which zeroes the pending number. Example: launch 1 is still clearing
    // the port when stop() zeroes the number and start() makes launch 2 pending; when launch 1
    // resumes, 2 differs from 1 and it ends without starting anything.
    m_pendingLaunch = ++m_launches;
    m_tasks->start(&DaemonManager::clearPortThenStart, this, m_pendingLaunch);
}

QCoro::Task<> DaemonManager::clearPortThenStart(quint64 launch) {
    co_await killProcesses(engine::enginePort());
    // A clean-up (a stop, or a newer launch) meanwhile has superseded this launch.
    if (m_pendingLaunch != launch)
        co_return;
    m_pendingLaunch = 0;
    startProcess();
}

// Failing to create the log or to start the program is final: it is reported as an exit straight
// away and does not use the restart allowance, which covers only engines that did start.
void DaemonManager::startProcess() {
    const engine::LaunchPlan plan = engine::planLaunch();
    const QString home = platform::homeDirectory();
    const QString projectDir = engine::projectDirectory();
    const QString path = logPath();

    QDir().mkpath(QFileInfo(path).absolutePath());
    std::shared_ptr<LogWriteHandle> handle = LogWriteHandle::create(path);
    if (!handle) {
        const QString line = QStringLiteral("Failed to open log file at ") + path;
        log(line);
        reportExit(line);
        return;
    }
    // The member lets cleanup() close the log once the exit handler is disconnected. The handler
    // holds its own shared copy, so it closes the log of its own launch and not that of a later
    // one.
    m_writeHandle = handle;

    auto *process = new QProcess(this);
    process->setProgram(plan.program);
    process->setArguments(plan.arguments);
    process->setWorkingDirectory(plan.workingDirectory);
    process->setStandardInputFile(QProcess::nullDevice());
    // Standard output and standard error both go to the log: the descriptor is duplicated onto
    // them in the child, after the fork and before the engine runs.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // A plain integer is captured because the modifier runs in the forked child, where only
    // async-signal-safe calls such as dup2 are allowed.
    const int fd = handle->fd();
    process->setChildProcessModifier([fd] {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
    });

    engine::EnvironmentInput env;
    env.inherited = QProcessEnvironment::systemEnvironment();
    env.interpreterMode = !plan.bundled;
    env.projectDir = projectDir;
    env.home = home;
    env.production = model::appmode::isProduction();
    env.preSetup = preSetup;
    env.appVersion = platform::appVersionString();
    env.userEnvText = engine::readEnvFile(engine::userEnvFilePath());
    env.projectEnvText = engine::readEnvFile(engine::projectEnvFilePath());
    process->setProcessEnvironment(engine::buildEnvironment(env));

    // Connected before start(), so that an engine that exits right away is still noticed.
    connect(process, &QProcess::finished, this, [this, process, handle] { handleTermination(process, handle); });

    if (plan.bundled) {
        log(QStringLiteral("Starting bundled daemon: ") + plan.program + QStringLiteral(" start"));
    } else {
        log(QStringLiteral("Starting daemon: ") + plan.program + QStringLiteral(" -m kestro start"));
        log(QStringLiteral("Working dir: ") + projectDir);
    }

    process->start();
    if (!process->waitForStarted()) {
        const QString description = process->errorString();
        process->disconnect(this);
        process->deleteLater();
        handle->close();
        m_writeHandle.reset();
        const QString line = QStringLiteral("Failed to start daemon: ") + description;
        log(line);
        reportExit(line);
        return;
    }
    // Set only once the process has started; the failure path above disposes of its process
    // itself, and cleanup() never sees it.
    m_process = process;
    log(QStringLiteral("Daemon started (PID %1)").arg(process->processId()));
    startTailingLog();
}

// Leaves the log tail running, so the engine's last lines can still be relayed until the next
// cleanup().
void DaemonManager::handleTermination(QProcess *process, const std::shared_ptr<LogWriteHandle> &handle) {
    handle->close();
    if (m_stopping)
        return;
    const bool crashed = process->exitStatus() == QProcess::CrashExit;
    const int status = process->exitCode(); // the signal number when crashed
    if (!crashed && status == 0) {
        reportExit({});
        return;
    }
    // The count covers the whole series of launches. A successful launch does not reset it, only
    // start() and stop() do, so failures far apart still add up.
    if (m_restartCount < maxRestarts) {
        ++m_restartCount;
        log(QStringLiteral("Daemon exited (%1) — restarting in 5s (attempt %2/%3)")
                .arg(status)
                .arg(m_restartCount)
                .arg(maxRestarts));
        m_restartTimer->start(platform::seam().delays.engineRestart);
        return;
    }
    const QString line =
        QStringLiteral("Daemon crashed %1 times — giving up. Check logs at %2").arg(maxRestarts).arg(logPath());
    log(line);
    reportExit(line);
}

// Can be called in any state and repeatedly, since each pointer is cleared after use. It runs
// before every launch as well as on stop and destruction.
void DaemonManager::cleanup() {
    m_pendingLaunch = 0;
    delete m_logWatcher;
    m_logWatcher = nullptr;
    delete m_logFallback;
    m_logFallback = nullptr;
    m_logHandle.reset();

    if (m_process) {
        // The exit handler goes first, so an engine ended here is neither restarted nor reported.
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(2000); // reaps it; SIGKILL cannot be ignored
        }
        // Deferred because this can run inside the process's own finished signal, for instance
        // when a slot connected to exited calls stop().
        m_process->deleteLater();
        m_process = nullptr;
    }

    if (m_writeHandle) {
        m_writeHandle->close();
        m_writeHandle.reset();
    }
}

// Reports problems only through the log, so the launch goes on whatever happens here. Example:
// processes 501 (ours) and 502 (another user's) listen on the port. Pass 1 kills 501 and pauses;
// pass 2 finds only 502, has nothing to kill and returns with the port still taken.
QCoro::Task<> DaemonManager::killProcesses(int port) {
    const platform::Seam &seam = platform::seam();
    const QString lsof = platform::findTool(seam.lsofCandidates);
    if (lsof.isEmpty()) {
        // Without lsof the port cannot be checked; the launch goes on and fails visibly if the
        // port is taken.
        log(QStringLiteral("Failed to check port %1: lsof not found").arg(port));
        co_return;
    }
    proc::ToolOptions options;
    options.timeout = seam.delays.toolTimeout;
    // The LISTEN filter matters: without it, lsof would also name processes that merely have a
    // connection on this port, and those could be killed.
    const QStringList arguments{QStringLiteral("-t"), QStringLiteral("-iTCP:%1").arg(port),
                                QStringLiteral("-sTCP:LISTEN")};
    for (int pass = 1; pass <= 2; ++pass) {
        const proc::ToolRun run = co_await proc::run(lsof, arguments, options);
        if (!run.started) {
            log(QStringLiteral("Failed to check port %1: %2").arg(port).arg(run.error));
            continue;
        }
        if (!run.finished) {
            log(QStringLiteral("Failed to check port %1: lsof did not finish in time").arg(port));
            continue;
        }
        // The exit code is not examined, because lsof also returns non-zero when it finds no
        // match. Output that cannot be decoded counts as an empty list.
        const QList<qint64> pids = proc::parseLsofPids(platform::decodeUtf8(run.output).value_or(QString()));
        QList<qint64> ours;
        for (qint64 pid : pids) {
            switch (proc::classify(pid)) {
            case proc::Ownership::Ours:
                ours.append(pid);
                break;
            case proc::Ownership::Self:
                log(proc::leftAloneLine(pid, port, proc::Ownership::Self));
                break;
            case proc::Ownership::OtherUser:
                log(proc::leftAloneLine(pid, port, proc::Ownership::OtherUser));
                break;
            case proc::Ownership::Invalid:
            case proc::Ownership::Gone:
                break;
            }
        }
        if (ours.isEmpty())
            co_return;
        for (qint64 pid : ours)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        log(QStringLiteral("Killed %1 process(es) on port %2 (pass %3)").arg(ours.size()).arg(port).arg(pass));
        co_await platform::sleepFor(seam.delays.portClearPause);
    }
}

void DaemonManager::startTailingLog() {
    // Each launch creates a new log file, so reading starts again from zero with a new handle; the
    // old handle would still refer to the unlinked file. If the log cannot be opened, the engine
    // keeps running without relayed lines.
    m_logOffset = 0;
    auto file = std::make_unique<QFile>(logPath());
    if (!file->open(QIODevice::ReadOnly))
        return;
    m_logHandle = std::move(file);
    m_logWatcher = new QFileSystemWatcher(this);
    m_logWatcher->addPath(logPath());
    connect(m_logWatcher, &QFileSystemWatcher::fileChanged, this, &DaemonManager::readNewLogLines);
    // Change notices can be missed (watch limits, some file systems); a slow re-read covers them.
    m_logFallback = new QTimer(this);
    m_logFallback->setInterval(platform::seam().delays.logTailFallback);
    connect(m_logFallback, &QTimer::timeout, this, &DaemonManager::readNewLogLines);
    m_logFallback->start();
    // Picks up what the engine wrote before the watcher was in place.
    readNewLogLines();
}

namespace {
// Used only to trim the ends of a piece already split at line feeds: "ready\r" becomes "ready",
// while a carriage return in the middle stays. A piece made up of breaks alone is dropped.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}
} // namespace

void DaemonManager::readNewLogLines() {
    if (!m_logHandle)
        return;
    if (!m_logHandle->seek(static_cast<qint64>(m_logOffset)))
        return;
    const QByteArray bytes = m_logHandle->readAll();
    if (bytes.isEmpty())
        return;
    // Advanced before decoding, so a chunk that fails to decode is not read again on every notice.
    // From offset 100, a read of 40 bytes moves it to 140 either way.
    m_logOffset += static_cast<quint64>(bytes.size());
    // A chunk that is not valid UTF-8 (for instance one cut inside a character) is dropped whole.
    const std::optional<QString> text = platform::decodeUtf8(bytes);
    if (!text)
        return;
    QStringList lines;
    for (const QString &piece : text->split(QLatin1Char('\n'))) {
        qsizetype begin = 0;
        qsizetype end = piece.size();
        while (begin < end && isLineBreak(piece.at(begin)))
            ++begin;
        while (end > begin && isLineBreak(piece.at(end - 1)))
            --end;
        if (end > begin)
            lines.append(piece.mid(begin, end - begin));
    }
    // A slot connected to logLine may delete this manager, so each round checks that it still
    // exists before emitting again.
    QPointer<DaemonManager> self(this);
    for (const QString &line : lines) {
        if (!self)
            return;
        log(line);
    }
}

} // namespace kestro::engine
