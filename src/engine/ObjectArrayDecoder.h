#pragma once

// Decodes a JSON array of objects, reusing the objects decoded from the same element bytes in the
// previous body. Between two polls a list of 1,000 events gains or changes a handful of entries;
// parsing only those costs a small fraction of parsing the whole reply again.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonObject>
#include <QList>

#include <optional>

namespace kestro {

class ObjectArrayDecoder {
public:
    // The objects of `body`, a JSON array whose elements are all objects; nullopt when the body
    // is anything else or not valid JSON, for the caller's full parse to tell what it is.
    std::optional<QList<QJsonObject>> decode(const QByteArray &bytes);

    // The byte ranges of a top-level array's elements when each one is an object ("{...}")
    // separated as JSON allows; nullopt otherwise. The objects' insides are not checked here.
    static std::optional<QList<QByteArrayView>> splitObjects(QByteArrayView body);

    // How many elements the last successful decode parsed; the others came from the table.
    qsizetype parsed() const { return m_parsed; }

private:
    qsizetype m_parsed = 0;
    QByteArray m_body;                      // keeps the bytes the keys below point into
    QHash<QByteArray, QJsonObject> m_known; // element bytes of the previous body -> its object
};

} // namespace kestro
