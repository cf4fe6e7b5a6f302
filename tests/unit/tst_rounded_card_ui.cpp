// The rounded card that buttons, rows and cards paint: the same pixels as one fill of the shape,
// painted on the window's thread alone.

#include "ui/components/Buttons.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtTest>

#include <algorithm>

using namespace kestro::ui;

namespace {

// How many of this process's threads are the workers of a Qt thread pool.
int pooledThreads() {
    // Linux keeps a directory for each thread under /proc/self/task, and its comm file holds the
    // thread's name and a newline, hence the prefix test. The kernel cuts names to 15 characters,
    // which "Thread (pooled)" just fills. Without /proc the list is empty and the count is 0.
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A thread may end between the listing and this open; the open then fails and the thread
        // is not counted.
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("Thread (pooled)"))
            ++count;
    }
    return count;
}

// Both images of a comparison start from this same opaque background, so translucent fills and
// edges blend with equal pixels.
QImage canvas() {
    QImage image(240, 420, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(24, 24, 27));
    return image;
}

} // namespace

// Qt Test calls the private slots in the order of their declaration, so a case added above the
// first one would paint before its threads are counted.
class TestRoundedCard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs first, before any other case has painted a tall shape the raster engine's way.
    void tallCardStartsNoPooledThreads() {
        // Workers that already exist do not matter; the check is that painting adds none.
        const int before = pooledThreads();
        QImage image = canvas();
        QPainter p(&image);
        for (int i = 0; i < 20; ++i) {
            paintRoundedCard(p, QRectF(10.5, 10.5, 200, 380), 10, QColor(255, 255, 255, 20), QColor(255, 255, 255, 40));
            paintRoundedCard(p, QRectF(10, 10, 200, 380), 10, QColor(255, 255, 255, 20), QColor(255, 255, 255, 40));
        }
        p.end();
        QCOMPARE(pooledThreads(), before);
    }

    void samePixelsAsOneFill_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<QColor>("edge");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<qreal>("opacity");
        QTest::addColumn<QColor>("fill");
        const QColor edge(255, 255, 255, 60);
        const QColor fill(80, 90, 200, 150);
        const QRectF whole(10, 10, 200, 380);
        QTest::newRow("whole points") << whole << 10.0 << edge << 1.0 << 1.0 << fill;
        QTest::newRow("half points") << QRectF(10.5, 9.5, 199.5, 371.25) << 10.0 << edge << 1.0 << 1.0 << fill;
        // An invalid colour means no edge, unlike Qt::transparent below, which is a valid colour
        // with alpha 0.
        QTest::newRow("no edge") << QRectF(10.5, 9.5, 199.5, 371.25) << 14.0 << QColor() << 1.0 << 1.0 << fill;
        // Scaled about x = 120, the left side at 10 lands on 120 - 110 * 0.97 = 13.3, between two
        // pixels.
        QTest::newRow("pressed scale") << whole << 10.0 << edge << 0.97 << 1.0 << fill;
        QTest::newRow("faded") << whole << 10.0 << edge << 1.0 << 0.4 << fill;
        QTest::newRow("short") << QRectF(10, 10, 200, 18) << 9.0 << edge << 1.0 << 1.0 << fill;
        QTest::newRow("capsule") << QRectF(10, 10, 80, 300) << 40.0 << edge << 1.0 << 1.0 << fill;
        // Whole points, where a card is copied from what an earlier one of its look left: each
        // change of colour, radius or size must show.
        QTest::newRow("whole, other fill") << whole << 10.0 << edge << 1.0 << 1.0 << QColor(200, 60, 40, 90);
        QTest::newRow("whole, other edge") << whole << 10.0 << QColor(255, 159, 10) << 1.0 << 1.0 << fill;
        QTest::newRow("whole, no edge") << whole << 10.0 << QColor() << 1.0 << 1.0 << fill;
        QTest::newRow("whole, opaque") << whole << 10.0 << edge << 1.0 << 1.0 << QColor(47, 48, 53);
        QTest::newRow("whole, outline only") << whole << 10.0 << edge << 1.0 << 1.0 << QColor(Qt::transparent);
        QTest::newRow("whole, other radius") << whole << 12.5 << edge << 1.0 << 1.0 << fill;
        QTest::newRow("whole, square") << whole << 0.0 << edge << 1.0 << 1.0 << fill;
        QTest::newRow("whole, narrower") << QRectF(10, 10, 150, 380) << 10.0 << edge << 1.0 << 1.0 << fill;
        QTest::newRow("whole, not a band") << QRectF(31, 7, 177, 61) << 10.0 << edge << 1.0 << 1.0 << fill;
        // Two corners of radius 10 take 20 of the 23 points of height, leaving 3 of straight side.
        QTest::newRow("whole, just two corners") << QRectF(10, 10, 200, 23) << 10.0 << edge << 1.0 << 1.0 << fill;
    }
    void samePixelsAsOneFill() {
        QFETCH(QRectF, rect);
        QFETCH(qreal, radius);
        QFETCH(QColor, edge);
        QFETCH(qreal, scale);
        QFETCH(qreal, opacity);
        QFETCH(QColor, fill);
        // Scales about (120, 210), the middle of the canvas; at scale 1 the two translations
        // cancel out. Both painters get the same setup.
        auto prepare = [&](QPainter &p) {
            p.translate(120, 210);
            p.scale(scale, scale);
            p.translate(-120, -210);
            p.setOpacity(opacity);
        };

        QImage painted = canvas();
        {
            QPainter p(&painted);
            prepare(p);
            paintRoundedCard(p, rect, radius, fill, edge);
        }

        QImage expected = canvas();
        {
            QPainter p(&expected);
            prepare(p);
            // The painter given to paintRoundedCard has no such hint set, so the card must come
            // out smooth without its caller's help.
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(rect, radius, radius);
            if (edge.isValid()) {
                QPainterPath ring;
                // With the odd-even rule the area inside both outlines stays empty, so the fill
                // covers just the half-point band between them.
                ring.setFillRule(Qt::OddEvenFill);
                ring.addRoundedRect(rect, radius, radius);
                // The inner corners shrink with the inset to keep the band even; a radius of 0
                // would give -0.5 and is held at 0.
                const qreal inner = std::max<qreal>(0, radius - 0.5);
                ring.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), inner, inner);
                p.fillPath(ring, edge);
            }
        }
        // An exact comparison: one pixel off by one colour step fails the row.
        QCOMPARE(painted, expected);
    }
};

QTEST_MAIN(TestRoundedCard)
#include "tst_rounded_card_ui.moc"
