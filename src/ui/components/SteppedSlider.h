#pragma once

// A horizontal slider over evenly spaced values (origin, origin + step, ...). Its position is the
// index of the value, while assistive technology reads and sets the value as the page shows it
// (85 %, not the step's index 7). It takes the wheel only while focused.

#include <QSlider>

#include <functional>

namespace kestro::ui {

class SteppedSlider : public QSlider {
    Q_OBJECT
public:
    using Label = std::function<QString(double)>;
    // `steps` + 1 positions; `label` writes a value as the page shows it.
    SteppedSlider(double origin, double step, int steps, Label label, QWidget *parent = nullptr);

    double origin() const { return m_origin; }
    double step() const { return m_step; }
    // The value at the knob, and the position nearest a value.
    double shownValue() const { return m_origin + value() * m_step; }
    int positionOf(double shown) const;
    QString shownText() const { return m_label(shownValue()); }

private:
    double m_origin;
    double m_step;
    Label m_label;
};

} // namespace kestro::ui
