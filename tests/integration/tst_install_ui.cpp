// `cmake --install` into a temporary prefix: the executable, the resources folder next to it, a
// desktop entry that desktop-file-validate accepts, and the application icon as a scalable SVG
// and at every size a launcher asks for, drawn from the brand mark.

#include "app/AppIcon.h"
#include "platform/Platform.h"
#include "ui/components/KestroTheme.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

using namespace kestro;
using namespace kestro::app;

class TstInstall : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_prefix;
    QString m_id;

    QString path(const QString &rel) const { return m_prefix.path() + QLatin1Char('/') + rel; }

private Q_SLOTS:
    void initTestCase() {
        m_id = platform::appIdentifier();
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStandardPaths::findExecutable(QStringLiteral("cmake")),
                      {QStringLiteral("--install"), qEnvironmentVariable("KESTRO_TEST_BINARY_DIR"),
                       QStringLiteral("--prefix"), m_prefix.path()});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    }

    void theExecutableAndItsResourcesFolder() {
        QVERIFY(QFileInfo(path(QStringLiteral("bin/kestro"))).isExecutable());
        // The application looks for its bundled engine in <prefix>/share/kestro.
        QVERIFY(QFileInfo(path(QStringLiteral("share/kestro"))).isDir());
        QVERIFY(QFile::exists(path(QStringLiteral("share/kestro/README"))));
    }

    void theDesktopEntry() {
        const QString entry = path(QStringLiteral("share/applications/%1.desktop").arg(m_id));
        QVERIFY(QFile::exists(entry));
        QSettings desktop(entry, QSettings::IniFormat);
        desktop.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(desktop.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
        QCOMPARE(desktop.value(QStringLiteral("Name")).toString(), QStringLiteral("Kestro"));
        QCOMPARE(desktop.value(QStringLiteral("Exec")).toString(), QStringLiteral("kestro"));
        QCOMPARE(desktop.value(QStringLiteral("Icon")).toString(), m_id);
        QCOMPARE(desktop.value(QStringLiteral("StartupNotify")).toString(), QStringLiteral("true"));
        // Launchers match the window to its entry by its X11 class, the application's name (under
        // Wayland by the entry's file name, which the application gives as its desktop file name).
        QCOMPARE(desktop.value(QStringLiteral("StartupWMClass")).toString(), QStringLiteral("Kestro"));
        // QSettings reads the list's separators as they are written.
        QFile raw(entry);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.readAll().split('\n').contains("Categories=System;Monitor;"));

        const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        QVERIFY2(!validate.isEmpty(), "desktop-file-validate is missing (scripts/setup installs desktop-file-utils)");
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(validate, {entry});
        QVERIFY(check.waitForFinished(30000));
        const QByteArray said = check.readAll();
        QVERIFY2(check.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
    }

    void theIconAtEverySize() {
        const QString svg = path(QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(m_id));
        QSvgRenderer renderer(svg);
        QVERIFY2(renderer.isValid(), qPrintable(svg));
        QCOMPARE(renderer.viewBox().width(), renderer.viewBox().height());

        for (const int size : appIconSizes) {
            const QString png = path(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(m_id));
            QImage image(png);
            QVERIFY2(!image.isNull(), qPrintable(png));
            QCOMPARE(image.size(), QSize(size, size));
            // The rounded tile leaves the corner (from 32 pixels also a margin) transparent; the
            // mark's dot sits light at the centre, on the four pixels around it.
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            if (size >= 32)
                QCOMPARE(qAlpha(image.pixel(size / 2, 0)), 0);
            float brightest = 0;
            for (const QPoint p : {QPoint(size / 2 - 1, size / 2 - 1), QPoint(size / 2, size / 2 - 1),
                                   QPoint(size / 2 - 1, size / 2), QPoint(size / 2, size / 2)})
                brightest = std::max(brightest, image.pixelColor(p).lightnessF());
            QVERIFY2(brightest > 0.6, qPrintable(QStringLiteral("%1: %2").arg(size).arg(brightest)));
            // The tile is dark: the window's surface, not the mark's colour.
            QVERIFY(image.pixelColor(size / 4, size / 2).lightnessF() < 0.3);
        }

        // The SVG draws what the PNGs show.
        QImage fromSvg(256, 256, QImage::Format_ARGB32_Premultiplied);
        fromSvg.fill(Qt::transparent);
        {
            QPainter painter(&fromSvg);
            renderer.render(&painter);
        }
        const QImage png(path(QStringLiteral("share/icons/hicolor/256x256/apps/%1.png").arg(m_id)));
        int differing = 0;
        for (int y = 0; y < 256; y += 4) {
            for (int x = 0; x < 256; x += 4) {
                const QColor a = fromSvg.pixelColor(x, y);
                const QColor b = png.pixelColor(x, y);
                if (qAbs(a.alpha() - b.alpha()) > 24 || qAbs(a.lightness() - b.lightness()) > 24)
                    ++differing;
            }
        }
        QVERIFY2(differing < 64 * 64 / 50, qPrintable(QString::number(differing))); // edges may differ a little
    }

    void theWindowIconIsTheSameDrawing() {
        // Only the sizes windows are shown at: the window system copies each offered size to the
        // display server for every window, and the launcher's large sizes cost more than the rest
        // of the start-up's drawing.
        const QIcon icon = appIcon();
        QList<QSize> sizes;
        for (const int size : windowIconSizes)
            sizes.append(QSize(size, size));
        QCOMPARE(icon.availableSizes(), sizes);
        const QImage drawn = icon.pixmap(QSize(64, 64)).toImage();
        const QImage installed(path(QStringLiteral("share/icons/hicolor/64x64/apps/%1.png").arg(m_id)));
        QCOMPARE(drawn.convertToFormat(QImage::Format_ARGB32), installed.convertToFormat(QImage::Format_ARGB32));
    }
};

QTEST_MAIN(TstInstall)
#include "tst_install_ui.moc"
