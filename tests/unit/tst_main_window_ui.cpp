// The main window shell offscreen: sidebar rows, badges and the fallback of the selection, the
// engine status line and the phone-pair reminder, the screen views it records, the dashboard's
// seven callbacks, and the events sheet (which closes before its diagnosis starts).

#include "platform/Platform.h"
#include "services/AppEventClient.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "support/FakeEngine.h"
#include "support/TestEnv.h"
#include "support/Waits.h"
#include "ui/chat/ChatTab.h"
#include "ui/components/TextLabel.h"
#include "ui/components/Toast.h"
#include "ui/monitoring/DashboardView.h"
#include "ui/monitoring/DemoBreakChip.h"
#include "ui/monitoring/EventsView.h"
#include "ui/monitoring/MachinesView.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/PhonePairingView.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/MainWindowView.h"
#include "ui/shell/SidebarPhonePairPill.h"

#include <QApplication>
#include <QLineEdit>
#include <QtTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::services;
using namespace kestro::state;
using namespace kestro::ui;
using namespace std::chrono_literals;

namespace {

// Stands for the engine's task creation; records each call with what the window showed then.
struct FakeCreate {
    // One entry per call, as summary, a hash sign, then the event id or the word none. With
    // observe set, a bar and its text follow, as in "Disk failing#none|shown=0,sheet=0".
    QStringList calls;
    std::function<QString()> observe; // appended to each call's record
    // The arguments come by value, so the coroutine frame holds its own copies. It awaits nothing
    // and reports a started task with the same session id whatever it is given; runDemoAndDiagnose
    // looks for that id in the state afterwards.
    QCoro::Task<CreateTaskResult> create(QString summary, std::optional<qint64> eventId) {
        calls.append(summary + QLatin1Char('#') + (eventId ? QString::number(*eventId) : QStringLiteral("none")) +
                     (observe ? QLatin1Char('|') + observe() : QString()));
        co_return CreateTaskResult{CreateTaskResult::Kind::Started, QStringLiteral("sess-new")};
    }
};

// The tests keep one of these as a local. The controller's callback captures this, so the object
// has to stay where it was built; the unique_ptr members and the declared destructor rule out
// copying and moving.
struct Fixture {
    test::TestEnv env;
    std::unique_ptr<AppState> state;
    FakeCreate fake;
    DiagnosisController *diagnosis = nullptr;
    std::unique_ptr<MainWindowView> view;
    // Index in the shared event buffer where this fixture's records begin. The buffer belongs to
    // the process, so it can still hold what earlier tests recorded.
    qsizetype usageBaseline = 0;

    Fixture() {
        env.setMode(QByteArray("production"));               // no session: no engine is started
        platform::testing::seam().containerRuntimes.clear(); // "Open Docker" launches nothing here
        state = std::make_unique<AppState>();
        diagnosis = new DiagnosisController(
            *state, [this](QString s, std::optional<qint64> id) { return fake.create(std::move(s), id); });
        // Taken once the state and the controller exist but before a window does, so the window's
        // own first screen view is counted.
        usageBaseline = AppEventClient::shared().buffer().size();
    }
    ~Fixture() {
        // The window refers to the state and the controller, so it goes first. Members are
        // destroyed only after this body, which means the settling below still runs with a live
        // state.
        view.reset();
        test::settle();
    }
    // Kept apart from the constructor so that a test can prepare the state the window first sees.
    // The reference is good until view is reset or open() is called again.
    MainWindowView &open() {
        // On a second call the new window would be built before the assignment destroys the old
        // one; a test that wants them strictly one after the other resets view first, as
        // screenViews does.
        view = std::make_unique<MainWindowView>(*state, *diagnosis);
        view->resize(1000, 700);
        view->show();
        test::settle();
        return *view;
    }
    // The usage records since the fixture was made: "screen:<name>" and "action:<name>".
    QStringList usage() const {
        QStringList out;
        const QList<QJsonObject> &buffer = AppEventClient::shared().buffer();
        // Events of other types are skipped. An action whose data has a context key gets the
        // suffix @context, so an expected plain "action:open_settings" also says that no context
        // was sent.
        for (qsizetype i = usageBaseline; i < buffer.size(); ++i) {
            const QJsonObject e = buffer[i];
            const QJsonObject data = e.value(QStringLiteral("data")).toObject();
            if (e.value(QStringLiteral("event_type")).toString() == QStringLiteral("screen_view"))
                out.append(QStringLiteral("screen:") + data.value(QStringLiteral("screen")).toString());
            else if (e.value(QStringLiteral("event_type")).toString() == QStringLiteral("ui_action"))
                out.append(QStringLiteral("action:") + data.value(QStringLiteral("action")).toString() +
                           (data.contains(QStringLiteral("context")) ? QStringLiteral("@context") : QString()));
        }
        return out;
    }
};

// Writes the sidebar as text, one entry per row in order: the raw destination name, a star if the
// row is checked, and the badge in brackets if it has one. A checked dashboard with three pending
// tasks reads "dashboard*(3)".
QStringList rowNames(const MainWindowView &view) {
    QStringList out;
    for (SidebarRow *r : view.rows())
        out.append(sidebar::raw(r->destination()) + (r->isChecked() ? QStringLiteral("*") : QString()) +
                   (r->badgeText().isEmpty() ? QString() : QLatin1Char('(') + r->badgeText() + QLatin1Char(')')));
    return out;
}

// The same id gives the same id and trigger on each call, which lets the republishing tests hand
// the state a separately built but equal list.
PendingTask task(const QString &id) {
    PendingTask t;
    t.id = id;
    t.trigger = QStringLiteral("Trigger ") + id;
    return t;
}

// The id is random, so two events with the same text are still distinct. The optional eventId is a
// separate value and is empty unless the caller passes one.
KestroEvent makeEvent(const QString &severity, const QString &summary, std::optional<qint64> eventId = std::nullopt) {
    KestroEvent e;
    e.id = QUuid::createUuid();
    e.severity = severity;
    e.summary = summary;
    e.machine = QStringLiteral("local");
    e.eventId = eventId;
    return e;
}

// Looks below the current detail screen and gives null when there is no screen or no such
// descendant. findChild does not test the object it is called on, so where the screen itself
// should be a T the tests cast detailScreen() instead.
template <typename T> T *screen(const MainWindowView &view) {
    return view.detailScreen() ? view.detailScreen()->findChild<T *>() : nullptr;
}

using Republish = std::function<void(AppState &)>;

} // namespace

// Lets the alias be used as a test data column. The macro specialises a Qt template, so it has to
// stand outside the namespaces above.
Q_DECLARE_METATYPE(Republish)

class TestMainWindowUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function and each data row. The test's local fixture is
    // already destroyed by then, so this drains what its teardown left queued.
    void cleanup() { test::settle(); }

    void sidebarAndFooter();
    void badges();
    void rowPressesChangeTheScreen();
    void republishedStateRepaintsNothing();
    void pressSurvivesARepublishedState_data();
    void pressSurvivesARepublishedState();
    void selectionFallsBackToDashboard_data();
    void selectionFallsBackToDashboard();
    void screenViews();
    void approveAndSeeDiagnosisOpenTheChat_data();
    void approveAndSeeDiagnosisOpenTheChat();
    void seeLogsOpensInfrastructureSettings();
    void runDemoAndDiagnose();
    void openDockerGivesTheWatcherGrace();
    void eventsSheet();
    void sheetDiagnoseClosesTheSheetFirst();
    void chatSessionSurvivesSwitching();
    void phonePairReminder();
    void phonePairSheetOutlivesThePill();
    void toastOverlayStaysOnTop();
};

void TestMainWindowUi::sidebarAndFooter() {
    Fixture f;
    MainWindowView &view = f.open();
    // With the default policy and machine count there is no machines row, and the dashboard starts
    // out selected.
    QCOMPARE(rowNames(view), (QStringList{"dashboard*", "chat", "settings"}));
    QStringList titles;
    for (SidebarRow *r : view.rows())
        titles.append(r->text());
    QCOMPARE(titles, (QStringList{"Dashboard", "Chat", "Settings"}));
    QCOMPARE(view.findChild<TextLabel *>(QStringLiteral("brandName"))->text(), QStringLiteral("Kestro"));
    QCOMPARE(view.engineStatusText(), QStringLiteral("daemon stopped"));
    f.state->setDaemonRunning(true);
    // Read with no settling in between: the status line has to follow the setter directly.
    QCOMPARE(view.engineStatusText(), QStringLiteral("daemon running"));
    QVERIFY(screen<DashboardView>(view));
    QVERIFY(view.minimumWidth() >= 780 && view.minimumHeight() >= 520);
}

void TestMainWindowUi::badges() {
    Fixture f;
    // Forces the machines row to exist, since both it and the dashboard row carry the badge for
    // pending tasks.
    f.state->setMachinesTabPolicy(MachinesTabPolicy::AlwaysShow);
    MainWindowView &view = f.open();
    QCOMPARE(rowNames(view), (QStringList{"dashboard*", "machines", "chat", "settings"}));
    f.state->setPendingTasks({task("a"), task("b"), task("c")});
    QCOMPARE(rowNames(view), (QStringList{"dashboard*(3)", "machines(3)", "chat", "settings"}));
    // A count of zero must clear the badge text rather than show a 0; rowNames would print
    // "dashboard*(0)" otherwise.
    f.state->setPendingTasks({});
    QCOMPARE(rowNames(view), (QStringList{"dashboard*", "machines", "chat", "settings"}));
}

void TestMainWindowUi::rowPressesChangeTheScreen() {
    Fixture f;
    MainWindowView &view = f.open();
    QTest::mouseClick(view.row(SidebarDestination::Settings), Qt::LeftButton);
    test::settle();
    QCOMPARE(view.selection(), SidebarDestination::Settings);
    QCOMPARE(rowNames(view), (QStringList{"dashboard", "chat", "settings*"}));
    // A guarded pointer turns null when the page is deleted, so the check below can tell that it
    // is gone without touching freed memory.
    QPointer<QWidget> settings = view.detailScreen();
    QVERIFY(qobject_cast<SettingsView *>(settings.data()));
    QTest::mouseClick(view.row(SidebarDestination::Chat), Qt::LeftButton);
    test::settle();
    QVERIFY(qobject_cast<ui::chat::ChatTab *>(view.detailScreen()));
    QVERIFY(!settings); // the page left behind is gone
    // Coming back has to build a fresh settings page, because the first one no longer exists.
    QTest::mouseClick(view.row(SidebarDestination::Settings), Qt::LeftButton);
    test::settle();
    QVERIFY(qobject_cast<SettingsView *>(view.detailScreen()));
}

// Each row supplies what happens between press and release. The test body starts with the one
// pending task "a", so a republish that leaves the tasks alone still ends with the badge at 1.
void TestMainWindowUi::pressSurvivesARepublishedState_data() {
    QTest::addColumn<Republish>("republish");
    QTest::addColumn<QStringList>("rows"); // after the release
    const QList<PendingTask> one{task("a")};
    QTest::newRow("same pending tasks") << Republish([one](AppState &s) { s.setPendingTasks(one); })
                                        << QStringList{"dashboard(1)", "chat", "settings*"};
    QTest::newRow("same machine count") << Republish([](AppState &s) { s.setMachineCount(s.machineCount()); })
                                        << QStringList{"dashboard(1)", "chat", "settings*"};
    QTest::newRow("same tab policy") << Republish([](AppState &s) { s.setMachinesTabPolicy(s.machinesTabPolicy()); })
                                     << QStringList{"dashboard(1)", "chat", "settings*"};
    // Here some values may really change, such as the daemon going from stopped to running, and
    // changed() is emitted on top. The sidebar still has to keep the pressed row.
    QTest::newRow("whole poll") << Republish([one](AppState &s) {
        s.setMachineCount(1);
        s.setPendingTasks(one);
        s.setDaemonRunning(true);
        Q_EMIT s.changed();
    }) << QStringList{"dashboard(1)", "chat", "settings*"};
    // The dashboard badge goes from 1 to 2 while another row is held down, so the sidebar has to
    // update its rows in place instead of rebuilding them.
    QTest::newRow("badge changes") << Republish([](AppState &s) {
        s.setPendingTasks({task("a"), task("b")});
    }) << QStringList{"dashboard(2)", "chat", "settings*"};
}

void TestMainWindowUi::republishedStateRepaintsNothing() {
    // A poll assigns every property again, mostly to the same values: nothing that shows them is
    // drawn again for it (each repaint is a round trip to the display server, every two seconds).
    platform::testing::seam().reduceMotion = true; // the ring's breath would repaint it anyway
    Fixture f;
    // Both values are set before the window opens, so assigning them again further down changes
    // nothing.
    f.state->setDaemonRunning(true);
    f.state->setPendingTasks({task("a")});
    MainWindowView &view = f.open();
    QStringList painted;
    // Logs paint events by class and object name. It only overrides a virtual function and has no
    // signals or slots of its own, so it needs no Q_OBJECT and can be a local type.
    struct PaintLog : QObject {
        QWidget *root;
        QStringList *log;
        PaintLog(QWidget *r, QStringList *l) : root(r), log(l) {}
        bool eventFilter(QObject *watched, QEvent *event) override {
            auto *w = qobject_cast<QWidget *>(watched);
            // As a filter on the application it sees events for other objects too; only the window
            // itself and its descendants count.
            if (event->type() == QEvent::Paint && w && (w == root || root->isAncestorOf(w)))
                log->append(QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName());
            return false;
        }
    } log(&view, &painted);
    // Lets the first paints of the newly shown window finish before logging starts, or they would
    // be taken for repaints.
    test::settle();
    // Installed on the application rather than on single widgets, so a child created during the
    // republish would be caught as well.
    qApp->installEventFilter(&log);
    f.state->setDaemonRunning(true);
    f.state->setPendingTasks({task("a")});
    f.state->setPhoneConnected(f.state->phoneConnected());
    f.state->setMachineCount(f.state->machineCount());
    test::settle();
    qApp->removeEventFilter(&log);
    // Comparing with an empty list, rather than checking for emptiness, makes a failure print
    // which widgets were painted.
    QCOMPARE(painted, QStringList());
    // The motion setting lives in a shared seam, so it is put back for the tests that follow.
    platform::testing::reset();
}

void TestMainWindowUi::pressSurvivesARepublishedState() {
    // Every poll assigns the machine count and the pending tasks again. A press on a row that
    // spans such a poll still selects the row, and the keyboard focus stays on it.
    QFETCH(Republish, republish);
    QFETCH(QStringList, rows);
    Fixture f;
    f.state->setPendingTasks({task("a")});
    MainWindowView &view = f.open();
    view.activateWindow();
    // QApplication::focusWidget() reports a widget only while its window is active, so the focus
    // checks below depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    // Guarded, so that a row deleted and replaced by the republish shows up as null after the
    // release.
    QPointer<SidebarRow> row = view.row(SidebarDestination::Settings);
    // Worked out once in window coordinates, so press and release land on the same spot whatever
    // happens in between.
    const QPoint at = row->mapTo(&view, row->rect().center());
    // Sent to the native window rather than to the row, so Qt itself picks the receiver. Sending
    // the release straight to a freshly looked-up row would hide a press lost with the old one.
    QTest::mousePress(view.windowHandle(), Qt::LeftButton, {}, at);
    QVERIFY(row->isDown());
    QCOMPARE(QApplication::focusWidget(), row.data());
    republish(*f.state);
    test::settle();
    QTest::mouseRelease(view.windowHandle(), Qt::LeftButton, {}, at);
    test::settle();
    QCOMPARE(view.selection(), SidebarDestination::Settings);
    QVERIFY(row);
    // The sidebar must still hold the very same object, not an equal row put in its place.
    QCOMPARE(view.row(SidebarDestination::Settings), row.data());
    QCOMPARE(QApplication::focusWidget(), row.data());
    QCOMPARE(rowNames(view), rows);
}

void TestMainWindowUi::selectionFallsBackToDashboard_data() {
    QTest::addColumn<MachinesTabPolicy>("startPolicy");
    QTest::addColumn<int>("startCount");
    QTest::addColumn<MachinesTabPolicy>("endPolicy");
    QTest::addColumn<int>("endCount");
    // Only the count changes: under Auto three machines show the row and one machine hides it.
    QTest::newRow("auto, 3 to 1") << MachinesTabPolicy::Auto << 3 << MachinesTabPolicy::Auto << 1;
    // Only the policy changes: the count stays at 5, so hiding the row must be enough to move the
    // selection.
    QTest::newRow("shown, then hidden with 5")
        << MachinesTabPolicy::AlwaysShow << 5 << MachinesTabPolicy::AlwaysHide << 5;
}

void TestMainWindowUi::selectionFallsBackToDashboard() {
    QFETCH(MachinesTabPolicy, startPolicy);
    QFETCH(int, startCount);
    QFETCH(MachinesTabPolicy, endPolicy);
    QFETCH(int, endCount);
    Fixture f;
    f.state->setMachinesTabPolicy(startPolicy);
    f.state->setMachineCount(startCount);
    MainWindowView &view = f.open();
    view.select(SidebarDestination::Machines);
    test::settle();
    QVERIFY(qobject_cast<MachinesView *>(view.detailScreen()));
    // In each data row one of these two setters assigns the value already held, so the fallback
    // comes from the other one alone.
    f.state->setMachinesTabPolicy(endPolicy);
    f.state->setMachineCount(endCount);
    test::settle();
    QCOMPARE(view.selection(), SidebarDestination::Dashboard);
    QCOMPARE(rowNames(view), (QStringList{"dashboard*", "chat", "settings"}));
    QVERIFY(screen<DashboardView>(view));
    // The fallback counts as a real screen change: the first entry is the opening, the second the
    // select call, the third the forced return.
    QCOMPARE(f.usage(), (QStringList{"screen:dashboard", "screen:machines", "screen:dashboard"}));
}

void TestMainWindowUi::screenViews() {
    Fixture f;
    MainWindowView &view = f.open();
    QCOMPARE(f.usage(), QStringList{"screen:dashboard"});
    // Showing the same content again records nothing.
    view.hide();
    view.show();
    test::settle();
    QCOMPARE(f.usage(), QStringList{"screen:dashboard"});
    // The records are read without settling, so select() has to write them before it returns.
    // Going to settings leaves two, the screen view and then the action.
    view.select(SidebarDestination::Settings);
    view.select(SidebarDestination::Settings); // no change, nothing recorded
    view.select(SidebarDestination::Chat);
    view.select(SidebarDestination::Dashboard);
    QCOMPARE(f.usage(), (QStringList{"screen:dashboard", "screen:settings", "action:open_settings", "screen:chat",
                                     "screen:dashboard"}));
    // A new content records its first screen again.
    f.view.reset();
    // The five records from above stay in the buffer and the new window adds one, which makes the
    // six checked below.
    f.open();
    QCOMPARE(f.usage().last(), QStringLiteral("screen:dashboard"));
    QCOMPARE(f.usage().size(), 6);
}

void TestMainWindowUi::approveAndSeeDiagnosisOpenTheChat_data() {
    QTest::addColumn<bool>("approve");
    // Both dashboard buttons hand over a session id in the same way, so one body checks them and
    // this flag picks the callback.
    QTest::newRow("approve") << true;
    QTest::newRow("see diagnosis") << false;
}

void TestMainWindowUi::approveAndSeeDiagnosisOpenTheChat() {
    QFETCH(bool, approve);
    Fixture f;
    MainWindowView &view = f.open();
    // The id is set and then cleared again within one settle, so looking at the state afterwards
    // would miss it. Each change is collected, and value(0) gives an empty optional if none came.
    QList<std::optional<QString>> handoffs;
    connect(f.state.get(), &AppState::pendingApprovalTaskIdChanged, this,
            [&] { handoffs.append(f.state->pendingApprovalTaskId()); });
    const auto &callbacks = view.dashboardCallbacks();
    (approve ? callbacks.onApproveTask : callbacks.onSeeDiagnosis)(QStringLiteral("sess-7"));
    test::settle();
    QCOMPARE(view.selection(), SidebarDestination::Chat);
    QVERIFY(qobject_cast<ui::chat::ChatTab *>(view.detailScreen()));
    // The id was handed over, then taken by the chat screen.
    QCOMPARE(handoffs.value(0), std::optional<QString>(QStringLiteral("sess-7")));
    QCOMPARE(f.state->pendingApprovalTaskId(), std::nullopt);
}

void TestMainWindowUi::seeLogsOpensInfrastructureSettings() {
    Fixture f;
    MainWindowView &view = f.open();
    // Collected for the same reason as a handoff: the settings screen takes the request and clears
    // it, so only the log still shows which tab was asked for.
    QList<std::optional<QString>> requests;
    connect(f.state.get(), &AppState::pendingSettingsTabChanged, this,
            [&] { requests.append(f.state->pendingSettingsTab()); });
    view.dashboardCallbacks().onSeeLogs();
    test::settle();
    QCOMPARE(view.selection(), SidebarDestination::Settings);
    auto *settings = qobject_cast<SettingsView *>(view.detailScreen());
    QVERIFY(settings);
    QCOMPARE(requests.value(0), std::optional<QString>(QStringLiteral("infrastructure")));
    // The request travels as text and has to arrive as the matching tab; the state must then be
    // empty so that a later visit does not jump there again.
    QCOMPARE(settings->selectedTab(), SettingsView::Tab::Infrastructure);
    QCOMPARE(f.state->pendingSettingsTab(), std::nullopt);
}

void TestMainWindowUi::runDemoAndDiagnose() {
    Fixture f;
    MainWindowView &view = f.open();
    // The chip is a child of the dashboard from the start and merely hidden, so the same pointer
    // serves before and after the demo.
    auto *chip = view.detailScreen()->findChild<DemoBreakChip *>();
    QVERIFY(chip);
    QVERIFY(!chip->isVisible());
    view.dashboardCallbacks().onRunDemo();
    QVERIFY(f.state->demoOfferPending());
    test::settle();
    QVERIFY(chip->isVisible());
    // Centred over the dashboard, 52 points down once it has moved in.
    QTRY_COMPARE(chip->y(), 52);
    // One pixel of slack covers integer rounding. A chip 200 wide in a parent 801 wide sits at x
    // 300 and has its centre at 399, while the parent's centre is 400.
    QVERIFY(qAbs(chip->geometry().center().x() - view.detailScreen()->rect().center().x()) <= 1);

    view.dashboardCallbacks().onDiagnoseCritical(QStringLiteral("Disk full"), 42);
    test::settle();
    QCOMPARE(f.fake.calls, QStringList{"Disk full#42"});
    QVERIFY(f.state->diagnosingInProgress());
    // The dashboard stays selected, so no chat screen takes the id and it remains pending, unlike
    // in approveAndSeeDiagnosisOpenTheChat.
    QCOMPARE(f.state->pendingApprovalTaskId(), std::optional<QString>(QStringLiteral("sess-new")));
    QCOMPARE(view.selection(), SidebarDestination::Dashboard);
}

void TestMainWindowUi::openDockerGivesTheWatcherGrace() {
    Fixture f;
    test::FakeEngine engine;
    QVERIFY(engine.listen());
    // Set before the window is made, so whatever it sends goes to the fake engine.
    platform::testing::seam().engineBaseUrl = engine.baseUrl();
    MainWindowView &view = f.open();
    view.dashboardCallbacks().onOpenDocker();
    // The request travels over a real local connection, so the test waits for it to arrive before
    // reading its body.
    QVERIFY(engine.waitForRequests(QStringLiteral("POST"), QStringLiteral("/api/v1/watchers/grace"), 1));
    const QJsonObject body =
        engine.requests(QStringLiteral("POST"), QStringLiteral("/api/v1/watchers/grace")).first().jsonBody().object();
    QCOMPARE(body.value(QStringLiteral("watcher")).toString(), QStringLiteral("container"));
    QCOMPARE(body.value(QStringLiteral("seconds")).toInt(), 20);
    QCOMPARE(body.value(QStringLiteral("machine")).toString(), QStringLiteral("local"));
}

void TestMainWindowUi::eventsSheet() {
    Fixture f;
    // One event of each severity used below; the count text reads as shown of total.
    f.state->setRecentEvents({makeEvent("warning", "one"), makeEvent("info", "two")});
    MainWindowView &view = f.open();
    view.dashboardCallbacks().onSeeEvents();
    test::settle();
    QVERIFY(view.eventLogShown());
    EventsSheet *sheet = view.eventsSheet();
    QVERIFY(sheet && sheet->isVisible());
    QVERIFY(sheet->minimumWidth() >= 700 && sheet->minimumHeight() >= 500);
    QCOMPARE(sheet->view()->countText(), QStringLiteral("2 of 2"));

    // Filter and type, then close with the button: the flag goes back and the next sheet starts afresh.
    QTest::mouseClick(sheet->view()->picker()->button(eventsfilter::SeverityFilter::Warning), Qt::LeftButton);
    // "on" matches "one" but not "two", and so does the warning filter, so the two together still
    // leave one row.
    QTest::keyClicks(sheet->view()->searchField()->lineEdit(), QStringLiteral("on"));
    QCOMPARE(sheet->view()->countText(), QStringLiteral("1 of 2"));
    QTest::mouseClick(sheet->view()->closeButton(), Qt::LeftButton);
    test::settle();
    QVERIFY(!view.eventLogShown());
    QVERIFY(!view.eventsSheet());

    view.dashboardCallbacks().onSeeEvents();
    test::settle();
    // Looked up again, because the first sheet is gone and the old pointer must not be used.
    sheet = view.eventsSheet();
    QVERIFY(sheet);
    QCOMPARE(sheet->view()->query(), QString());
    QCOMPARE(sheet->view()->severityFilter(), eventsfilter::SeverityFilter::All);
    QCOMPARE(sheet->view()->countText(), QStringLiteral("2 of 2"));

    // Closing the dialog itself (the window's own close, Escape) ends the presentation too.
    sheet->reject();
    test::settle();
    QVERIFY(!view.eventLogShown());
}

void TestMainWindowUi::sheetDiagnoseClosesTheSheetFirst() {
    Fixture f;
    // The event carries id 99 on purpose, so that the "none" recorded below shows the sheet
    // dropping it.
    f.state->setRecentEvents({makeEvent("critical", "Disk failing", 99)});
    MainWindowView &view = f.open();
    // Runs inside the fake's create(), so it captures what the window shows at the moment the
    // diagnosis starts rather than after everything has settled.
    f.fake.observe = [&view] {
        return QStringLiteral("shown=") + (view.eventLogShown() ? "1" : "0") + QStringLiteral(",sheet=") +
               ((view.eventsSheet() && view.eventsSheet()->isVisible()) ? "1" : "0");
    };
    view.setEventLogShown(true);
    test::settle();
    EventsSheet *sheet = view.eventsSheet();
    QVERIFY(sheet);
    sheet->resize(800, 600);
    test::settle();
    // value(0) gives null for an empty list, so a sheet without rows fails the next check instead
    // of crashing.
    EventRow *row = sheet->view()->rows().value(0);
    QVERIFY(row && row->diagnoseButton());
    QTest::mouseClick(row->diagnoseButton(), Qt::LeftButton);
    test::settle();
    // The sheet was gone when the diagnosis started, and no event id travels from the sheet.
    QCOMPARE(f.fake.calls, QStringList{"Disk failing#none|shown=0,sheet=0"});
    QVERIFY(!view.eventLogShown());
    QVERIFY(f.state->diagnosingInProgress());
}

void TestMainWindowUi::chatSessionSurvivesSwitching() {
    Fixture f;
    MainWindowView &view = f.open();
    // The session is reached through the window and filled before any chat tab exists. Both tabs
    // must point to this same object, since each switch away from the chat drops the tab.
    state::chat::ChatSessionModel *session = &view.chatSession();
    session->setInputText(QStringLiteral("half-typed"));
    view.select(SidebarDestination::Chat);
    auto *first = qobject_cast<ui::chat::ChatTab *>(view.detailScreen());
    QVERIFY(first);
    QCOMPARE(first->session(), session);
    // From here on the first tab may be deleted, so only the session pointer is still used.
    view.select(SidebarDestination::Dashboard);
    view.select(SidebarDestination::Chat);
    test::settle();
    auto *second = qobject_cast<ui::chat::ChatTab *>(view.detailScreen());
    QCOMPARE(second->session(), session);
    QCOMPARE(view.chatSession().inputText(), QStringLiteral("half-typed"));
}

void TestMainWindowUi::phonePairReminder() {
    Fixture f;
    MainWindowView &view = f.open();
    QVERIFY(!view.phonePairPill());
    f.state->setPhonePairDeferred(true);
    // The pill must appear within the setter, with no settling; its removal is checked only after
    // settling.
    QVERIFY(view.phonePairPill() && view.phonePairPill()->isVisible());
    f.state->setPhoneConnected(true);
    test::settle();
    QVERIFY(!view.phonePairPill());
    f.state->setPhoneConnected(false);
    // Fetched again because going offline makes a new pill; the earlier one was removed when the
    // phone connected.
    auto *pill = qobject_cast<SidebarPhonePairPill *>(view.phonePairPill());
    QVERIFY(pill);
    QTest::mouseClick(pill->dismissButton(), Qt::LeftButton);
    test::settle();
    // Dismissing clears the deferral in the state and not just the widget, so a later disconnect
    // has no reason to bring the pill back.
    QVERIFY(!f.state->phonePairDeferred());
    QVERIFY(!view.phonePairPill());
}

// The window drops the pill the moment a phone comes online; the sheet the pill opened stays up
// with the celebration and closes itself a moment later.
void TestMainWindowUi::phonePairSheetOutlivesThePill() {
    Fixture f;
    MainWindowView &view = f.open();
    f.state->setPhonePairDeferred(true);
    auto *pill = qobject_cast<SidebarPhonePairPill *>(view.phonePairPill());
    QVERIFY(pill);
    QTest::mouseClick(pill->pillButton(), Qt::LeftButton);
    // Guarded, because the sheet deletes itself later and the wait below watches for this pointer
    // to turn null.
    QPointer<SidebarPhonePairSheet> sheet = pill->sheet();
    QVERIFY(sheet && sheet->isVisible());
    // The sheet hangs from the main window; as a child of the pill it would be deleted together
    // with it.
    QCOMPARE(sheet->window()->parentWidget(), &view);

    f.state->setPhoneConnected(true);
    test::settle();
    QVERIFY(!view.phonePairPill());
    QVERIFY(sheet && sheet->isVisible());
    QVERIFY(sheet->pairingView()->pairedBadge()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!sheet, 5000);
    // Connecting a phone hides the reminder but leaves the deferral set, and that is why it can
    // return below.
    QVERIFY(f.state->phonePairDeferred());

    // Offline again while the deferral stands: the reminder is back.
    f.state->setPhoneConnected(false);
    QVERIFY(view.phonePairPill() && view.phonePairPill()->isVisible());
}

void TestMainWindowUi::toastOverlayStaysOnTop() {
    Fixture f;
    MainWindowView &view = f.open();
    // Changing the screen puts a newer widget into the detail column, which would lie above the
    // overlay unless the overlay is raised again.
    view.select(SidebarDestination::Settings);
    test::settle();
    QWidget *detail = view.findChild<QWidget *>(QStringLiteral("detailColumn"));
    QVERIFY(detail);
    QCOMPARE(view.toastOverlay()->parentWidget(), detail);
    // Last among the detail column's children: drawn over the screen.
    QWidget *top = nullptr;
    // Qt keeps sibling widgets in stacking order in children(), with the topmost last, so the last
    // visible widget found is the one drawn on top.
    for (QObject *child : detail->children())
        if (auto *w = qobject_cast<QWidget *>(child); w && w->isVisible())
            top = w;
    QCOMPARE(top, static_cast<QWidget *>(view.toastOverlay()));
    // A child's geometry is in its parent's coordinates, so equality with the parent's rect means
    // the overlay covers the whole column from its top left corner.
    QCOMPARE(view.toastOverlay()->geometry(), detail->rect());
}

QTEST_MAIN(TestMainWindowUi)
#include "tst_main_window_ui.moc"
