#pragma once

// Decodes a JSON array of objects, reusing the objects decoded from the same element bytes in the
// previous body. Between two polls a list of 1,000 events gains or changes a handful of entries;
// parsing only those costs a small fraction of parsing the whole reply again. The elements in the
// stretches at the front and the back that the two bodies share byte for byte are not even split
// or looked up again: they are the previous body's, at the same distance from its start or end.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>

#include <optional>

namespace kestro::engine {

class ObjectArrayDecoder {
public:
    // The objects of `body`, a JSON array whose elements are all objects; nullopt when the body
    // is anything else or not valid JSON, for the caller's full parse to tell what it is.
    std::optional<QList<QJsonObject>> decode(const QByteArray &bytes);

    // How many elements the last successful decode parsed; the others came from the table.
    qsizetype parsed() const { return m_parsed; }

private:
    struct Span {
        qsizetype begin = 0;
        qsizetype end = 0;
    };

    qsizetype m_parsed = 0;
    QByteArray m_body;            // the previous body
    QList<Span> m_spans;          // where its elements lie
    QList<QJsonObject> m_objects; // what they decoded to
};

} // namespace kestro::engine
