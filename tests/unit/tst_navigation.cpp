// The shell's decisions as tables: the window router over run mode x signed in x onboarded, the
// sidebar's visibility, fallback and badges, and the usage records of the destinations.

#include "model/Models.h"
#include "state/Navigation.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;

// These declarations let the types travel through the test tables as column values. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(kestro::state::Route)
Q_DECLARE_METATYPE(kestro::state::SidebarDestination)
Q_DECLARE_METATYPE(kestro::model::MachinesTabPolicy)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {
// Turns records into strings such as "screen:chat", so that a whole sequence can be compared at
// once and a failure shows readable text. Any kind other than a screen view is written as an
// action.
QStringList describe(const QList<UsageRecord> &records) {
    QStringList out;
    for (const UsageRecord &r : records)
        out.append((r.kind == UsageRecord::Kind::ScreenView ? QStringLiteral("screen:") : QStringLiteral("action:")) +
                   r.name);
    return out;
}
} // namespace

// Most tests here are pairs: the _data slot fills a table and the slot of the same name runs once
// per row. The functions they call take their inputs as arguments, except for the run mode, which
// currentRoute reads for itself.
class TestNavigation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void routeTable_data();
    void routeTable();
    void routeReadsTheModeEveryTime();
    void destinations();
    void fromRaw_data();
    void fromRaw();
    void visibility_data();
    void visibility();
    void selectionCheck_data();
    void selectionCheck();
    void badges_data();
    void badges();
    void screenViewSequence();
};

void TestNavigation::routeTable_data() {
    QTest::addColumn<std::optional<QByteArray>>("mode");
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<bool>("onboarded");
    QTest::addColumn<Route>("expected");

    const std::optional<QByteArray> production = QByteArray("production");
    // Only the exact bytes "production" turn production on. Other case, surrounding spaces, an
    // empty value and no value at all must behave like beta, so the mode may be neither trimmed
    // nor case-folded.
    const QList<std::pair<const char *, std::optional<QByteArray>>> betaModes{
        {"unset", std::nullopt},
        {"empty", QByteArray("")},
        {"beta", QByteArray("beta")},
        {"Production", QByteArray("Production")},
        {"leading space", QByteArray(" production")},
        {"trailing space", QByteArray("production ")},
        {"PRODUCTION", QByteArray("PRODUCTION")},
    };
    // Two flags and eight modes give 32 rows, which is every combination of the listed inputs.
    for (bool authenticated : {false, true}) {
        for (bool onboarded : {false, true}) {
            const QByteArray tag = QByteArray(authenticated ? "signed in" : "signed out") + ", " +
                                   (onboarded ? "onboarded" : "not onboarded");
            // Where someone goes once past the sign-in question: the main view if onboarded,
            // otherwise onboarding. Outside production this is the answer whether or not they are
            // signed in.
            const Route admitted = onboarded ? Route::Main : Route::Onboarding;
            // Signed out in production leads to sign-in even when onboarding is done, so
            // authentication is decided first.
            QTest::newRow("production, " + tag)
                << production << authenticated << onboarded << (authenticated ? admitted : Route::SignIn);
            for (const auto &[name, mode] : betaModes)
                QTest::newRow(QByteArray(name) + ", " + tag) << mode << authenticated << onboarded << admitted;
        }
    }
}

void TestNavigation::routeTable() {
    QFETCH(std::optional<QByteArray>, mode);
    QFETCH(bool, authenticated);
    QFETCH(bool, onboarded);
    QFETCH(Route, expected);
    test::TestEnv env;
    env.setMode(mode);
    // Checks the same decision twice: currentRoute looks up the mode itself, while route is handed
    // it. Comparing names makes a failure readable.
    QCOMPARE(routeName(currentRoute(authenticated, onboarded)), routeName(expected));
    QCOMPARE(routeName(route(appmode::isProduction(), authenticated, onboarded)), routeName(expected));
}

void TestNavigation::routeReadsTheModeEveryTime() {
    test::TestEnv env;
    env.setMode(QByteArray("production"));
    QCOMPARE(currentRoute(false, true), Route::SignIn);
    // The inputs stay the same and only the mode changes. A mode remembered from the first call
    // would still give SignIn here.
    env.setMode(std::nullopt);
    QCOMPARE(currentRoute(false, true), Route::Main);
    env.setMode(QByteArray("production"));
    // Neither signed in nor onboarded: sign-in comes before onboarding.
    QCOMPARE(currentRoute(false, false), Route::SignIn);
}

void TestNavigation::destinations() {
    const QList<SidebarDestination> all = sidebar::allDestinations();
    QStringList raws, titles, icons;
    for (SidebarDestination d : all) {
        raws.append(sidebar::raw(d));
        titles.append(sidebar::title(d));
        icons.append(sidebar::icon(d));
    }
    // The order is checked along with the content. The visible destinations below are expected in
    // this same order.
    QCOMPARE(raws, (QStringList{"dashboard", "machines", "chat", "settings"}));
    QCOMPARE(titles, (QStringList{"Dashboard", "Machines", "Chat", "Settings"}));
    QCOMPARE(icons, (QStringList{"gauge", "monitor", "messages-square", "settings"}));
}

void TestNavigation::fromRaw_data() {
    QTest::addColumn<QString>("raw");
    // A plain int holds both a destination and "no match", with -1 outside the enum values used
    // here.
    QTest::addColumn<int>("expected"); // -1: none
    QTest::newRow("dashboard") << "dashboard" << int(SidebarDestination::Dashboard);
    QTest::newRow("machines") << "machines" << int(SidebarDestination::Machines);
    QTest::newRow("chat") << "chat" << int(SidebarDestination::Chat);
    QTest::newRow("settings") << "settings" << int(SidebarDestination::Settings);
    // The lookup is exact: a capital letter or a leading space gives no destination, not the
    // closest one. The title "Settings" therefore does not work as a raw value either.
    QTest::newRow("capitalised") << "Dashboard" << -1;
    QTest::newRow("padded") << " chat" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("title") << "Settings" << -1;
}

void TestNavigation::fromRaw() {
    QFETCH(QString, raw);
    QFETCH(int, expected);
    const auto d = sidebar::fromRaw(raw);
    QCOMPARE(d ? int(*d) : -1, expected);
}

void TestNavigation::visibility_data() {
    QTest::addColumn<MachinesTabPolicy>("policy");
    QTest::addColumn<int>("machineCount");
    QTest::addColumn<QStringList>("visible");
    const QStringList withMachines{"dashboard", "machines", "chat", "settings"};
    const QStringList without{"dashboard", "chat", "settings"};
    QTest::newRow("auto, 0") << MachinesTabPolicy::Auto << 0 << without;
    // Under Auto the machines entry needs at least two machines. The rows with 1 and 2 sit on
    // either side of that limit.
    QTest::newRow("auto, 1") << MachinesTabPolicy::Auto << 1 << without;
    QTest::newRow("auto, 2") << MachinesTabPolicy::Auto << 2 << withMachines;
    QTest::newRow("auto, 7") << MachinesTabPolicy::Auto << 7 << withMachines;
    // The other two policies ignore the count: the entry shows even with no machines, and stays
    // hidden even with five.
    QTest::newRow("alwaysShow, 1") << MachinesTabPolicy::AlwaysShow << 1 << withMachines;
    QTest::newRow("alwaysShow, 0") << MachinesTabPolicy::AlwaysShow << 0 << withMachines;
    QTest::newRow("alwaysHide, 5") << MachinesTabPolicy::AlwaysHide << 5 << without;
    QTest::newRow("alwaysHide, 1") << MachinesTabPolicy::AlwaysHide << 1 << without;
}

void TestNavigation::visibility() {
    QFETCH(MachinesTabPolicy, policy);
    QFETCH(int, machineCount);
    QFETCH(QStringList, visible);
    QStringList got;
    for (SidebarDestination d : sidebar::visibleDestinations(policy, machineCount))
        got.append(sidebar::raw(d));
    QCOMPARE(got, visible);
}

void TestNavigation::selectionCheck_data() {
    QTest::addColumn<SidebarDestination>("selection");
    QTest::addColumn<MachinesTabPolicy>("policy");
    QTest::addColumn<int>("machineCount");
    QTest::addColumn<SidebarDestination>("expected");
    using D = SidebarDestination;
    // A selection that is no longer visible falls back to the dashboard, for example when the
    // count drops from 2 to 1 under Auto while Machines is open.
    QTest::newRow("machines, auto falls to 1") << D::Machines << MachinesTabPolicy::Auto << 1 << D::Dashboard;
    QTest::newRow("machines, auto at 3") << D::Machines << MachinesTabPolicy::Auto << 3 << D::Machines;
    QTest::newRow("machines, hidden with 5") << D::Machines << MachinesTabPolicy::AlwaysHide << 5 << D::Dashboard;
    QTest::newRow("machines, shown with 1") << D::Machines << MachinesTabPolicy::AlwaysShow << 1 << D::Machines;
    // Hiding the machines entry must not disturb a selection elsewhere.
    QTest::newRow("chat stays") << D::Chat << MachinesTabPolicy::AlwaysHide << 1 << D::Chat;
    QTest::newRow("settings stays") << D::Settings << MachinesTabPolicy::Auto << 0 << D::Settings;
    QTest::newRow("dashboard stays") << D::Dashboard << MachinesTabPolicy::AlwaysHide << 9 << D::Dashboard;
}

void TestNavigation::selectionCheck() {
    QFETCH(SidebarDestination, selection);
    QFETCH(MachinesTabPolicy, policy);
    QFETCH(int, machineCount);
    QFETCH(SidebarDestination, expected);
    QCOMPARE(sidebar::raw(sidebar::checkedSelection(selection, policy, machineCount)), sidebar::raw(expected));
}

void TestNavigation::badges_data() {
    QTest::addColumn<SidebarDestination>("destination");
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("badge"); // -1: none
    using D = SidebarDestination;
    // These two show the number of pending items as it is, without a cap: 120 stays 120. Nothing
    // pending means no badge at all, not a badge reading 0.
    for (D d : {D::Dashboard, D::Machines}) {
        const QByteArray name = sidebar::raw(d).toUtf8();
        QTest::newRow(name + ", none") << d << 0 << -1;
        QTest::newRow(name + ", one") << d << 1 << 1;
        QTest::newRow(name + ", three") << d << 3 << 3;
        QTest::newRow(name + ", many") << d << 120 << 120;
    }
    // Chat and settings have no badge, however many items are pending.
    for (D d : {D::Chat, D::Settings}) {
        const QByteArray name = sidebar::raw(d).toUtf8();
        QTest::newRow(name + ", none") << d << 0 << -1;
        QTest::newRow(name + ", three") << d << 3 << -1;
    }
}

void TestNavigation::badges() {
    QFETCH(SidebarDestination, destination);
    QFETCH(int, pending);
    QFETCH(int, badge);
    const auto b = sidebar::badge(destination, pending);
    // A badge of 0 would come out as 0 and fail against -1, so an empty badge and a missing one
    // are told apart.
    QCOMPARE(b ? *b : -1, badge);
}

void TestNavigation::screenViewSequence() {
    // First appearance, appearing again, then a walk through the destinations.
    bool didLog = false;
    QStringList log;
    // The flag is passed by reference: the first call records the screen and sets it, so the
    // second call below adds nothing.
    log += describe(screenviews::onAppear(didLog, SidebarDestination::Dashboard));
    QVERIFY(didLog);
    log += describe(screenviews::onAppear(didLog, SidebarDestination::Dashboard));
    // Selection changes are not held back by that flag, which is why returning to the dashboard at
    // the end is recorded again.
    log += describe(screenviews::onSelectionChange(SidebarDestination::Chat));
    // Opening settings yields two records, the screen view first and then the action
    // open_settings. The other destinations yield one.
    log += describe(screenviews::onSelectionChange(SidebarDestination::Settings));
    log += describe(screenviews::onSelectionChange(SidebarDestination::Machines));
    log += describe(screenviews::onSelectionChange(SidebarDestination::Dashboard));
    QCOMPARE(log, (QStringList{"screen:dashboard", "screen:chat", "screen:settings", "action:open_settings",
                               "screen:machines", "screen:dashboard"}));

    // A new window content records its first screen again.
    bool fresh = false;
    QCOMPARE(describe(screenviews::onAppear(fresh, SidebarDestination::Dashboard)), QStringList{"screen:dashboard"});
}

// Nothing here creates a window, so a plain core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestNavigation)
#include "tst_navigation.moc"
