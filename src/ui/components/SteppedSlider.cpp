/*
 * Maps evenly spaced values onto the integer positions of a slider, so arrow and page keys both
 * move one value, and reports the shown value to assistive technology on each change.
 */
#include "ui/components/SteppedSlider.h"

#include "ui/components/Accessibility.h"
#include "ui/components/FocusedWheel.h"

#include <QAccessible>

#include <algorithm>
#include <cmath>

namespace kestro::ui {

SteppedSlider::SteppedSlider(double origin, double step, int steps, Label label, QWidget *parent)
    : QSlider(Qt::Horizontal, parent), m_origin(origin), m_step(step), m_label(std::move(label)) {
    accessibility::install();
    setRange(0, steps);
    setSingleStep(1);
    setPageStep(1);
    takeWheelOnlyWhenFocused(this);
    // QAbstractSlider announces the position; a screen reader hears the value as shown.
    connect(this, &QAbstractSlider::valueChanged, this, [this] {
        QAccessibleValueChangeEvent event(this, shownValue());
        QAccessible::updateAccessibility(&event);
    });
}

int SteppedSlider::positionOf(double shown) const {
    if (!std::isfinite(shown) || m_step <= 0)
        return minimum();
    // With origin 50 and step 5, 87 gives 7.4 and so position 7. Clamping precedes the cast
    // because a double beyond int's range has no defined conversion.
    return int(std::clamp(std::round((shown - m_origin) / m_step), double(minimum()), double(maximum())));
}

} // namespace kestro::ui
