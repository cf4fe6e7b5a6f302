#pragma once

// Splits a byte stream that arrives in pieces into lines, by the rule of server-sent events: a
// line ends at CR LF, at LF or at CR alone. A CR that ends one piece and an LF that begins the
// next are one line end. A line longer than the limit fails the whole stream, so a peer that
// never ends its line cannot make the buffer grow without bound.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace kestro::engine {

class LineSplitter {
public:
    explicit LineSplitter(qsizetype maxLineBytes) : m_maxLineBytes(maxLineBytes) {}

    // Adds the next piece of the stream; ignored once the stream has failed.
    void append(QByteArrayView bytes);
    // The next complete line, without its line end; nothing while the line is still incomplete
    // or after the stream has failed.
    std::optional<QByteArray> takeLine();
    // At the end of the stream: the last line when it had no line end (empty when there is none).
    QByteArray takeRest();

    // A line grew past the limit (with or without its line end).
    bool failed() const { return m_failed; }
    qsizetype maxLineBytes() const { return m_maxLineBytes; }

private:
    qsizetype m_maxLineBytes;
    QByteArray m_buffer;
    qsizetype m_start = 0;   // where the current line begins in m_buffer
    qsizetype m_scanned = 0; // how far m_buffer has been searched for a line end
    bool m_skipLf = false;   // the last line ended at a CR that was the last byte seen so far
    bool m_failed = false;
};

} // namespace kestro::engine
