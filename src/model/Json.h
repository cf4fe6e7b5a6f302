#pragma once

// Lenient readers for engine replies: a key is taken only when it has the expected JSON type.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestro::model::json {

// Any JSON text, a bare `null`, string, number or Boolean at the top level included (Qt's
// document reader takes only an object or a list there). Nothing when the bytes are not JSON;
// `error`, when given, then says why.
std::optional<QJsonValue> parse(const QByteArray &bytes, QJsonParseError *error = nullptr);

inline std::optional<QString> string(const QJsonObject &o, QLatin1String key) {
    const QJsonValue v = o.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

inline std::optional<double> number(const QJsonObject &o, QLatin1String key) {
    const QJsonValue v = o.value(key);
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

inline std::optional<bool> boolean(const QJsonObject &o, QLatin1String key) {
    const QJsonValue v = o.value(key);
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

// A number with no fractional part that fits in 64 bits.
std::optional<qint64> integral(const QJsonValue &v);

// A number truncated toward zero, when the result fits in 64 bits.
std::optional<qint64> truncated(const QJsonValue &v);

// The value as a list whose every element is an object; nothing when it is anything else.
std::optional<QList<QJsonObject>> objectList(const QJsonValue &v);

// The value as a list whose every element is a number.
std::optional<QList<double>> numberList(const QJsonValue &v);

// The value as a list whose every element is a string.
inline std::optional<QStringList> stringList(const QJsonValue &v) {
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const auto &item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

// The value as an object whose every value is a string.
std::optional<QMap<QString, QString>> stringMap(const QJsonValue &v);

// The value as a list of objects whose every value is a string; one stray element or value anywhere
// gives nothing.
std::optional<QList<QMap<QString, QString>>> stringMapList(const QJsonValue &v);

} // namespace kestro::model::json
