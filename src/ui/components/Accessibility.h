#pragma once

// How the hand-drawn widgets present themselves to assistive technology. Qt describes its own
// widgets; a widget that draws its text or picture itself would read as an anonymous filler, so
// it is given a role here and its accessible name is what it shows. The painted buttons and the
// stepped sliders get their own descriptions (checked state and press action; the value as shown).

#include <QAccessible>

class QWidget;

namespace kestro::ui::accessibility {

// Installs the description of the project's widgets; once, on first use.
void install();

// Marks a hand-drawn widget as `role` (StaticText for text, Graphic for a picture, Animation for
// a busy sign); its accessible name says what it shows.
void setRole(QWidget *widget, QAccessible::Role role);

} // namespace kestro::ui::accessibility
