#pragma once

// A tiny line chart scaled to its own series: the smallest value on the bottom edge, the largest
// on the top edge, drawn as one 1-point line in the secondary text colour.

#include <QList>
#include <QPointF>
#include <QWidget>

namespace kestro::ui {

// The points of the line for `values` in a W x H canvas; empty below two values.
QList<QPointF> sparkLinePoints(const QList<double> &values, qreal width, qreal height);

class SparkLine : public QWidget {
    Q_OBJECT
public:
    explicit SparkLine(const QList<double> &data = {}, QWidget *parent = nullptr);
    void setData(const QList<double> &data);
    const QList<double> &data() const { return m_data; }
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QList<double> m_data;
    double m_opacity = 1.0;
};

} // namespace kestro::ui
