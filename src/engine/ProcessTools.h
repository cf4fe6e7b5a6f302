#pragma once

// Small helpers around the command-line tools the supervisor and the stack detection run: the
// parsers of lsof's two output formats, the rule for which listening processes the application
// may signal, and runners that never use a shell.

#include "platform/Platform.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kestro::engine::proc {

// `lsof -t` output: each line trimmed of blanks that parses as a decimal integer.
QList<qint64> parseLsofPids(const QString &text);

// `lsof -F pc` output: the last "p" line's rest and the last "c" line's rest.
struct LsofListener {
    std::optional<QString> pid;
    std::optional<QString> command;
};
LsofListener parseLsofFields(const QString &text);

// Whether the application may signal a process it found listening on the engine port: only
// processes of the current user, never this process, never the init process or a group.
enum class Ownership { Ours, Self, OtherUser, Invalid, Gone };
Ownership classify(qint64 pid);

// The line logged for a listener that is left alone (Self or OtherUser).
QString leftAloneLine(qint64 pid, int port, Ownership why);

// Owns a QObject that a coroutine awaited: the coroutine resumes from inside the object's own
// signal, so the object must not be deleted there and then.
struct DeleteLater {
    void operator()(QObject *object) const {
        if (object)
            object->deleteLater();
    }
};
template <typename T> using AwaitedPtr = std::unique_ptr<T, DeleteLater>;

struct ToolRun {
    bool started = false;  // the program ran
    bool finished = false; // it ended on its own before the time limit
    bool crashed = false;  // ended by a signal
    int exitCode = -1;     // exit status, or the signal number when crashed
    QByteArray output;     // standard output (standard error is discarded)
    QString error;         // why it did not start
};

struct ToolOptions {
    platform::Millis timeout{10000};
    std::optional<QProcessEnvironment> environment; // nothing: the application's own
    bool forwardStandardError = false;              // else discarded
};

// Runs a program directly with its arguments and waits for it, suspending the calling coroutine.
QCoro::Task<ToolRun> run(QString program, QStringList arguments, ToolOptions options = {});

} // namespace kestro::engine::proc
