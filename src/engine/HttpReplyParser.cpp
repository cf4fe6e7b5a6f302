/*
 * Bytes gather in one buffer, and after each addition parse() takes the reading as far as they
 * allow: parseHead() finds the final status line and picks the framing, then the body is measured
 * by length, decoded by chunks, or left until close(). Positions are offsets into that buffer, so
 * a call that runs short of bytes returns and the next resumes from them. takeBody() cuts bytes
 * out of the same buffer and must correct those positions or the count still due. Complete and
 * Failed are final states.
 */
#include "engine/HttpReplyParser.h"

#include <QList>

#include <algorithm>
#include <utility>

namespace kestro::engine {

namespace {

// The value of header `name` (lower case) in the head's lines, trimmed; empty when absent.
QByteArray headerValue(QByteArrayView head, QByteArrayView name) {
    // With no line break, indexOf() gives -1 and pos becomes 0, which the loop takes as a head
    // without headers. The first matching header wins over later duplicates.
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

HttpReplyParser::State HttpReplyParser::feed(QByteArrayView bytes) {
    if (bytes.isEmpty() || m_state == State::Failed)
        return m_state;
    if (m_state == State::Complete) {
        m_overran = true;
        return m_state;
    }
    m_buffer.append(bytes);
    parse();
    return m_state;
}

HttpReplyParser::State HttpReplyParser::feed(QByteArray &&bytes) {
    // Taking over the array replaces the buffer, so it is done just while nothing is stored yet;
    // otherwise the copying overload appends the bytes or handles a finished reply.
    if (m_state != State::Incomplete || !m_buffer.isEmpty() || bytes.isEmpty())
        return feed(QByteArrayView(bytes));
    m_buffer = std::move(bytes);
    parse();
    return m_state;
}

HttpReplyParser::State HttpReplyParser::close() {
    if (m_state != State::Incomplete)
        return m_state;
    if (m_headEnd >= 0 && m_framing == Framing::UntilClose) {
        m_body = m_buffer.sliced(m_headEnd);
        succeed(m_buffer.size());
    } else {
        fail(QStringLiteral("Connection closed"));
    }
    return m_state;
}

QByteArray HttpReplyParser::takeBody() {
    if (m_headEnd < 0 || m_state == State::Failed)
        return {};
    if (m_state == State::Complete)
        return std::exchange(m_body, QByteArray());
    QByteArray out;
    switch (m_framing) {
    case Framing::Length:
    case Framing::UntilClose:
        out = m_buffer.sliced(m_headEnd);
        // While the reply is incomplete, whatever lies past the head is body. Counting it in
        // m_taken keeps the target right once it is dropped: with a length of 10 and 4 bytes
        // taken, parse() waits for 6 more.
        m_buffer.truncate(m_headEnd);
        m_taken += out.size();
        break;
    case Framing::Chunked:
        // The decoded chunks go, and so do their bytes as they arrived.
        out = std::exchange(m_body, QByteArray());
        // A partly arrived chunk stays and moves down to m_headEnd, which is why m_chunkPos is set
        // back there.
        m_buffer.remove(m_headEnd, m_chunkPos - m_headEnd);
        m_chunkPos = m_headEnd;
        break;
    case Framing::None:
        break;
    }
    return out;
}

void HttpReplyParser::parse() {
    if (m_headEnd < 0 && !parseHead())
        return;
    switch (m_framing) {
    case Framing::None:
        succeed(m_headEnd);
        return;
    case Framing::Length: {
        const qint64 left = m_length - m_taken;
        if (m_buffer.size() - m_headEnd < left)
            return;
        const qsizetype end = m_headEnd + qsizetype(left);
        // Must run before the buffer is moved away below, since succeed() compares its size with
        // the end of the reply to detect surplus bytes.
        succeed(end);
        if (m_buffer.size() == end) {
            // Nothing follows the body: the buffer past the head becomes the body, in place
            // (dropping the front of an unshared array moves no byte). Nothing reads the
            // buffer once the reply is complete.
            m_body = std::move(m_buffer);
            m_body.remove(0, m_headEnd);
            m_buffer = QByteArray();
        } else {
            m_body = m_buffer.sliced(m_headEnd, qsizetype(left));
        }
        return;
    }
    case Framing::Chunked:
        parseChunks();
        return;
    case Framing::UntilClose:
        return;
    }
}

bool HttpReplyParser::parseHead() {
    for (;;) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n", m_start);
        if (end < 0)
            return false;
        const QByteArrayView head = QByteArrayView(m_buffer).sliced(m_start, end - m_start);
        // "HTTP/1.1 200 OK"
        const qsizetype lineEnd = head.indexOf('\r');
        const QByteArrayView statusLine = head.first(lineEnd < 0 ? head.size() : lineEnd);
        const bool http11 = statusLine.startsWith("HTTP/1.1 ");
        if (!http11 && !statusLine.startsWith("HTTP/1.0 ")) {
            fail(QStringLiteral("Not an HTTP reply"));
            return false;
        }
        bool ok = false;
        // Both accepted prefixes are 9 bytes long, so slicing at 9 stays in range even when
        // nothing follows; the empty text then fails to convert. A short code such as "20" fails
        // the range check.
        const int status = statusLine.sliced(9).first(std::min<qsizetype>(3, statusLine.size() - 9)).toInt(&ok);
        if (!ok || status < 100 || status > 999) {
            fail(QStringLiteral("Bad HTTP status line"));
            return false;
        }
        if (status < 200) {
            // An interim reply (100 Continue) precedes the real one.
            m_start = end + 4;
            continue;
        }
        m_status = status;
        m_headEnd = end + 4;
        const QByteArray connection = headerValue(head, "connection");
        m_keepAlive = http11 ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");
        const QByteArray encoding = headerValue(head, "transfer-encoding");
        const QByteArray length = headerValue(head, "content-length");
        // Tested before the length headers, because these replies end at the head even if they
        // declare a Content-Length; waiting for that body would stall the reply.
        if (status == 204 || status == 304) {
            m_framing = Framing::None;
        } else if (!encoding.isEmpty() && !encoding.trimmed().toLower().endsWith("identity")) {
            if (!hasToken(encoding, "chunked")) {
                fail(QStringLiteral("Unsupported transfer encoding"));
                return false;
            }
            m_framing = Framing::Chunked;
            m_chunkPos = m_headEnd;
        } else if (!length.isEmpty()) {
            m_length = length.toLongLong(&ok);
            if (!ok || m_length < 0) {
                fail(QStringLiteral("Bad Content-Length"));
                return false;
            }
            m_framing = m_length == 0 ? Framing::None : Framing::Length;
            // The declared length is the server's word only: room for a long body is made as
            // its bytes arrive.
            if (m_framing == Framing::Length)
                m_buffer.reserve(m_headEnd + qsizetype(std::min<qint64>(m_length, kReserveLimit)));
        } else {
            m_framing = Framing::UntilClose;
            // The close that ends the body also ends the connection, whatever the Connection
            // header said.
            m_keepAlive = false;
        }
        return true;
    }
}

void HttpReplyParser::parseChunks() {
    for (;;) {
        // A chunk is consumed whole or not at all: m_chunkPos moves after the data has been
        // appended, so a return for want of bytes reads the same size line again on the next call.
        const qsizetype lineEnd = m_buffer.indexOf("\r\n", m_chunkPos);
        if (lineEnd < 0)
            return;
        QByteArrayView sizeText = QByteArrayView(m_buffer).sliced(m_chunkPos, lineEnd - m_chunkPos);
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText = sizeText.first(semicolon);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            fail(QStringLiteral("Bad chunk size"));
            return;
        }
        if (size == 0) {
            // Trailer lines, if any, then an empty line.
            const qsizetype trailers = lineEnd + 2;
            if (m_buffer.size() < trailers + 2)
                return;
            qsizetype end = trailers + 2;
            // With no trailers the empty line is the two bytes right here ("0\r\n\r\n"); the
            // four-byte search below would miss it, as its first half belongs to the size line.
            if (m_buffer.at(trailers) != '\r' || m_buffer.at(trailers + 1) != '\n') {
                const qsizetype blank = m_buffer.indexOf("\r\n\r\n", trailers);
                if (blank < 0)
                    return;
                end = blank + 4;
            }
            succeed(end);
            return;
        }
        const qsizetype dataStart = lineEnd + 2;
        // Compared without adding to the size, which may be as large as a qint64 holds.
        if (size > m_buffer.size() - dataStart - 2)
            return;
        m_body.append(QByteArrayView(m_buffer).sliced(dataStart, qsizetype(size)));
        // For "5\r\nhello\r\n" at position 100, the data starts at 103 and the next size line at
        // 110.
        m_chunkPos = dataStart + qsizetype(size) + 2;
    }
}

void HttpReplyParser::succeed(qsizetype end) {
    m_state = State::Complete;
    m_replySize = end;
    m_overran = m_buffer.size() > end;
}

void HttpReplyParser::fail(const QString &reason) {
    m_state = State::Failed;
    // A failure can follow an accepted status line, as with a bad Content-Length, so the status
    // already stored is withdrawn.
    m_status = 0;
    m_body.clear();
    m_error = reason;
}

} // namespace kestro::engine
