#pragma once

// A small indeterminate spinner that turns only while it can be seen.

#include "ui/components/AnimationGate.h"

#include <QWidget>

namespace kestro::ui {

// Drawn white, scaled to 0.8 in a 16-point box.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget *parent = nullptr);
    bool isSpinning() const { return m_timer != 0; }
    AnimationGate &gate() { return m_gate; }

protected:
    void paintEvent(QPaintEvent *) override;
    void timerEvent(QTimerEvent *) override;

private:
    // Turns only while it can be seen (shown, in an exposed window).
    void seen(bool open);

    int m_timer = 0;
    int m_angle = 0;
    AnimationGate m_gate{this};
};

} // namespace kestro::ui
