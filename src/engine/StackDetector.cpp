#include "engine/StackDetector.h"

#include "engine/ProcessTools.h"
#include "platform/NextSignal.h"
#include "platform/Platform.h"
#include "platform/Utf8.h"

#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <cmath>
#include <memory>

namespace kestro::engine::stackdetect {

const QStringList &knownServers() {
    static const QStringList names{QStringLiteral("nginx"),  QStringLiteral("redis-server"), QStringLiteral("postgres"),
                                   QStringLiteral("mysqld"), QStringLiteral("caddy"),        QStringLiteral("traefik")};
    return names;
}

QStringList dockerCandidates() {
    QStringList candidates{platform::homeDirectory() + QStringLiteral("/.docker/bin/docker")};
    candidates += platform::seam().dockerCandidates;
    return candidates;
}

namespace {
// Runs one Docker candidate. Nothing when it could not be run at all.
QCoro::Task<std::optional<ContainerResult>> runDocker(QString program) {
    const platform::Seam &seam = platform::seam();
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), platform::homeDirectory());

    const proc::AwaitedPtr<QProcess> p(new QProcess);
    p->setProgram(program);
    p->setArguments({QStringLiteral("ps"), QStringLiteral("--format"), QStringLiteral("{{.Names}}")});
    p->setProcessEnvironment(env);
    p->setStandardInputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start(QIODevice::ReadOnly);
    if (!p->waitForStarted())
        co_return std::nullopt;

    // A Docker tool whose daemon hangs is asked to terminate after 4 s, and killed if it
    // ignores that.
    QTimer terminate;
    terminate.setSingleShot(true);
    terminate.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5 % early
    QObject::connect(&terminate, &QTimer::timeout, p.get(), &QProcess::terminate);
    terminate.start(seam.delays.dockerTerminate);
    QTimer kill;
    kill.setSingleShot(true);
    kill.setTimerType(Qt::PreciseTimer);
    QObject::connect(&kill, &QTimer::timeout, p.get(), &QProcess::kill);
    kill.start(seam.delays.dockerTerminate + seam.delays.dockerKillGrace);

    {
        // The caller's runner stopping unwinds from the wait: the tool goes with it.
        const auto killIfRunning = qScopeGuard([&p] {
            if (p->state() != QProcess::NotRunning)
                p->kill();
        });
        if (p->state() != QProcess::NotRunning)
            co_await platform::nextSignal(p.get(), &QProcess::finished);
    }
    terminate.stop();
    kill.stop();

    if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
        co_return ContainerResult{};
    ContainerResult result;
    result.ok = true;
    const QString text = platform::decodeUtf8(p->readAllStandardOutput()).value_or(QString());
    result.names = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    co_return result;
}
} // namespace

QCoro::Task<ContainerResult> dockerContainerNames() {
    for (const QString &candidate : dockerCandidates()) {
        if (!QFileInfo(candidate).isFile())
            continue;
        if (auto result = co_await runDocker(candidate))
            co_return *result;
    }
    co_return ContainerResult{};
}

QCoro::Task<ContainerResult> detectRunningContainers() { return dockerContainerNames(); }

QStringList matchKnownServers(const QString &text) {
    const QString lower = text.toLower();
    QStringList matched;
    for (const QString &name : knownServers()) {
        if (lower.contains(name))
            matched.append(name);
    }
    return matched;
}

QCoro::Task<QStringList> serverProcesses() {
    const platform::Seam &seam = platform::seam();
    const QString ps = platform::findTool(seam.psCandidates);
    if (ps.isEmpty())
        co_return QStringList();
    proc::ToolOptions options;
    options.timeout = seam.delays.toolTimeout;
    options.forwardStandardError = true;
    // (The argument list is built outside the co_await expression: g++ 12 mishandles string
    // literal temporaries inside it.)
    QStringList arguments;
    arguments << QStringLiteral("aux");
    const proc::ToolRun run = co_await proc::run(ps, arguments, options);
    co_return matchKnownServers(platform::decodeUtf8(run.output).value_or(QString()));
}

namespace {
// What the two detections of one detectStack call have delivered so far. The detections hold
// it by shared pointer, so it outlives an early return of the caller's wait.
class StackProgress : public QObject {
    Q_OBJECT
public:
    bool containersArrived = false;
    bool processesArrived = false;
    bool timedOut = false;
    int running = 2;
    StackResult result;

    void settle() { Q_EMIT progressed(); }

Q_SIGNALS:
    void progressed();
};

QCoro::Task<> collectContainers(std::shared_ptr<StackProgress> progress) {
    const ContainerResult r = co_await detectRunningContainers();
    progress->containersArrived = true;
    progress->result.dockerOK = r.ok;
    progress->result.containers = r.names;
    --progress->running;
    progress->settle();
}

QCoro::Task<> collectProcesses(std::shared_ptr<StackProgress> progress) {
    const QStringList names = co_await serverProcesses();
    progress->processesArrived = true;
    progress->result.processes = names;
    --progress->running;
    progress->settle();
}

std::chrono::milliseconds timeoutMillis(double seconds) {
    if (std::isnan(seconds) || seconds < 0)
        return std::chrono::milliseconds(0);
    // A day is far beyond any caller's budget and keeps the timer's interval in range.
    constexpr double cap = 24.0 * 3600.0;
    return std::chrono::milliseconds(static_cast<qint64>(std::llround(std::min(seconds, cap) * 1000.0)));
}
} // namespace

QCoro::Task<StackResult> detectStack(double timeoutSeconds) {
    auto progress = std::make_shared<StackProgress>();
    // The timer's signal resumes this coroutine, which may then end: it must outlive that.
    const proc::AwaitedPtr<QTimer> timer(new QTimer);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, progress.get(), [p = progress.get()] {
        p->timedOut = true;
        p->settle();
    });
    timer->start(timeoutMillis(timeoutSeconds));

    // Both run while this task waits, which holds them until they have ended.
    const QCoro::Task<> containers = collectContainers(progress);
    const QCoro::Task<> processes = collectProcesses(progress);

    platform::Woken woken = platform::Woken::Signalled;
    while (!(progress->containersArrived && progress->processesArrived) && !progress->timedOut &&
           woken != platform::Woken::Gone)
        woken = co_await platform::nextSignal(progress.get(), &StackProgress::progressed);
    timer->stop();
    StackResult snapshot;
    if (progress->containersArrived) {
        snapshot.dockerOK = progress->result.dockerOK;
        snapshot.containers = progress->result.containers;
    }
    if (progress->processesArrived)
        snapshot.processes = progress->result.processes;

    // Whatever arrives after the timeout is not reported, but the commands are waited for.
    while (progress->running > 0 && woken != platform::Woken::Gone)
        woken = co_await platform::nextSignal(progress.get(), &StackProgress::progressed);
    co_return snapshot;
}

} // namespace kestro::engine::stackdetect

#include "StackDetector.moc"
