#pragma once

// The dashboard's status ring: a coloured ring with a soft halo and a core that breathes at a
// pace that rises with urgency, a ripple when the status gets worse, and a count badge for
// several open issues.
//
// The ring is laid out as a square frame of 1.3 x size; its halo spills over that frame, so the
// widget itself is larger by overflow() on every side. Place it with placeFrame().

#include "state/StatusRingState.h"
#include "ui/components/SpringAnimator.h"

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestro {

// The colour each state is drawn in.
QColor statusRingColor(const StatusRingState &state);

class StatusRing : public QWidget {
    Q_OBJECT
public:
    StatusRing(const StatusRingState &state, qreal size, QWidget *parent = nullptr);

    // A new state from the caller; equal states (same case and count) change nothing.
    void setState(const StatusRingState &state);
    StatusRingState state() const { return m_state; }
    qreal ringSize() const { return m_size; }

    // The layout frame (1.3 x size square) and the margin the drawing spills over it.
    qreal frameSide() const { return 1.3 * m_size; }
    static qreal overflow(qreal size);
    // Moves the widget so that its frame is the square of `frameSide()` at `topLeft` (parent coordinates).
    void placeFrame(const QPointF &topLeft);
    QSize sizeHint() const override;

    // View-local state, as the drawing uses it.
    bool breathing() const { return m_breathing; }
    bool isPulsing() const { return m_breathing && m_pulseStart.has_value(); }
    std::optional<double> pulsePeriod() const { return m_pulsePeriod; }
    double breathFraction() const; // 0 at rest, 1 breathed in
    double coreScale() const;
    double coreOpacity() const;
    double rippleScale() const { return m_rippleScale; }
    double rippleOpacity() const { return m_rippleOpacity; }
    std::optional<StatusRingState> previousState() const { return m_previous; }
    QColor displayedColor() const;
    // Whether frames are being drawn for the breathing or a ripple.
    bool isAnimating() const { return m_frame.isActive(); }
    int ripplesPlayed() const { return m_ripples; }
    int breathingRestarts() const { return m_restarts; }

    // The ring's appearance steps (run on every non-spontaneous show; a spontaneous hide and
    // show, as minimising and restoring the window send, pause and resume the frames only).
    void appear();

    // A monotonic clock in seconds for the breathing; tests and benchmarks install their own.
    void setClock(std::function<double()> clock);

    // Paints the five layers with the frame's top-left at `origin` (used by paintEvent and to
    // render the ring into images).
    void paintRing(QPainter &painter, const QPointF &frameTopLeft) const;

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    void stateChanged(const StatusRingState &to);
    void startBreathing();
    void playRipple();
    void restartBreathing();
    void startPulse(std::optional<double> period);
    void updateFrameTimer();
    double now() const;

    StatusRingState m_state;
    qreal m_size;
    bool m_breathing = false;
    std::optional<double> m_pulseStart;  // clock time the repeating breath began
    std::optional<double> m_pulsePeriod; // its period
    double m_rippleScale = 1.0;
    double m_rippleOpacity = 0.0;
    std::optional<StatusRingState> m_previous;
    int m_ripples = 0;
    int m_restarts = 0;
    bool m_onScreen = false; // between a show and a hide, spontaneous ones included

    QColor m_fromColor;
    QColor m_toColor;
    SpringAnimator m_colorMix;
    QVariantAnimation m_ripple;
    QTimer m_frame;
    QElapsedTimer m_elapsed;
    std::function<double()> m_clock;
};

} // namespace kestro
