#pragma once

// The application's icon, for the window, the desktop entry and the launcher: the brand mark,
// light on the windows' dark background, on a rounded square tile.

#include <QIcon>

class QPainter;

namespace kestro::app {

// The icon sizes a desktop launcher asks for, in pixels.
inline constexpr int appIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
// The sizes a window and the tray are shown at (title bar, task switcher, panel): the larger
// launcher sizes come from the desktop entry's icon theme, never from a window.
inline constexpr int windowIconSizes[] = {16, 22, 24, 32, 48, 64};

// Paints the icon into the square (0, 0, side, side): the tile fills it with a margin of 1/16 of
// the side, as icon themes expect (below 32 pixels without a margin), and the mark, its dot at the
// centre, takes 72 % of the tile.
void paintAppIcon(QPainter &painter, double side);

// The icon for the windows at each size of windowIconSizes: the installed icon theme's image of
// that size (rendered at build time) where there is one, else drawn when it is asked for.
QIcon appIcon();

} // namespace kestro::app
