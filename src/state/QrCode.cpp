#include "state/QrCode.h"

#include <qrencode.h>

#include <memory>

namespace kestro::state::qrcode {

std::optional<Matrix> encode(const QByteArray &data) {
    if (data.isEmpty())
        return std::nullopt;
    // Version 0 lets the encoder choose the smallest version that fits.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char *>(data.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return std::nullopt;
    Matrix m;
    m.size = code->width;
    m.modules.resize(qsizetype(m.size) * m.size);
    // Bit 0 of each byte is the module's colour; the other bits describe its role in the symbol.
    for (qsizetype i = 0; i < m.modules.size(); ++i)
        m.modules[i] = char(code->data[i] & 1);
    return m;
}

} // namespace kestro::state::qrcode
