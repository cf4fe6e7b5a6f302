#include "engine/ProcessTools.h"

#include "platform/NextSignal.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <memory>
#include <unistd.h>

namespace kestro::engine::proc {

namespace {
std::optional<qint64> decimal(const QString &text) {
    // toLongLong() stops at an embedded NUL ("7\0junk" reads as 7): only a sign and digits count.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}
} // namespace

QList<qint64> parseLsofPids(const QString &text) {
    QList<qint64> pids;
    for (const QString &piece : text.split(QLatin1Char('\n'))) {
        if (const auto pid = decimal(piece.trimmed()))
            pids.append(*pid);
    }
    return pids;
}

LsofListener parseLsofFields(const QString &text) {
    LsofListener out;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('p')))
            out.pid = line.mid(1);
        else if (line.startsWith(QLatin1Char('c')))
            out.command = line.mid(1);
    }
    return out;
}

Ownership classify(qint64 pid) {
    // 0, negative numbers and 1 would address a process group, every process or init.
    if (pid <= 1)
        return Ownership::Invalid;
    if (pid == QCoreApplication::applicationPid())
        return Ownership::Self;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return Ownership::Gone;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("Uid:"))
            continue;
        // Real, effective, saved and file-system ids; the real one names the owner.
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint uid = fields.value(0).toUInt(&ok);
        if (!ok)
            return Ownership::OtherUser;
        return uid == getuid() ? Ownership::Ours : Ownership::OtherUser;
    }
    return Ownership::OtherUser;
}

QString leftAloneLine(qint64 pid, int port, Ownership why) {
    if (why == Ownership::Self)
        return QStringLiteral("Left process %1 on port %2 alone: it is this application").arg(pid).arg(port);
    return QStringLiteral("Left process %1 on port %2 alone: it belongs to another user").arg(pid).arg(port);
}

namespace {
void configure(QProcess &p, const QString &program, const QStringList &arguments, const ToolOptions &options) {
    p.setProgram(program);
    p.setArguments(arguments);
    p.setStandardInputFile(QProcess::nullDevice());
    if (options.forwardStandardError)
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        p.setStandardErrorFile(QProcess::nullDevice());
    if (options.environment)
        p.setProcessEnvironment(*options.environment);
}

int startTimeoutMs(const ToolOptions &options) {
    return static_cast<int>(std::max<qint64>(options.timeout.count(), 1000));
}

void collect(QProcess &p, ToolRun &run) {
    run.finished = true;
    run.crashed = p.exitStatus() == QProcess::CrashExit;
    run.exitCode = p.exitCode();
    run.output = p.readAllStandardOutput();
}

void endOverdue(QProcess &p) {
    p.kill();
    p.waitForFinished(1000);
}
} // namespace

QCoro::Task<ToolRun> run(QString program, QStringList arguments, ToolOptions options) {
    ToolRun run;
    const AwaitedPtr<QProcess> p(new QProcess);
    configure(*p, program, arguments, options);
    p->start(QIODevice::ReadOnly);
    // Whether exec succeeded is known within moments; only the run itself is awaited.
    if (!p->waitForStarted(startTimeoutMs(options))) {
        run.error = p->errorString();
        co_return run;
    }
    run.started = true;
    // However the wait ends (the time limit, or the caller's runner stopping, which unwinds from
    // the wait), a program still running then is ended with it.
    const auto endIfOverdue = qScopeGuard([&p] {
        if (p->state() != QProcess::NotRunning)
            endOverdue(*p);
    });
    if (p->state() != QProcess::NotRunning)
        co_await platform::nextSignal(p.get(), &QProcess::finished, options.timeout);
    if (p->state() != QProcess::NotRunning)
        co_return run;
    collect(*p, run);
    co_return run;
}

} // namespace kestro::engine::proc
