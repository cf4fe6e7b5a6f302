/*
 * Writes shell scripts that record how they were run, and reads those records back. Text from
 * recordArguments() or recordLaunch() goes into the body given to writeScript(); running the
 * script leaves files that readInvocations() or the launch functions parse. For launches the count
 * file is written last, so wait until launchCount() reaches n before reading the files of run n.
 * The remaining functions start, watch and kill real processes through /proc.
 */
#include "FakeTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>

namespace kestro::test {

void writeScript(const QString &path, const QByteArray &body) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write("#!/bin/sh\n");
    f.write(body);
    if (!body.endsWith('\n'))
        f.write("\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                     QFile::ReadOther | QFile::ExeOther);
}

QByteArray shellQuote(const QString &text) {
    QByteArray out = text.toUtf8();
    // A quote inside the text closes the word, adds an escaped quote and opens the word again:
    // it's becomes 'it'\''s'.
    out.replace('\'', "'\\''");
    return '\'' + out + '\'';
}

QByteArray recordArguments(const QString &recordFile) {
    const QByteArray f = shellQuote(recordFile);
    // The braces put the whole run under one append redirection, so earlier runs in the file stay.
    return "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --end--; } >> " + f + "\n";
}

// A run is returned once its --end-- line is in the file; lines after the last such line are
// dropped.
QList<QStringList> readInvocations(const QString &recordFile) {
    QList<QStringList> runs;
    QFile f(recordFile);
    if (!f.open(QIODevice::ReadOnly))
        return runs;
    QStringList current;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (line == QLatin1String("--end--")) {
            runs.append(current);
            current.clear();
        } else if (!line.isEmpty() || !current.isEmpty()) {
            current.append(line);
        }
    }
    return runs;
}

QByteArray recordLaunch(const QString &dir, const QByteArray &more) {
    const QByteArray d = shellQuote(dir);
    // A missing count file reads as 0, so the first run is number 1. The fd links are read through
    // $$, which still names the script's own shell inside $(...), where fd 1 is a pipe.
    return "d=" + d +
           "\n"
           "mkdir -p \"$d\"\n"
           "n=$(( $(cat \"$d/count\" 2>/dev/null || echo 0) + 1 ))\n"
           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/argv.$n\"\n"
           "pwd > \"$d/cwd.$n\"\n"
           "env -0 > \"$d/env.$n\"\n"
           "echo $$ > \"$d/pid.$n\"\n"
           "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1)\n"
           "echo \"$i\" > \"$d/stdin.$n\"; echo \"$o\" > \"$d/stdout.$n\"\n" +
           more + (more.endsWith('\n') || more.isEmpty() ? "" : "\n") + "echo $n > \"$d/count\"\n";
}

int launchCount(const QString &dir) {
    QFile f(dir + QStringLiteral("/count"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().trimmed().toInt();
}

QString launchFile(const QString &dir, const QString &name, int n) {
    QFile f(QStringLiteral("%1/%2.%3").arg(dir, name).arg(n));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

QStringList launchArguments(const QString &dir, int n) {
    QFile f(QStringLiteral("%1/argv.%2").arg(dir).arg(n));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The newline after the last argument leaves an empty last piece, which is removed: "a\nb\n"
    // gives a and b.
    QStringList args = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

QMap<QString, QString> launchEnvironment(const QString &dir, int n) {
    QMap<QString, QString> env;
    QFile f(QStringLiteral("%1/env.%2").arg(dir).arg(n));
    if (!f.open(QIODevice::ReadOnly))
        return env;
    for (const QByteArray &entry : f.readAll().split('\0')) {
        if (entry.isEmpty())
            continue;
        // The search starts at 1, so a name has at least one character, and the first sign found
        // splits the entry: A=b=c gives A and b=c.
        const qsizetype eq = entry.indexOf('=', 1);
        if (eq < 0)
            continue;
        env.insert(QString::fromUtf8(entry.left(eq)), QString::fromUtf8(entry.mid(eq + 1)));
    }
    return env;
}

std::optional<qint64> startSleeper(int seconds, std::optional<uint> asUid) {
    QString program = QStringLiteral("sleep");
    QStringList args{QString::number(seconds)};
    if (asUid) {
        args = QStringList{QStringLiteral("--reuid=%1").arg(*asUid), QStringLiteral("--regid=%1").arg(*asUid),
                           QStringLiteral("--clear-groups"), QStringLiteral("sleep"), QString::number(seconds)};
        program = QStringLiteral("setpriv");
    }
    qint64 pid = 0;
    if (!QProcess::startDetached(program, args, QString(), &pid) || pid <= 0)
        return std::nullopt;
    // setpriv changes its ids before it runs sleep; wait until the process shows the new owner.
    for (int i = 0; asUid && i < 100; ++i) {
        // The first number after Uid: is the real user id.
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly) &&
            status.readAll().contains(QStringLiteral("\nUid:\t%1\t").arg(*asUid).toUtf8()))
            break;
        // At most 100 rounds of 10 ms, so about one second; after that the pid is returned
        // whatever the owner.
        QThread::msleep(10);
    }
    return pid;
}

bool processAlive(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // Reads the state letter: a sleeping process shows "S (sleeping)", while Z is a zombie and X a
    // dead one. No file or no such line counts as ended.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("State:"))
            return !line.contains("Z") && !line.contains("X");
    }
    return false;
}

void killQuietly(qint64 pid) {
    // kill() takes 0 and negative numbers as process groups and 1 is init, so these are refused.
    if (pid > 1 && processAlive(pid))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace kestro::test
