#pragma once

// What the fuzz targets share: a property check that stops the run with a message (assert() is
// compiled out in optimised builds), and the split of one input into several text fields.

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QString>
#include <QTextBoundaryFinder>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

// Property messages print optional values too.
template <typename T> QDebug operator<<(QDebug debug, const std::optional<T> &value) {
    if (!value)
        return debug << "(nothing)";
    return debug << *value;
}

namespace kestro::fuzz {

// libFuzzer keeps the input that made the process abort and prints the message above it.
#define KESTRO_FUZZ_CHECK(condition, ...)                                                                              \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                     \
            qWarning().noquote() << __VA_ARGS__;                                                                       \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

inline QByteArray bytesOf(const uint8_t *data, size_t size) {
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// The input cut at NUL bytes into exactly `count` fields (missing ones empty, the rest joined
// into the last), so that a seed file stays readable text.
inline QList<QByteArray> fields(const QByteArray &input, qsizetype count) {
    QList<QByteArray> out = input.split('\0');
    while (out.size() > count)
        out[count - 1] += '\0' + out.takeAt(count);
    while (out.size() < count)
        out.append(QByteArray());
    return out;
}

// User-perceived characters of the text.
inline qsizetype graphemeCount(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

} // namespace kestro::fuzz
