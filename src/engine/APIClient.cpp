/*
 * Sends requests to the engine's HTTP API and turns the replies into statuses, raw bodies, lines
 * or JSON. Whole replies come from data() through the shared network manager or, for plain-HTTP
 * GETs, from an exchange on the calling thread; bytes() opens a stream on its own socket, whose
 * coroutines pull data with pump() each time progressed() wakes them. A status of 0 means
 * throughout that there was no usable HTTP reply. Replies from data(), bytes() and get() are also
 * reported through the one notifier, while the health probe stays silent. The fetchers keep
 * decoded bodies per URL between polls.
 */
#include "engine/APIClient.h"

#include "engine/ConfigFile.h"
#include "engine/EngineHttpGet.h"
#include "engine/ObjectArrayDecoder.h"
#include "engine/ReplyMemo.h"
#include "model/Json.h"
#include "platform/Log.h"
#include "platform/NextSignal.h"
#include "platform/Platform.h"
#include "platform/ReplyWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QStringDecoder>

#include <climits>
#include <cmath>

namespace kestro::engine::api {

namespace {

constexpr int kDefaultTimeoutMs = 60000;
constexpr qint64 kStreamReadBufferBytes = qint64{256} * 1024;

// A header value never carries a line break: a token read from a file with CRLF line ends
// would otherwise break the request.
QByteArray headerSafe(const QString &value) {
    // Both characters are dropped wherever they stand, not just at the end: "abc\r\n" becomes
    // "abc", and a token of nothing but line breaks becomes empty.
    QByteArray out = value.toUtf8();
    out.removeIf([](char c) { return c == '\r' || c == '\n'; });
    return out;
}

void authorize(QNetworkRequest &request, const QString &token) {
    const QByteArray safe = headerSafe(token);
    // An empty token sends no Authorization header at all, rather than a bare "Bearer ".
    if (!safe.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + safe);
}

// Gives 0 when the reply carries no status, which happens when the exchange failed before a
// response head arrived. The callers test for that 0.
int httpStatus(const QNetworkReply *reply) {
    const QVariant v = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return v.isValid() ? v.toInt() : 0;
}

// The head arrived but the exchange failed below HTTP (connection lost mid-body, aborted): the
// body is incomplete, so the reply is a transport failure, not an answer.
bool brokeOff(const QNetworkReply *reply) {
    // This relies on the order of Qt's enumerators: connection-level errors have the lowest
    // values, then proxy errors, then those derived from an HTTP status. A 404 therefore sets an
    // error on the reply but is not counted here, and its body still reaches the caller.
    const QNetworkReply::NetworkError e = reply->error();
    return e != QNetworkReply::NoError && e < QNetworkReply::ProxyConnectionRefusedError;
}

// Qt ends a request that outlived its transfer time-out just as one the caller aborted, with
// "Operation canceled"; only the caller knows whether it cancelled anything.
Error transportError(const QNetworkReply *reply, bool cancelledByCaller = false) {
    if (reply->error() == QNetworkReply::OperationCanceledError && !cancelledByCaller)
        return Error{ErrorKind::Transport, QNetworkReply::TimeoutError, timedOutText()};
    return Error{ErrorKind::Transport, reply->error(), reply->errorString()};
}

Error badUrlError() {
    return Error{ErrorKind::BadUrl, QNetworkReply::ProtocolInvalidOperationError, QStringLiteral("bad URL")};
}

// The report rule shared by every sender.
void applyHooks(int status, const QUrl &url) {
    // A 401 is reported for any path, a success just for the versioned API. A 200 on /health or a
    // 500 on /api/v1/tasks emits nothing.
    if (status == 401) {
        Q_EMIT notifier().unauthorized();
    } else if (status >= 200 && status <= 299 && url.path().startsWith(QLatin1String("/api/v1/"))) {
        Q_EMIT notifier().succeeded();
    }
}

QNetworkReply *send(const Request &request, const QByteArray &body) {
    QNetworkAccessManager &nam = platform::network();
    return nam.sendCustomRequest(request.request, request.method, body);
}

// Deletion is deferred because the coroutine holding the reply may be resumed from inside one of
// the reply's own signals, where deleting it directly would destroy the sender in mid-emission.
struct ReplyDeleter {
    void operator()(QNetworkReply *r) const {
        if (r)
            r->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

} // namespace

Notifier &notifier() {
    // Never destroyed: senders may still finish while the application object goes away.
    static Notifier *instance = new Notifier;
    return *instance;
}

// Slashes are encoded too, so an identifier cannot split into two segments: "a/b c" becomes
// "a%2Fb%20c". Encode the identifier alone, not a whole path.
QString pathSegment(const QString &identifier) { return QString::fromLatin1(QUrl::toPercentEncoding(identifier)); }

Request makeRequest(const QString &path, const QByteArray &method) {
    Request r;
    QString p = path;
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    // Strict parsing rejects a malformed path instead of repairing it, so variable parts must be
    // percent-encoded beforehand. The host is tested separately because QUrl accepts URLs without
    // one.
    const QUrl url(platform::engineBaseUrl() + p, QUrl::StrictMode);
    r.valid = url.isValid() && !url.host().isEmpty();
    r.request = QNetworkRequest(r.valid ? url : QUrl());
    r.request.setTransferTimeout(kDefaultTimeoutMs);
    r.method = method;
    // The token is read for each request built, so a token changed in the configuration file
    // applies from the next request without a restart.
    authorize(r.request, readAuthToken());
    return r;
}

// The parameters are taken by value because the coroutine outlives the call expression; references
// to a caller's temporaries would dangle after the first wait.
QCoro::Task<Response> data(Request request, QByteArray body, CancelTokenPtr cancel) {
    if (!request.valid)
        co_return Response{0, {}, badUrlError()};
    // A token cancelled earlier will not emit its signal for this request, so the state is tested
    // before anything is sent.
    if (cancel && cancel->isCancelled())
        co_return Response{
            0, {}, Error{ErrorKind::Transport, QNetworkReply::OperationCanceledError, QStringLiteral("cancelled")}};
    ReplyPtr reply(send(request, body));
    QMetaObject::Connection abortOnCancel;
    if (cancel)
        abortOnCancel = QObject::connect(cancel.get(), &CancelToken::cancelled, reply.get(), &QNetworkReply::abort);
    // The reply must be finished before its status and body are read below, since readAll()
    // returns just what has arrived so far.
    co_await platform::replyFinished(reply.get());
    // The reply lives on until its deferred deletion, so the link is cut here to keep a late
    // cancel from aborting an exchange that has already finished.
    QObject::disconnect(abortOnCancel);
    const int status = httpStatus(reply.get());
    // A reply that broke off after a 200 head also goes back with status 0 and no body, which
    // keeps the rule that an error is set exactly when the status is 0. It is not reported to the
    // notifier either.
    if (status == 0 || brokeOff(reply.get()))
        co_return Response{0, {}, transportError(reply.get(), cancel && cancel->isCancelled())};
    applyHooks(status, request.request.url());
    co_return Response{status, reply->readAll(), std::nullopt};
}

// ---- streamed replies -------------------------------------------------------------------------

StreamReply::StreamReply(const Request &request, const QByteArray &body) : m_socket(new QTcpSocket(this)) {
    const QUrl url = request.request.url();
    m_inactivity.setSingleShot(true);
    // The timer measures silence, not total duration: onActivity() restarts it, so a long stream
    // that keeps sending is not cut off.
    connect(&m_inactivity, &QTimer::timeout, this, [this] {
        fail(Error{ErrorKind::Transport, QNetworkReply::TimeoutError, timedOutText()});
    });
    // Failing inside the constructor emits progressed() before anybody can listen. That is
    // harmless because waitForHead() and nextLine() look at the state before they wait.
    if (!request.valid) {
        fail(badUrlError());
        return;
    }
    // The exchange writes its request straight to a TCP socket without TLS, so another scheme has
    // to be refused here.
    if (url.scheme() != QLatin1String("http")) {
        fail(Error{ErrorKind::Transport, QNetworkReply::ProtocolUnknownError,
                   QStringLiteral("Streams are read over plain HTTP only")});
        return;
    }
    // The request line carries path and query without scheme or host: path /a with query b=1 gives
    // "/a?b=1", and an empty path gives "/".
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // Closing after the reply gives each stream a connection of its own, so no later response can
    // follow on the same socket.
    QByteArray head = request.method + ' ' + target +
                      " HTTP/1.1\r\nHost: " + url.authority(QUrl::FullyEncoded).toLatin1() +
                      "\r\nConnection: close\r\n";
    for (const QByteArray &name : request.request.rawHeaderList())
        head += name + ": " + request.request.rawHeader(name) + "\r\n";
    // The length is written even for an empty body, as 0. The blank line after it ends the head,
    // so further headers must be added before this point.
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";

    // Bytes wait in the socket only until the next read; this bounds how many pile up there.
    m_socket->setReadBufferSize(kStreamReadBufferBytes);
    // Keeps an application-wide or system proxy from being applied to this socket.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    // The slots connected here do not read the socket. They wake the waiting coroutine, which
    // reads in pump(), so a slow reader leaves bytes in the bounded buffer and TCP holds the
    // sender back.
    connect(m_socket, &QTcpSocket::readyRead, this, &StreamReply::onActivity);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &StreamReply::onActivity);
    connect(m_socket, &QTcpSocket::disconnected, this, &StreamReply::progressed);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A close is told by the framing when what is left has been read.
        if (error != QAbstractSocket::RemoteHostClosedError)
            fail(Error{ErrorKind::Transport, QNetworkReply::UnknownNetworkError, m_socket->errorString()});
        Q_EMIT progressed();
    });
    // A time-out of 0 leaves the timer stopped, and the stream may then stay silent for any length
    // of time.
    if (const int timeout = request.request.transferTimeout(); timeout > 0) {
        m_inactivity.setInterval(timeout);
        m_inactivity.start();
    }
    // A URL without a port uses 80. Connecting comes before writing because it opens the socket
    // device; the bytes written meanwhile are buffered until the connection stands.
    m_socket->connectToHost(url.host(), quint16(url.port(80)));
    m_socket->write(head + body);
}

StreamReply::~StreamReply() { m_socket->abort(); }

void StreamReply::onActivity() {
    // The test keeps a timer that was never started, or was stopped by end(), from being set
    // running by later traffic.
    if (m_inactivity.isActive())
        m_inactivity.start();
    Q_EMIT progressed();
}

// The first outcome stands. After a complete reply or an earlier error this does nothing, so a
// late abort() cannot turn a finished stream into a failed one.
void StreamReply::fail(const Error &error) {
    if (m_ended)
        return;
    // The error is stored before end() emits progressed(), because a reader woken by that signal
    // looks at it at once.
    m_error = error;
    end();
}

// The order matters: the ended flag is set first so that woken readers see it, and the socket is
// disconnected from this object before the abort, whose own signals would otherwise come back in
// here.
void StreamReply::end() {
    m_ended = true;
    m_inactivity.stop();
    m_socket->disconnect(this);
    m_socket->abort();
    Q_EMIT progressed();
}

// Called by the readers, not by the socket's signals. Buffered bytes are handled before the
// connection state, so data that arrived just ahead of a close is still parsed.
void StreamReply::pump() {
    if (m_ended)
        return;
    if (m_socket->bytesAvailable() > 0) {
        switch (m_parser.feed(m_socket->read(m_socket->bytesAvailable()))) {
        case HttpReplyParser::State::Complete:
            end();
            break;
        case HttpReplyParser::State::Failed:
            fail(Error{ErrorKind::Transport, QNetworkReply::ProtocolFailure, m_parser.errorString()});
            break;
        case HttpReplyParser::State::Incomplete:
            break;
        }
        // The status is kept in a member once the parser knows it, which is what lets
        // waitForHead() return while the body is still arriving.
        if (m_status == 0 && m_parser.status() != 0)
            m_status = m_parser.status();
        return;
    }
    // Nothing to read on a socket that is connecting, open or closing just means waiting for the
    // next signal.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        return;
    // Everything the engine sent has been read: the framing says whether that was all of it. A
    // body shorter than its Content-Length, or chunks without the last one, are a broken stream.
    if (m_parser.close() == HttpReplyParser::State::Complete)
        end();
    else
        fail(Error{ErrorKind::Transport, QNetworkReply::RemoteHostClosedError,
                   m_parser.status() == 0 && m_status == 0
                       ? QStringLiteral("Connection closed")
                       : QStringLiteral("Connection closed before the reply's end")});
}

// A later failure hides a status already received: a stream that began with 200 and then broke off
// answers 0 from then on.
int StreamReply::status() const { return m_error ? 0 : m_status; }

// The over-long line is tested first because nextLine() closes such a stream through end(), which
// leaves m_error unset.
std::optional<Error> StreamReply::error() const {
    if (m_lines.failed())
        return Error{
            ErrorKind::Transport, QNetworkReply::ProtocolFailure,
            QStringLiteral("A line of the engine's stream is longer than %1 bytes").arg(m_lines.maxLineBytes())};
    return m_error;
}

bool StreamReply::isFinished() const { return m_ended; }

void StreamReply::abort() {
    fail(Error{ErrorKind::Transport, QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")});
}

// The state is pumped before each wait because the head, or a failure, may have arrived while
// nobody was waiting.
QCoro::Task<> StreamReply::waitForHead() {
    for (;;) {
        pump();
        if (m_ended || m_status != 0)
            co_return;
        // Bound to a name first: g++ 12 resumes a wait written inside a condition at the wrong place.
        const platform::Woken woken = co_await platform::nextSignal(this, &StreamReply::progressed);
        // The stream was destroyed during the wait, so the coroutine must leave without touching a
        // member.
        if (woken == platform::Woken::Gone)
            co_return;
    }
}

QCoro::Task<std::optional<QByteArray>> StreamReply::nextLine() {
    for (;;) {
        pump();
        // After a failure no more body is taken over, but complete lines gathered earlier are
        // still handed out before the end is told.
        if (!m_error)
            m_lines.append(m_parser.takeBody());
        if (std::optional<QByteArray> line = m_lines.takeLine())
            co_return line;
        if (m_lines.failed()) {
            // Nothing after an over-long line can be trusted; the rest of the exchange goes.
            end();
            co_return std::nullopt;
        }
        // This comes before the unfinished rest is looked at, so half a line from a broken stream
        // is dropped and not passed off as a whole one.
        if (m_error)
            co_return std::nullopt;
        // A body that ended properly may lack its final line end: "a\nb" gives "a", then "b", then
        // nothing.
        if (m_ended) {
            QByteArray rest = m_lines.takeRest();
            if (rest.isEmpty())
                co_return std::nullopt;
            co_return rest;
        }
        const platform::Woken woken = co_await platform::nextSignal(this, &StreamReply::progressed);
        if (woken == platform::Woken::Gone)
            co_return std::nullopt;
    }
}

QCoro::Task<std::unique_ptr<StreamReply>> bytes(Request request, QByteArray body, CancelTokenPtr cancel) {
    auto stream = std::make_unique<StreamReply>(request, body);
    if (cancel) {
        // The constructor has already begun connecting, so a token cancelled beforehand is applied
        // by hand. The connection below stays for the stream's lifetime, so a cancel also stops it
        // in mid-body, long after this function has returned.
        if (cancel->isCancelled())
            stream->abort();
        else
            QObject::connect(cancel.get(), &CancelToken::cancelled, stream.get(), &StreamReply::abort);
    }
    co_await stream->waitForHead();
    // The report is made once, from the head. A stream that breaks later has already counted as a
    // success, so readers must check error() after the last line.
    if (const int status = stream->status(); status != 0)
        applyHooks(status, request.request.url());
    co_return stream;
}

// ---- authorised GET and fetchers -------------------------------------------------------------

QCoro::Task<Result<QByteArray>> get(const QString &url) { return get(url, readAuthToken()); }

namespace {
// Any status but 401 yields its body as a value, a 404 or 500 included, and the status itself is
// lost. Callers that must tell them apart need data().
Result<QByteArray> getResult(int status, QByteArray body, const QUrl &url) {
    if (status == 401) {
        Q_EMIT notifier().unauthorized();
        return Error{ErrorKind::Unauthorized, QNetworkReply::AuthenticationRequiredError,
                     QStringLiteral("user authentication required")};
    }
    applyHooks(status, url);
    return body;
}

// A plain-HTTP GET on this thread over a kept-alive connection (engine/EngineHttpGet). A runner
// that stops while it waits unwinds from here, and the exchange's destructor closes its socket.
QCoro::Task<EngineHttpGet::Outcome> getOnThisThread(QUrl url, QByteArray authorization,
                                                    std::chrono::milliseconds inactivity) {
    EngineHttpGet exchange(url, authorization, inactivity);
    exchange.start();
    // The exchange may finish inside start(); waiting then would miss a signal already emitted.
    if (!exchange.isFinished()) {
        const platform::Woken woken = co_await platform::nextSignal(&exchange, &EngineHttpGet::finished);
        Q_UNUSED(woken); // a local exchange is not destroyed before it finishes
    }
    co_return exchange.outcome();
}

// Any scheme but plain HTTP.
QCoro::Task<Result<QByteArray>> getThroughManager(QUrl url, QString token) {
    QNetworkRequest req(url);
    req.setTransferTimeout(kDefaultTimeoutMs);
    authorize(req, token);
    ReplyPtr reply(platform::network().get(req));
    co_await platform::replyFinished(reply.get());
    const int status = httpStatus(reply.get());
    if (status == 0 || brokeOff(reply.get()))
        co_return transportError(reply.get());
    co_return getResult(status, reply->readAll(), url);
}
} // namespace

QCoro::Task<Result<QByteArray>> get(const QString &urlText, const QString &token) {
    // Both arguments are read before the first wait, so a caller's temporaries may go.
    const QUrl url(urlText, QUrl::StrictMode);
    // A valid QUrl can still be relative or lack a host, so both parts are tested before sending.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        co_return badUrlError();
    if (url.scheme() != QLatin1String("http")) {
        Result<QByteArray> result = co_await getThroughManager(url, token);
        co_return result;
    }
    const QByteArray safe = headerSafe(token);
    const QByteArray authorization = safe.isEmpty() ? QByteArray() : "Bearer " + safe;
    const EngineHttpGet::Outcome out =
        co_await getOnThisThread(url, authorization, std::chrono::milliseconds(kDefaultTimeoutMs));
    // Status 0 is the exchange's sign that no usable reply came; its error code and text are
    // passed on unchanged.
    if (out.status == 0)
        co_return Error{ErrorKind::Transport, out.error, out.errorString};
    co_return getResult(out.status, out.body, url);
}

QCoro::Task<bool> probeHealth(std::chrono::milliseconds timeout) {
    const QUrl url(platform::engineBaseUrl() + QStringLiteral("/health"));
    // Zero would switch Qt's transfer time-out off, so zero and negative limits become 1 ms.
    const auto limit = std::chrono::milliseconds(std::max<qint64>(timeout.count(), 1));
    int status = 0;
    if (url.scheme() == QLatin1String("http")) {
        // Like the other engine GETs, on this thread: a probe still open when the application
        // quits is then simply closed, with no request left queued for the manager's thread.
        const QByteArray noAuthorization;
        const EngineHttpGet::Outcome out = co_await getOnThisThread(url, noAuthorization, limit);
        status = out.status;
    } else {
        QNetworkRequest request(url);
        request.setTransferTimeout(static_cast<int>(limit.count()));
        ReplyPtr reply(platform::network().get(request));
        co_await platform::replyFinished(reply.get());
        status = httpStatus(reply.get());
    }
    // With no reply the status is still 0 and the answer is false; a redirect or an error status
    // counts as down too.
    co_return status >= 200 && status <= 299;
}

Result<QJsonObject> decodeObject(const QByteArray &body) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError)
        return Error{ErrorKind::Json, QNetworkReply::NoError, err.errorString()};
    // Valid JSON of another shape is not an error: "[1]" gives an empty object. An empty body,
    // however, fails the parse above.
    return doc.isObject() ? doc.object() : QJsonObject();
}

Result<QList<QJsonObject>> decodeArray(const QByteArray &body) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError)
        return Error{ErrorKind::Json, QNetworkReply::NoError, err.errorString()};
    QList<QJsonObject> out;
    if (!doc.isArray())
        return out;
    const QJsonArray arr = doc.array();
    out.reserve(arr.size());
    for (const auto &v : arr) {
        // One element that is not an object discards the whole list instead of being skipped:
        // [{"a":1},2] gives an empty list, again without an error.
        if (!v.isObject())
            return QList<QJsonObject>();
        out.append(v.toObject());
    }
    return out;
}

namespace {
QString apiUrl(const char *path) { return platform::engineBaseUrl() + QLatin1String(path); }

// The poll reads the same endpoints every two seconds; a body equal to the previous one of its
// endpoint is not decoded again.
QCoro::Task<Result<QJsonObject>> fetchObject(QString url, QString token) {
    static ReplyMemo<Result<QJsonObject>> memo;
    const Result<QByteArray> body = co_await get(url, token);
    // A failed request returns here and leaves the remembered body alone, so the next good reply
    // can still match it.
    if (!body)
        co_return body.error();
    co_return memo.decode(url, body.value(), decodeObject);
}

// A changed list body usually differs in a few elements only; the objects of the others are
// taken from the previous body of the same endpoint.
QCoro::Task<Result<QList<QJsonObject>>> fetchArray(QString url, QString token) {
    static ReplyMemo<Result<QList<QJsonObject>>> memo;
    // One decoder per URL, made on first use and kept for the life of the process. The table has
    // no lock, so the list fetchers must be called from a single thread.
    static QHash<QString, ObjectArrayDecoder> decoders;
    const Result<QByteArray> body = co_await get(url, token);
    if (!body)
        co_return body.error();
    co_return memo.decode(url, body.value(), [&url](const QByteArray &bytes) -> Result<QList<QJsonObject>> {
        // When the incremental decoder gives no result, the full parse decides, and it also
        // supplies the error for a body that is not JSON.
        if (std::optional<QList<QJsonObject>> objects = decoders[url].decode(bytes))
            return std::move(*objects);
        return decodeArray(bytes);
    });
}
} // namespace

QCoro::Task<Result<QJsonObject>> fetchMachineStats() { return fetchMachineStats(readAuthToken()); }
QCoro::Task<Result<QJsonObject>> fetchRelayStatus() { return fetchRelayStatus(readAuthToken()); }
QCoro::Task<Result<QList<QJsonObject>>> fetchTasks() { return fetchTasks(readAuthToken()); }
QCoro::Task<Result<QList<QJsonObject>>> fetchEvents() { return fetchEvents(readAuthToken()); }
QCoro::Task<Result<QJsonObject>> fetchWatchedStatus() { return fetchWatchedStatus(readAuthToken()); }
QCoro::Task<Result<QJsonObject>> fetchCostSummary() { return fetchCostSummary(readAuthToken()); }

QCoro::Task<Result<QJsonObject>> fetchMachineStats(const QString &token) {
    return fetchObject(apiUrl("/api/v1/machines/stats"), token);
}
QCoro::Task<Result<QJsonObject>> fetchRelayStatus(const QString &token) {
    return fetchObject(apiUrl("/api/v1/relay/status"), token);
}
QCoro::Task<Result<QList<QJsonObject>>> fetchTasks(const QString &token) {
    return fetchArray(apiUrl("/api/v1/tasks"), token);
}
QCoro::Task<Result<QList<QJsonObject>>> fetchEvents(const QString &token) {
    return fetchArray(apiUrl("/api/v1/events"), token);
}
QCoro::Task<Result<QJsonObject>> fetchWatchedStatus(const QString &token) {
    return fetchObject(apiUrl("/api/v1/watched/status"), token);
}
QCoro::Task<Result<QJsonObject>> fetchCostSummary(const QString &token) {
    return fetchObject(apiUrl("/api/v1/costs/summary"), token);
}

// ---- POST operations ----------------------------------------------------------------------------

namespace {
Request jsonPost(const QString &path, int timeoutMs) {
    Request r = makeRequest(path, "POST");
    r.setJsonContentType();
    r.setTimeoutMs(timeoutMs);
    return r;
}
} // namespace

// The reply is dropped, so the caller learns neither of a refusal nor of a lost connection; a 401
// still reaches the notifier from data().
QCoro::Task<> setWatcherGrace(QString watcher, int seconds, QString machine) {
    const QJsonObject body{{QStringLiteral("watcher"), watcher},
                           {QStringLiteral("seconds"), seconds},
                           {QStringLiteral("machine"), machine}};
    co_await data(jsonPost(QStringLiteral("/api/v1/watchers/grace"), kDefaultTimeoutMs),
                  QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QCoro::Task<DemoBreakResult> demoBreak() {
    // Waits 75 seconds for silence to end instead of the usual 60.
    const Response r = co_await data(jsonPost(QStringLiteral("/api/v1/demo/break"), 75000));
    if (r.error) {
        platform::logLine(QStringLiteral("[Kestro] demoBreak failed: ") + r.error->message);
        co_return DemoBreakResult{DemoBreakResult::Kind::Failed, 0};
    }
    // A 409 is an outcome of its own and is not logged as a failure.
    if (r.status == 409)
        co_return DemoBreakResult{DemoBreakResult::Kind::Conflict, 0};
    if (r.is2xx()) {
        const QJsonDocument doc = QJsonDocument::fromJson(r.body);
        const QJsonObject o = doc.object();
        // A 2xx status alone is not enough: "ok" must be the JSON value true. A 1 or the text
        // "true" falls through to the failure below.
        if (doc.isObject() && o.value(QLatin1String("ok")).isBool() && o.value(QLatin1String("ok")).toBool()) {
            const QJsonValue b = o.value(QLatin1String("breaks_in_s"));
            int breaksIn = 30;
            if (b.isDouble()) {
                const double d = b.toDouble();
                // Just whole numbers that fit an int are taken, since converting a double outside
                // that range is undefined. 12 gives 12, while 12.5, "12" or an absent field leaves
                // 30.
                if (std::trunc(d) == d && d >= INT_MIN && d <= INT_MAX)
                    breaksIn = static_cast<int>(d);
            }
            co_return DemoBreakResult{DemoBreakResult::Kind::Started, breaksIn};
        }
    }
    // A 2xx reply without a true "ok" also ends here, so the log can show HTTP 200 for a failure.
    platform::logLine(QStringLiteral("[Kestro] demoBreak HTTP ") + QString::number(r.status));
    co_return DemoBreakResult{DemoBreakResult::Kind::Failed, 0};
}

QCoro::Task<> demoCleanup() { co_await data(jsonPost(QStringLiteral("/api/v1/demo/cleanup"), kDefaultTimeoutMs)); }

QJsonObject coolifyDictionary(const model::CoolifyInstance &instance) {
    QJsonObject o{{QStringLiteral("name"), instance.name},
                  {QStringLiteral("url"), instance.url},
                  {QStringLiteral("api_token"), instance.apiToken}};
    // An absent list is sent as null, which stays distinct from an empty list sent as []; the poll
    // interval below is treated the same way.
    o.insert(QStringLiteral("apps"),
             instance.apps ? QJsonValue(QJsonArray::fromStringList(*instance.apps)) : QJsonValue());
    o.insert(QStringLiteral("poll_interval"),
             instance.pollInterval ? QJsonValue(*instance.pollInterval) : QJsonValue());
    return o;
}

model::CoolifyInstance coolifyFromDictionary(const QJsonObject &object) {
    model::CoolifyInstance c;
    c.name = model::json::string(object, QLatin1String("name")).value_or(QString());
    c.url = model::json::string(object, QLatin1String("url")).value_or(QString());
    c.apiToken = model::json::string(object, QLatin1String("api_token")).value_or(QString());
    c.apps = model::json::stringList(object.value(QLatin1String("apps")));
    c.pollInterval = model::json::number(object, QLatin1String("poll_interval"));
    return c;
}

QCoro::Task<Status> saveWatchers(QStringList containers, QStringList processes, QList<model::CoolifyInstance> coolify,
                                 std::optional<bool> watchAllContainers, double cpuPercent, double memoryPercent,
                                 double diskPercent) {
    const Request request = jsonPost(QStringLiteral("/api/v1/config/watchers"), kDefaultTimeoutMs);
    QJsonObject body{{QStringLiteral("containers"), QJsonArray::fromStringList(containers)},
                     {QStringLiteral("processes"), QJsonArray::fromStringList(processes)},
                     {QStringLiteral("cpu_percent"), cpuPercent},
                     {QStringLiteral("memory_percent"), memoryPercent},
                     {QStringLiteral("disk_percent"), diskPercent}};
    QJsonArray list;
    for (const model::CoolifyInstance &c : coolify)
        list.append(coolifyDictionary(c));
    body.insert(QStringLiteral("coolify"), list);
    // Unlike the optional fields of an instance, this key is left out altogether when no value was
    // given.
    if (watchAllContainers)
        body.insert(QStringLiteral("watch_all_containers"), *watchAllContainers);
    // The thresholds are checked before the send below, so a refused save has changed nothing in
    // the engine.
    for (double v : {cpuPercent, memoryPercent, diskPercent}) {
        // JSON has no representation for these; refuse rather than send a silently altered value.
        if (!std::isfinite(v))
            co_return Error{ErrorKind::Serialization, QNetworkReply::NoError,
                            QStringLiteral("invalid threshold value")};
    }
    const Response r = co_await data(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (r.error)
        co_return *r.error;
    if (r.is2xx())
        co_return Empty{};
    QString text;
    {
        // The reply's text goes into a user-facing message, so a body that is not valid UTF-8 is
        // left out and the message ends after its colon.
        QStringDecoder decoder(QStringDecoder::Utf8);
        text = decoder(r.body);
        if (decoder.hasError())
            text.clear();
    }
    co_return Error{ErrorKind::WatcherSave, QNetworkReply::NoError, QStringLiteral("watchers save failed: ") + text};
}

// Each call goes back to the configuration file, which is why the fetchers have variants that take
// a token already read.
QString readAuthToken() { return config::readApiAuthToken(config::configFilePath()); }

} // namespace kestro::engine::api
