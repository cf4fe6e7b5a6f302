/*
 * Decodes a byte array in one go and turns any decoding error into an empty optional.
 */
#include "platform/Utf8.h"

#include <QStringDecoder>

namespace kestro::platform {

std::optional<QString> decodeUtf8(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The conversion to QString runs the decoder, so hasError() has an answer only after it.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace kestro::platform
