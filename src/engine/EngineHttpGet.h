#pragma once

// One GET to the engine over a connection kept open between requests. The poll sends seven GETs
// every two seconds to a server on the same machine; through QNetworkAccessManager each one builds
// a reply object, hands the exchange to the manager's own thread and reads the response head there
// one byte per system call, which cost several times what mapping the replies costs. This sends a
// plain HTTP/1.1 request on the calling thread and reads whole buffers.

#include "engine/HttpReplyParser.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>

class QTcpSocket;

namespace kestro::engine {

// What every engine request that ran out of time reports, in the platform's words; a request the
// user cancelled keeps "Operation canceled".
QString timedOutText();

class EngineHttpGet : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        int status = 0; // 0 when no complete HTTP reply arrived
        QByteArray body;
        QNetworkReply::NetworkError error = QNetworkReply::NoError; // set exactly when status is 0
        QString errorString;
    };

    // `authorization` is the header's value, or empty for none. The exchange fails as timed out
    // when nothing is sent or received for `inactivity`.
    EngineHttpGet(const QUrl &url, const QByteArray &authorization, std::chrono::milliseconds inactivity);
    ~EngineHttpGet() override;
    EngineHttpGet(const EngineHttpGet &) = delete;
    EngineHttpGet &operator=(const EngineHttpGet &) = delete;

    // Sends the request, on an idle connection to the same server when there is one.
    void start();
    // Ends the exchange as cancelled; its connection is closed.
    void abort();

    bool isFinished() const { return m_finished; }
    const Outcome &outcome() const { return m_outcome; }

    // Closes every idle connection (tests that check what a server sees on a new connection).
    static void closeIdleConnections();

Q_SIGNALS:
    void finished();

private:
    void open();
    void attach(QTcpSocket *socket, bool reused);
    void sendOnConnected(QTcpSocket *socket);
    void onReadyRead();
    void onClosed();
    void onSocketError();
    void succeed();
    void fail(QNetworkReply::NetworkError error, const QString &text);
    void release(bool keep);

    QUrl m_url;
    QByteArray m_request;
    QString m_key; // host and port: which idle connections may serve this request
    QTimer m_inactivity;
    QTcpSocket *m_socket = nullptr;
    bool m_reused = false;   // the connection served an earlier request
    bool m_received = false; // some byte of the reply has arrived
    bool m_finished = false;
    Outcome m_outcome;

    HttpReplyParser m_reply; // the reply as it arrives
};

} // namespace kestro::engine
