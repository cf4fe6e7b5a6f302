// The toast overlay over the detail column: shows AppState's toast text verbatim at the top,
// slides in and out with the spring, and goes away when the text clears.

#include "platform/Platform.h"
#include "state/DiagnosisController.h"
#include "support/DashboardScenarios.h"
#include "support/Waits.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"
#include "ui/components/Toast.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::state;
using namespace kestro::ui;
using namespace std::chrono_literals;

// Each test puts a ToastOverlay over a plain 600-wide or table-sized column and drives it through
// AppState, directly with setTransientToast or by way of DiagnosisController::showToast. It then
// reads the banner's visibility, geometry and text back. Motion and timing come from the
// process-wide platform seam, so each test sets reduceMotion itself before building the overlay.
// The state behind it all is made afresh before each test and table row.
class TestToast : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init and cleanup around each test function and each data row. The overlay and
    // controller are locals of the test, so they are gone before cleanup destroys the state they
    // were built on.
    void init() { m_quiet = std::make_unique<test::QuietState>(); }
    void cleanup() { m_quiet.reset(); }
    void showsAndClears();
    void slidesInWithTheSpring();
    void clearsAfterTheSeamDelay();
    void wrapsToTheLinesItNeeds_data();
    void wrapsToTheLinesItNeeds();

private:
    std::unique_ptr<test::QuietState> m_quiet;
};

void TestToast::showsAndClears() {
    // With motion reduced the banner must appear and vanish within the setTransientToast call, so
    // the checks below don't wait.
    platform::testing::seam().reduceMotion = true;
    AppState &state = m_quiet->state();
    QWidget column;
    column.resize(600, 400);
    // Declared after its parent so that it is destroyed first; in the other order the column would
    // delete an object that lives on the stack.
    ToastOverlay overlay(state, &column);
    column.show();
    QCOMPARE(overlay.geometry(), column.rect());
    QVERIFY(!overlay.banner()->isVisible());
    state.setTransientToast(QStringLiteral("<i>not markup</i> & more"));
    QVERIFY(overlay.banner()->isVisible());
    QCOMPARE(overlay.banner()->message(), QStringLiteral("<i>not markup</i> & more"));
    // 18 points below the top edge, centred.
    const QRect card = overlay.banner()->cardRect().translated(overlay.banner()->pos());
    QCOMPARE(card.top(), 18);
    // The middle of a 600-wide column is 300. QRect::center rounds to whole pixels: a 200-wide
    // card at x 200 has its centre at 299, hence the tolerance of one.
    QVERIFY(std::abs(card.center().x() - 300) <= 1);
    state.setTransientToast(std::nullopt);
    QVERIFY(!overlay.banner()->isVisible());
    // The overlay must follow the column's size even while no toast is showing.
    column.resize(800, 400);
    QCOMPARE(overlay.geometry(), column.rect());
}

void TestToast::slidesInWithTheSpring() {
    platform::testing::seam().reduceMotion = false;
    AppState &state = m_quiet->state();
    QWidget column;
    column.resize(600, 400);
    ToastOverlay overlay(state, &column);
    column.show();
    state.setTransientToast(QStringLiteral("Couldn't start diagnosis: empty event"));
    QVERIFY(overlay.banner()->isVisible());
    // Read before the event loop has run, so a presence that jumped straight to 1 would fail here.
    QVERIFY(overlay.presence() < 0.5);
    QTRY_COMPARE_WITH_TIMEOUT(overlay.presence(), 1.0, 2000);
    QCOMPARE(overlay.banner()->opacity(), 1.0);
    state.setTransientToast(std::nullopt);
    QVERIFY(overlay.banner()->isVisible()); // leaves the same way it came
    // The banner is hidden only once the slide out has ended, so this polls while the event loop
    // drives the animation.
    QTRY_VERIFY_WITH_TIMEOUT(!overlay.banner()->isVisible(), 2000);
}

void TestToast::clearsAfterTheSeamDelay() {
    platform::testing::seam().reduceMotion = true;
    // Set before the controller is built and the toast shown, so that the 300 ms applies to this
    // toast.
    platform::testing::seam().delays.toastDismiss = 300ms;
    AppState &state = m_quiet->state();
    QWidget column;
    column.resize(600, 400);
    ToastOverlay overlay(state, &column);
    DiagnosisController controller(state, {});
    column.show();
    controller.showToast(QStringLiteral("Docker is back. Closing stale alert."));
    QVERIFY(overlay.banner()->isVisible());
    // Half of the 300 ms delay: the toast must still be up here and be gone within the second that
    // follows.
    test::expectNothingFor(150ms);
    QVERIFY(overlay.banner()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!overlay.banner()->isVisible(), 1000);
}

void TestToast::wrapsToTheLinesItNeeds_data() {
    QTest::addColumn<int>("columnWidth");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("minLines");
    QTest::newRow("long text at 560") << 560
                                      << QStringLiteral("Couldn't start diagnosis: the engine did not answer in time. "
                                                        "It may still be starting; wait for the engine to answer, "
                                                        "then try again.")
                                      << 2;
    // The column is wide for this text, so the second line comes from the line break, not from
    // wrapping.
    QTest::newRow("line break at 900") << 900 << QStringLiteral("Couldn't start diagnosis: engine error\nTry again")
                                       << 2;
    QTest::newRow("short text") << 560 << QStringLiteral("Docker is back. Closing stale alert.") << 1;
}

void TestToast::wrapsToTheLinesItNeeds() {
    QFETCH(int, columnWidth);
    QFETCH(QString, message);
    QFETCH(int, minLines);
    platform::testing::seam().reduceMotion = true;
    AppState &state = m_quiet->state();
    QWidget column;
    column.resize(columnWidth, 400);
    ToastOverlay overlay(state, &column);
    column.show();
    state.setTransientToast(message);
    TransientToastBanner *banner = overlay.banner();
    QVERIFY(banner->width() <= columnWidth);
    // The card is tall enough for every line the message needs: nothing is cut.
    const QFontMetricsF fm(theme::font(theme::fontFamily, 13, theme::Weight::Medium));
    // Line spacing is rounded up to whole pixels, and 20 is the card's height beyond its lines.
    // With a spacing of 15.6, two lines need 2 * 16 + 20 = 52.
    const int lineHeight = int(std::ceil(fm.lineSpacing()));
    const QRect card = banner->cardRect();
    QVERIFY2(card.height() >= minLines * lineHeight + 20, qPrintable(QString::number(card.height())));
    const TextLabel *text = banner->textLabel();
    const QStringList lines = text->shownLines(text->width());
    QCOMPARE(int(lines.size()) * lineHeight + 20, card.height());
    QVERIFY(lines.size() >= minLines);
    // Joining the shown lines must give back the whole message, with its own line breaks turned
    // into spaces; a dropped or shortened line would differ.
    QCOMPARE(lines.join(QLatin1Char(' ')), QString(message).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    QVERIFY(card.contains(text->geometry()));
}

QTEST_MAIN(TestToast)
#include "tst_toast_ui.moc"
