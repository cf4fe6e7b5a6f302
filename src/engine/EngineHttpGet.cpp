#include "engine/EngineHttpGet.h"

#include <QCoreApplication>
#include <QMultiHash>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>
#include <limits>

namespace kestro {

namespace {

// Idle connections beyond this many per server are closed instead of kept.
constexpr int kMaxIdlePerServer = 4;

// Idle connections by server. The table is never destroyed (an exchange may end while the
// application object goes away); the connections in it belong to the application object, so they
// close with it.
QMultiHash<QString, QPointer<QTcpSocket>> &idle() {
    static auto *pool = new QMultiHash<QString, QPointer<QTcpSocket>>;
    return *pool;
}

void closeSocket(QTcpSocket *socket) {
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

void dropIdle(QTcpSocket *socket) {
    for (auto it = idle().begin(); it != idle().end();) {
        if (it.value() == socket || it.value().isNull())
            it = idle().erase(it);
        else
            ++it;
    }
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
    idle().insert(key, socket);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket] { dropIdle(socket); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket] { dropIdle(socket); });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { dropIdle(socket); });
}

QTcpSocket *takeIdle(const QString &key) {
    while (idle().contains(key)) {
        QTcpSocket *socket = idle().take(key);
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

// The value of header `name` (lower case) in the head's lines, trimmed; empty when absent.
QByteArray headerValue(QByteArrayView head, QByteArrayView name) {
    qsizetype pos = head.indexOf('\n') + 1; // past the status line
    while (pos > 0 && pos < head.size()) {
        qsizetype end = head.indexOf('\n', pos);
        if (end < 0)
            end = head.size();
        const QByteArrayView line = head.sliced(pos, end - pos);
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.sliced(colon + 1).trimmed().toByteArray();
        pos = end + 1;
    }
    return {};
}

bool hasToken(const QByteArray &value, QByteArrayView token) {
    const QList<QByteArray> parts = value.split(',');
    return std::ranges::any_of(
        parts, [&](const QByteArray &part) { return part.trimmed().compare(token, Qt::CaseInsensitive) == 0; });
}

} // namespace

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
    connect(&m_inactivity, &QTimer::timeout, this,
            [this] { fail(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")); });
}

EngineHttpGet::~EngineHttpGet() {
    if (!m_finished)
        release(false);
}

void EngineHttpGet::closeIdleConnections() {
    const QList<QPointer<QTcpSocket>> sockets = idle().values();
    idle().clear();
    for (QTcpSocket *socket : sockets) {
        if (socket)
            closeSocket(socket);
    }
}

void EngineHttpGet::start() {
    if (QTcpSocket *socket = takeIdle(m_key)) {
        attach(socket, true);
        socket->write(m_request);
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

void EngineHttpGet::attach(QTcpSocket *socket, bool reused) {
    m_socket = socket;
    m_reused = reused;
    m_received = false;
    m_buffer.clear();
    m_headEnd = -1;
    connect(socket, &QTcpSocket::readyRead, this, &EngineHttpGet::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &EngineHttpGet::onClosed);
    connect(socket, &QTcpSocket::errorOccurred, this, &EngineHttpGet::onSocketError);
    connect(socket, &QTcpSocket::bytesWritten, &m_inactivity, qOverload<>(&QTimer::start));
    connect(socket, &QTcpSocket::connected, &m_inactivity, qOverload<>(&QTimer::start));
    m_inactivity.start();
}

void EngineHttpGet::onReadyRead() {
    m_inactivity.start();
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    m_received = true;
    m_buffer.append(bytes);
    parse();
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
    if (m_headEnd >= 0 && m_framing == Framing::UntilClose) {
        succeed(m_buffer.sliced(m_headEnd));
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

bool EngineHttpGet::parse() {
    if (m_headEnd < 0 && !parseHead())
        return m_finished;
    switch (m_framing) {
    case Framing::None:
        succeed({});
        return true;
    case Framing::Length: {
        const qint64 have = m_buffer.size() - m_headEnd;
        if (have < m_length)
            return false;
        if (have > m_length) // bytes past the body: this connection cannot serve another request
            m_keepAlive = false;
        succeed(m_buffer.sliced(m_headEnd, qsizetype(m_length)));
        return true;
    }
    case Framing::Chunked:
        return parseChunks();
    case Framing::UntilClose:
        return false;
    }
    return false;
}

bool EngineHttpGet::parseHead() {
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QByteArrayView head = QByteArrayView(m_buffer).first(end);
    // "HTTP/1.1 200 OK"
    const qsizetype lineEnd = head.indexOf('\r');
    const QByteArrayView statusLine = head.first(lineEnd < 0 ? head.size() : lineEnd);
    const bool http11 = statusLine.startsWith("HTTP/1.1 ");
    if (!http11 && !statusLine.startsWith("HTTP/1.0 ")) {
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("Not an HTTP reply"));
        return false;
    }
    bool ok = false;
    const int status = statusLine.sliced(9).first(std::min<qsizetype>(3, statusLine.size() - 9)).toInt(&ok);
    if (!ok || status < 100 || status > 999) {
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("Bad HTTP status line"));
        return false;
    }
    if (status < 200) {
        // An interim reply (100 Continue) precedes the real one.
        m_buffer.remove(0, end + 4);
        return parseHead();
    }
    m_status = status;
    m_headEnd = end + 4;
    const QByteArray connection = headerValue(head, "connection");
    m_keepAlive = http11 ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");
    const QByteArray encoding = headerValue(head, "transfer-encoding");
    const QByteArray length = headerValue(head, "content-length");
    if (status == 204 || status == 304) {
        m_framing = Framing::None;
    } else if (!encoding.isEmpty() && !encoding.trimmed().toLower().endsWith("identity")) {
        if (!hasToken(encoding, "chunked")) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("Unsupported transfer encoding"));
            return false;
        }
        m_framing = Framing::Chunked;
        m_chunkPos = m_headEnd;
        m_chunked.clear();
    } else if (!length.isEmpty()) {
        m_length = length.toLongLong(&ok);
        if (!ok || m_length < 0) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("Bad Content-Length"));
            return false;
        }
        m_framing = m_length == 0 ? Framing::None : Framing::Length;
        if (m_framing == Framing::Length && m_length < std::numeric_limits<int>::max())
            m_buffer.reserve(m_headEnd + qsizetype(m_length));
    } else {
        m_framing = Framing::UntilClose;
        m_keepAlive = false;
    }
    return true;
}

bool EngineHttpGet::parseChunks() {
    for (;;) {
        const qsizetype lineEnd = m_buffer.indexOf("\r\n", m_chunkPos);
        if (lineEnd < 0)
            return false;
        QByteArrayView sizeText = QByteArrayView(m_buffer).sliced(m_chunkPos, lineEnd - m_chunkPos);
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText = sizeText.first(semicolon);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("Bad chunk size"));
            return true;
        }
        if (size == 0) {
            // Trailer lines, if any, then an empty line.
            const qsizetype trailers = lineEnd + 2;
            if (m_buffer.size() < trailers + 2)
                return false;
            qsizetype end = trailers + 2;
            if (m_buffer.at(trailers) != '\r' || m_buffer.at(trailers + 1) != '\n') {
                const qsizetype blank = m_buffer.indexOf("\r\n\r\n", trailers);
                if (blank < 0)
                    return false;
                end = blank + 4;
            }
            if (m_buffer.size() > end)
                m_keepAlive = false;
            succeed(std::move(m_chunked));
            return true;
        }
        const qsizetype dataStart = lineEnd + 2;
        if (m_buffer.size() < dataStart + size + 2)
            return false;
        m_chunked.append(QByteArrayView(m_buffer).sliced(dataStart, qsizetype(size)));
        m_chunkPos = dataStart + qsizetype(size) + 2;
    }
}

void EngineHttpGet::succeed(QByteArray body) {
    m_outcome = Outcome{m_status, std::move(body), QNetworkReply::NoError, {}};
    m_finished = true;
    release(m_keepAlive);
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

} // namespace kestro
