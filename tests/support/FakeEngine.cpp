/*
 * A small scripted HTTP server that runs in the event loop of its thread. FakeEngine holds the
 * listener, the routes and the record of requests; each accepted socket gets a
 * FakeEngineConnection, which buffers bytes, lets parseRequest cut complete requests out of them,
 * asks replyFor for an answer and queues it. One reply at a time is sent per connection, so a
 * delayed, streamed or hanging one holds back those behind it. Scenario files are checked in full
 * and then turned into the same setReply and queueReply calls a test makes. Recorded requests
 * convert to and from JSON, so a record file can be read back.
 */
#include "FakeEngine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QSet>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>

namespace kestro::test {

namespace {

// Limits the bytes before the blank line that ends the head; the body limit below applies to the
// declared length.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qint64 kMaxBodyBytes = 64LL * 1024 * 1024;
// How many bytes a close-mid-body reply promises beyond what it sends.
constexpr qint64 kMidBodyShortfall = 1024;

// Turns any JSON value into its shortest text, including bare numbers, strings, booleans and null.
QByteArray compactJson(const QJsonValue &value) {
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // QJsonDocument only holds objects and arrays: serialise "[value]" and drop the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For 42 the wrapped text is "[42]", four bytes, and mid(1, 2) leaves "42". A string keeps its
    // quotes.
    return wrapped.mid(1, wrapped.size() - 2);
}

// Clients go by the number, so a code without an entry can carry a placeholder phrase.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Accepts the characters HTTP allows in a method or header name. Empty text, spaces, colons,
// control characters and non-ASCII bytes fail.
bool isToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

ScriptedReply errorReply(int status, const QString &message) {
    return ScriptedReply::json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// The kind decides which fields count: consumed, request and closeAfter belong to Complete,
// errorStatus and errorMessage to Bad. A default-constructed value is NeedMore, so returning {}
// means wait for more bytes.
struct ParseOutcome {
    enum Kind { NeedMore, Complete, Bad } kind = NeedMore;
    qsizetype consumed = 0;
    RecordedRequest request;
    bool closeAfter = false;
    int errorStatus = 400;
    QString errorMessage;
};

ParseOutcome bad(const QString &message, int status = 400) {
    ParseOutcome out;
    out.kind = ParseOutcome::Bad;
    out.errorStatus = status;
    out.errorMessage = message;
    return out;
}

// Parses the first request in `buffer`; NeedMore until its head and whole body are there.
ParseOutcome parseRequest(const QByteArray &buffer) {
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    // A head that ends beyond the limit implies a buffer beyond it, so both an overlong and an
    // endless head get the 431. A smaller buffer without a blank line just waits.
    if (headEnd < 0 || headEnd > kMaxHeadBytes) {
        if (buffer.size() > kMaxHeadBytes)
            return bad(QStringLiteral("request head too large"), 431);
        return {};
    }

    QList<QByteArray> lines;
    // For "GET / HTTP/1.1", CRLF, "Host: a" and the blank line, headEnd is 23: the lines cover 0
    // to 14 and 16 to 23, then pos becomes 25 and the loop ends.
    for (qsizetype pos = 0; pos <= headEnd;) {
        qsizetype end = buffer.indexOf("\r\n", pos);
        if (end < 0 || end > headEnd)
            end = headEnd;
        lines.append(buffer.mid(pos, end - pos));
        pos = end + 2;
    }
    for (const QByteArray &line : std::as_const(lines)) {
        // The split was on CRLF pairs, so a lone CR or LF is still inside a line here and must not
        // slip into a recorded value.
        if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
            return bad(QStringLiteral("stray control character in the request head"));
    }

    const QList<QByteArray> parts = lines.first().split(' ');
    // Splitting at every single space means a doubled space yields a fourth, empty part and is
    // refused too.
    if (parts.size() != 3 || parts[1].isEmpty())
        return bad(QStringLiteral("malformed request line"));
    const QByteArray &method = parts[0];
    const QByteArray &target = parts[1];
    const QByteArray &version = parts[2];
    if (!isToken(method))
        return bad(QStringLiteral("malformed method"));
    // Only the form "/path" is taken; a full URL or "*" is refused.
    if (!target.startsWith('/'))
        return bad(QStringLiteral("request target must be an absolute path"));
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return bad(QStringLiteral("unsupported HTTP version"));

    ParseOutcome out;
    RecordedRequest &request = out.request;
    request.method = QString::fromLatin1(method);
    // Splits at the first question mark: "/a?b=1?c" gives path "/a" and query "b=1?c". Percent
    // escapes stay as they were sent.
    const qsizetype question = target.indexOf('?');
    request.path = QString::fromUtf8(question < 0 ? target : target.left(question));
    request.query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon or with an empty name. The token check also catches a
        // space before the colon and continuation lines that begin with a space.
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
            return bad(QStringLiteral("malformed header line"));
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Names are stored in lower case, so repeated headers meet here whatever their spelling:
        // "Accept: a" and "accept: b" become "a, b". A repeated Content-Length turns into a list
        // as well and fails the digit check below.
        auto it = request.headers.find(name);
        if (it == request.headers.end())
            request.headers.insert(name, value);
        else
            *it += ", " + value;
    }

    // Content-Length is the only way this parser finds the end of a body, so any other framing has
    // to be refused before the body is looked for.
    if (request.headers.contains("transfer-encoding"))
        return bad(QStringLiteral("request bodies with Transfer-Encoding are not supported"), 501);
    qint64 length = 0;
    if (request.headers.contains("content-length")) {
        const QByteArray text = request.headers.value("content-length");
        // Digits are checked first because the conversion alone would accept a sign such as "+5".
        // The same flag then reports a number too large for 64 bits, which gives 400, while one
        // that fits but exceeds the limit gives 413.
        bool ok = !text.isEmpty();
        for (const char c : text)
            ok = ok && c >= '0' && c <= '9';
        length = ok ? text.toLongLong(&ok) : -1;
        if (!ok)
            return bad(QStringLiteral("malformed Content-Length"));
        // Decided from the head alone, so an oversized body is refused without waiting for it.
        if (length > kMaxBodyBytes)
            return bad(QStringLiteral("request body too large"), 413);
    }
    // The 4 is the blank line's CRLF CRLF: a head end at 40 with a length of 5 makes 49 bytes.
    // Bytes after that belong to the next request and stay with the caller.
    const qsizetype total = headEnd + 4 + length;
    // No progress is kept between calls; the head is parsed again when more of the body has
    // arrived.
    if (buffer.size() < total)
        return {};
    request.body = buffer.mid(headEnd + 4, length);

    const QByteArray connection = request.headers.value("connection").toLower();
    // HTTP/1.0 closes unless the client asks to keep the connection, HTTP/1.1 keeps it unless the
    // client asks to close.
    out.closeAfter = version == "HTTP/1.0" ? !connection.contains("keep-alive") : connection.contains("close");
    out.kind = ParseOutcome::Complete;
    out.consumed = total;
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ScriptedReply

ScriptedReply ScriptedReply::json(const QJsonValue &value, int status) {
    // Sets no Content-Type, because send() adds application/json when the reply names none.
    ScriptedReply reply;
    reply.status = status;
    reply.body = compactJson(value);
    return reply;
}

// The content type given here takes the place of the default one that send() would add.
ScriptedReply ScriptedReply::raw(const QByteArray &body, int status, const QByteArray &contentType) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append({QByteArrayLiteral("Content-Type"), contentType});
    return reply;
}

// Builds a server-sent event stream. Text events go out without JSON quotes and must hold no line
// break, since that would end the data line; other values are written as compact JSON. An empty
// list leaves an ordinary reply with an empty body.
ScriptedReply ScriptedReply::eventStream(const QList<QJsonValue> &events, int pauseMs) {
    ScriptedReply reply;
    reply.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/event-stream")});
    for (const QJsonValue &event : events) {
        const QByteArray payload = event.isString() ? event.toString().toUtf8() : compactJson(event);
        // The first event goes out without a pause: three events with pauseMs = 50 wait 0, 50 and
        // 50 ms.
        reply.stream.append({"data: " + payload + "\n\n", reply.stream.isEmpty() ? 0 : pauseMs});
    }
    return reply;
}

// The request is still recorded, but its connection stays busy, so requests that follow on it get
// no answer either.
ScriptedReply ScriptedReply::hanging() {
    ScriptedReply reply;
    reply.hang = true;
    return reply;
}

// Like the other modifiers, works on a copy, so one base reply can be varied. Repeating a name
// adds another header line and does not replace the earlier one.
ScriptedReply ScriptedReply::withHeader(const QByteArray &name, const QByteArray &value) const {
    ScriptedReply reply = *this;
    reply.headers.append({name, value});
    return reply;
}

ScriptedReply ScriptedReply::withDelay(int ms) const {
    ScriptedReply reply = *this;
    reply.delayMs = ms;
    return reply;
}

// An ordinary reply then promises more bytes than it sends, and a chunked stream leaves out its
// final chunk.
ScriptedReply ScriptedReply::closingMidBody() const {
    ScriptedReply reply = *this;
    reply.closeMidBody = true;
    return reply;
}

// Matters only for a reply with a stream; send() gives a plain body a Content-Length regardless.
ScriptedReply ScriptedReply::inChunks() const {
    ScriptedReply reply = *this;
    reply.chunked = true;
    return reply;
}

// ---------------------------------------------------------------------------------------------
// RecordedRequest

QByteArray RecordedRequest::header(const QByteArray &name) const { return headers.value(name.toLower()); }

QJsonObject RecordedRequest::toJson() const {
    QJsonObject headerObject;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        headerObject.insert(QString::fromLatin1(it.key()), QString::fromUtf8(it.value()));
    QJsonObject object{{QStringLiteral("method"), method},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("query"), query},
                       {QStringLiteral("headers"), headerObject},
                       {QStringLiteral("time_ms"), receivedAtMs},
                       {QStringLiteral("monotonic_ms"), monotonicMs},
                       {QStringLiteral("connection"), connectionId}};
    // A body that is not valid UTF-8 would be altered by the text form, so it is stored as base64
    // under a key of its own, and fromJson picks the decoding by that key.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    if (decoder.hasError())
        object.insert(QStringLiteral("body_base64"), QString::fromLatin1(body.toBase64()));
    else
        object.insert(QStringLiteral("body"), text);
    return object;
}

// Missing keys become empty texts and zeros without an error. Header names are taken as written,
// so they must be in lower case, as toJson writes them, for header() to find them.
RecordedRequest RecordedRequest::fromJson(const QJsonObject &object) {
    RecordedRequest request;
    request.method = object.value(QStringLiteral("method")).toString();
    request.path = object.value(QStringLiteral("path")).toString();
    request.query = object.value(QStringLiteral("query")).toString();
    const QJsonObject headerObject = object.value(QStringLiteral("headers")).toObject();
    for (auto it = headerObject.begin(); it != headerObject.end(); ++it)
        request.headers.insert(it.key().toLatin1(), it.value().toString().toUtf8());
    if (object.contains(QStringLiteral("body_base64")))
        request.body = QByteArray::fromBase64(object.value(QStringLiteral("body_base64")).toString().toLatin1());
    else
        request.body = object.value(QStringLiteral("body")).toString().toUtf8();
    request.receivedAtMs = object.value(QStringLiteral("time_ms")).toInteger();
    request.monotonicMs = object.value(QStringLiteral("monotonic_ms")).toInteger();
    request.connectionId = object.value(QStringLiteral("connection")).toInt();
    return request;
}

namespace {
// Written by listeningLine and searched for by announcedPort, so both sides stay in step when the
// wording changes.
constexpr QByteArrayView kListening("kestro_fake_engine listening on http://127.0.0.1:");
} // namespace

QByteArray listeningLine(const FakeEngine &engine) {
    return kListening.toByteArray() + QByteArray::number(engine.port());
}

// Returns 0 until the line is complete. Without waiting for the line break, output cut off after
// "80" would pass for port 80 when 8080 was on its way.
quint16 announcedPort(const QByteArray &programOutput) {
    const qsizetype at = programOutput.indexOf(kListening);
    const qsizetype end = at < 0 ? -1 : programOutput.indexOf('\n', at);
    if (end < 0)
        return 0;
    const qsizetype from = at + kListening.size();
    bool ok = false;
    const quint16 port = programOutput.mid(from, end - from).toUShort(&ok);
    return ok ? port : 0;
}

// Expects one JSON object per line. An empty result can mean a failed open or a file without
// requests; only the failed open writes to error.
QList<RecordedRequest> readRecordFile(const QString &path, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    QList<RecordedRequest> result;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        // Skips whatever is not an object, such as the empty piece after the last line break or a
        // line that is only half written.
        if (doc.isObject())
            result.append(RecordedRequest::fromJson(doc.object()));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// One accepted TCP connection: parses requests as they arrive and answers them strictly in order.

class FakeEngineConnection : public QObject {
    Q_OBJECT
public:
    // The engine becomes the parent, which lets close() find the connection and ties its lifetime
    // to the engine's.
    FakeEngineConnection(FakeEngine *engine, QTcpSocket *socket, int id)
        : QObject(engine), m_engine(engine), m_socket(socket), m_id(id) {
        m_socket->setParent(this);
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(m_socket, &QTcpSocket::readyRead, this, &FakeEngineConnection::readIncoming);
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // The socket may have closed or received data before the signals were connected; those
        // signals will not come again, so both cases are handled by hand.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            deleteLater();
        else if (m_socket->bytesAvailable() > 0)
            readIncoming();
    }

    // Signals are cut first because abort() can emit disconnected, which would reach an object
    // already being destroyed. The socket is a child and still exists here.
    ~FakeEngineConnection() override {
        m_socket->disconnect(this);
        m_socket->abort();
    }

    // Deletes later, not at once, because a test may close the engine from a requestReceived slot
    // while readIncoming of this connection is still on the stack.
    void drop() {
        m_socket->disconnect(this);
        m_socket->abort();
        deleteLater();
    }

private:
    // A reply waiting for its turn, with the wish of its request to close the connection
    // afterwards.
    struct Pending {
        ScriptedReply reply;
        bool closeAfter = false;
    };

    void readIncoming() {
        m_buffer += m_socket->readAll();
        // Bytes that arrive after reading has stopped are still taken from the socket, but thrown
        // away.
        if (m_stopReading) {
            m_buffer.clear();
            return;
        }
        // One read can bring several requests, and each pass takes one. A partial request stays in
        // the buffer until the next readyRead.
        for (;;) {
            // Empty lines before a request line are allowed and ignored.
            while (m_buffer.startsWith("\r\n"))
                m_buffer.remove(0, 2);
            ParseOutcome parsed = parseRequest(m_buffer);
            if (parsed.kind == ParseOutcome::NeedMore)
                break;
            if (parsed.kind == ParseOutcome::Bad) {
                // Earlier requests are still answered first; nothing after the bad one is read.
                m_stopReading = true;
                m_buffer.clear();
                // The connection closes after this reply, because the place where a next request
                // would start is unknown.
                m_pending.append({errorReply(parsed.errorStatus, parsed.errorMessage), true});
                break;
            }
            m_buffer.remove(0, parsed.consumed);
            RecordedRequest &request = parsed.request;
            // Taken when the request is complete and before any scripted delay. The wall time can
            // jump with the system clock; the monotonic value suits measuring gaps.
            request.receivedAtMs = QDateTime::currentMSecsSinceEpoch();
            QElapsedTimer now;
            now.start();
            request.monotonicMs = now.msecsSinceReference();
            request.connectionId = m_id;
            const QPointer<FakeEngineConnection> self(this);
            // The reply is picked on arrival, not when its turn comes: queued replies are used up
            // in order of arrival, and a later setReply does not change an answer already waiting.
            const ScriptedReply reply = m_engine->replyFor(request);
            if (!self)
                return; // a slot of requestReceived tore the engine down
            m_pending.append({reply, parsed.closeAfter});
            if (parsed.closeAfter) {
                // The client announced its last request, so anything it sent behind it is dropped.
                m_stopReading = true;
                m_buffer.clear();
                break;
            }
        }
        serveNext();
    }

    // Starts the next reply unless one is under way. m_busy stays set until finish(), which calls
    // back here, and that keeps the answers in the order of the requests.
    void serveNext() {
        if (m_busy || m_pending.isEmpty())
            return;
        const Pending item = m_pending.takeFirst();
        m_busy = true;
        if (item.reply.hang)
            return; // stays busy: nothing more is answered on this connection
        // Naming this as the timer's context cancels the send when the connection is destroyed
        // during the delay.
        if (item.reply.delayMs > 0)
            QTimer::singleShot(item.reply.delayMs, Qt::PreciseTimer, this, [this, item] { send(item); });
        else
            send(item);
    }

    // Writes head and body in one of four framings: a plain length, an overstated length, chunked,
    // or a stream whose end is marked only by closing.
    void send(const Pending &item) {
        const ScriptedReply &reply = item.reply;
        const bool streamed = !reply.stream.isEmpty();
        qint64 available = reply.body.size();
        // With a stream the body field is ignored and only the pieces count.
        if (streamed) {
            available = 0;
            for (const StreamChunk &chunk : reply.stream)
                available += chunk.data.size();
        }
        // A stream closes the connection even when it is chunked, so no later request is answered
        // behind it.
        const bool closeAfter = item.closeAfter || streamed || reply.closeMidBody;

        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
        // Chunked framing replaces the length. A 10-byte reply that breaks off mid-body declares
        // 1034 bytes and sends 10; an unchunked stream that ends normally declares nothing.
        if (streamed && reply.chunked)
            headers.append({QByteArrayLiteral("Transfer-Encoding"), QByteArrayLiteral("chunked")});
        else if (reply.closeMidBody)
            headers.append({"Content-Length", QByteArray::number(available + kMidBodyShortfall)});
        else if (!streamed)
            headers.append({"Content-Length", QByteArray::number(available)});
        headers.append({"Connection", closeAfter ? QByteArrayLiteral("close") : QByteArrayLiteral("keep-alive")});
        // A header of the reply displaces the default of the same name in any case, so
        // "content-type" removes "Content-Type". Only defaults are removed, so a name the reply
        // repeats is sent each time. Replacing Connection changes the text, not whether the socket
        // closes.
        for (const auto &extra : reply.headers) {
            headers.removeIf([&](const auto &h) { return h.first.compare(extra.first, Qt::CaseInsensitive) == 0; });
        }
        headers.append(reply.headers);

        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        for (const auto &h : std::as_const(headers))
            head += h.first + ": " + h.second + "\r\n";
        head += "\r\n";

        if (!streamed) {
            write(head + reply.body);
            finish(closeAfter);
            return;
        }
        // The head leaves ahead of the pieces, so a client can see the status while the first
        // pause is still running.
        write(head);
        writeChunks(reply, 0);
    }

    // In chunked framing each piece is one chunk (an empty piece writes nothing), and the last
    // chunk closes the body unless the reply breaks off mid-body.
    void writeChunks(const ScriptedReply &reply, qsizetype index) {
        const QList<StreamChunk> &chunks = reply.stream;
        if (index >= chunks.size()) {
            // The zero-size chunk tells the client the body is complete; leaving it out is what
            // makes a chunked reply look broken off.
            if (reply.chunked && !reply.closeMidBody)
                write("0\r\n\r\n");
            finish(true);
            return;
        }
        // Each pause counts from the previous piece. The reply is captured by value because the
        // caller's copy may be gone when the timer fires. Even a pause of 0 passes through the
        // event loop, so a long stream does not deepen the call stack.
        QTimer::singleShot(chunks[index].pauseMs, Qt::PreciseTimer, this, [this, reply, index] {
            const QByteArray &data = reply.stream[index].data;
            // An empty piece in chunked framing would read as size 0, the end of the body. Sizes
            // are hexadecimal: 26 bytes are announced as "1a".
            if (!reply.chunked)
                write(data);
            else if (!data.isEmpty())
                write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
            writeChunks(reply, index + 1);
        });
    }

    // The client may leave while a timer is pending; the bytes are then dropped and the sequence
    // still runs on to finish(). The flush keeps pieces from being held back and merged.
    void write(const QByteArray &bytes) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        m_socket->write(bytes);
        m_socket->flush();
    }

    // Ends the current reply. When closing, the replies still waiting are discarded, and
    // disconnectFromHost lets bytes already written go out first; the disconnected signal then
    // deletes this object.
    void finish(bool close) {
        m_busy = false;
        if (close) {
            m_stopReading = true;
            m_pending.clear();
            if (m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->disconnectFromHost();
            return;
        }
        serveNext();
    }

    FakeEngine *m_engine;
    QTcpSocket *m_socket;
    int m_id;
    // Received bytes that do not yet form a complete request.
    QByteArray m_buffer;
    QList<Pending> m_pending;
    // Set from the moment a reply is taken until finish(); a hanging reply leaves it set for good.
    bool m_busy = false;
    // Goes one way only: once set, this connection accepts no further request.
    bool m_stopReading = false;
};

// ---------------------------------------------------------------------------------------------
// Scenario files

namespace {

// One checked entry of a scenario file; once decides between queueReply and setReply.
struct ScenarioRoute {
    QString method;
    QString path;
    ScriptedReply reply;
    bool once = false;
};

// Writes to out only on success. The limit of 86,400,000, a day in milliseconds, fits an int, so
// the cast is well defined; 1.5, -1 and "5" are refused, while 3.0 passes because JSON has a
// single number type.
bool readNonNegativeInt(const QJsonValue &value, int *out) {
    const double d = value.toDouble(-1);
    if (!value.isDouble() || d < 0 || d > 24 * 3600 * 1000.0 || std::floor(d) != d)
        return false;
    *out = static_cast<int>(d);
    return true;
}

// Stops at the first problem and describes it in error, which must not be null. The route may be
// half filled by then, so the caller has to discard it on false.
bool parseRoute(const QJsonObject &object, ScenarioRoute *route, QString *error) {
    static const QSet<QString> known{
        QStringLiteral("method"), QStringLiteral("path"),           QStringLiteral("status"),
        QStringLiteral("body"),   QStringLiteral("headers"),        QStringLiteral("delay_ms"),
        QStringLiteral("stream"), QStringLiteral("close_mid_body"), QStringLiteral("hang"),
        QStringLiteral("once"),   QStringLiteral("comment")};
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A misspelt key such as "delay" is an error and not silently ignored. "comment" is
        // accepted but never read, which leaves room for notes.
        if (!known.contains(it.key())) {
            *error = QStringLiteral("unknown key \"%1\"").arg(it.key());
            return false;
        }
    }

    const QJsonValue method = object.value(QStringLiteral("method"));
    // Characters outside Latin-1 turn into question marks in the conversion, and isToken refuses
    // those.
    if (!method.isString() || !isToken(method.toString().toLatin1())) {
        *error = QStringLiteral("\"method\" must be a method name");
        return false;
    }
    route->method = method.toString().toUpper();
    const QJsonValue path = object.value(QStringLiteral("path"));
    // Routes are looked up by path alone, so an entry with a query could never match a request.
    if (!path.isString() || !path.toString().startsWith(QLatin1Char('/')) ||
        path.toString().contains(QLatin1Char('?'))) {
        *error = QStringLiteral("\"path\" must be text starting with \"/\" and without a query");
        return false;
    }
    route->path = path.toString();

    ScriptedReply &reply = route->reply;
    if (object.contains(QStringLiteral("status"))) {
        int status = 0;
        if (!readNonNegativeInt(object.value(QStringLiteral("status")), &status) || status < 100 || status > 599) {
            *error = QStringLiteral("\"status\" must be an integer from 100 to 599");
            return false;
        }
        reply.status = status;
    }
    if (object.contains(QStringLiteral("body"))) {
        const QJsonValue body = object.value(QStringLiteral("body"));
        // Text is sent as it stands, without quotes; any other value is sent as JSON, so null
        // becomes the four bytes "null".
        reply.body = body.isString() ? body.toString().toUtf8() : compactJson(body);
    }
    if (object.contains(QStringLiteral("headers"))) {
        const QJsonValue headers = object.value(QStringLiteral("headers"));
        if (!headers.isObject()) {
            *error = QStringLiteral("\"headers\" must be an object of texts");
            return false;
        }
        const QJsonObject headerObject = headers.toObject();
        for (auto it = headerObject.begin(); it != headerObject.end(); ++it) {
            if (!it.value().isString() || !isToken(it.key().toLatin1())) {
                *error = QStringLiteral("header \"%1\" must be a header name with a text value").arg(it.key());
                return false;
            }
            reply.headers.append({it.key().toLatin1(), it.value().toString().toUtf8()});
        }
    }
    if (object.contains(QStringLiteral("delay_ms")) &&
        !readNonNegativeInt(object.value(QStringLiteral("delay_ms")), &reply.delayMs)) {
        *error = QStringLiteral("\"delay_ms\" must be a non-negative integer");
        return false;
    }
    if (object.contains(QStringLiteral("stream"))) {
        const QJsonValue stream = object.value(QStringLiteral("stream"));
        if (!stream.isArray() || stream.toArray().isEmpty()) {
            *error = QStringLiteral("\"stream\" must be a non-empty array of chunks");
            return false;
        }
        const QJsonArray chunks = stream.toArray();
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            // A chunk that is not an object becomes an empty one here, passes the key check and is
            // reported by the test further down.
            const QJsonObject chunk = chunks[i].toObject();
            const QString where = QStringLiteral("stream chunk %1: ").arg(i + 1);
            StreamChunk parsed;
            for (auto it = chunk.begin(); it != chunk.end(); ++it) {
                if (it.key() != QLatin1String("data") && it.key() != QLatin1String("event") &&
                    it.key() != QLatin1String("pause_ms")) {
                    *error = where + QStringLiteral("unknown key \"%1\"").arg(it.key());
                    return false;
                }
            }
            const bool hasData = chunk.value(QStringLiteral("data")).isString();
            const bool hasEvent = chunk.contains(QStringLiteral("event"));
            // Exactly one of the two keys must be there. The last condition catches {"data": 5,
            // "event": {}}, where data is not text and so does not count as present.
            if (!chunks[i].isObject() || hasData == hasEvent || (chunk.contains(QStringLiteral("data")) && !hasData)) {
                *error = where + QStringLiteral("needs either \"data\" (text) or \"event\" (JSON)");
                return false;
            }
            // "data" is sent byte for byte and needs its own line ends, while "event" is framed as
            // a server-sent event.
            parsed.data = hasData ? chunk.value(QStringLiteral("data")).toString().toUtf8()
                                  : "data: " + compactJson(chunk.value(QStringLiteral("event"))) + "\n\n";
            if (chunk.contains(QStringLiteral("pause_ms")) &&
                !readNonNegativeInt(chunk.value(QStringLiteral("pause_ms")), &parsed.pauseMs)) {
                *error = where + QStringLiteral("\"pause_ms\" must be a non-negative integer");
                return false;
            }
            reply.stream.append(parsed);
        }
    }
    // An absent flag keeps its default, and a present one must be a real boolean, so 1 or "true"
    // is refused.
    const auto readFlag = [&](const QString &key, bool *out) {
        if (!object.contains(key))
            return true;
        if (!object.value(key).isBool()) {
            *error = QStringLiteral("\"%1\" must be true or false").arg(key);
            return false;
        }
        *out = object.value(key).toBool();
        return true;
    };
    // Evaluation stops at the first flag that fails, which keeps its message in error.
    return readFlag(QStringLiteral("close_mid_body"), &reply.closeMidBody) &&
           readFlag(QStringLiteral("hang"), &reply.hang) && readFlag(QStringLiteral("once"), &route->once);
}

bool parseScenario(const QByteArray &json, QList<ScenarioRoute> *routes, QString *error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // Syntax errors end here; the offset counts bytes from the start of the text.
    if (doc.isNull()) {
        *error = QStringLiteral("not valid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return false;
    }
    QJsonArray list;
    if (doc.isArray()) {
        list = doc.array();
    } else if (doc.object().value(QStringLiteral("routes")).isArray() && doc.object().size() == 1) {
        list = doc.object().value(QStringLiteral("routes")).toArray();
    } else {
        *error = QStringLiteral("expected an array of routes or an object with only \"routes\"");
        return false;
    }
    for (qsizetype i = 0; i < list.size(); ++i) {
        ScenarioRoute route;
        // This preset text is used when the entry is no object and parseRoute is not called;
        // otherwise parseRoute replaces it on failure.
        QString routeError = QStringLiteral("not an object");
        if (!list[i].isObject() || !parseRoute(list[i].toObject(), &route, &routeError)) {
            *error = QStringLiteral("route %1: %2").arg(i + 1).arg(routeError);
            return false;
        }
        routes->append(route);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// FakeEngine

FakeEngine::FakeEngine(QObject *parent) : QObject(parent), m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, &FakeEngine::acceptConnections);
}

FakeEngine::~FakeEngine() = default;

// With port 0 the system picks a free port, which port() then reports.
bool FakeEngine::listen(const QHostAddress &address, quint16 port) { return m_server->listen(address, port); }

// Takes over a socket that is already listening, instead of opening one.
bool FakeEngine::listenOn(qintptr listeningSocket) { return m_server->setSocketDescriptor(listeningSocket); }

// Stops accepting before it drops the open connections. Routes and recorded requests stay, so the
// engine can listen again with the same script.
void FakeEngine::close() {
    m_server->close();
    const auto connections = findChildren<FakeEngineConnection *>(Qt::FindDirectChildrenOnly);
    for (FakeEngineConnection *connection : connections)
        connection->drop();
}

bool FakeEngine::isListening() const { return m_server->isListening(); }

quint16 FakeEngine::port() const { return m_server->serverPort(); }

// Useful only while listening, since the port is 0 otherwise.
QString FakeEngine::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

QUrl FakeEngine::url(const QString &pathAndQuery) const { return QUrl(baseUrl() + pathAndQuery); }

QString FakeEngine::errorString() const { return m_server->errorString(); }

// Used for storing and for lookup, so "get" and "GET" name the same route; the path keeps its
// case.
QString FakeEngine::routeKey(const QString &method, const QString &path) {
    return method.toUpper() + QLatin1Char(' ') + path;
}

// Replaces the standing answer but leaves queued replies in place, and those are still served
// first.
void FakeEngine::setReply(const QString &method, const QString &path, const ScriptedReply &reply) {
    m_routes[routeKey(method, path)].handler = [reply](const RecordedRequest &) { return reply; };
}

void FakeEngine::setHandler(const QString &method, const QString &path, Handler handler) {
    m_routes[routeKey(method, path)].handler = std::move(handler);
}

// Each queued reply serves one request, in the order queued. After the last one the standing
// handler answers again, or the fallback if there is none.
void FakeEngine::queueReply(const QString &method, const QString &path, const ScriptedReply &reply) {
    m_routes[routeKey(method, path)].once.append(reply);
}

// value() yields an empty route for an unknown key without inserting it, so asking changes nothing
// and gives 0.
int FakeEngine::queuedReplyCount(const QString &method, const QString &path) const {
    return int(m_routes.value(routeKey(method, path)).once.size());
}

// Also discards queued replies and the fallback; the recorded requests are kept.
void FakeEngine::clearReplies() {
    m_routes.clear();
    m_fallback = nullptr;
}

bool FakeEngine::loadScenario(const QString &path, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QString parseError;
    if (!loadScenarioJson(file.readAll(), &parseError)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, parseError);
        return false;
    }
    return true;
}

// Nothing is applied until the whole text has passed, so a faulty file leaves the routes as they
// were. Entries add to the existing script: repeated "once" entries queue in file order, and of
// repeated standing ones the last wins.
bool FakeEngine::loadScenarioJson(const QByteArray &json, QString *error) {
    QList<ScenarioRoute> routes;
    QString parseError;
    if (!parseScenario(json, &routes, &parseError)) {
        if (error)
            *error = parseError;
        return false;
    }
    for (const ScenarioRoute &route : std::as_const(routes)) {
        if (route.once)
            queueReply(route.method, route.path, route.reply);
        else
            setReply(route.method, route.path, route.reply);
    }
    return true;
}

// Compares the method as it was received, so unlike route lookup "get" does not find a GET
// request.
QList<RecordedRequest> FakeEngine::requests(const QString &method, const QString &path) const {
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : m_requests) {
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

// Counts all matching requests recorded so far, not just new ones, so it may return at once. The
// nested event loop lets the engine accept and answer while the caller waits.
bool FakeEngine::waitForRequests(const QString &method, const QString &path, int count, int timeoutMs) {
    const auto arrived = [&] { return requests(method, path).size() >= count; };
    if (arrived())
        return true;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setTimerType(Qt::PreciseTimer); // a coarse timer may fire early
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The loop is the connection's context, so the lambda and the locals it refers to are
    // disconnected when this function returns.
    connect(this, &FakeEngine::requestReceived, &loop, [&] {
        if (arrived())
            loop.quit();
    });
    timeout.start(timeoutMs);
    loop.exec();
    // Counts again, so the result does not depend on whether the timer or a request ended the
    // loop.
    return arrived();
}

void FakeEngine::acceptConnections() {
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        new FakeEngineConnection(this, socket, ++m_connectionCount);
    }
}

// Records first, then signals, then looks up the answer: a slot sees the request in requests() and
// can still script the reply to it. Queued replies come before the standing handler, then the
// fallback, then the 404.
ScriptedReply FakeEngine::replyFor(const RecordedRequest &request) {
    m_requests.append(request);
    emit requestReceived(request);

    const auto it = m_routes.find(routeKey(request.method, request.path));
    if (it != m_routes.end()) {
        if (!it->once.isEmpty())
            return it->once.takeFirst();
        if (it->handler) {
            const Handler handler = it->handler; // it may replace itself while running
            return handler(request);
        }
    }
    if (m_fallback) {
        const Handler fallback = m_fallback;
        return fallback(request);
    }
    // Naming the method and path in the answer shows which route a test forgot to script.
    return ScriptedReply::json(QJsonObject{{QStringLiteral("error"), QStringLiteral("no scripted reply")},
                                           {QStringLiteral("method"), request.method},
                                           {QStringLiteral("path"), request.path}},
                               404);
}

} // namespace kestro::test

#include "FakeEngine.moc"
