// The brand mark's geometry (arc angles, end points, trimmed arc, stepped proportions), its
// drawing in square and non-square canvases, the tray icon routine, the animated mark, and the
// spark line's points.

#include "platform/Platform.h"
#include "support/Waits.h"
#include "ui/components/BrandMark.h"
#include "ui/components/SparkLine.h"

#include <QImage>
#include <QPainter>
#include <QtMath>
#include <QtTest>

using namespace kestro;
using namespace kestro::ui;
using namespace std::chrono_literals;
using namespace kestro::ui::markgeometry;

namespace {
// The tolerance is inclusive, and a NaN on either side makes the comparison false, so a coordinate
// that could not be computed fails the test instead of slipping through.
bool near(double a, double b, double tolerance = 1e-4) { return std::abs(a - b) <= tolerance; }
// Checks x and y separately, so the tolerance is a small square around b. The warning is there
// because QVERIFY reports only the text of its expression; without it a failure would not show the
// two points.
bool nearPoint(const QPointF &a, const QPointF &b, double tolerance = 1e-4) {
    if (near(a.x(), b.x(), tolerance) && near(a.y(), b.y(), tolerance))
        return true;
    qWarning() << a << "is not" << b;
    return false;
}
// A new QImage of this kind has undefined pixels. The fill is what lets the tests read alpha 0 as
// "nothing was painted here".
QImage blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}
} // namespace

// Geometry is checked first on bare numbers and paths, then by reading single pixels of painted
// images, and last on live widgets. Slots ending in _data supply the rows for the slot of the same
// name.
class TestBrandMark : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, failed ones included, so the
    // reduceMotion value set by an animation test does not carry over.
    void cleanup() { platform::testing::reset(); }
    void proportions_data();
    void proportions();
    void arcAngles();
    void arcEndPointsInUnitSquare();
    void trimmedArcShowsLowerPart();
    void arcShapeCentresOnRectangle();
    void drawnMarkHitsItsEndPoints();
    void nonSquareCanvasUsesTopLeftSquare();
    void iconRoutine();
    void animatedMarkWithReducedMotion();
    void animatedMarkRunsItsSequence();
    void sparkLinePoints_data();
    void sparkLinePoints();
    void sparkLineDraws();
};

// Rows sit on both sides of the steps at 18, 28, 36 and 52, and a step belongs to the band above
// it. 17.9 still uses 0.11 and 0.09, while 18 uses 0.10 and 0.08, giving 1.8 and 1.44.
void TestBrandMark::proportions_data() {
    QTest::addColumn<double>("size");
    QTest::addColumn<double>("stroke");
    QTest::addColumn<double>("dot");
    QTest::newRow("12") << 12.0 << 0.11 * 12 << 0.09 * 12;
    QTest::newRow("17.9") << 17.9 << 0.11 * 17.9 << 0.09 * 17.9;
    QTest::newRow("18") << 18.0 << 1.8 << 1.44;
    QTest::newRow("27.9") << 27.9 << 0.10 * 27.9 << 0.08 * 27.9;
    QTest::newRow("28") << 28.0 << 0.09 * 28 << 0.07 * 28;
    QTest::newRow("35.9") << 35.9 << 0.09 * 35.9 << 0.07 * 35.9;
    QTest::newRow("36") << 36.0 << 0.08 * 36 << 0.065 * 36;
    QTest::newRow("51.9") << 51.9 << 0.08 * 51.9 << 0.065 * 51.9;
    QTest::newRow("52") << 52.0 << 0.07 * 52 << 0.055 * 52;
    QTest::newRow("96") << 96.0 << 6.72 << 5.28;
}

void TestBrandMark::proportions() {
    QFETCH(double, size);
    QFETCH(double, stroke);
    QFETCH(double, dot);
    // The qualifier is required: inside the class the plain name finds this slot, which hides the
    // free function.
    const Proportions p = markgeometry::proportions(size);
    QVERIFY(near(p.strokeRatio * size, stroke, 1e-9));
    QVERIFY(near(p.dotRatio * size, dot, 1e-9));
}

void TestBrandMark::arcAngles() {
    QCOMPARE(startAngle, -7.49585763972986);
    QCOMPARE(endAngle, 53.42696902148067);
    // 53.42697 - (-7.49586) = 60.92283, which is within 0.0001 of the rounded figure.
    QVERIFY(near(sweep, 60.9228, 1e-4));
}

// Angles run counter-clockwise from three o'clock while y grows downwards. The start angle of
// about -7.5 degrees therefore lies below the centre: y = 0.5 + 0.4 * 0.1305 = 0.5522. The path
// has to run from the start angle to the end angle, since its first and last points are compared
// in that order.
void TestBrandMark::arcEndPointsInUnitSquare() {
    const QPointF centre(0.5, 0.5);
    QVERIFY(nearPoint(arcPoint(centre, 0.4, startAngle), QPointF(0.8966, 0.5522), 1e-4));
    QVERIFY(nearPoint(arcPoint(centre, 0.4, endAngle), QPointF(0.7383, 0.1788), 1e-4));
    const QPainterPath path = arcPath(QRectF(0, 0, 1, 1));
    QVERIFY(nearPoint(path.pointAtPercent(0), QPointF(0.8966, 0.5522), 1e-4));
    QVERIFY(nearPoint(path.pointAtPercent(1), QPointF(0.7383, 0.1788), 1e-4));
}

void TestBrandMark::trimmedArcShowsLowerPart() {
    const QRectF square(0, 0, 100, 100);
    const QPainterPath half = arcPath(square, 0.5);
    QVERIFY(nearPoint(half.pointAtPercent(0), arcPoint(square.center(), 40, startAngle), 1e-6));
    // Half the sweep is 30.46141, and -7.49586 + 30.46141 = 22.96556 degrees. The rounding moves
    // the point by about 0.00004 at radius 40, hence the wider tolerance than for the start.
    QVERIFY(nearPoint(half.pointAtPercent(1), arcPoint(square.center(), 40, 22.9655), 1e-4)); // 22.9655 is rounded
    QCOMPARE(arcPath(square, 0).length(), 0.0);
    // The expected length is about 42.53. The tolerance leaves room for curves that approximate a
    // circle and for a length found numerically.
    QVERIFY(near(arcPath(square, 1).length(), 2 * M_PI * 40 * sweep / 360, 0.05));
}

// The offset origin catches a path that ignores the rectangle's position. Centring is particular
// to arcPath; paintKestroMark keeps to the top left square, as nonSquareCanvasUsesTopLeftSquare
// shows.
void TestBrandMark::arcShapeCentresOnRectangle() {
    // In a 200 x 100 rectangle the radius is 40 and the centre is the rectangle's midpoint.
    const QPainterPath path = arcPath(QRectF(10, 20, 200, 100));
    QVERIFY(nearPoint(path.pointAtPercent(0), arcPoint(QPointF(110, 70), 40, startAngle), 1e-6));
    QVERIFY(nearPoint(path.pointAtPercent(1), arcPoint(QPointF(110, 70), 40, endAngle), 1e-6));
}

void TestBrandMark::drawnMarkHitsItsEndPoints() {
    QImage image = blank(96, 96);
    QPainter p(&image);
    paintKestroMark(p, 96, QSizeF(96, 96), QColor(255, 0, 0));
    p.end();
    // Compares the colour exactly, alpha included, so a half-covered edge pixel does not count as
    // mark. The stroke is 6.72 wide at this size, which leaves room for rounding a point to a
    // whole pixel.
    auto isMark = [&](QPointF at) { return image.pixelColor(at.toPoint()) == QColor(255, 0, 0); };
    const QPointF c(48, 48);
    QVERIFY(isMark(c));                             // the dot
    QVERIFY(isMark(arcPoint(c, 38.4, startAngle))); // lower end of the arc
    QVERIFY(isMark(arcPoint(c, 38.4, endAngle)));   // upper end
    QVERIFY(isMark(arcPoint(c, 38.4, 20)));         // along the arc
    QVERIFY(!isMark(arcPoint(c, 38.4, 90)));        // not a full circle
    QVERIFY(!isMark(arcPoint(c, 38.4, -40)));
    QVERIFY(!isMark(c + QPointF(0, 8))); // dot radius 5.28
    QCOMPARE(image.pixelColor(2, 2).alpha(), 0);
}

void TestBrandMark::nonSquareCanvasUsesTopLeftSquare() {
    QImage image = blank(120, 60);
    QPainter p(&image);
    paintKestroMark(p, 60, QSizeF(120, 60), Qt::white);
    p.end();
    // m = 60: dot at (30, 30), arc radius 24; nothing in the right half.
    QCOMPARE(image.pixelColor(30, 30), QColor(Qt::white));
    QCOMPARE(image.pixelColor(arcPoint(QPointF(30, 30), 24, 20).toPoint()), QColor(Qt::white));
    // The stroke is 0.07 * 60 = 4.2 wide, so the mark ends at x = 30 + 24 + 2.1 = 56.1 at the
    // latest. A centred mark would reach into these columns.
    for (int y = 0; y < 60; ++y)
        for (int x = 61; x < 120; ++x)
            QCOMPARE(image.pixelColor(x, y).alpha(), 0);
}

// A null or inactive painter is answered with false. The probes also tell the fixed proportions
// from the stepped ones, which at size 100 would give a stroke of 7 and a dot radius of 5.5,
// leaving (50, 56) and radius 44 unpainted.
void TestBrandMark::iconRoutine() {
    QVERIFY(!drawKestroMarkIcon(nullptr, 16));
    QImage image = blank(100, 100);
    QPainter inactive;
    QVERIFY(!drawKestroMarkIcon(&inactive, 100));
    QPainter p(&image);
    QVERIFY(drawKestroMarkIcon(&p, 100));
    p.end();
    // Black, stroke 11 and dot radius 8 whatever the size.
    QCOMPARE(image.pixelColor(50, 50), QColor(Qt::black));
    QCOMPARE(image.pixelColor(50, 56).alpha(), 255);
    QCOMPARE(image.pixelColor(50, 60).alpha(), 0);
    const QPointF lower = arcPoint(QPointF(50, 50), 40, startAngle);
    QCOMPARE(image.pixelColor(lower.toPoint()), QColor(Qt::black));
    QCOMPARE(image.pixelColor(arcPoint(QPointF(50, 50), 44, 20).toPoint()).alpha(), 255); // 5.5 each side
    QCOMPARE(image.pixelColor(arcPoint(QPointF(50, 50), 47, 20).toPoint()).alpha(), 0);
}

// No event loop runs between show() and the checks, so with reduced motion the final state and the
// one completion call must come from within show() itself, whatever the durations.
void TestBrandMark::animatedMarkWithReducedMotion() {
    platform::testing::seam().reduceMotion = true;
    int completions = 0;
    AnimatedKestroMark mark(96, Qt::white, {0.8, 0.05, 0.2}, [&] { ++completions; });
    QCOMPARE(mark.strokeTo(), 0.0);
    mark.show();
    QCOMPARE(mark.strokeTo(), 1.0);
    QCOMPARE(mark.dotOpacity(), 1.0);
    QCOMPARE(completions, 1);
}

void TestBrandMark::animatedMarkRunsItsSequence() {
    platform::testing::seam().reduceMotion = false;
    int completions = 0;
    QElapsedTimer clock;
    qint64 doneAt = -1;
    AnimatedKestroMark mark(96, Qt::white, {0.5, 0.1, 0.1}, [&] {
        ++completions;
        // The time is taken inside the callback, so the polling interval of the QTRY macros does
        // not inflate it.
        doneAt = clock.elapsed();
    });
    clock.start();
    mark.show();
    // The QTRY macros run the event loop while they wait, which the animation needs in order to
    // advance.
    QTRY_VERIFY_WITH_TIMEOUT(mark.strokeTo() > 0, 1000);
    QCOMPARE(mark.dotOpacity(), 0.0); // the dot waits for the arc
    QTRY_COMPARE_WITH_TIMEOUT(mark.strokeTo(), 1.0, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(completions, 1, 2000);
    // 10 ms less than the nominal 700, to allow for timer granularity.
    QVERIFY(doneAt >= 690); // 0.5 + 0.1 + 0.1 seconds
    QTRY_COMPARE_WITH_TIMEOUT(mark.dotOpacity(), 1.0, 2000);
    // Keeps waiting after the end so that a second completion call would be counted.
    kestro::test::expectNothingFor(100ms);
    QCOMPARE(completions, 1);
}

// x spreads the values evenly over the width, and y maps the lowest value to the bottom (10) and
// the highest to 0. For 0.2, 0.6, 0.4 the last point is (0.4 - 0.2) / 0.4 = half way up, so y = 5.
// A constant series has no range to divide by and lies on the bottom edge; fewer than two values
// give no points.
void TestBrandMark::sparkLinePoints_data() {
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QList<QPointF>>("points");
    QTest::newRow("empty") << QList<double>{} << QList<QPointF>{};
    QTest::newRow("one value") << QList<double>{5} << QList<QPointF>{};
    QTest::newRow("constant") << QList<double>{5, 5, 5} << QList<QPointF>{{0, 10}, {80, 10}, {160, 10}};
    QTest::newRow("rising") << QList<double>{0, 1} << QList<QPointF>{{0, 10}, {160, 0}};
    QTest::newRow("scaled to itself") << QList<double>{0.2, 0.6, 0.4} << QList<QPointF>{{0, 10}, {80, 0}, {160, 5}};
    QTest::newRow("percent or fraction alike")
        << QList<double>{20, 60, 40} << QList<QPointF>{{0, 10}, {80, 0}, {160, 5}};
    QTest::newRow("negative") << QList<double>{-2, 2, 0, -2, 2}
                              << QList<QPointF>{{0, 10}, {40, 0}, {80, 5}, {120, 10}, {160, 0}};
}

void TestBrandMark::sparkLinePoints() {
    QFETCH(QList<double>, values);
    QFETCH(QList<QPointF>, points);
    const QList<QPointF> got = kestro::ui::sparkLinePoints(values, 160, 10);
    // Comes before the loop because it returns on a mismatch, which keeps points[i] in range.
    QCOMPARE(got.size(), points.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        QVERIFY2(nearPoint(got[i], points[i], 1e-6), qPrintable(QStringLiteral("point %1").arg(i)));
}

void TestBrandMark::sparkLineDraws() {
    SparkLine one({5});
    one.resize(160, 10);
    QImage image = blank(160, 10);
    // render() also draws a widget's background, so the empty image shows that the widget has no
    // visible one.
    one.render(&image);
    for (int x = 0; x < 160; ++x)
        for (int y = 0; y < 10; ++y)
            QCOMPARE(image.pixelColor(x, y).alpha(), 0);
    SparkLine flat({5, 5, 5});
    flat.resize(160, 10);
    // Two rows taller than the widget. The flat line lies at y = 10, on the border between rows 9
    // and 10, so either row may carry it.
    image = blank(160, 12);
    flat.render(&image);
    QVERIFY(image.pixelColor(80, 9).alpha() > 0 || image.pixelColor(80, 10).alpha() > 0); // along the bottom edge
    QCOMPARE(image.pixelColor(80, 3).alpha(), 0);
}

// Creates the application object that widgets need. The moc file is included because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(TestBrandMark)
#include "tst_brand_mark_ui.moc"
