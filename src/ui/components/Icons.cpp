/*
 * Turns a glyph name into a tinted pixmap through two caches: a parsed SVG renderer for each path
 * and stroke width, then a finished pixmap for each look. Both public functions go through
 * tinted(), whose null pixmap for an unreadable glyph or an empty size becomes a null image or a
 * false result. The renderer cache is a static without a lock, so calls belong on the GUI thread,
 * as pixmaps do.
 */
#include "ui/components/Icons.h"

#include "platform/Platform.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>

namespace kestro::ui::icons {

namespace {
// One renderer per glyph and stroke width; the SVG text is read once.
QSvgRenderer *renderer(const QString &name, qreal strokeWidth) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    const QString path = platform::seam().iconResources + name + QStringLiteral(".svg");
    // The whole path is in the key, so a different iconResources folder gets its own renderers.
    const QString key = path + QLatin1Char('@') + QString::number(strokeWidth);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return it->get();
    QFile file(path);
    // Failures are not cached: a file that can't be opened or parsed is tried again at the next
    // call.
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QByteArray svg = file.readAll();
    // Works on the text, so only widths written exactly this way change; any other stroke width in
    // the file stays.
    if (strokeWidth != 2)
        svg.replace("stroke-width=\"2\"", "stroke-width=\"" + QByteArray::number(strokeWidth) + '"');
    auto r = std::make_shared<QSvgRenderer>(svg);
    if (!r->isValid())
        return nullptr;
    cache.insert(key, r);
    // The cache keeps ownership and drops no entry, so callers may use the pointer but must not
    // delete it.
    return r.get();
}

QImage draw(QSvgRenderer &r, const QSize &pixels, qreal devicePixelRatio, const QColor &color) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        r.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // Keep the glyph's coverage, replace its colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // A pixel half covered by the glyph ends up with half the colour's alpha, and an uncovered
        // one stays transparent.
        p.fillRect(image.rect(), color);
    }
    // Set after painting, because the drawing above is in pixels; a ratio set earlier would scale
    // it up past the image's edges.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

// A glyph is drawn from its SVG document once per look: rows of the same list paint the same
// icon at every repaint.
QPixmap tinted(const QString &name, const QSizeF &size, qreal devicePixelRatio, const QColor &color,
               qreal strokeWidth) {
    QSvgRenderer *r = renderer(name, strokeWidth);
    if (!r || size.isEmpty())
        return {};
    // A size of 14 by 14 at a ratio of 1.5 gives 21 by 21 pixels. The minimum of one pixel keeps a
    // tiny size from making an image that can't be painted on.
    const QSize pixels = (size * devicePixelRatio).toSize().expandedTo(QSize(1, 1));
    const QString key = QStringLiteral("kestro-icon:%1@%2:%3x%4@%5:%6")
                            .arg(platform::seam().iconResources + name)
                            .arg(strokeWidth)
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(devicePixelRatio)
                            .arg(color.rgba64(), 16, 16);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = QPixmap::fromImage(draw(*r, pixels, devicePixelRatio, color));
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}
} // namespace

QImage render(const QString &name, const QSizeF &size, qreal devicePixelRatio, const QColor &color, qreal strokeWidth) {
    return tinted(name, size, devicePixelRatio, color, strokeWidth).toImage();
}

bool paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color, qreal strokeWidth) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = tinted(name, rect.size(), dpr, color, strokeWidth);
    if (pixmap.isNull())
        return false;
    // The source is in device pixels and the target in logical ones: at a ratio of 2, a 28-pixel
    // pixmap fills 14 units.
    painter.drawPixmap(rect, pixmap, QRectF(pixmap.rect()));
    return true;
}

} // namespace kestro::ui::icons
