#pragma once

// The platform's standard colours where a design names a system colour rather than a theme token
// (the tray menu's health dot, the machine screen's event dots, the sign-in screen's error text).
// The shades are those of a dark appearance.

#include <QColor>

namespace kestro::ui::systemcolors {

inline QColor red() { return QColor(255, 69, 58); }
inline QColor orange() { return QColor(255, 159, 10); }
inline QColor green() { return QColor(48, 209, 88); }
inline QColor grey() { return QColor(142, 142, 147); }

} // namespace kestro::ui::systemcolors
