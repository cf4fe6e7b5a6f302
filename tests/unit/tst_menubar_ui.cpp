// The tray menu offscreen: its items follow the state in place (the same actions, never a new
// menu), the status icon's colour, and what the three commands record and call.

#include "services/AppEventClient.h"
#include "state/AppState.h"
#include "state/EngineLifecycle.h"
#include "support/TestEnv.h"
#include "support/Waits.h"
#include "ui/components/BrandMark.h"
#include "ui/components/SystemColors.h"
#include "ui/shell/MenuBarView.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QtTest>

#include <cmath>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::services;
using namespace kestro::state;
using namespace kestro::ui;

// Runs a real MenuBarView on an AppState and looks at it from outside. Most tests build a Fixture,
// change the state through its setters, let the event loop settle and then read the menu's visible
// actions, since the menu may catch up only later. Commands are triggered through their actions
// and checked by callback counters and by the entries added to a shared usage buffer. The last
// tests go down to pixels: the status dot inside the opened menu, and the tray icon's contrast
// against several panel colours.
Q_DECLARE_METATYPE(kestro::model::HealthStatus)

namespace {

// Member order matters: destruction runs in reverse, so the menu goes before the state it was
// built on, and the environment goes last. The callbacks capture this, so a Fixture must stay
// where it was constructed.
struct Fixture {
    test::TestEnv env;
    std::unique_ptr<AppState> state;
    int opened = 0;
    int quits = 0;
    std::unique_ptr<MenuBarView> menu;
    // The buffer is shared by the whole process and may hold entries of earlier tests. Its size is
    // taken before the constructor body runs, so whatever state and menu record while being built
    // counts as this fixture's.
    qsizetype usageBaseline = AppEventClient::shared().buffer().size();
    Fixture() {
        env.setMode(QByteArray("production")); // no session: no engine is started
        state = std::make_unique<AppState>();
        // The mode is cleared again before the menu is built, so each test starts outside
        // production; costOnlyInProduction relies on that.
        env.setMode(std::nullopt);
        menu = std::make_unique<MenuBarView>(*state, MenuBarView::Actions{[this] { ++opened; }, [this] { ++quits; }});
    }
    // Reads visible actions only, so hidden ones leave no gap, and texts keep their doubled
    // ampersands.
    QStringList lines() const {
        QStringList out;
        for (QAction *a : menu->visibleActions())
            out.append(a->isSeparator() ? QStringLiteral("---") : a->text());
        return out;
    }
    // Matches the exact, still escaped text and gives null when nothing visible has it. Look an
    // action up again after its text has changed, as with Pause and Resume.
    QAction *action(const QString &text) const {
        for (QAction *a : menu->visibleActions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    QStringList usage() const {
        QStringList out;
        const QList<QJsonObject> &buffer = AppEventClient::shared().buffer();
        // Starts at the baseline, so the buffer must not be emptied while a fixture is in use. An
        // entry becomes action@context, for example quit@menubar.
        for (qsizetype i = usageBaseline; i < buffer.size(); ++i) {
            const QJsonObject data = buffer[i].value(QStringLiteral("data")).toObject();
            out.append(data.value(QStringLiteral("action")).toString() + QLatin1Char('@') +
                       data.value(QStringLiteral("context")).toString());
        }
        return out;
    }
};

KestroEvent makeEvent(const QString &severity, const QString &summary) {
    KestroEvent e;
    // A fresh id per call keeps events apart even when severity and summary are equal.
    e.id = QUuid::createUuid();
    e.severity = severity;
    e.summary = summary;
    e.machine = QStringLiteral("local");
    return e;
}

PendingTask task(const QString &id) {
    PendingTask t;
    t.id = id;
    return t;
}

// Samples one pixel near the centre of the 16 by 16 icon, inside the dot and away from its blended
// edge, so the colour can be compared exactly.
QColor iconColor(const QIcon &icon) {
    const QImage image = icon.pixmap(16, 16).toImage();
    return image.pixelColor(8, 8);
}

} // namespace

class TestMenuBarUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void atLaunch();
    void followsTheStateInPlace();
    void costOnlyInProduction();
    void eventTextsAreEscaped();
    void healthIcon_data();
    void healthIcon();
    void commands();
    void statusLineShowsItsColour();
    void trayIconReadsOnAnyPanel_data();
    void trayIconReadsOnAnyPanel();
};

void TestMenuBarUi::atLaunch() {
    Fixture f;
    QCOMPARE(f.lines(), (QStringList{"Starting…", "---", "No recent events", "---", "Open Kestro", "Pause Monitoring",
                                     "---", "Quit Kestro"}));
    QCOMPARE(f.action(QStringLiteral("Quit Kestro"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // No health has been reported yet, so the dot is grey.
    QCOMPARE(iconColor(f.menu->visibleActions().first()->icon()), systemcolors::grey());
}

void TestMenuBarUi::followsTheStateInPlace() {
    Fixture f;
    QMenu *menu = f.menu->menu();
    // Takes the menu's full action list, hidden ones included, to compare by pointer at the end.
    const QList<QAction *> before = menu->actions();
    f.state->setDaemonRunning(true);
    f.state->setHealth(HealthStatus::Warning);
    f.state->setPendingTasks({task("a"), task("b")});
    // Five events with three expected below: the view keeps to the same limit as the model.
    f.state->setRecentEvents({makeEvent("warning", "one"), makeEvent("warning", "two"), makeEvent("info", "three"),
                              makeEvent("info", "four"), makeEvent("info", "five")});
    test::settle();
    QCOMPARE(f.lines(), (QStringList{"2 pending approvals", "---", "• one", "• two", "• three", "---", "Open Kestro",
                                     "Pause Monitoring", "---", "Quit Kestro"}));
    // Two tasks are still pending, so a single critical event is enough to replace their count;
    // health is still only a warning.
    f.state->setRecentEvents({makeEvent("critical", "fire")});
    test::settle();
    QCOMPARE(f.lines().first(), QStringLiteral("Critical incident"));
    QCOMPARE(f.lines().at(2), QStringLiteral("• fire"));
    // The critical event stays in the list, yet without pending tasks the line returns to clear.
    f.state->setPendingTasks({});
    test::settle();
    QCOMPARE(f.lines().first(), QStringLiteral("All clear"));
    // Health is still known from before, so the text is stopped and not starting.
    f.state->setDaemonRunning(false);
    test::settle();
    QCOMPARE(f.lines().first(), QStringLiteral("Daemon stopped"));
    // The same menu and the same actions throughout.
    QCOMPARE(f.menu->menu(), menu);
    // Compares pointers and order: actions may be hidden, shown or retitled, but not added,
    // removed or replaced, even while the number of events changes.
    QCOMPARE(menu->actions(), before);
}

void TestMenuBarUi::costOnlyInProduction() {
    Fixture f;
    f.state->setTodayCost(0.01234);
    test::settle();
    QVERIFY(!f.lines().contains(QStringLiteral("Today: $0.0123")));
    // The mode lives in the environment, not in AppState, so changing it emits no state change and
    // the menu has to be refreshed by hand.
    f.env.setMode(QByteArray("production"));
    f.menu->refresh();
    QCOMPARE(f.lines(), (QStringList{"Starting…", "---", "No recent events", "---", "Today: $0.0123", "---",
                                     "Open Kestro", "Pause Monitoring", "---", "Quit Kestro"}));
    // Still in production, but a zero cost takes the line away again; this time the state change
    // alone updates the menu.
    f.state->setTodayCost(0);
    test::settle();
    QVERIFY(!f.lines().join(QLatin1Char(' ')).contains(QStringLiteral("Today")));
}

void TestMenuBarUi::eventTextsAreEscaped() {
    Fixture f;
    f.state->setRecentEvents({makeEvent("warning", "R&D db down")});
    test::settle();
    QAction *event = f.action(QStringLiteral("• R&&D db down"));
    QVERIFY(event);
    // Qt shows "&&" as one "&" and no mnemonic.
    QCOMPARE(QAction(event->text()).iconText(), QStringLiteral("• R&D db down"));
}

void TestMenuBarUi::healthIcon_data() {
    QTest::addColumn<HealthStatus>("health");
    QTest::addColumn<QColor>("color");
    QTest::newRow("healthy") << HealthStatus::Healthy << systemcolors::green();
    QTest::newRow("warning") << HealthStatus::Warning << systemcolors::orange();
    QTest::newRow("critical") << HealthStatus::Critical << systemcolors::red();
    QTest::newRow("unknown") << HealthStatus::Unknown << systemcolors::grey();
}

// The daemon is never set running here, so the dot's colour has to follow health alone, whatever
// the status text says.
void TestMenuBarUi::healthIcon() {
    QFETCH(HealthStatus, health);
    QFETCH(QColor, color);
    Fixture f;
    f.state->setHealth(health);
    test::settle();
    QCOMPARE(iconColor(f.menu->visibleActions().first()->icon()), color);
}

void TestMenuBarUi::commands() {
    Fixture f;
    f.action(QStringLiteral("Open Kestro"))->trigger();
    QCOMPARE(f.opened, 1);
    f.action(QStringLiteral("Pause Monitoring"))->trigger();
    QVERIFY(f.state->monitoringPaused());
    // The toggle changes the state at once, but the retitled action is looked up only after the
    // menu has had time to follow.
    test::settle();
    QVERIFY(f.action(QStringLiteral("Resume Monitoring")));
    f.action(QStringLiteral("Resume Monitoring"))->trigger();
    QVERIFY(!f.state->monitoringPaused());
    // Stops the engine's polling so that none goes on behind the rest of the test.
    f.state->engine().stopPolling();
    f.action(QStringLiteral("Quit Kestro"))->trigger();
    // The quit callback only counts, so the test process carries on after the command.
    QCOMPARE(f.quits, 1);
    // Exactly one entry per command, in click order. The toggle is recorded under the step taken,
    // not under the state that results.
    QCOMPARE(f.usage(), (QStringList{"open_window@menubar", "pause_monitoring@menubar", "resume_monitoring@menubar",
                                     "quit@menubar"}));
}

// The status line is read, not used, yet drawn in full: its dot in the health colour, never the
// greyed look of a disabled item; the pointer neither highlights nor presses it.
void TestMenuBarUi::statusLineShowsItsColour() {
    Fixture f;
    f.state->setDaemonRunning(true);
    f.state->setHealth(HealthStatus::Critical);
    test::settle();
    QAction *status = f.menu->visibleActions().first();
    // The model marks this item as not enabled, but the action itself has to stay enabled, or the
    // style would grey out its text and icon.
    QVERIFY(status->isEnabled());
    QMenu *menu = f.menu->menu();
    // popup returns at once, whereas exec would block the test until the menu closed.
    menu->popup(QPoint(0, 0));
    QTRY_VERIFY(menu->isVisible());
    const QRect line = menu->actionGeometry(status);
    const QImage shot = menu->grab().toImage();
    const QColor red = systemcolors::red();
    int dotPixels = 0;
    for (int y = line.top(); y <= line.bottom(); ++y)
        for (int x = line.left(); x <= line.right(); ++x) {
            // The action's rectangle is in logical pixels while the grabbed image may be larger on
            // a scaled screen. With a menu 200 wide and an image 400 wide, x = 10 reads column 20.
            const QColor c = shot.pixelColor(x * shot.width() / menu->width(), y * shot.height() / menu->height());
            // Adds one when the three channel differences sum to less than 40, which accepts
            // slightly blended pixels but not a greyed dot.
            dotPixels +=
                std::abs(c.red() - red.red()) + std::abs(c.green() - red.green()) + std::abs(c.blue() - red.blue()) <
                40;
        }
    QVERIFY2(dotPixels > 4, "the status dot is not drawn in its colour");

    // Hands the event straight to the menu, so no real pointer is involved. On release no button
    // is held any more, hence the different buttons value.
    const auto mouse = [menu](QEvent::Type type, const QPoint &at) {
        QMouseEvent event(type, at, menu->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(menu, &event);
    };
    mouse(QEvent::MouseMove, line.center());
    QVERIFY(menu->activeAction() != status);
    mouse(QEvent::MouseButtonPress, line.center());
    mouse(QEvent::MouseButtonRelease, line.center());
    QVERIFY(menu->isVisible()); // a click on it does not close the menu
    // Besides leaving the menu open, the click must run no callback and record no usage.
    QCOMPARE(f.opened, 0);
    QVERIFY(f.usage().isEmpty());
    menu->hide();
}

namespace {
// Relative luminance as defined by WCAG, from 0 for black to 1 for white: each sRGB channel is
// made linear first, then weighted, with green counting most.
double luminance(const QColor &c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The WCAG contrast ratio, from 1 for equal colours to 21 for black on white (1.05 / 0.05).
// Argument order does not matter, and the added 0.05 keeps black from dividing by zero.
double contrast(const QColor &a, const QColor &b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

// Dark and light panels pull in opposite directions: on white a pixel needs a luminance of at most
// 0.30 (1.05 / 3 - 0.05), while on the dark ones it has to be clearly lighter than the panel.
void TestMenuBarUi::trayIconReadsOnAnyPanel_data() {
    QTest::addColumn<QColor>("panel");
    QTest::newRow("dark panel #191919") << QColor(0x19, 0x19, 0x19);
    QTest::newRow("dark grey panel") << QColor(0x3C, 0x3C, 0x3C);
    QTest::newRow("light panel") << QColor(0xF0, 0xF0, 0xF0);
    QTest::newRow("white panel") << QColor(Qt::white);
}

// The brand mark, readable whatever the panel behind it: at least half as many pixels as the mark
// itself covers stand out from the panel by 3:1 or more.
void TestMenuBarUi::trayIconReadsOnAnyPanel() {
    QFETCH(QColor, panel);
    const QIcon icon = MenuBarView::trayIcon();
    QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
    for (int side : {16, 32}) {
        // The bare mark drawn at the same size is the yardstick, so the threshold follows the
        // drawing instead of a fixed pixel count.
        QImage plain(side, side, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it must be cleared before its alpha is counted.
        plain.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixels are read. The mark is drawn for a
            // 16 unit square, so side 32 scales it by 2.
            QPainter p(&plain);
            p.scale(side / 16.0, side / 16.0);
            drawKestroMarkIcon(&p, 16);
        }
        int markArea = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                markArea += qAlpha(plain.pixel(x, y)) >= 128;
        const QImage mark = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage onPanel(mark.size(), QImage::Format_ARGB32_Premultiplied);
        onPanel.fill(panel);
        // Blends the icon over the panel, so half-transparent pixels are judged by the colour
        // actually seen. The temporary painter ends with this statement.
        QPainter(&onPanel).drawImage(0, 0, mark);
        int painted = 0;
        int standsOut = 0;
        for (int y = 0; y < mark.height(); ++y)
            for (int x = 0; x < mark.width(); ++x) {
                // Fully transparent pixels show the bare panel and are left out; any other alpha
                // counts as painted.
                if (qAlpha(mark.pixel(x, y)) == 0)
                    continue;
                ++painted;
                standsOut += contrast(onPanel.pixelColor(x, y), panel) >= 3.0;
            }
        // A mark, not an empty or a filled square.
        QVERIFY(painted > side);
        // Together with the check above, side 16 needs 17 to 127 painted pixels and side 32 needs
        // 33 to 511.
        QVERIFY(painted < side * side / 2);
        // Doubling the count avoids integer division: a mark covering 61 pixels needs at least 31
        // that stand out.
        QVERIFY2(standsOut * 2 >= markArea,
                 qPrintable(QStringLiteral("%1 pixels stand out at %2 px, the mark covers %3")
                                .arg(standsOut)
                                .arg(side)
                                .arg(markArea)));
    }
}

// Creates a full QApplication, which the menu, icons and pixmaps here depend on.
QTEST_MAIN(TestMenuBarUi)
#include "tst_menubar_ui.moc"
