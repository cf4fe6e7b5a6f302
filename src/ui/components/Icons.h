#pragma once

// Line icons from the lucide set shipped in the resources (the seam's iconResources folder),
// rendered with QtSvg and tinted at paint time.

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace kestro::ui::icons {

// The glyph `name` (a lucide file name without ".svg") drawn into `rect` in `color`;
// `strokeWidth` is in the glyph's 24-unit grid (2 is the set's own). False when the glyph is
// not in the resources (nothing is drawn).
bool paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color, qreal strokeWidth = 2);

// The same as an image of `size` logical pixels at `devicePixelRatio`; null when missing.
QImage render(const QString &name, const QSizeF &size, qreal devicePixelRatio, const QColor &color,
              qreal strokeWidth = 2);

} // namespace kestro::ui::icons
