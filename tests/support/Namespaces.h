#pragma once

// Private network and mount namespaces for end-to-end tests: the real port 8420 and the real home
// directory path, both private to the test.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

namespace kestro::test {

// Arguments of `unshare` for a private network and mount namespace (a user namespace as well
// when not root).
QStringList unshareArguments();

// Why the namespaces cannot be had here, or an empty text when they can (checked once).
QString namespaceProblem();

// Shell lines, for a script run in those namespaces with $T set to the test's folder: loopback up,
// $T/home mounted over the real home path (written to $T/home.path), HOME and the runtime folder
// pointed there, none of the caller's mode or XDG settings (scripts/private-home.sh, which
// scripts/run shares), and offscreen windows.
QByteArray privateHomeScript();

// Shell lines that kill -9 every recorded engine launch ($T/launches/pid.*) still alive, and
// append its pid to $T/survivors.
QByteArray reapLaunchesScript();

// Moves this process into a mount namespace of its own (inside a new user namespace when not
// root), so that it can mount file systems no other process sees. Call it first thing in main():
// a process enters a user namespace only while it has one thread. An empty text when it worked,
// else why not.
QString enterOwnMountNamespace();

// Runs `sh script` under unshare with the private namespaces, its output going to `logFile`.
bool startInNamespaces(QProcess &process, const QString &script, const QString &logFile, QString *why);

} // namespace kestro::test
