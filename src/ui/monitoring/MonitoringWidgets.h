#pragma once

// Small painted pieces shared by the machine screen and the events sheet: a dot with an optional
// glow, a card, a hairline divider and a section title.

#include "ui/components/TextLabel.h"

#include <QColor>
#include <QWidget>

class QHBoxLayout;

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

// A rounded rectangle (radius 14) filled with the raised surface and edged with a 0.5 line.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(const QColor &edge, QWidget *parent = nullptr);
    QColor edge() const { return m_edge; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_edge;
};

// A one-pixel horizontal line in the hairline colour.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

// Adds to a top-aligned row an 8-point dot padded 6 on top, in `color`, and returns it.
Dot *addTopPaddedDot(QHBoxLayout *row, const QColor &color, QWidget *parent);

// A section title: the text upper-cased, Geist 11 semibold, tertiary, tracking 1.2.
TextLabel *makeSectionTitle(const QString &title, QWidget *parent);

// Fills the widget with the window background.
void paintBackground(QWidget *widget);

} // namespace kestro::ui
