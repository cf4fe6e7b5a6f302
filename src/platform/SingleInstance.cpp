/*
 * Decides by a lock file which copy is the first, and uses a local socket only to pass requests to
 * it. A copy calls acquire() first; if that returns false, it calls notifyPrimary(), whose line
 * reaches onConnection() in the first copy and becomes showRequested().
 */
#include "platform/SingleInstance.h"

#include "platform/Log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace kestro::platform {

SingleInstance::SingleInstance(const QString &directory, const QString &key, QObject *parent)
    : QObject(parent), m_directory(directory), m_key(key) {}

// Closing the server removes its socket file, so this comes before unlocking: otherwise it could
// delete the file of a copy that had just taken the lock.
SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
    if (m_lock)
        m_lock->unlock();
}

QString SingleInstance::runtimeDirectory() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

QString SingleInstance::lockPath() const { return m_directory + QLatin1Char('/') + m_key + QStringLiteral(".lock"); }
QString SingleInstance::socketPath() const {
    return m_directory + QLatin1Char('/') + m_key + QStringLiteral(".socket");
}

bool SingleInstance::acquire() {
    if (m_primary)
        return true;
    QDir().mkpath(m_directory);
    m_lock = std::make_unique<QLockFile>(lockPath());
    // A lock left by a copy that died is taken over (QLockFile checks the recorded process).
    m_lock->setStaleLockTime(0);
    // Does not wait for a held lock. With a stale time of zero, age alone never makes a lock
    // stale, so a long-running copy keeps its own.
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return false;
    }
    QFile::setPermissions(lockPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_primary = true;

    // Holding the lock, any socket file left behind is ours to replace.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    // A failed listen is only logged: this copy stays primary through the lock, but later copies
    // cannot reach it.
    if (!m_server->listen(socketPath()))
        logLine(QStringLiteral("[Kestro] Could not listen for other copies: ") + m_server->errorString());
    return true;
}

void SingleInstance::onConnection() {
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short line; anything else is ignored.
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(64).trimmed();
                if (line == showMessage)
                    Q_EMIT showRequested();
            }
            // What remains here has no newline yet. More than 64 bytes of it drops the connection,
            // which bounds what a peer can make this copy buffer.
            if (socket->bytesAvailable() > 64)
                socket->abort();
        });
    }
}

bool SingleInstance::notifyPrimary(int timeoutMs) {
    // The first copy may hold the lock a moment before it listens: try until the deadline.
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // Connecting and writing share one deadline: if connecting takes 300 of 2000 ms, 1700 are
        // left for the write. The minimum of 1 keeps a spent deadline from passing zero and still
        // allows one attempt.
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(QByteArray(showMessage) + '\n');
            const bool sent = socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())));
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(200);
            // True means the request was written, not that the window has been shown.
            return sent;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

} // namespace kestro::platform
