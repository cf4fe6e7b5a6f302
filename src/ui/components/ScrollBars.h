#pragma once

// One thin themed scroll bar for every scroll area of the application: no arrow buttons, a
// transparent track and a rounded handle in the tertiary text colour (secondary while hovered or
// dragged), instead of the toolkit's stock bar, which looks foreign on the dark theme.

#include <Qt>

class QAbstractScrollArea;
class QScrollArea;
class QString;
class QWidget;

namespace kestro::ui {

// How thick the bar is, and the room around its handle on every side.
inline constexpr int scrollBarThickness = 10;
inline constexpr int scrollHandleInset = 2;
// The handle never gets shorter than this along the bar.
inline constexpr int scrollHandleMinLength = 24;

// A vertically scrolling area as the screens use it: no frame, the content resized to the area's
// width, no horizontal scrolling, a transparent viewport (the screen's background shows through)
// and the themed bar; the keyboard stops at it only when it scrolls. Hand it the content with
// setWidget().
QScrollArea *makeScrollArea(QWidget *parent);

// Gives any scroll area (a text view, a list) the themed bars, both directions.
void applyThemedScrollBars(QAbstractScrollArea *area);

// Lets the keyboard stop at `area` to scroll it with the arrow and page keys, with `policy`, but
// only while there is something to scroll (a stop that changes nothing on screen reads as lost
// focus); while the area holds the keyboard's focus, its bar's handle takes the accent colour.
void scrollByKeyboard(QAbstractScrollArea *area, Qt::FocusPolicy policy);

// The bar's style sheet, built from the theme's colours.
QString themedScrollBarStyleSheet();

} // namespace kestro::ui
