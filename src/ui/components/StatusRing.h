#pragma once

// The dashboard's status ring: a coloured ring with a soft halo and a core that breathes at a
// pace that rises with urgency, a ripple when the status gets worse, and a count badge for
// several open issues.
//
// The ring is laid out as a square frame of 1.3 x size; its halo spills over that frame, so the
// widget itself is larger by overflow() on every side. Place it with placeFrame().

#include "state/StatusRingState.h"
#include "ui/components/AnimationGate.h"
#include "ui/components/BreathingAnimation.h"
#include "ui/components/SpringAnimator.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QPixmap>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestro::ui {

// The colour each state is drawn in.
QColor statusRingColor(const state::StatusRingState &state);

class StatusRing : public QWidget {
    Q_OBJECT
public:
    StatusRing(const state::StatusRingState &state, qreal size, QWidget *parent = nullptr);

    // A new state from the caller; equal states (same case and count) change nothing.
    void setState(const state::StatusRingState &state);
    state::StatusRingState state() const { return m_state; }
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
    // The repeating breath: its period and steps, when each step comes.
    BreathSteps breath() const;
    double coreScale() const;
    double coreOpacity() const;
    double rippleScale() const { return m_rippleScale; }
    double rippleOpacity() const { return m_rippleOpacity; }
    std::optional<state::StatusRingState> previousState() const { return m_previous; }
    QColor displayedColor() const;
    // Whether frames are being drawn for the breathing.
    bool isAnimating() const { return m_frame.isActive(); }
    // The breath is drawn in this many steps from rest to breathed in, each cached once drawn;
    // the frames come as often as the fastest part of the breath moves from one step to the next.
    int breathSteps() const;
    int frameInterval() const { return m_frame.interval(); }
    AnimationGate &gate() { return m_gate; }
    int ripplesPlayed() const { return m_ripples; }
    int breathingRestarts() const { return m_restarts; }

    // The ring's appearance steps (run on every non-spontaneous show; a spontaneous hide and
    // show, as minimising and restoring the window send, pause and resume the frames only).
    void appear();

    // A monotonic clock in seconds for the breathing; tests and benchmarks install their own.
    void setClock(std::function<double()> clock);

    // Paints the five layers with the frame's top-left at `origin`, exactly as they stand (the
    // widget itself draws cached layers at the nearest breath step).
    void paintRing(QPainter &painter, const QPointF &frameTopLeft) const;

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    void stateChanged(const state::StatusRingState &to);
    void startBreathing();
    void playRipple();
    void restartBreathing();
    void startPulse(std::optional<double> period);
    void updateFrameTimer();
    void frame();
    double now() const;
    int breathStep() const;
    QPointF centre(const QPointF &frameTopLeft) const;
    QRect coreRect() const;
    QRect badgeRect() const;
    void paintRipple(QPainter &p, const QPointF &c, const QColor &color) const;
    void paintBase(QPainter &p, const QPointF &c, const QColor &color) const;
    void paintCore(QPainter &p, const QPointF &c, const QColor &color, double fraction) const;
    void paintBadge(QPainter &p, const QPointF &c) const;

    state::StatusRingState m_state;
    qreal m_size;
    bool m_breathing = false;
    std::optional<double> m_pulseStart;  // clock time the repeating breath began
    std::optional<double> m_pulsePeriod; // its period
    double m_rippleScale = 1.0;
    double m_rippleOpacity = 0.0;
    std::optional<state::StatusRingState> m_previous;
    int m_ripples = 0;
    int m_restarts = 0;
    int m_paintedStep = -1;

    // The drawn layers for one colour, state and pixel ratio: halo and track, the badge, and the
    // core at each breath step drawn so far.
    struct Layers {
        QRgb color = 0;
        qreal dpr = 0;
        state::StatusRingState state;
        QPixmap base;
        QPixmap badge;
        QHash<int, QPixmap> cores;
    };
    Layers m_layers;

    QColor m_fromColor;
    QColor m_toColor;
    SpringAnimator m_colorMix;
    QVariantAnimation m_ripple;
    QTimer m_frame;
    QElapsedTimer m_elapsed;
    std::function<double()> m_clock;
    AnimationGate m_gate{this};
};

} // namespace kestro::ui
