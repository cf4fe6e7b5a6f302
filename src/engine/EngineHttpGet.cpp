#include "engine/EngineHttpGet.h"

#include <QCoreApplication>
#include <QMultiHash>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>

#include <cerrno>
#include <sys/socket.h>
#include <utility>

namespace kestro::engine {

namespace {

// Idle connections beyond this many per server are closed instead of kept.
constexpr int kMaxIdlePerServer = 4;

// Idle connections by server. The table is never destroyed (an exchange may end while the
// application object goes away); the connections in it belong to the application object, so they
// close with it. Entries are held as plain objects: a socket that is being destroyed still emits
// its last signals, and by then it is no longer a QTcpSocket, so nothing here may cast it down
// without asking.
QMultiHash<QString, QPointer<QObject>> &idle() {
    static auto *pool = new QMultiHash<QString, QPointer<QObject>>;
    return *pool;
}

void closeSocket(QTcpSocket *socket) {
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

void dropIdle(QObject *object) {
    for (auto it = idle().begin(); it != idle().end();) {
        if (it.value() == object || it.value().isNull())
            it = idle().erase(it);
        else
            ++it;
    }
    // Null while the socket is being destroyed: then it closes itself.
    if (auto *socket = qobject_cast<QTcpSocket *>(object))
        closeSocket(socket);
}

// An idle connection that the server closed, or that received bytes nobody asked for, is no
// longer usable.
void keepIdle(const QString &key, QTcpSocket *socket) {
    if (idle().count(key) >= kMaxIdlePerServer || !QCoreApplication::instance()) {
        closeSocket(socket);
        return;
    }
    socket->setParent(QCoreApplication::instance());
    QObject *const object = socket;
    idle().insert(key, object);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [object] { dropIdle(object); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [object] { dropIdle(object); });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [object] { dropIdle(object); });
}

QTcpSocket *takeIdle(const QString &key) {
    while (idle().contains(key)) {
        auto *socket = qobject_cast<QTcpSocket *>(idle().take(key).data());
        if (!socket)
            continue;
        socket->disconnect();
        socket->setParent(nullptr);
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
            return socket;
        closeSocket(socket);
    }
    return nullptr;
}

QNetworkReply::NetworkError networkError(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

QString timedOutText() { return QStringLiteral("The request timed out."); }

EngineHttpGet::EngineHttpGet(const QUrl &url, const QByteArray &authorization, std::chrono::milliseconds inactivity)
    : m_url(url), m_key(url.host() + QLatin1Char(':') + QString::number(url.port(80))) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    m_request = "GET " + target + " HTTP/1.1\r\nHost: " + url.authority(QUrl::FullyEncoded).toLatin1() +
                "\r\nConnection: keep-alive\r\n";
    if (!authorization.isEmpty())
        m_request += "Authorization: " + authorization + "\r\n";
    m_request += "\r\n";
    m_inactivity.setSingleShot(true);
    m_inactivity.setInterval(inactivity);
    connect(&m_inactivity, &QTimer::timeout, this, [this] { fail(QNetworkReply::TimeoutError, timedOutText()); });
}

EngineHttpGet::~EngineHttpGet() {
    if (!m_finished)
        release(false);
}

void EngineHttpGet::closeIdleConnections() {
    const QList<QPointer<QObject>> sockets = idle().values();
    idle().clear();
    for (const QPointer<QObject> &object : sockets) {
        if (auto *socket = qobject_cast<QTcpSocket *>(object.data()))
            closeSocket(socket);
    }
}

void EngineHttpGet::start() {
    if (QTcpSocket *socket = takeIdle(m_key)) {
        attach(socket, true);
        sendOnConnected(socket);
        return;
    }
    open();
}

void EngineHttpGet::open() {
    auto *socket = new QTcpSocket;
    socket->setProxy(QNetworkProxy::NoProxy);
    attach(socket, false);
    socket->connectToHost(m_url.host(), quint16(m_url.port(80)));
    // A refused connection may have ended the exchange already; otherwise the socket sends the
    // request once it is connected.
    if (m_socket == socket)
        socket->write(m_request);
}

void EngineHttpGet::sendOnConnected(QTcpSocket *socket) {
    // Through the socket's own buffer a request waits for a turn of the event loop, and switching
    // its write notifier on and off again wakes the loop twice more: on an idle connection the few
    // bytes of a GET go to the kernel at once instead. Whatever it does not take (never, in
    // practice) and any failure (a server that closed the connection) take the usual way, which
    // reports them.
    qint64 sent = 0;
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0 && socket->bytesToWrite() == 0) {
        ssize_t n = -1;
        do {
            n = ::send(int(fd), m_request.constData(), size_t(m_request.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            sent = n;
            m_inactivity.start();
        }
    }
    if (sent < m_request.size())
        socket->write(m_request.constData() + sent, m_request.size() - sent);
}

void EngineHttpGet::attach(QTcpSocket *socket, bool reused) {
    m_socket = socket;
    m_reused = reused;
    m_received = false;
    m_reply = HttpReplyParser();
    connect(socket, &QTcpSocket::readyRead, this, &EngineHttpGet::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &EngineHttpGet::onClosed);
    connect(socket, &QTcpSocket::errorOccurred, this, &EngineHttpGet::onSocketError);
    connect(socket, &QTcpSocket::bytesWritten, &m_inactivity, qOverload<>(&QTimer::start));
    connect(socket, &QTcpSocket::connected, &m_inactivity, qOverload<>(&QTimer::start));
    m_inactivity.start();
}

void EngineHttpGet::onReadyRead() {
    m_inactivity.start();
    // Exactly what is there: readAll() would size its array for more and shrink it afterwards.
    QByteArray bytes = m_socket->read(m_socket->bytesAvailable());
    if (bytes.isEmpty())
        return;
    m_received = true;
    switch (m_reply.feed(std::move(bytes))) {
    case HttpReplyParser::State::Complete:
        succeed();
        break;
    case HttpReplyParser::State::Failed:
        fail(QNetworkReply::ProtocolFailure, m_reply.errorString());
        break;
    case HttpReplyParser::State::Incomplete:
        break;
    }
}

void EngineHttpGet::onClosed() {
    if (m_finished)
        return;
    if (!m_received && m_reused) {
        // The server closed the idle connection as this request went out: a new one is due.
        release(false);
        open();
        return;
    }
    if (m_reply.close() == HttpReplyParser::State::Complete) {
        succeed();
        return;
    }
    fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
}

void EngineHttpGet::onSocketError() {
    if (m_finished)
        return;
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        onClosed();
        return;
    }
    fail(networkError(m_socket->error()), m_socket->errorString());
}

void EngineHttpGet::succeed() {
    m_outcome = Outcome{m_reply.status(), m_reply.body(), QNetworkReply::NoError, {}};
    m_finished = true;
    release(m_reply.keepAlive());
    Q_EMIT finished();
}

void EngineHttpGet::fail(QNetworkReply::NetworkError error, const QString &text) {
    if (m_finished)
        return;
    m_outcome = Outcome{0, {}, error, text};
    m_finished = true;
    release(false);
    Q_EMIT finished();
}

void EngineHttpGet::abort() { fail(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")); }

void EngineHttpGet::release(bool keep) {
    m_inactivity.stop();
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    if (!socket)
        return;
    socket->disconnect(this);
    socket->disconnect(&m_inactivity);
    if (keep && socket->state() == QAbstractSocket::ConnectedState) {
        keepIdle(m_key, socket);
        return;
    }
    closeSocket(socket);
}

} // namespace kestro::engine
