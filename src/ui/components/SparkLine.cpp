/*
 * Maps a series to points and strokes them as one path. The points are worked out anew at each
 * paint from the current size, so a resize needs no extra handling.
 */
#include "ui/components/SparkLine.h"

#include "ui/components/KestroTheme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kestro::ui {

QList<QPointF> sparkLinePoints(const QList<double> &values, qreal width, qreal height) {
    QList<QPointF> points;
    const qsizetype n = values.size();
    // One value would make the step below divide by zero.
    if (n < 2)
        return points;
    const auto [lo, hi] = std::minmax_element(values.cbegin(), values.cend());
    // The floor avoids dividing by zero: a flat series runs along the bottom edge.
    const double range = std::max(*hi - *lo, 0.001);
    const double step = width / double(n - 1);
    points.reserve(n);
    // Since y grows downwards, the height is subtracted from: 2, 4, 6 in 100 × 20 gives (0, 20),
    // (50, 10), (100, 0).
    for (qsizetype i = 0; i < n; ++i)
        points.append(QPointF(double(i) * step, height - (values[i] - *lo) / range * height));
    return points;
}

SparkLine::SparkLine(const QList<double> &data, QWidget *parent) : QWidget(parent), m_data(data) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void SparkLine::setData(const QList<double> &data) {
    if (data == m_data)
        return;
    m_data = data;
    update();
}

void SparkLine::setOpacity(double opacity) {
    m_opacity = qBound(0.0, opacity, 1.0);
    update();
}

void SparkLine::paintEvent(QPaintEvent *) {
    const QList<QPointF> points = sparkLinePoints(m_data, width(), height());
    if (points.isEmpty())
        return;
    QPainterPath path(points.constFirst());
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    p.setPen(QPen(theme::textSecondary(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

} // namespace kestro::ui
