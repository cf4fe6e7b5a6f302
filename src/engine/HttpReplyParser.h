#pragma once

// The byte-level reading of one HTTP/1.x reply: the status line, the headers, the body framed by
// Content-Length, by chunks or by the end of the connection, and whether the connection may serve
// another request afterwards. It is fed the bytes as they arrive, in slices of any size, and
// reaches the same outcome however the bytes were cut.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kestro::engine {

class HttpReplyParser {
public:
    enum class State { Incomplete, Complete, Failed };
    // At most this much is set aside ahead for a body of declared length; a longer body grows
    // as it arrives.
    static constexpr qsizetype kReserveLimit = qsizetype(1) << 20;
    // How the body's end is known: the declared length, the chunks, the connection's close, or
    // there is no body.
    enum class Framing { Length, Chunked, UntilClose, None };

    // Adds the bytes that arrived. Bytes after a complete reply only mark the connection as
    // unusable for another request; after a failure they are ignored.
    State feed(QByteArrayView bytes);
    // The same, but the first bytes of a reply are taken over rather than copied: a reply that
    // arrives in one read (every poll reply from a local engine) is then never copied, its body
    // being those bytes past the head.
    State feed(QByteArray &&bytes);
    // The server closed the connection: a reply delimited by the close is complete, any other
    // unfinished reply fails.
    State close();

    // For a reply read as it streams: the body bytes that arrived since the last call, free of
    // their framing; the parser then no longer holds them (body() keeps only the rest). The end of
    // the body is still told by the framing: Complete only once it is all there.
    QByteArray takeBody();

    State state() const { return m_state; }
    int status() const { return m_status; } // the final status; 0 until the head has arrived
    const QByteArray &body() const { return m_body; }
    QString errorString() const { return m_error; } // why the reply failed
    // The connection may serve the next request: the reply's headers allow it and no byte past
    // the reply arrived.
    bool keepAlive() const { return m_state == State::Complete && m_keepAlive && !m_overran; }
    // Bytes past the complete reply arrived.
    bool overran() const { return m_overran; }
    // How many of the bytes fed the complete reply (interim replies included) took.
    qsizetype replySize() const { return m_replySize; }
    // The bytes the parser holds in memory, for checks that it stays in proportion to its input.
    qsizetype memoryHeld() const { return m_buffer.capacity() + m_body.capacity(); }

    // Once the head has arrived: where the body starts in the bytes fed, and how it is framed.
    qsizetype bodyStart() const { return m_headEnd; }
    Framing framing() const { return m_framing; }
    qint64 declaredLength() const { return m_length; } // Content-Length, for Framing::Length

private:
    void parse();
    bool parseHead();
    void parseChunks();
    void succeed(qsizetype end);
    void fail(const QString &reason);

    State m_state = State::Incomplete;
    QByteArray m_buffer;      // every byte fed
    qsizetype m_start = 0;    // where the current head starts (past interim replies)
    qsizetype m_headEnd = -1; // where the body starts, once the head has arrived
    int m_status = 0;
    Framing m_framing = Framing::None;
    qint64 m_length = 0;
    qint64 m_taken = 0; // Framing::Length: body bytes handed out by takeBody() and dropped
    bool m_keepAlive = false;
    bool m_overran = false;
    qsizetype m_replySize = 0;
    qsizetype m_chunkPos = 0; // chunked: where the next chunk's size line starts
    QByteArray m_body;        // chunked: the body so far; the whole body once complete
    QString m_error;
};

} // namespace kestro::engine
