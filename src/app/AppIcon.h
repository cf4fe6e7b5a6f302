#pragma once

// The application's icon, for the window, the desktop entry and the launcher: the brand mark,
// light on the windows' dark background, on a rounded square tile.

#include <QIcon>

class QPainter;

namespace kestro::app {

// The icon sizes a desktop launcher asks for, in pixels.
inline constexpr int appIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// Paints the icon into the square (0, 0, side, side): the tile fills it with a margin of 1/16 of
// the side, as icon themes expect (below 32 pixels without a margin), and the mark, its dot at the
// centre, takes 72 % of the tile.
void paintAppIcon(QPainter &painter, double side);

// The icon drawn at each size of appIconSizes.
QIcon appIcon();

} // namespace kestro::app
