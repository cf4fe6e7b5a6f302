// The tray menu offscreen: its items follow the state in place (the same actions, never a new
// menu), the status icon's colour, and what the three commands record and call.

#include "services/AppEventClient.h"
#include "state/AppState.h"
#include "support/TestEnv.h"
#include "support/Waits.h"
#include "ui/components/SystemColors.h"
#include "ui/shell/MenuBarView.h"

#include <QAction>
#include <QMenu>
#include <QtTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::services;
using namespace kestro::state;
using namespace kestro::ui;

Q_DECLARE_METATYPE(kestro::model::HealthStatus)

namespace {

struct Fixture {
    test::TestEnv env;
    std::unique_ptr<AppState> state;
    int opened = 0;
    int quits = 0;
    std::unique_ptr<MenuBarView> menu;
    qsizetype usageBaseline = AppEventClient::shared().buffer().size();
    Fixture() {
        env.setMode(QByteArray("production")); // no session: no engine is started
        state = std::make_unique<AppState>();
        env.setMode(std::nullopt);
        menu = std::make_unique<MenuBarView>(*state, MenuBarView::Actions{[this] { ++opened; }, [this] { ++quits; }});
    }
    QStringList lines() const {
        QStringList out;
        for (QAction *a : menu->visibleActions())
            out.append(a->isSeparator() ? QStringLiteral("---") : a->text());
        return out;
    }
    QAction *action(const QString &text) const {
        for (QAction *a : menu->visibleActions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    QStringList usage() const {
        QStringList out;
        const QList<QJsonObject> &buffer = AppEventClient::shared().buffer();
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
    void trayIconIsTheMark();
};

void TestMenuBarUi::atLaunch() {
    Fixture f;
    QCOMPARE(f.lines(), (QStringList{"Starting…", "---", "No recent events", "---", "Open Kestro", "Pause Monitoring",
                                     "---", "Quit Kestro"}));
    QVERIFY(!f.menu->visibleActions().first()->isEnabled());
    QCOMPARE(f.action(QStringLiteral("Quit Kestro"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QCOMPARE(iconColor(f.menu->visibleActions().first()->icon()), systemcolors::grey());
}

void TestMenuBarUi::followsTheStateInPlace() {
    Fixture f;
    QMenu *menu = f.menu->menu();
    const QList<QAction *> before = menu->actions();
    f.state->setDaemonRunning(true);
    f.state->setHealth(HealthStatus::Warning);
    f.state->setPendingTasks({task("a"), task("b")});
    f.state->setRecentEvents({makeEvent("warning", "one"), makeEvent("warning", "two"), makeEvent("info", "three"),
                              makeEvent("info", "four"), makeEvent("info", "five")});
    test::settle();
    QCOMPARE(f.lines(), (QStringList{"2 pending approvals", "---", "• one", "• two", "• three", "---", "Open Kestro",
                                     "Pause Monitoring", "---", "Quit Kestro"}));
    f.state->setRecentEvents({makeEvent("critical", "fire")});
    test::settle();
    QCOMPARE(f.lines().first(), QStringLiteral("Critical incident"));
    QCOMPARE(f.lines().at(2), QStringLiteral("• fire"));
    f.state->setPendingTasks({});
    test::settle();
    QCOMPARE(f.lines().first(), QStringLiteral("All clear"));
    f.state->setDaemonRunning(false);
    test::settle();
    QCOMPARE(f.lines().first(), QStringLiteral("Daemon stopped"));
    // The same menu and the same actions throughout.
    QCOMPARE(f.menu->menu(), menu);
    QCOMPARE(menu->actions(), before);
}

void TestMenuBarUi::costOnlyInProduction() {
    Fixture f;
    f.state->setTodayCost(0.01234);
    test::settle();
    QVERIFY(!f.lines().contains(QStringLiteral("Today: $0.0123")));
    f.env.setMode(QByteArray("production"));
    f.menu->refresh();
    QCOMPARE(f.lines(), (QStringList{"Starting…", "---", "No recent events", "---", "Today: $0.0123", "---",
                                     "Open Kestro", "Pause Monitoring", "---", "Quit Kestro"}));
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
    test::settle();
    QVERIFY(f.action(QStringLiteral("Resume Monitoring")));
    f.action(QStringLiteral("Resume Monitoring"))->trigger();
    QVERIFY(!f.state->monitoringPaused());
    f.state->stopPolling();
    f.action(QStringLiteral("Quit Kestro"))->trigger();
    QCOMPARE(f.quits, 1);
    QCOMPARE(f.usage(), (QStringList{"open_window@menubar", "pause_monitoring@menubar", "resume_monitoring@menubar",
                                     "quit@menubar"}));
}

void TestMenuBarUi::trayIconIsTheMark() {
    const QIcon icon = MenuBarView::trayIcon(Qt::white);
    const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                ++painted;
                QCOMPARE(QColor(image.pixel(x, y)).rgb() & 0xFFFFFF, QColor(Qt::white).rgb() & 0xFFFFFF);
            }
    // A mark, not an empty or a filled square.
    QVERIFY(painted > 10);
    QVERIFY(painted < 16 * 16 / 2);
    QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
}

QTEST_MAIN(TestMenuBarUi)
#include "tst_menubar_ui.moc"
