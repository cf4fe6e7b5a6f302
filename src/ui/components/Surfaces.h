#pragma once

// The plain surfaces screens are built on: the window background, a raised card and a hairline
// divider.

#include <QColor>
#include <QWidget>

namespace kestro::ui {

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

// Fills the widget with the window background.
void paintBackground(QWidget *widget);

} // namespace kestro::ui
