#include "engine/ObjectArrayDecoder.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cstring>

namespace kestro {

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

// The index just past the object that starts at `i` (a '{'), or -1 when it never closes.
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
            ++depth;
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

} // namespace

std::optional<QList<QByteArrayView>> ObjectArrayDecoder::splitObjects(QByteArrayView body) {
    QList<QByteArrayView> out;
    qsizetype i = skipSpace(body, 0);
    if (i >= body.size() || body[i] != '[')
        return std::nullopt;
    i = skipSpace(body, i + 1);
    if (i < body.size() && body[i] == ']')
        return skipSpace(body, i + 1) == body.size() ? std::optional(out) : std::nullopt;
    while (true) {
        if (i >= body.size() || body[i] != '{')
            return std::nullopt;
        const qsizetype end = objectEnd(body, i);
        if (end < 0)
            return std::nullopt;
        out.append(body.sliced(i, end - i));
        i = skipSpace(body, end);
        if (i >= body.size())
            return std::nullopt;
        if (body[i] == ']')
            break;
        if (body[i] != ',')
            return std::nullopt;
        i = skipSpace(body, i + 1);
    }
    if (skipSpace(body, i + 1) != body.size())
        return std::nullopt;
    return out;
}

std::optional<QList<QJsonObject>> ObjectArrayDecoder::decode(const QByteArray &bytes) {
    // The table's keys point into these bytes, so they must be the decoder's own.
    QByteArray body = bytes;
    if (!body.data_ptr().d_ptr())
        body = QByteArray(bytes.constData(), bytes.size());
    const std::optional<QList<QByteArrayView>> parts = splitObjects(body);
    if (!parts)
        return std::nullopt;
    QList<QJsonObject> out;
    out.reserve(parts->size());
    qsizetype parsed = 0;
    QHash<QByteArray, QJsonObject> known;
    known.reserve(parts->size());
    for (const QByteArrayView part : *parts) {
        // Points into `body`, which the decoder keeps for as long as the table.
        const QByteArray key = QByteArray::fromRawData(part.data(), part.size());
        QJsonObject object = m_known.value(key);
        if (object.isEmpty()) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(key, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                return std::nullopt;
            object = doc.object();
            ++parsed;
        }
        known.insert(key, object);
        out.append(object);
    }
    m_parsed = parsed;
    m_known = std::move(known);
    m_body = body;
    return out;
}

} // namespace kestro
