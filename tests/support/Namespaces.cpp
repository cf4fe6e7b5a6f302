/*
 * Builds the command lines and shell text that run a test in private mount and network namespaces,
 * and can move the calling process into a mount namespace itself. namespaceProblem() tries the
 * same unshare arguments that startInNamespaces() uses, so its answer holds for the real run. The
 * two script functions return text for the caller to put into the script it starts.
 */
#include "Namespaces.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kestro::test {

QStringList unshareArguments() {
    QStringList args;
    // Without root, -r adds a user namespace in which the caller appears as root, which the mounts
    // need.
    if (::getuid() != 0)
        args << QStringLiteral("-r");
    args << QStringLiteral("-m") << QStringLiteral("-n") << QStringLiteral("--propagation")
         << QStringLiteral("private");
    return args;
}

// Empty when namespaces, loopback and bind mounts work here; otherwise why not.
QString namespaceProblem() {
    // The lambda runs on the first call and its answer is kept for the life of the process.
    static const QString problem = [] {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            return QStringLiteral("unshare is not installed");
        for (const char *tool : {"ip", "mount", "getent"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
        }
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + QStringLiteral("/a"));
        QDir().mkpath(dir.path() + QStringLiteral("/b"));
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // After `sh -c`, the first extra argument becomes $0, so the folder reaches the script
        // without any quoting.
        p.start(unshare,
                unshareArguments() + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                 QStringLiteral("ip link set lo up && mount --bind \"$0/a\" \"$0/b\""),
                                                 dir.path()});
        // A timeout, a crash and a non-zero exit count alike; the merged output goes into the
        // reason.
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("private network and mount namespaces are not available: %1")
                .arg(QString::fromUtf8(p.readAll()).trimmed());
        return QString();
    }();
    return problem;
}

// One run of the application in its own namespaces.

// The script scripts/run uses too, read afresh (the test reads it before any mount hides it).
QByteArray privateHomeScript() {
    QFile file(QStringLiteral(KESTRO_PRIVATE_HOME_SCRIPT));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s: %s", KESTRO_PRIVATE_HOME_SCRIPT, qPrintable(file.errorString()));
    return file.readAll() + "export QT_QPA_PLATFORM=offscreen\n";
}

QByteArray reapLaunchesScript() {
    // Without a match the pattern itself stays in $f, and the -f test skips it. kill -0 also
    // succeeds for a zombie, hence the look at its state.
    return "for f in \"$T\"/launches/pid.*; do\n"
           "  [ -f \"$f\" ] || continue\n"
           "  p=$(cat \"$f\")\n"
           "  if kill -0 \"$p\" 2>/dev/null && ! grep -qs '^State:.*Z' /proc/$p/status; then\n"
           "    echo \"$p\" >> \"$T/survivors\"; kill -9 \"$p\"\n"
           "  fi\n"
           "done\n";
}

namespace {
// Call it directly after the failing call, before something else changes errno.
QString lastError(const char *what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeProcFile(const char *path, const QByteArray &text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel wants an id map in a single write, so a short write counts as failure and is not
    // continued.
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    return written;
}
} // namespace

QString enterOwnMountNamespace() {
    // Read before unshare(): in a new user namespace without maps these calls return the overflow
    // ids.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return lastError("unshare(CLONE_NEWNS)");
    } else {
        // User 1000 gets the map "1000 1000 1". Without privileges the kernel refuses gid_map
        // until setgroups is set to "deny", so that write comes first.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return lastError("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        // The same user and group inside as outside.
        if (!writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map", QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map", QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1"))
            return lastError("writing the user namespace's id maps");
    }
    // Mounts made from here on stay in this namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return lastError("making the mounts private");
    return QString();
}

bool startInNamespaces(QProcess &process, const QString &script, const QString &logFile, QString *why) {
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(logFile);
    process.start(QStandardPaths::findExecutable(QStringLiteral("unshare")),
                  unshareArguments() + QStringList{QStringLiteral("/bin/sh"), script});
    // This shows that unshare itself started. A failure inside it or in the script appears in the
    // exit code and in the log file.
    if (!process.waitForStarted()) {
        *why = process.errorString();
        return false;
    }
    return true;
}

} // namespace kestro::test
