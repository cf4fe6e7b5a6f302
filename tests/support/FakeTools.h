#pragma once

// Stand-ins for the command-line tools and the engine: small /bin/sh scripts written into a
// test's private directory, which record how they were run.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestro::test {

// Writes an executable script: "#!/bin/sh" followed by the body. Creates folders.
void writeScript(const QString &path, const QByteArray &body);

// A shell word that stands for the text exactly (single-quoted).
QByteArray shellQuote(const QString &text);

// Script lines that append this run's arguments to the record file: one argument per line,
// then a line "--end--".
QByteArray recordArguments(const QString &recordFile);

// The runs in a record file, each as its argument list.
QList<QStringList> readInvocations(const QString &recordFile);

// Script lines that store, under dir with the run number n (1, 2, ...): argv.n (one argument
// per line), cwd.n, env.n (`env -0`), pid.n, stdin.n and stdout.n (where fd 0 and 1 point), and
// update dir/count. `more` (script lines, "$d" and "$n" set) runs before the count is updated,
// so whatever it records is there once the count shows the run.
QByteArray recordLaunch(const QString &dir, const QByteArray &more = {});

// The number of runs recorded by recordLaunch (0 when none).
int launchCount(const QString &dir);
QStringList launchArguments(const QString &dir, int n);
QString launchFile(const QString &dir, const QString &name, int n); // trimmed content
QMap<QString, QString> launchEnvironment(const QString &dir, int n);

// A `sleep` that is not a child of this process (so the system reaps it), optionally run as
// another user (needs root). Nothing when it could not be started.
std::optional<qint64> startSleeper(int seconds = 60, std::optional<uint> asUid = std::nullopt);

// True while the process exists and has not ended (a zombie counts as ended).
bool processAlive(qint64 pid);

// Kills the process if it still runs (test clean-up).
void killQuietly(qint64 pid);

} // namespace kestro::test
