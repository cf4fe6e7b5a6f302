#pragma once

// A value that swings from one end to the other and back, eased both ways, for as long as it is
// told to run: the breathing of a small status dot. Stopping to run keeps the value where it is,
// and running again goes on from there, so a dot that is hidden for a while does not tick.
//
// A breath is drawn in even steps, each too small to see on its own, and its timer wakes only
// when the next step is due: a dot a few pixels wide then costs a handful of frames a second
// instead of one per display refresh, each with its round trip to the display server.

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace kestro::ui {

// An eased swing from 0 to 1 over `halfPeriod` seconds and back again, for ever, shown in `steps`
// steps (0 to `steps`).
struct BreathSteps {
    double halfPeriod = 1;
    int steps = 1;

    // How far the swing is `t` seconds after it began, eased, 0 to 1.
    double fraction(double t) const;
    // The step shown then: the fraction rounded to the nearest of the steps.
    int step(double t) const;
    // The first moment after `t` at which the shown step is another.
    double nextChange(double t) const;
};

// Steps enough that none moves a colour drawn at opacities `from` to `to` over the theme's
// background by more than a few of 255 levels in any channel: smaller than the eye follows.
int breathStepsFor(const QColor &color, double from, double to);

class BreathingAnimation : public QObject {
    Q_OBJECT
public:
    // One way takes `halfPeriodMs`, in `steps` steps.
    BreathingAnimation(double from, double to, int halfPeriodMs, int steps, QObject *parent = nullptr);

    void setRunning(bool run);
    bool isRunning() const { return m_running; }
    double value() const { return m_value; }
    // When the next step is due, while running (the timer's remaining time).
    int msToNextStep() const { return m_timer.remainingTime(); }

Q_SIGNALS:
    void valueChanged(double value);

private:
    double elapsed() const;
    void advance();

    double m_from;
    double m_to;
    BreathSteps m_breath;
    double m_value;
    int m_step = 0;
    bool m_running = false;
    double m_before = 0; // seconds of swing run before the current run began
    QElapsedTimer m_clock;
    QTimer m_timer;
};

} // namespace kestro::ui
