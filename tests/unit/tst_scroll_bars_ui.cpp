// Every scroll area of the screens carries the one thin themed scroll bar: no arrow buttons, a
// transparent track and a rounded handle in the theme's tertiary text colour.

#include "support/DashboardScenarios.h"
#include "support/Waits.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/ScrollBars.h"
#include "ui/monitoring/DashboardView.h"
#include "ui/monitoring/EventsView.h"
#include "ui/monitoring/MachinesView.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest>

#include <functional>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;

using ScreenFactory = std::function<QWidget *(AppState &)>;
// Registers the factory type with Qt's meta-type system, through which QTest stores a column's
// values and QFETCH reads them back.
Q_DECLARE_METATYPE(ScreenFactory)

namespace {

// Rebuilds by hand the option a scroll bar hands to its style, because QScrollBar::initStyleOption
// is protected. It is a snapshot: range, value and size are those at the time of the call, so the
// bar must be laid out first.
QStyleOptionSlider sliderOption(const QScrollBar *bar) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    // initFrom does not know the orientation, so the flag that styles read for a horizontal bar is
    // set separately.
    if (bar->orientation() == Qt::Horizontal)
        opt.state |= QStyle::State_Horizontal;
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    return opt;
}

// `over` drawn on `under`.
QColor composited(const QColor &over, const QColor &under) {
    const double a = over.alphaF();
    // Source-over blending for one channel, with `under` taken as opaque: 200 at alpha 0.5 over
    // 100 gives 150.
    auto mix = [a](int o, int u) { return int(std::lround(o * a + u * (1 - a))); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

// Each channel may differ by up to 3, which absorbs rounding in blending: 120 matches 123 but not
// 124. Alpha is not compared.
bool near(const QColor &a, const QColor &b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

QString describe(const QColor &c) { return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

} // namespace

class TestScrollBars : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { m_quiet = std::make_unique<test::QuietState>(); }
    // Runs after each data row, when the row's local screen is already destroyed, so the state
    // outlives the widgets built on it.
    void cleanup() {
        m_quiet.reset();
        test::settle();
    }
    void everyScrollAreaIsThemed_data();
    void everyScrollAreaIsThemed();
    void madeAreasShowTheBackground();

private:
    std::unique_ptr<test::QuietState> m_quiet;
};

// QTest calls this before init() has made a state, so the rows hold factories and the test builds
// the screen later. Each factory fills the state first and then creates its view.
void TestScrollBars::everyScrollAreaIsThemed_data() {
    QTest::addColumn<ScreenFactory>("make");
    QTest::newRow("machine screen") << ScreenFactory([](AppState &s) -> QWidget * {
        QStringList names;
        for (int i = 0; i < 30; ++i)
            names.append(QStringLiteral("container-%1").arg(i));
        s.setWatchedContainers(names);
        return new MachinesView(s);
    });
    QTest::newRow("events sheet") << ScreenFactory([](AppState &s) -> QWidget * {
        QList<KestroEvent> events;
        for (int i = 0; i < 30; ++i)
            events.append(test::makeEvent(QStringLiteral("warning"), QStringLiteral("Event %1").arg(i)));
        s.setRecentEvents(events);
        return new EventsView(s, QString(), eventsfilter::SeverityFilter::All, {});
    });
    QTest::newRow("multi-issue dashboard") << ScreenFactory([](AppState &s) -> QWidget * {
        // The scenario goes first so that it cannot overwrite the twenty tasks set below.
        test::applyScenario(s, test::Scenario::MultiIssue);
        QList<PendingTask> tasks;
        for (int i = 0; i < 20; ++i)
            tasks.append(test::makeTask(QStringLiteral("s%1").arg(i), QStringLiteral("Issue %1").arg(i),
                                        QStringLiteral("A diagnosis"), 1, QStringLiteral("warning")));
        s.setPendingTasks(tasks);
        return new DashboardView(s);
    });
}

void TestScrollBars::everyScrollAreaIsThemed() {
    QFETCH(ScreenFactory, make);
    std::unique_ptr<QWidget> screen(make(m_quiet->state()));
    // The low height makes the long lists overflow; without overflow no bar would be visible and
    // the pixel checks would be skipped.
    screen->resize(700, 320);
    screen->show();
    test::settle();
    const QList<QAbstractScrollArea *> areas = screen->findChildren<QAbstractScrollArea *>();
    QVERIFY(!areas.isEmpty());
    int checkedVisible = 0;
    for (QAbstractScrollArea *area : areas) {
        // A scroll area owns both bars even while they are hidden, so arrows and thickness are
        // checked for hidden bars too; the painting checks need a visible one.
        for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
            const QStyleOptionSlider opt = sliderOption(bar);
            QStyle *style = bar->style();
            // No arrow buttons, and thin.
            QVERIFY(style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddLine, bar).isEmpty());
            QVERIFY(style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSubLine, bar).isEmpty());
            const QSize hint = bar->sizeHint();
            QCOMPARE(bar->orientation() == Qt::Vertical ? hint.width() : hint.height(), scrollBarThickness);
            if (!bar->isVisible())
                continue;
            ++checkedVisible;
            // A visible bar is expected to be vertical here: for a horizontal one, width() would
            // be its length.
            QCOMPARE(bar->width(), scrollBarThickness);
            // Painted on the window background: the track leaves it as it is, the handle is the
            // tertiary text colour over it.
            QImage image(bar->size(), QImage::Format_ARGB32);
            image.fill(theme::background());
            // DrawChildren without DrawWindowBackground keeps Qt from filling the widget's
            // background first, so the colour put into the image survives wherever the bar paints
            // nothing.
            bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            const QRect handle = style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
            QVERIFY(!handle.isEmpty());
            // The centre is sampled because the rounded ends have blended edge pixels.
            const QColor handleColour = image.pixelColor(handle.center());
            const QColor expected = composited(theme::textTertiary(), theme::background());
            QVERIFY2(near(handleColour, expected), qPrintable(describe(handleColour) + " vs " + describe(expected)));
            // The view has just opened and is scrolled to the top, so the bottom end of the bar
            // should be bare track; a bar 320 high is sampled at y = 317. The next check makes
            // sure the handle does not reach that point.
            const QPoint track(bar->width() / 2, bar->height() - 3);
            QVERIFY(!handle.contains(track));
            QVERIFY2(near(image.pixelColor(track), theme::background()), qPrintable(describe(image.pixelColor(track))));
        }
    }
    QVERIFY2(checkedVisible > 0, "no scroll bar was shown, so none was looked at");
}

void TestScrollBars::madeAreasShowTheBackground() {
    QWidget parent;
    QScrollArea *area = makeScrollArea(&parent);
    QCOMPARE(area->frameShape(), QFrame::NoFrame);
    QVERIFY(area->widgetResizable());
    QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // A viewport that filled itself would hide the parent's background.
    QVERIFY(!area->viewport()->autoFillBackground());
}

QTEST_MAIN(TestScrollBars)
#include "tst_scroll_bars_ui.moc"
