// kestro_icons DIR NAME: renders the application icon for the install tree, at build time, with
// the application's own painter, as an icon theme folder: DIR/scalable/apps/NAME.svg and
// DIR/<n>x<n>/apps/NAME.png for every launcher size.

#include "app/AppIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>
#include <cstdlib>

using namespace kestro::app;

int main(int argc, char *argv[]) {
    // A build step: no display is needed or wanted.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestro_icons DIR NAME\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QString name = QString::fromLocal8Bit(argv[2]);
    const auto folder = [&dir](const QString &size) {
        const QString path = dir.filePath(size + QStringLiteral("/apps"));
        if (!QDir().mkpath(path)) {
            std::fprintf(stderr, "kestro_icons: cannot create %s\n", qPrintable(path));
            std::exit(1);
        }
        return QDir(path);
    };

    constexpr int svgSide = 128;
    QSvgGenerator svg;
    svg.setFileName(folder(QStringLiteral("scalable")).filePath(name + QStringLiteral(".svg")));
    svg.setSize(QSize(svgSide, svgSide));
    svg.setViewBox(QRect(0, 0, svgSide, svgSide));
    svg.setTitle(QStringLiteral("Kestro"));
    svg.setDescription(QStringLiteral("The Kestro application icon"));
    {
        QPainter painter(&svg);
        paintAppIcon(painter, svgSide);
    }

    for (const int size : appIconSizes) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintAppIcon(painter, size);
        painter.end();
        const QString path = folder(QStringLiteral("%1x%1").arg(size)).filePath(name + QStringLiteral(".png"));
        if (!image.save(path)) {
            std::fprintf(stderr, "kestro_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
