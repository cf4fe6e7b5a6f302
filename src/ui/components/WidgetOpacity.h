#pragma once

// An opacity for a whole widget and everything in it (for fades of composite views).

class QWidget;

namespace kestro::ui {

// Sets the widget's opacity, clamped to 0..1, through an opacity effect that is switched off while
// the widget is fully opaque (an effect renders the widget offscreen on every paint).
void setWidgetOpacity(QWidget *widget, double opacity);
// The opacity set, 1 when none was.
double widgetOpacity(const QWidget *widget);

} // namespace kestro::ui
