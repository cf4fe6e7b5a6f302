#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestro::platform {

// The text of bytes that are valid UTF-8 as a whole; nothing otherwise. Stateless: a sequence
// cut off at the end is an error, not input held back for a next call. A leading byte-order
// mark is kept as a character.
std::optional<QString> decodeUtf8(const QByteArray &bytes);

} // namespace kestro::platform
