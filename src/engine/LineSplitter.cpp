#include "engine/LineSplitter.h"

#include <algorithm>

namespace kestro::engine {

void LineSplitter::append(QByteArrayView bytes) {
    if (m_failed || bytes.isEmpty())
        return;
    // Consumed lines are dropped before the buffer grows, so it holds little more than the
    // current line and the piece just read.
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    m_buffer.append(bytes);
}

std::optional<QByteArray> LineSplitter::takeLine() {
    if (m_failed)
        return std::nullopt;
    if (m_skipLf && m_start < m_buffer.size()) {
        // The LF of a CR LF pair that was cut between two pieces.
        if (m_buffer.at(m_start) == '\n')
            ++m_start;
        m_skipLf = false;
        m_scanned = std::max(m_scanned, m_start);
    }
    const char *data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    qsizetype end = std::max(m_scanned, m_start);
    while (end < size && data[end] != '\n' && data[end] != '\r')
        ++end;
    m_scanned = end;
    if (end - m_start > m_maxLineBytes) {
        m_failed = true;
        m_buffer = QByteArray();
        m_start = m_scanned = 0;
        return std::nullopt;
    }
    if (end == size)
        return std::nullopt;

    QByteArray line(data + m_start, end - m_start);
    qsizetype next = end + 1;
    if (data[end] == '\r') {
        if (next < size) {
            if (data[next] == '\n')
                ++next;
        } else {
            m_skipLf = true; // decided by the next piece
        }
    }
    m_start = m_scanned = next;
    return line;
}

QByteArray LineSplitter::takeRest() {
    if (m_failed)
        return {};
    QByteArray rest = m_buffer.mid(m_start);
    if (m_skipLf && rest.startsWith('\n'))
        rest.remove(0, 1);
    m_buffer = QByteArray();
    m_start = m_scanned = 0;
    m_skipLf = false;
    if (rest.size() > m_maxLineBytes) {
        m_failed = true;
        return {};
    }
    return rest;
}

} // namespace kestro::engine
