#include "engine/ObjectArrayDecoder.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cstring>

namespace kestro::engine {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

qsizetype skipSpace(QByteArrayView s, qsizetype i) {
    while (i < s.size() && isSpace(s[i]))
        ++i;
    return i;
}

// The index just past the string whose opening quote is at `i`, or -1 when it never closes.
qsizetype stringEnd(QByteArrayView s, qsizetype i) {
    const char *const begin = s.data();
    const char *const end = begin + s.size();
    const char *p = begin + i + 1;
    while (p < end) {
        const auto *quote = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
        if (!quote)
            return -1;
        // A quote after an odd number of backslashes is part of the string.
        const char *b = quote;
        while (b > p && b[-1] == '\\')
            --b;
        if ((quote - b) % 2 == 0)
            return quote - begin + 1;
        p = quote + 1;
    }
    return -1;
}

// How deep QJsonDocument lets a document nest; the list itself is the first level.
constexpr int kMaxDocumentDepth = 1024;

// The index just past the object that starts at `i` (a '{'), or -1 when it never closes or nests
// deeper than a list element may (alone it would parse, so the check cannot be left to Qt).
// Brackets inside strings do not count.
qsizetype objectEnd(QByteArrayView s, qsizetype i) {
    int depth = 0;
    while (i < s.size()) {
        switch (s[i]) {
        case '"':
            i = stringEnd(s, i);
            if (i < 0)
                return -1;
            continue;
        case '{':
        case '[':
            if (++depth >= kMaxDocumentDepth)
                return -1;
            break;
        case '}':
        case ']':
            if (--depth == 0)
                return i + 1;
            break;
        default:
            break;
        }
        ++i;
    }
    return -1;
}

// How many leading bytes `a` and `b` share; blocks are compared first, then the bytes of the
// first block that differs.
qsizetype commonPrefix(QByteArrayView a, QByteArrayView b) {
    constexpr qsizetype kBlock = 64;
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0)
        i += kBlock;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// How many trailing bytes `a` and `b` share, at most `limit`.
qsizetype commonSuffix(QByteArrayView a, QByteArrayView b, qsizetype limit) {
    constexpr qsizetype kBlock = 64;
    const char *const ea = a.data() + a.size();
    const char *const eb = b.data() + b.size();
    qsizetype i = 0;
    while (i + kBlock <= limit && std::memcmp(ea - i - kBlock, eb - i - kBlock, kBlock) == 0)
        i += kBlock;
    while (i < limit && ea[-i - 1] == eb[-i - 1])
        ++i;
    return i;
}

// Past the list's opening bracket: where the first element may start, or (`closed`) the closing
// bracket of an empty list; nothing when the body is no list.
std::optional<qsizetype> afterOpening(QByteArrayView view, bool &closed) {
    qsizetype i = skipSpace(view, 0);
    if (i >= view.size() || view[i] != '[')
        return std::nullopt;
    i = skipSpace(view, i + 1);
    closed = i < view.size() && view[i] == ']';
    return i;
}

// Past an element that ends at `end`: where the next one may start, or (`closed`) the list's
// closing bracket; nothing when neither follows.
std::optional<qsizetype> afterElement(QByteArrayView view, qsizetype end, bool &closed) {
    const qsizetype i = skipSpace(view, end);
    if (i >= view.size())
        return std::nullopt;
    closed = view[i] == ']';
    if (closed)
        return i;
    if (view[i] != ',')
        return std::nullopt;
    return skipSpace(view, i + 1);
}

std::optional<QJsonObject> parseObject(QByteArrayView part) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(part.data(), part.size()), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

std::optional<QList<QJsonObject>> ObjectArrayDecoder::decode(const QByteArray &bytes) {
    // Kept for the next call, so the bytes must be the decoder's own.
    QByteArray body = bytes;
    if (!body.data_ptr().d_ptr())
        body = QByteArray(bytes.constData(), bytes.size());
    const QByteArrayView view(body);
    const qsizetype size = body.size();

    // The previous elements that lie wholly in the shared front (kept as they are) and wholly in
    // the shared back (kept, moved by the difference in length). The scanner reaches the end of
    // a front element, or the start of a back element, in the same state as it did in the
    // previous body, since every byte before (or after) it is the same.
    const qsizetype prefix = commonPrefix(m_body, view);
    const qsizetype suffix = commonSuffix(m_body, view, std::min(m_body.size(), size) - prefix);
    qsizetype front = 0;
    while (front < m_spans.size() && m_spans.at(front).end <= prefix)
        ++front;
    qsizetype back = m_spans.size();
    while (back > front && m_spans.at(back - 1).begin >= m_body.size() - suffix)
        --back;
    const qsizetype shift = size - m_body.size();

    QList<QJsonObject> out;
    QList<Span> spans;
    out.reserve(m_objects.size() + 1);
    spans.reserve(m_objects.size() + 1);
    for (qsizetype k = 0; k < front; ++k) {
        out.append(m_objects.at(k));
        spans.append(m_spans.at(k));
    }

    // Where the next element may start: after the last front element, or the list's opening
    // bracket. `closed` is set when the list ends there instead.
    bool closed = false;
    const std::optional<qsizetype> first =
        front == 0 ? afterOpening(view, closed) : afterElement(view, m_spans.at(front - 1).end, closed);
    if (!first)
        return std::nullopt;
    qsizetype i = *first;

    // The previous body's elements between the shared front and back, by their bytes: a new
    // element with the same bytes is the same object (a list that moved or gained entries).
    QHash<QByteArrayView, QJsonObject> middle;
    for (qsizetype k = front; k < back; ++k) {
        const Span span = m_spans.at(k);
        middle.insert(QByteArrayView(m_body).sliced(span.begin, span.end - span.begin), m_objects.at(k));
    }

    qsizetype parsed = 0;
    qsizetype next = back; // the first back element not yet passed
    bool synced = false;
    while (!closed) {
        // At the place a back element starts: the rest is the previous body's rest.
        while (next < m_spans.size() && m_spans.at(next).begin + shift < i)
            ++next;
        if (next < m_spans.size() && m_spans.at(next).begin + shift == i) {
            for (qsizetype k = next; k < m_spans.size(); ++k) {
                out.append(m_objects.at(k));
                spans.append(Span{m_spans.at(k).begin + shift, m_spans.at(k).end + shift});
            }
            synced = true;
            break;
        }
        if (i >= size || view[i] != '{')
            return std::nullopt;
        const qsizetype end = objectEnd(view, i);
        if (end < 0)
            return std::nullopt;
        const QByteArrayView part = view.sliced(i, end - i);
        QJsonObject object = middle.value(part);
        if (object.isEmpty()) {
            std::optional<QJsonObject> decoded = parseObject(part);
            if (!decoded)
                return std::nullopt;
            object = std::move(*decoded);
            ++parsed;
        }
        out.append(object);
        spans.append(Span{i, end});
        const std::optional<qsizetype> after = afterElement(view, end, closed);
        if (!after)
            return std::nullopt;
        i = *after;
    }
    // A list that ended here must end the body; after a back element it ends as the previous did.
    if (!synced && skipSpace(view, i + 1) != size)
        return std::nullopt;

    m_parsed = parsed;
    m_body = body;
    m_spans = std::move(spans);
    m_objects = out;
    return out;
}

} // namespace kestro::engine
