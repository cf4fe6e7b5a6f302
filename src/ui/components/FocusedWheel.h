#pragma once

// A value control under a page that scrolls (a slider, a picker) takes the wheel only while it
// has the keyboard focus; otherwise the wheel goes on to the page, so scrolling past a control
// never changes a setting by accident. Nor does the wheel give the control the focus.

class QWidget;

namespace kestro::ui {

void takeWheelOnlyWhenFocused(QWidget *control);

} // namespace kestro::ui
