#pragma once

// QR Code symbols as a plain matrix of modules, for any view to draw.

#include <QByteArray>

#include <optional>

namespace kestro::state::qrcode {

// The quiet zone a reader needs around the symbol, in modules.
inline constexpr int quietZone = 4;

struct Matrix {
    int size = 0;       // modules per side, quiet zone not included
    QByteArray modules; // size × size, row by row; 1 for a dark module, 0 for a light one
    bool dark(int x, int y) const { return modules.at(y * size + x) != 0; }
    int version() const { return (size - 17) / 4; }
    bool operator==(const Matrix &) const = default;
};

// The bytes as one QR Code symbol in byte mode at error-correction level M, in the smallest
// version that holds them; nothing for no bytes, or for more than the largest version holds.
std::optional<Matrix> encode(const QByteArray &data);

} // namespace kestro::state::qrcode
