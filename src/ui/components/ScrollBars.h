#pragma once

// One thin themed scroll bar for every scroll area of the application: no arrow buttons, a
// transparent track and a rounded handle in the tertiary text colour (secondary while hovered or
// dragged), instead of the toolkit's stock bar, which looks foreign on the dark theme.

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
// and the themed bar. Hand it the content with setWidget().
QScrollArea *makeScrollArea(QWidget *parent);

// Gives any scroll area (a text view, a list) the themed bars, both directions.
void applyThemedScrollBars(QAbstractScrollArea *area);

// The bar's style sheet, built from the theme's colours.
QString themedScrollBarStyleSheet();

} // namespace kestro::ui
