#include "app/AppIcon.h"

#include "platform/Platform.h"
#include "ui/components/BrandMark.h"
#include "ui/components/KestroTheme.h"

#include <QDir>
#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace kestro::app {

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
    painter.fillPath(shape, ui::theme::surfaceRaised());
    // A hairline keeps the tile's edge visible on a dark panel.
    painter.setPen(QPen(ui::theme::hairline(), std::max(1.0, side / 128)));
    painter.drawPath(shape);
    const double mark = tile.width() * 0.72;
    painter.translate(tile.center() - QPointF(mark / 2, mark / 2));
    ui::paintKestroMark(painter, mark, QSizeF(mark, mark), ui::theme::textPrimary());
    painter.restore();
}

namespace {

// The installed icon theme's image of the icon at `side` pixels, if the application runs from its
// install tree (<prefix>/share/icons beside the resources in <prefix>/share/kestro).
QString installedIcon(int side) {
    const QString path =
        QDir(platform::resourcesDirectory())
            .filePath(QStringLiteral("../icons/hicolor/%1x%1/apps/%2.png").arg(side).arg(platform::appIdentifier()));
    return QFileInfo::exists(path) ? QDir::cleanPath(path) : QString();
}

// Gives the icon when a size is asked for instead of holding a pixmap of every size, and offers
// only the sizes windows are shown at: the window system copies every offered size to the
// display server whenever the icon is set on a window, and the launcher sizes up to 512 pixels
// were a fifth of the start-up's work. Every mode and state is the one image.
class AppIconEngine : public QIconEngine {
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override {
        const int side = std::min(rect.width(), rect.height());
        painter->save();
        painter->translate(QRectF(rect).center() - QPointF(side / 2.0, side / 2.0));
        paintAppIcon(*painter, side);
        painter->restore();
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        if (side <= 0)
            return {};
        if (const QString installed = installedIcon(side); !installed.isEmpty()) {
            if (QPixmap image(installed); image.size() == QSize(side, side))
                return image;
        }
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintAppIcon(painter, side);
        return pixmap;
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const int size : windowIconSizes)
            sizes.append(QSize(size, size));
        return sizes;
    }
    QString key() const override { return QStringLiteral("KestroAppIcon"); }
    QIconEngine *clone() const override { return new AppIconEngine; }
};

} // namespace

QIcon appIcon() { return QIcon(new AppIconEngine); }

} // namespace kestro::app
