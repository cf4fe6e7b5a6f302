#pragma once

// The busy arc every busy control draws, and what turns it.

#include "ui/components/AnimationGate.h"

#include <QObject>
#include <QRectF>

class QPainter;
class QPen;
class QWidget;

namespace kestro::ui {

// An indeterminate busy arc, three quarters of a circle, drawn by the widget it belongs to (a
// button draws it beside its label, BusySpinner on its own). While busy it turns, one step per
// frame, but only while that widget can be seen (shown, in an exposed window) and motion is not
// reduced; otherwise it stands still where it was. The widget keeps it as its last member (it holds
// the widget's AnimationGate) and calls paint() from its paint event.
class Spinner : public QObject {
    Q_OBJECT
public:
    // How fast it turns: `step` degrees every `intervalMs`.
    struct Pace {
        int intervalMs;
        qreal step;
    };
    // Twelve steps a turn, twenty a second: the stepped look of a small spinner.
    static constexpr Pace stepped{.intervalMs = 50, .step = 30};
    // A turn in 900 ms at about sixty frames a second.
    static constexpr Pace smooth{.intervalMs = 15, .step = 6};

    Spinner(QWidget *widget, Pace pace);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // Whether it is turning now (busy, seen and motion not reduced).
    bool isSpinning() const { return m_timer != 0; }
    qreal angle() const { return m_angle; }
    AnimationGate &gate() { return m_gate; }

    // The arc at the current angle inside `rect`, with `pen` (round caps are the caller's choice).
    void paint(QPainter &painter, const QRectF &rect, const QPen &pen) const;

protected:
    void timerEvent(QTimerEvent *) override;

private:
    void sync();

    QWidget *m_widget;
    Pace m_pace;
    bool m_busy = false;
    int m_timer = 0;
    qreal m_angle = 0;
    AnimationGate m_gate; // last: see AnimationGate
};

} // namespace kestro::ui
