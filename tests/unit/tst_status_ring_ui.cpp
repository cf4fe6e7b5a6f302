// The status ring widget: appearance, ripples and breathing restarts on state changes, the
// breathing curve on a fake clock, reduced motion, the badge and the exact core colours.

#include "platform/Platform.h"
#include "support/Waits.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/StatusRing.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QtTest>

using namespace kestro;
using namespace kestro::state;
using namespace kestro::ui;

namespace {
QImage render(StatusRing &ring) {
    QImage image(ring.size(), QImage::Format_ARGB32);
    image.fill(theme::background());
    ring.render(&image);
    return image;
}
// The rectangles of the paint events a widget receives.
class PaintSpy : public QObject {
public:
    explicit PaintSpy(QWidget *widget) { widget->installEventFilter(this); }
    QList<QRect> rects;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            rects.append(static_cast<QPaintEvent *>(event)->rect());
        return false;
    }
};

QColor centre(StatusRing &ring) {
    const QImage image = render(ring);
    return image.pixelColor(image.width() / 2, image.height() / 2);
}
} // namespace

class TestStatusRing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { platform::testing::seam().reduceMotion = false; }
    void cleanup() { platform::testing::reset(); }

    void appearsOffline();
    void calmToWarningRipplesAndRestarts();
    void warningCountChangeKeepsBreathing();
    void warningToCriticalRipples();
    void improvementsDoNotRipple_data();
    void improvementsDoNotRipple();
    void equalStateChangesNothing();
    void breathingOnFakeClock();
    void reducedMotion();
    void coreColours_data();
    void coreColours();
    void badge();
    void colourSpringsToNewState();
    void geometry();
    void breathDrawnInSteps_data();
    void breathDrawnInSteps();
    void framesRepaintOnlyTheCore();
};

void TestStatusRing::appearsOffline() {
    StatusRing ring(StatusRingState::offline(), 180);
    ring.show();
    QVERIFY(!ring.breathing());
    QVERIFY(!ring.isPulsing());
    QCOMPARE(ring.coreOpacity(), 0.4);
    QCOMPARE(ring.coreScale(), 1.0);
    QCOMPARE(ring.previousState(), std::optional<StatusRingState>(StatusRingState::offline()));
    QCOMPARE(ring.rippleOpacity(), 0.0);
}

void TestStatusRing::calmToWarningRipplesAndRestarts() {
    StatusRing ring(StatusRingState::calm(), 180);
    ring.show();
    QCOMPARE(ring.pulsePeriod(), std::optional<double>(6.0));
    ring.setState(StatusRingState::warning(1));
    QCOMPARE(ring.ripplesPlayed(), 1);
    QCOMPARE(ring.breathingRestarts(), 1);
    QCOMPARE(ring.rippleOpacity(), 0.8);
    QCOMPARE(ring.rippleScale(), 1.0);
    QVERIFY(!ring.breathing()); // at rest for the short pause
    QTRY_VERIFY_WITH_TIMEOUT(ring.isPulsing(), 500);
    QCOMPARE(ring.pulsePeriod(), std::optional<double>(2.0));
    // The ripple grows to one and a half times the ring while fading out.
    QTRY_COMPARE_WITH_TIMEOUT(ring.rippleOpacity(), 0.0, 2000);
    QCOMPARE(ring.rippleScale(), 1.5);
}

void TestStatusRing::warningCountChangeKeepsBreathing() {
    StatusRing ring(StatusRingState::warning(1), 180);
    ring.show();
    ring.setState(StatusRingState::warning(3));
    QCOMPARE(ring.ripplesPlayed(), 0);
    QCOMPARE(ring.breathingRestarts(), 0);
    QVERIFY(ring.isPulsing());
    QCOMPARE(ring.previousState(), std::optional<StatusRingState>(StatusRingState::warning(3)));
}

void TestStatusRing::warningToCriticalRipples() {
    StatusRing ring(StatusRingState::warning(2), 180);
    ring.show();
    ring.setState(StatusRingState::critical());
    QCOMPARE(ring.ripplesPlayed(), 1);
    QCOMPARE(ring.breathingRestarts(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ring.pulsePeriod(), std::optional<double>(1.2), 500);
}

void TestStatusRing::improvementsDoNotRipple_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<double>("period"); // after the restart; 0 for none
    using K = StatusRingState::Kind;
    QTest::newRow("critical -> calm") << int(K::Critical) << int(K::Calm) << 6.0;
    QTest::newRow("critical -> warning") << int(K::Critical) << int(K::Warning) << 2.0;
    QTest::newRow("offline -> starting") << int(K::Offline) << int(K::Starting) << 3.0;
    QTest::newRow("warning -> offline") << int(K::Warning) << int(K::Offline) << 0.0;
}

void TestStatusRing::improvementsDoNotRipple() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(double, period);
    StatusRing ring(StatusRingState{StatusRingState::Kind(from), 1}, 180);
    ring.show();
    ring.setState(StatusRingState{StatusRingState::Kind(to), 1});
    QCOMPARE(ring.ripplesPlayed(), 0);
    QCOMPARE(ring.breathingRestarts(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(ring.breathing(), 500);
    QCOMPARE(ring.pulsePeriod().value_or(0.0), period);
}

void TestStatusRing::equalStateChangesNothing() {
    StatusRing ring(StatusRingState::warning(2), 180);
    ring.show();
    ring.setState(StatusRingState::warning(2));
    QCOMPARE(ring.ripplesPlayed(), 0);
    QCOMPARE(ring.breathingRestarts(), 0);
}

void TestStatusRing::breathingOnFakeClock() {
    double now = 50;
    StatusRing ring(StatusRingState::calm(), 180);
    ring.setClock([&] { return now; });
    ring.show();
    QVERIFY(ring.isPulsing());
    const QList<std::pair<double, double>> samples{{0, 0}, {3, 0.5}, {6, 1}, {9, 0.5}, {12, 0}, {18, 1}};
    for (const auto &[t, fraction] : samples) {
        now = 50 + t;
        QVERIFY2(std::abs(ring.breathFraction() - fraction) < 1e-6, qPrintable(QString::number(t)));
    }
    now = 50 + 6;
    QVERIFY(std::abs(ring.coreScale() - 1.04) < 1e-9);
    QVERIFY(std::abs(ring.coreOpacity() - 1.0) < 1e-9);
    now = 50 + 1.5; // ease-in-out: a quarter of the time covers less than a quarter of the way
    QVERIFY(ring.breathFraction() < 0.25);
}

void TestStatusRing::reducedMotion() {
    platform::testing::seam().reduceMotion = true;
    StatusRing ring(StatusRingState::calm(), 180);
    ring.show();
    QVERIFY(ring.breathing());
    QVERIFY(!ring.isPulsing());
    QCOMPARE(ring.coreOpacity(), 1.0);
    QCOMPARE(ring.coreScale(), 1.04);
    ring.setState(StatusRingState::critical());
    QCOMPARE(ring.ripplesPlayed(), 0);
    QCOMPARE(ring.rippleOpacity(), 0.0);
    QVERIFY(ring.breathing()); // switched at once, still
    QVERIFY(!ring.isPulsing());
    QCOMPARE(ring.displayedColor().rgb(), theme::critical().rgb());
}

void TestStatusRing::coreColours_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QColor>("colour");
    using K = StatusRingState::Kind;
    QTest::newRow("calm") << int(K::Calm) << theme::accent();
    QTest::newRow("warning") << int(K::Warning) << theme::warning();
    QTest::newRow("critical") << int(K::Critical) << theme::critical();
}

void TestStatusRing::coreColours() {
    // Breathed in and still, the core of these states is opaque: its centre is the token itself.
    QFETCH(int, kind);
    QFETCH(QColor, colour);
    platform::testing::seam().reduceMotion = true;
    StatusRing ring(StatusRingState{StatusRingState::Kind(kind), 1}, 180);
    ring.show();
    const QColor c = centre(ring);
    QCOMPARE(c.red(), colour.red());
    QCOMPARE(c.green(), colour.green());
    QCOMPARE(c.blue(), colour.blue());
}

void TestStatusRing::badge() {
    platform::testing::seam().reduceMotion = true;
    StatusRing one(StatusRingState::warning(1), 180);
    StatusRing two(StatusRingState::warning(2), 180);
    one.show();
    two.show();
    const QImage a = render(one);
    const QImage b = render(two);
    // The badge sits 0.28 size right of and above the centre, on a warning-coloured disc.
    const QPoint at(a.width() / 2 + qRound(0.28 * 180) + 9, a.height() / 2 - qRound(0.28 * 180));
    QCOMPARE(b.pixelColor(at).rgb(), theme::warning().rgb());
    QVERIFY(a.pixelColor(at).rgb() != theme::warning().rgb());
}

void TestStatusRing::colourSpringsToNewState() {
    StatusRing ring(StatusRingState::calm(), 180);
    ring.show();
    ring.setState(StatusRingState::warning(1));
    QCOMPARE(ring.displayedColor().rgb(), theme::accent().rgb()); // starts from the old colour
    QTRY_COMPARE_WITH_TIMEOUT(ring.displayedColor().rgb(), theme::warning().rgb(), 2000);
}

void TestStatusRing::geometry() {
    QWidget parent;
    StatusRing ring(StatusRingState::calm(), 180, &parent);
    QCOMPARE(ring.frameSide(), 234.0);
    QCOMPARE(ring.width(), int(std::ceil(234 + 2 * StatusRing::overflow(180))));
    ring.placeFrame(QPointF(100, 40));
    QCOMPARE(ring.pos(), QPoint(100 - int(StatusRing::overflow(180)), 40 - int(StatusRing::overflow(180))));
}

void TestStatusRing::breathDrawnInSteps_data() {
    QTest::addColumn<int>("kind");
    using K = StatusRingState::Kind;
    QTest::newRow("starting") << int(K::Starting);
    QTest::newRow("calm") << int(K::Calm);
    QTest::newRow("warning") << int(K::Warning);
    QTest::newRow("critical") << int(K::Critical);
}

void TestStatusRing::breathDrawnInSteps() {
    // Frames come when the core reaches its next step, not at the display's rate nor at a fixed
    // pace: none is spent on a core that looks the same, and no step of the breath is skipped.
    QFETCH(int, kind);
    double now = 10;
    StatusRing ring(StatusRingState{StatusRingState::Kind(kind), 1}, 180);
    ring.setClock([&] { return now; });
    ring.show();
    QVERIFY(ring.isAnimating());
    const int steps = ring.breathSteps();
    QVERIFY2(steps >= 2 && steps <= 16, qPrintable(QString::number(steps)));
    const BreathSteps breath = ring.breath();
    QCOMPARE(breath.steps, steps);
    QCOMPARE(breath.halfPeriod, *ring.pulsePeriod());
    // The breath began as the ring was shown: the first frame is due when its first step is.
    QCOMPARE(ring.frameInterval(), std::max(16, int(std::ceil(breath.nextChange(0) * 1000))));
    double t = 0;
    int last = breath.step(t);
    int reached = last;
    while (t < 2 * breath.halfPeriod) {
        t = breath.nextChange(t);
        now = 10 + t;
        const int step = int(std::lround(ring.breathFraction() * steps));
        QVERIFY2(std::abs(step - last) == 1,
                 qPrintable(QStringLiteral("at %1 s: %2 -> %3").arg(t).arg(last).arg(step)));
        last = step;
        reached = std::max(reached, step);
    }
    QCOMPARE(reached, steps); // and the breath is drawn all the way in
}

void TestStatusRing::framesRepaintOnlyTheCore() {
    double now = 10;
    QWidget window;
    window.resize(400, 400);
    auto *ring = new StatusRing(StatusRingState::critical(), 180, &window);
    ring->setClock([&] { return now; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PaintSpy spy(ring);
    test::expectNothingFor(std::chrono::milliseconds(100));
    spy.rects.clear();
    // The clock stands still: the core stays at its step and nothing is drawn again.
    test::expectNothingFor(std::chrono::milliseconds(4 * ring->frameInterval()));
    QVERIFY(spy.rects.isEmpty());
    // Half a breath later the core has moved: only the core's square is drawn again.
    now += 0.6;
    QTRY_VERIFY_WITH_TIMEOUT(!spy.rects.isEmpty(), 1000);
    for (const QRect &r : std::as_const(spy.rects)) {
        QVERIFY(r.width() < ring->width() * 2 / 3);
        QVERIFY(r.center().x() >= ring->width() / 2 - 2 && r.center().x() <= ring->width() / 2 + 2);
    }
}

QTEST_MAIN(TestStatusRing)
#include "tst_status_ring_ui.moc"
