#pragma once

// The last body of each endpoint and what it decoded to. While nothing happens the engine answers
// every poll with the very same bytes, and decoding hundreds of kilobytes of JSON every two
// seconds would be most of what a cycle costs; comparing the bytes is a small fraction of that.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace kestro::engine {

template <typename T> class ReplyMemo {
public:
    // decode(body), or the value the previous body of `key` decoded to when the bytes are the same.
    template <typename Decode> T decode(const QString &key, const QByteArray &body, Decode decode) {
        Entry &entry = m_entries[key];
        if (entry.value && entry.body == body)
            return *entry.value;
        entry.value = decode(body);
        entry.body = body;
        return *entry.value;
    }

private:
    struct Entry {
        QByteArray body;
        std::optional<T> value;
    };
    QHash<QString, Entry> m_entries;
};

} // namespace kestro::engine
