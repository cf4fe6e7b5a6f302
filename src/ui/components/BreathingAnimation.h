#pragma once

// A value that swings from one end to the other and back, eased both ways, for as long as it is
// told to run: the breathing of a small status dot. Stopping to run keeps the value where it is,
// and running again goes on from there, so a dot that is hidden for a while does not tick.

#include <QVariantAnimation>

namespace kestro::ui {

class BreathingAnimation : public QVariantAnimation {
public:
    // One way takes `halfPeriodMs`.
    BreathingAnimation(double from, double to, int halfPeriodMs, QObject *parent = nullptr);

    void setRunning(bool run);

private:
    bool m_running = false;
};

} // namespace kestro::ui
