#pragma once

// A status dot: a filled circle with an optional soft glow.

#include <QColor>
#include <QWidget>

namespace kestro::ui {

// A filled circle of `diameter` points. With a glow, the widget is larger by glowMargin on each
// side so the soft shadow (the colour at half opacity, blur radius 4) has room; layouts account
// for that margin.
class Dot : public QWidget {
    Q_OBJECT
public:
    Dot(qreal diameter, const QColor &color, bool glow, QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    // The glow's colour; transparent draws no glow but keeps the room.
    void setGlowColor(const QColor &color);
    QColor glowColor() const { return m_glowColor; }
    int margin() const { return m_glow ? glowMargin : 0; }
    static constexpr int glowMargin = 4;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal m_diameter;
    QColor m_color;
    QColor m_glowColor;
    bool m_glow;
};

} // namespace kestro::ui
