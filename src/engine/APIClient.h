#pragma once

// The application's only client of the engine's HTTP API: stateless functions, a request
// builder every call goes through, senders that report 401s and /api/v1/ successes through two
// process-wide signals, the poll's fetchers, and the reader of the engine's API token.

#include "engine/HttpReplyParser.h"
#include "engine/LineSplitter.h"
#include "model/Models.h"
#include "platform/CancelToken.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

namespace kestro::engine {

using platform::CancelToken;
using platform::CancelTokenPtr;

namespace api {

enum class ErrorKind {
    Transport,     // no HTTP reply: connection refused, time-out, cancelled
    BadUrl,        // the URL could not be formed; nothing was sent
    Unauthorized,  // 401 from get()
    Json,          // the body is not JSON
    WatcherSave,   // watcher save answered with a non-2xx status
    Serialization, // a request body could not be serialised
};

struct Error {
    ErrorKind kind = ErrorKind::Transport;
    QNetworkReply::NetworkError code = QNetworkReply::NoError;
    QString message; // user-facing description
};

// A value or an error.
template <typename T> class Result {
public:
    Result() : m_v(Error{}) {} // an error until a value is assigned
    Result(T value) : m_v(std::move(value)) {}
    Result(Error error) : m_v(std::move(error)) {}
    bool ok() const { return std::holds_alternative<T>(m_v); }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<T>(m_v); }
    T &value() { return std::get<T>(m_v); }
    const Error &error() const { return std::get<Error>(m_v); }

private:
    std::variant<T, Error> m_v;
};

struct Empty {};
using Status = Result<Empty>;

// A built request. Invalid when the path did not form a valid URL (sending then reports BadUrl).
struct Request {
    QNetworkRequest request;
    QByteArray method = "GET";
    bool valid = true;

    void setTimeoutMs(int ms) { request.setTransferTimeout(ms); }
    void setJsonContentType() {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
};

// The reply of data(): an HTTP status and body, or a transport error (status 0).
struct Response {
    int status = 0; // 0 when there was no HTTP reply
    QByteArray body;
    std::optional<Error> error; // set exactly when there was no HTTP reply

    bool isHttp() const { return !error.has_value(); }
    bool is2xx() const { return status >= 200 && status <= 299; }
};

// The longest line a streamed reply may hold. One line is one event of the engine's stream; the
// largest, the final task with its steps' output, stays far below this (the chat shows at most
// 2000 characters of each output). A longer line fails the stream instead of filling memory.
inline constexpr qsizetype kMaxStreamLineBytes = qsizetype{8} * 1024 * 1024;

// A streamed reply: opened once the response head has arrived; read it line by line. Lines end
// at CR LF, LF or CR; a line longer than kMaxStreamLineBytes fails the stream. The exchange runs on
// a socket of its own, and the end of the body is told by its framing alone: a body cut short of
// its Content-Length, or chunks without their last one, fail the stream every time, however the
// connection went down.
class StreamReply : public QObject {
    Q_OBJECT
public:
    // Sends at once; an invalid request fails the stream with BadUrl.
    StreamReply(const Request &request, const QByteArray &body);
    ~StreamReply() override;

    int status() const;                 // 0 when there was no HTTP reply (or it broke off)
    std::optional<Error> error() const; // a transport error (also after a cut-off mid-body)
    bool isFinished() const;

    // The next line without its line end, or nothing at the end of the body (and when the
    // stream failed: error() then says why).
    QCoro::Task<std::optional<QByteArray>> nextLine();

    void abort();

    // Resolves once the head (or the end) has arrived.
    QCoro::Task<> waitForHead();

Q_SIGNALS:
    void progressed();

private:
    // Reads what the socket holds into the parser, and ends the exchange when the reply is
    // complete, broken, or the connection closed.
    void pump();
    void onActivity();
    void fail(const Error &error);
    void end();

    QTcpSocket *m_socket;
    HttpReplyParser m_parser;
    LineSplitter m_lines{kMaxStreamLineBytes};
    QTimer m_inactivity; // the request's transfer time-out: nothing sent or received for so long
    int m_status = 0;
    std::optional<Error> m_error;
    bool m_ended = false;
};

// What the senders report process-wide; receivers connect with themselves as context, so one
// that goes away is simply no longer called. Emitted inside the sender: queue what must not run
// there.
class Notifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void unauthorized(); // an engine reply with status 401
    void succeeded();    // a 2xx reply on /api/v1/
};
Notifier &notifier();

// Percent-encodes an engine identifier for use as one path segment.
QString pathSegment(const QString &identifier);

Request makeRequest(const QString &path, const QByteArray &method);

// Sends; reports through the notifier; returns the reply whatever its status. Only transport errors (and
// BadUrl for an invalid request) are errors. A cancelled token aborts the exchange.
QCoro::Task<Response> data(Request request, QByteArray body = {}, CancelTokenPtr cancel = {});

// Opens a streamed exchange; reports through the notifier once the head has arrived. The stream is returned
// whatever the status; a transport error before the head is reported by the stream's error().
QCoro::Task<std::unique_ptr<StreamReply>> bytes(Request request, QByteArray body = {}, CancelTokenPtr cancel = {});

// Authorised GET of a full URL. 401 becomes an Unauthorized error; any other status returns its body.
// Without a token, the token is read from the configuration file for this request.
QCoro::Task<Result<QByteArray>> get(const QString &url);
QCoro::Task<Result<QByteArray>> get(const QString &url, const QString &token);

// Whether the engine's health URL answers 2xx within the time-out. Sent without the token and
// without a report to the notifier, so an engine that has no token yet (or another one) still counts as up.
QCoro::Task<bool> probeHealth(std::chrono::milliseconds timeout);

QCoro::Task<Result<QJsonObject>> fetchMachineStats();
QCoro::Task<Result<QJsonObject>> fetchRelayStatus();
QCoro::Task<Result<QList<QJsonObject>>> fetchTasks();
QCoro::Task<Result<QList<QJsonObject>>> fetchEvents();
QCoro::Task<Result<QJsonObject>> fetchWatchedStatus();
QCoro::Task<Result<QJsonObject>> fetchCostSummary();
// The same with a token the caller read: the poll reads the file once per cycle, not once per request.
QCoro::Task<Result<QJsonObject>> fetchMachineStats(const QString &token);
QCoro::Task<Result<QJsonObject>> fetchRelayStatus(const QString &token);
QCoro::Task<Result<QList<QJsonObject>>> fetchTasks(const QString &token);
QCoro::Task<Result<QList<QJsonObject>>> fetchEvents(const QString &token);
QCoro::Task<Result<QJsonObject>> fetchWatchedStatus(const QString &token);
QCoro::Task<Result<QJsonObject>> fetchCostSummary(const QString &token);

// Body decoders of the fetchers, exposed for the health reply and tests.
Result<QJsonObject> decodeObject(const QByteArray &body);
Result<QList<QJsonObject>> decodeArray(const QByteArray &body);

QCoro::Task<> setWatcherGrace(QString watcher, int seconds, QString machine);

struct DemoBreakResult {
    enum class Kind { Started, Conflict, Failed };
    Kind kind = Kind::Failed;
    int breaksIn = 0; // Started
    bool operator==(const DemoBreakResult &) const = default;
};
QCoro::Task<DemoBreakResult> demoBreak();
QCoro::Task<> demoCleanup();

// The request object of one Coolify instance for the engine's watcher endpoint.
QJsonObject coolifyDictionary(const model::CoolifyInstance &instance);
// An instance from the engine's watcher object: mistyped texts read as "", a mistyped "apps" or
// "poll_interval" as absent; the instance gets a fresh id.
model::CoolifyInstance coolifyFromDictionary(const QJsonObject &object);

QCoro::Task<Status> saveWatchers(QStringList containers, QStringList processes, QList<model::CoolifyInstance> coolify,
                                 std::optional<bool> watchAllContainers, double cpuPercent, double memoryPercent,
                                 double diskPercent);

// The engine API token from the configuration file's api block; "" when none. Read afresh.
QString readAuthToken();

} // namespace api
} // namespace kestro::engine
