#include "model/Json.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace kestro::model::json {

std::optional<QJsonValue> parse(const QByteArray &bytes, QJsonParseError *error) {
    // The document reader accepts a leading byte-order mark, but only at the very start.
    static const QByteArray bom = QByteArrayLiteral("\xEF\xBB\xBF");
    const QByteArrayView text =
        bytes.startsWith(bom) ? QByteArrayView(bytes).sliced(bom.size()) : QByteArrayView(bytes);
    // Inside a list any value is welcome. The list is valid exactly when the text is a run of
    // comma-separated values, so one element means the text is one JSON value.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    QJsonParseError err{};
    const QJsonArray list = QJsonDocument::fromJson(wrapped, &err).array();
    if (err.error == QJsonParseError::NoError && list.size() == 1) {
        if (error)
            *error = err;
        return list.first();
    }
    if (err.error == QJsonParseError::NoError) {
        // Nothing but blanks, or several values in a row.
        err.error = list.isEmpty() ? QJsonParseError::IllegalValue : QJsonParseError::GarbageAtEnd;
        err.offset = int(bytes.size());
    } else {
        // Offsets count in the caller's bytes, not in the wrapped copy.
        err.offset = int(std::clamp<qsizetype>(err.offset - 1 + (bytes.size() - text.size()), 0, bytes.size()));
    }
    if (error)
        *error = err;
    return std::nullopt;
}

std::optional<qint64> integral(const QJsonValue &v) {
    // toInteger() lets NaN through as a huge negative number, so non-finite values go first.
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return std::nullopt;
    // The reader keeps integer literals that fit in 64 bits exactly (toDouble() would round anything
    // past 2^53), and toInteger() answers its default for a fraction or a value out of range. Two
    // different defaults tell a genuine 0 from a refusal.
    const qint64 n = v.toInteger(0);
    if (n != 0 || v.toInteger(1) == 0)
        return n;
    return std::nullopt;
}

std::optional<qint64> truncated(const QJsonValue &v) {
    if (!v.isDouble())
        return std::nullopt;
    if (const std::optional<qint64> exact = integral(v))
        return exact;
    // A fraction or an out-of-range value; the truncated double is checked for range again.
    return integral(QJsonValue(std::trunc(v.toDouble())));
}

std::optional<QList<QJsonObject>> objectList(const QJsonValue &v) {
    if (!v.isArray())
        return std::nullopt;
    const QJsonArray arr = v.toArray();
    QList<QJsonObject> out;
    out.reserve(arr.size());
    for (const auto &e : arr) {
        if (!e.isObject())
            return std::nullopt;
        out.append(e.toObject());
    }
    return out;
}

std::optional<QList<double>> numberList(const QJsonValue &v) {
    if (!v.isArray())
        return std::nullopt;
    const QJsonArray arr = v.toArray();
    QList<double> out;
    out.reserve(arr.size());
    for (const auto &e : arr) {
        if (!e.isDouble())
            return std::nullopt;
        out.append(e.toDouble());
    }
    return out;
}

std::optional<QMap<QString, QString>> stringMap(const QJsonValue &v) {
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    QMap<QString, QString> out;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

std::optional<QList<QMap<QString, QString>>> stringMapList(const QJsonValue &v) {
    if (!v.isArray())
        return std::nullopt;
    const QJsonArray arr = v.toArray();
    QList<QMap<QString, QString>> out;
    out.reserve(arr.size());
    for (const auto &e : arr) {
        std::optional<QMap<QString, QString>> map = stringMap(e);
        if (!map)
            return std::nullopt;
        out.append(std::move(*map));
    }
    return out;
}

} // namespace kestro::model::json
