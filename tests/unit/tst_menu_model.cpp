// The tray menu's items as a table: the status line's rules in order, the events, the cost line
// and the commands, with "&" escaped in texts that come from outside.

#include "state/MenuModel.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::state::menumodel;

// Checks the functions that turn an Inputs value into menu texts and items, without any widget.
// Each slot ending in _data fills a table, and the slot of the same name then runs once per row,
// fetching the columns by name and comparing one result. Whole menus are flattened to string lists
// first, so a mismatch shows up as a differing line. HealthStatus is registered as a metatype
// because table columns are stored and fetched by type.
Q_DECLARE_METATYPE(kestro::model::HealthStatus)

namespace {
// The menu as lines: "---" for separators, "[x]" marks an enabled command.
QStringList render(const QList<Item> &items) {
    QStringList out;
    // Only kind, enabled and text reach the result, so a wrong value in another field of an item
    // goes unnoticed here.
    for (const Item &i : items) {
        if (i.kind == ItemKind::Separator)
            out.append(QStringLiteral("---"));
        else
            out.append((i.enabled ? QStringLiteral("[x] ") : QString()) + i.text);
    }
    return out;
}
} // namespace

// Qt Test finds the private slots through the meta-object and runs them in declared order; a _data
// slot is not a test itself but runs just before its partner.
class TestMenuModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusText_data();
    void statusText();
    void statusAfterTheEngineIsGone_data();
    void statusAfterTheEngineIsGone();
    void items_data();
    void items();
    void costText_data();
    void costText();
    void escaping_data();
    void escaping();
    void toggleActions();
};

// Values in a row must follow the column order and types exactly, as they are matched by position
// when streamed in.
void TestMenuModel::statusText_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<HealthStatus>("health");
    QTest::addColumn<int>("pending");
    QTest::addColumn<bool>("critical");
    QTest::addColumn<QString>("expected");
    // Not running with unknown health means starting; the next row shows that pending tasks and a
    // critical event do not change that.
    QTest::newRow("launch") << false << HealthStatus::Unknown << 0 << false << "Starting…";
    QTest::newRow("launch with tasks") << false << HealthStatus::Unknown << 2 << true << "Starting…";
    // Any known health, good or bad, turns a daemon that is not running from starting into
    // stopped.
    QTest::newRow("stopped, critical") << false << HealthStatus::Critical << 0 << false << "Daemon stopped";
    QTest::newRow("stopped, healthy, tasks") << false << HealthStatus::Healthy << 3 << true << "Daemon stopped";
    QTest::newRow("running, nothing pending") << true << HealthStatus::Healthy << 0 << false << "All clear";
    // A critical event alone raises nothing: with no task pending the line stays clear, even when
    // the health is critical too.
    QTest::newRow("critical event, nothing pending") << true << HealthStatus::Critical << 0 << true << "All clear";
    QTest::newRow("running, unknown health") << true << HealthStatus::Unknown << 0 << false << "All clear";
    // The count picks singular or plural, and the warning health leaves no trace in the text.
    QTest::newRow("one pending") << true << HealthStatus::Warning << 1 << false << "1 pending approval";
    QTest::newRow("three pending") << true << HealthStatus::Warning << 3 << false << "3 pending approvals";
    QTest::newRow("two pending, critical") << true << HealthStatus::Critical << 2 << true << "Critical incident";
    // The critical flag replaces the count even though health is only a warning, so critical
    // health is not needed for the incident text.
    QTest::newRow("one pending, critical") << true << HealthStatus::Warning << 1 << true << "Critical incident";
}

void TestMenuModel::statusText() {
    QFETCH(bool, running);
    QFETCH(HealthStatus, health);
    QFETCH(int, pending);
    QFETCH(bool, critical);
    QFETCH(QString, expected);
    Inputs in;
    in.daemonRunning = running;
    in.health = health;
    in.pendingTaskCount = pending;
    in.anyCriticalRecentEvent = critical;
    // The namespace prefix is required: inside this class the plain name finds the test slot,
    // which hides the function under test.
    QCOMPARE(menumodel::statusText(in), expected);
    // The status line must stay the first item and carry the same text as the function gives; the
    // model marks it as not enabled.
    QCOMPARE(menumodel::items(in).first().text, expected);
    QCOMPARE(menumodel::items(in).first().enabled, false);
}

// The first row has the same running and health values as the launch row of the table above, yet
// expects stopped instead of starting; only daemonGone differs.
void TestMenuModel::statusAfterTheEngineIsGone_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<HealthStatus>("health");
    QTest::addColumn<QString>("expected");
    // Once the supervisor reported the engine gone for good, nothing is starting any more.
    QTest::newRow("gone, unknown health") << false << HealthStatus::Unknown << "Daemon stopped";
    QTest::newRow("gone, last seen critical") << false << HealthStatus::Critical << "Daemon stopped";
    // A running daemon outranks daemonGone, so the flag may stay set without hiding a live engine.
    QTest::newRow("another engine answers") << true << HealthStatus::Healthy << "All clear";
}

void TestMenuModel::statusAfterTheEngineIsGone() {
    QFETCH(bool, running);
    QFETCH(HealthStatus, health);
    QFETCH(QString, expected);
    Inputs in;
    in.daemonRunning = running;
    in.health = health;
    in.daemonGone = true;
    QCOMPARE(menumodel::statusText(in), expected);
}

void TestMenuModel::items_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("production");
    QTest::addColumn<double>("cost");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QStringList>("expected");
    // This shared tail opens with its own separator, so the rows only spell out what comes before
    // it. It holds the unpaused wording, which is why the paused row lists its commands in full.
    const QStringList commands{"---", "[x] Open Kestro", "[x] Pause Monitoring", "---", "[x] Quit Kestro"};
    // A cost of 3.0 outside production gives neither a cost line nor a separator for one.
    QTest::newRow("no events, beta") << QStringList{} << false << 3.0 << false
                                     << (QStringList{"All clear", "---", "No recent events"} + commands);
    QTest::newRow("one event") << QStringList{"Disk full"} << false << 0.0 << false
                               << (QStringList{"All clear", "---", "• Disk full"} + commands);
    // Five events in, the first three out in their given order, and no line hints at the other
    // two.
    QTest::newRow("five events: first three") << QStringList{"a", "b", "c", "d", "e"} << false << 0.0 << false
                                              << (QStringList{"All clear", "---", "• a", "• b", "• c"} + commands);
    // The cost comes as a pair, separator and text, placed between the events and the commands.
    QTest::newRow("production, cost") << QStringList{"a"} << true << 0.01234 << false
                                      << (QStringList{"All clear", "---", "• a", "---", "Today: $0.0123"} + commands);
    QTest::newRow("production, no cost") << QStringList{} << true << 0.0 << false
                                         << (QStringList{"All clear", "---", "No recent events"} + commands);
    // Zero and negative costs both drop the pair, so no stray double separator is left behind.
    QTest::newRow("production, negative cost")
        << QStringList{} << true << -1.0 << false << (QStringList{"All clear", "---", "No recent events"} + commands);
    QTest::newRow("paused") << QStringList{} << false << 0.0 << true << QStringList{"All clear",
                                                                                    "---",
                                                                                    "No recent events",
                                                                                    "---",
                                                                                    "[x] Open Kestro",
                                                                                    "[x] Resume Monitoring",
                                                                                    "---",
                                                                                    "[x] Quit Kestro"};
    // Escaping applies to each ampersand of the summary, not just the first; the bullet is put in
    // front of the escaped text.
    QTest::newRow("ampersand escaped") << QStringList{"R&D box & backup"} << false << 0.0 << false
                                       << (QStringList{"All clear", "---", "• R&&D box && backup"} + commands);
}

void TestMenuModel::items() {
    QFETCH(QStringList, events);
    QFETCH(bool, production);
    QFETCH(double, cost);
    QFETCH(bool, paused);
    QFETCH(QStringList, expected);
    Inputs in;
    // Running, healthy and with the pending count left at its default, every row gets the same
    // first line, so the rows differ only below it.
    in.daemonRunning = true;
    in.health = HealthStatus::Healthy;
    in.groupedEventSummaries = events;
    in.production = production;
    in.todayCost = cost;
    in.monitoringPaused = paused;
    QCOMPARE(render(menumodel::items(in)), expected);
}

void TestMenuModel::costText_data() {
    QTest::addColumn<double>("cost");
    QTest::addColumn<QString>("expected");
    QTest::newRow("small") << 0.01234 << "Today: $0.0123";
    // 0.00005 lies halfway between 0.0000 and 0.0001 and has to go up, so this cost does not read
    // as zero.
    QTest::newRow("rounds up") << 0.00005 << "Today: $0.0001";
    QTest::newRow("whole") << 2.0 << "Today: $2.0000";
    // Four decimals whatever the size, and no thousands separator: 1234.56789 becomes 1234.5679.
    QTest::newRow("large") << 1234.56789 << "Today: $1234.5679";
}

void TestMenuModel::costText() {
    QFETCH(double, cost);
    QFETCH(QString, expected);
    QCOMPARE(menumodel::costText(cost), expected);
}

void TestMenuModel::escaping_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Disk full"
                           << "Disk full";
    QTest::newRow("one") << "A&B"
                         << "A&&B";
    // Every ampersand is doubled without checking whether it was escaped already, so two become
    // four. Text must therefore pass through the function exactly once.
    QTest::newRow("double") << "A&&B"
                            << "A&&&&B";
    QTest::newRow("at the end") << "R&"
                                << "R&&";
    // Only ampersands are touched; angle brackets come out unchanged.
    QTest::newRow("markup stays text") << "<b>x</b>"
                                       << "<b>x</b>";
}

void TestMenuModel::escaping() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(menumodel::escapeMenuText(text), expected);
}

// The argument is the current paused state and the result names the step out of it: paused gives
// resume, not paused gives pause.
void TestMenuModel::toggleActions() {
    QCOMPARE(menumodel::toggleAction(true), QStringLiteral("resume_monitoring"));
    QCOMPARE(menumodel::toggleAction(false), QStringLiteral("pause_monitoring"));
}

// Starts a QCoreApplication only, so widgets and pixmaps cannot be used in these tests. The
// include that follows brings in the meta-object code, needed because the class is declared in a
// .cpp.
QTEST_GUILESS_MAIN(TestMenuModel)
#include "tst_menu_model.moc"
