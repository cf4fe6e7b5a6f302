#pragma once

// A scriptable stand-in for the monitoring engine's HTTP API.
//
// FakeEngine is a small HTTP/1.1 server on QTcpServer. Integration tests run it in-process on a
// free loopback port; end-to-end tests use the standalone `kestro_fake_engine` executable built
// from the same code (see fake_engine_main.cpp).
//
// Replies are scripted per method and exact path (the query string is not part of the match):
//   - setReply():   the persistent reply, served every time;
//   - setHandler(): a function that builds the reply from the request, instead of a fixed one;
//   - queueReply(): one-shot replies, consumed in order before the persistent reply serves.
// A request with nothing scripted goes to the fallback handler when one is set (setFallback()),
// else gets 404 and a small JSON error body. Every request is recorded
// (requests(), requestReceived) before its reply is chosen, so a slot connected to
// requestReceived can still change the script for that very request.
//
// Scenario files (loadScenario(), and --scenario of the executable) are JSON: either an array of
// routes or an object {"routes": [...]}. Each route is an object with these keys:
//   "method"          text, required ("GET", "POST", ...)
//   "path"            text, required, starts with "/", no query string
//   "status"          integer 100..599, default 200
//   "body"            text (sent as its UTF-8 bytes) or any other JSON value (sent serialised);
//                     default empty
//   "headers"         object of text values, e.g. {"Content-Type": "text/plain"}; the
//                     Content-Type defaults to application/json
//   "delay_ms"        integer >= 0: wait this long before answering
//   "stream"          array of chunks {"data": "text", "pause_ms": N} or
//                     {"event": <JSON value>, "pause_ms": N}; an "event" is written as one
//                     "data: <compact JSON>\n\n" line. Each chunk is written separately after
//                     its pause; the reply has no Content-Length and closes the connection.
//   "close_mid_body"  true: the head promises more bytes than the body (or stream) holds; what
//                     there is gets sent, then the connection closes
//   "hang"            true: never answer; the client has to give up
//   "once"            true: a one-shot reply (queued in file order) instead of the persistent one
// Unknown keys and ill-typed values are errors, so a typo fails loudly. A file is applied whole
// or not at all, on top of what is already scripted.
//
// Example:
//   {"routes": [
//     {"method": "GET", "path": "/api/v1/health", "body": {"status": "ok"}},
//     {"method": "GET", "path": "/api/v1/tasks", "status": 500, "body": "boom", "once": true},
//     {"method": "POST", "path": "/api/v1/command/stream",
//      "stream": [{"event": {"type": "token", "content": "Hi"}},
//                 {"data": "data: {\"type\": \"done\"}\n\n", "pause_ms": 100}]}
//   ]}

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QTcpServer;

namespace kestro::test {

// One piece of a streamed body, written on its own after `pauseMs`.
struct StreamChunk {
    QByteArray data{};
    int pauseMs = 0;
};

struct ScriptedReply {
    int status = 200;
    QByteArray body{};
    QList<QPair<QByteArray, QByteArray>> headers{}; // extra headers; they replace defaults of the same name
    int delayMs = 0;                                // before the head is sent
    QList<StreamChunk> stream{};                    // non-empty: streamed body (`body` is ignored)
    bool closeMidBody = false;
    bool chunked = false; // a streamed body in chunked framing; with closeMidBody, without its last chunk
    bool hang = false;

    // The value serialised as compact JSON (objects, arrays and plain values alike).
    static ScriptedReply json(const QJsonValue &value, int status = 200);
    static ScriptedReply raw(const QByteArray &body, int status = 200,
                             const QByteArray &contentType = QByteArrayLiteral("application/json"));
    // A text/event-stream reply: one "data: <event>\n\n" chunk per event, the first right after
    // the head, each later one after `pauseMs`. A text event is written as it is (so it can be
    // ready-made JSON or "[DONE]"), any other value as compact JSON.
    static ScriptedReply eventStream(const QList<QJsonValue> &events, int pauseMs = 0);
    static ScriptedReply hanging();

    ScriptedReply withHeader(const QByteArray &name, const QByteArray &value) const;
    ScriptedReply withDelay(int ms) const;
    ScriptedReply closingMidBody() const;
    ScriptedReply inChunks() const;
};

struct RecordedRequest {
    QString method;
    QString path;                         // as sent, percent-encoding kept, without the query
    QString query;                        // as sent, without the "?"; empty when there was none
    QMap<QByteArray, QByteArray> headers; // names lower-cased; repeated headers joined by ", "
    QByteArray body;
    qint64 receivedAtMs = 0; // wall clock, ms since the epoch, when the request was complete
    // Monotonic clock at the same moment (QElapsedTimer::msecsSinceReference()): comparable with
    // any QElapsedTimer of the same process, e.g. `r.monotonicMs - timer.msecsSinceReference()`.
    qint64 monotonicMs = 0;
    int connectionId = 0; // 1 for the first TCP connection accepted, 2 for the next...

    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
    QUrlQuery urlQuery() const { return QUrlQuery(query); }
    QJsonDocument jsonBody() const { return QJsonDocument::fromJson(body); }

    // One line of the standalone engine's --record file; the body is "body" when it is valid
    // UTF-8 and "body_base64" otherwise.
    QJsonObject toJson() const;
    static RecordedRequest fromJson(const QJsonObject &object);
};

// Reads a --record file (one JSON object a line). Lines that are not objects are skipped.
QList<RecordedRequest> readRecordFile(const QString &path, QString *error = nullptr);

class FakeEngine : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest &)>;

    explicit FakeEngine(QObject *parent = nullptr);
    ~FakeEngine() override;

    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    // Serves on a socket that already listens; the engine owns it from then on.
    bool listenOn(qintptr listeningSocket);
    // Stops listening and drops every open connection (an engine that went away).
    void close();
    bool isListening() const;
    quint16 port() const;
    QString baseUrl() const;                     // "http://127.0.0.1:<port>"
    QUrl url(const QString &pathAndQuery) const; // baseUrl() + pathAndQuery
    QString errorString() const;

    void setReply(const QString &method, const QString &path, const ScriptedReply &reply);
    void setHandler(const QString &method, const QString &path, Handler handler);
    void queueReply(const QString &method, const QString &path, const ScriptedReply &reply);
    // Answers every request that no route matches (for paths with ids in them).
    void setFallback(Handler handler) { m_fallback = std::move(handler); }
    int queuedReplyCount(const QString &method, const QString &path) const;
    void clearReplies(); // forget every scripted reply and handler, the fallback included

    bool loadScenario(const QString &path, QString *error = nullptr);
    bool loadScenarioJson(const QByteArray &json, QString *error = nullptr);

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QString &method, const QString &path) const;
    void clearRequests() { m_requests.clear(); }
    // Runs the event loop until `count` requests for method and path have been recorded (counting
    // those already there) or the time is up; true when they arrived.
    bool waitForRequests(const QString &method, const QString &path, int count, int timeoutMs = 5000);

    int connectionCount() const { return m_connectionCount; } // TCP connections accepted so far

signals:
    void requestReceived(const kestro::test::RecordedRequest &request);

private:
    friend class FakeEngineConnection;
    struct Route {
        QList<ScriptedReply> once;
        Handler handler;
    };

    void acceptConnections();
    ScriptedReply replyFor(const RecordedRequest &request); // records, signals, then resolves
    static QString routeKey(const QString &method, const QString &path);

    QTcpServer *m_server = nullptr;
    QHash<QString, Route> m_routes;
    Handler m_fallback;
    QList<RecordedRequest> m_requests;
    int m_connectionCount = 0;
};

// The standalone program, started with `--port 0`, takes a free port itself and names it in the
// line it prints once it serves: the port from that line in its output so far, 0 until then. (A
// port probed free here first could be taken by another process before the program listens.)
quint16 announcedPort(const QByteArray &programOutput);
QByteArray listeningLine(const FakeEngine &engine);

} // namespace kestro::test

Q_DECLARE_METATYPE(kestro::test::ScriptedReply)
Q_DECLARE_METATYPE(kestro::test::RecordedRequest)
