#include "app/AppIcon.h"

#include "ui/components/BrandMark.h"
#include "ui/components/KestroTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kestro {

void paintAppIcon(QPainter &painter, double side) {
    // Small icons spend no pixel on a margin, so the mark's dot stays visible.
    const bool small = side < 32;
    const double margin = small ? 0 : side / 16;
    const QRectF tile(margin, margin, side - 2 * margin, side - 2 * margin);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const double radius = tile.width() * 0.225;
    shape.addRoundedRect(tile, radius, radius);
    painter.fillPath(shape, KestroTheme::surfaceRaised());
    // A hairline keeps the tile's edge visible on a dark panel.
    painter.setPen(QPen(KestroTheme::hairline(), std::max(1.0, side / 128)));
    painter.drawPath(shape);
    const double mark = tile.width() * 0.72;
    painter.translate(tile.center() - QPointF(mark / 2, mark / 2));
    paintKestroMark(painter, mark, QSizeF(mark, mark), KestroTheme::textPrimary());
    painter.restore();
}

QIcon appIcon() {
    QIcon icon;
    for (const int size : appIconSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintAppIcon(painter, size);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace kestro
