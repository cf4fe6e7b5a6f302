/*
 * Strict conversions from JSON values to typed ones: a wrong type anywhere gives nullopt instead
 * of a default or a partial result, while an empty array or object gives an empty container.
 */
#include "engine/Json.h"

#include <cmath>

namespace kestro::json {

std::optional<qint64> integral(const QJsonValue &v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(d) || std::trunc(d) != d || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        return std::nullopt;
    // The checks above come first because casting a NaN or an out-of-range double is undefined
    // behaviour in C++. -2^63 itself passes; 3.0 gives 3 and 3.5 gives nullopt.
    return static_cast<qint64>(d);
}

std::optional<QList<QJsonObject>> objectList(const QJsonValue &v) {
    if (!v.isArray())
        return std::nullopt;
    const QJsonArray arr = v.toArray();
    QList<QJsonObject> out;
    out.reserve(arr.size());
    for (const QJsonValue &e : arr) {
        // One element of another type discards the objects gathered so far, so a shortened list is
        // never returned as the full one.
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
    for (const QJsonValue &e : arr) {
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

}  // namespace kestro::json
