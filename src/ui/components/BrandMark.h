#pragma once

// The brand mark: a short circular arc to the right of a filled centre dot. One geometry serves
// the static mark, the animated mark and the small tray icon.

#include <QColor>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QPainter;

namespace kestro::ui {

namespace markgeometry {
// Angles in degrees from the positive x axis, positive upwards on screen.
inline constexpr double startAngle = -7.49585763972986; // lower end, below the horizontal
inline constexpr double endAngle = 53.42696902148067;   // upper end
inline constexpr double sweep = endAngle - startAngle;  // 60.9228...
inline constexpr double radiusRatio = 0.4;              // of the square's side

struct Proportions {
    double strokeRatio; // stroke width = strokeRatio * side
    double dotRatio;    // dot radius = dotRatio * side
};
// The size-stepped proportions for a mark of `size` points (each bound belongs to the row above it).
Proportions proportions(double size);

// The point of the arc at `angle` degrees on a circle around `centre` (screen coordinates).
QPointF arcPoint(const QPointF &centre, double radius, double angle);

// The arc fitted into `rect` (centre at its midpoint, radius 0.4 of its shorter side), from its
// lower end upwards, trimmed to the fraction `trimTo` of its length.
QPainterPath arcPath(const QRectF &rect, double trimTo = 1.0);
} // namespace markgeometry

// Paints the static mark for a mark of `size` points into a canvas of `canvas`: the shorter side
// is the square's side m and the mark sits in the top-left m x m square.
void paintKestroMark(QPainter &painter, double size, const QSizeF &canvas, const QColor &color);

// The tray icon drawing: a square of side `size`, black, stroke 0.11 and dot radius 0.08 of the
// side whatever the size. False (and nothing drawn) without an active painter.
bool drawKestroMarkIcon(QPainter *painter, double size);

class KestroMark : public QWidget {
    Q_OBJECT
public:
    KestroMark(double size, const QColor &color, QWidget *parent = nullptr);
    void setMarkSize(double size);
    void setColor(const QColor &color);
    double markSize() const { return m_size; }
    QColor color() const { return m_color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double m_size;
    QColor m_color;
};

// Draws the arc in, then fades the dot in, once per appearance.
class AnimatedKestroMark : public QWidget {
    Q_OBJECT
public:
    struct Timing {
        double strokeDuration = 0.8;
        double dotDelay = 0.05;
        double dotDuration = 0.2;
    };
    AnimatedKestroMark(double size, const QColor &color, Timing timing, std::function<void()> onComplete = {},
                       QWidget *parent = nullptr);

    double strokeTo() const { return m_strokeTo; }
    double dotOpacity() const { return m_dotOpacity; }
    QSize sizeHint() const override;

    // Runs the sequence (also done when the widget is first shown).
    void start();

protected:
    void showEvent(QShowEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    double m_size;
    QColor m_color;
    Timing m_timing;
    std::function<void()> m_onComplete;
    double m_strokeTo = 0;
    double m_dotOpacity = 0;
    bool m_started = false;
    QVariantAnimation m_strokeAnimation;
    QVariantAnimation m_dotAnimation;
};

} // namespace kestro::ui
