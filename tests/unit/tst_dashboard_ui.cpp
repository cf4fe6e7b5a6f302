// The dashboard offscreen: texts and controls of each situation, what every control calls, inert
// controls without a callback, the multi-issue list, the background and the coach card's slot.

#include "platform/Platform.h"
#include "support/DashboardScenarios.h"
#include "support/Waits.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SparkLine.h"
#include "ui/components/StatusRing.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/DashboardView.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;
using kestro::test::Scenario;

// Most cases build a DashboardView over an AppState put into a named scenario, show it, and
// compare the visible texts and buttons found by object name, type or label. Clicks are recorded
// as strings in Calls, so the wiring is checked by comparing a log. The free helpers see visible
// widgets only, so a view must be shown before they are used. The state is rebuilt before each
// test function and each data row; views are locals of the test, so they are gone before cleanup()
// drops the state they refer to. Scenario is registered as a metatype because it is a column of
// the data tables.
Q_DECLARE_METATYPE(kestro::test::Scenario)

namespace {

// The callbacks capture this object's address, so a Calls must outlive the views that use it and
// must not be moved. The tests therefore declare it before the view.
struct Calls {
    QStringList log;
    DashboardView::Callbacks all() {
        DashboardView::Callbacks c;
        c.onApproveTask = [this](const QString &id) { log.append(QStringLiteral("approve:") + id); };
        c.onSeeDiagnosis = [this](const QString &id) { log.append(QStringLiteral("diagnosis:") + id); };
        c.onSeeLogs = [this] { log.append(QStringLiteral("logs")); };
        c.onSeeEvents = [this] { log.append(QStringLiteral("events")); };
        c.onOpenDocker = [this] { log.append(QStringLiteral("docker")); };
        // The id follows a '#', with "none" for an absent one, so a missing id can't be mistaken
        // for an id of 0.
        c.onDiagnoseCritical = [this](const QString &summary, std::optional<qint64> id) {
            log.append(QStringLiteral("diagnose:") + summary + QLatin1Char('#') +
                       (id ? QString::number(*id) : QStringLiteral("none")));
        };
        c.onRunDemo = [this] { log.append(QStringLiteral("demo")); };
        return c;
    }
};

// Accepts null, so a findChild() result can go straight in. isVisible() is true only if every
// ancestor is shown too, so a widget inside a hidden container counts as hidden.
bool shown(const QWidget *w) { return w && w->isVisible(); }

// Gives the marker "<hidden>" for a label that is hidden or absent, which keeps both apart from a
// visible label with empty text.
QString labelText(const QWidget &view, const char *name) {
    const auto *label = view.findChild<TextLabel *>(QLatin1String(name));
    return shown(label) ? label->text() : QStringLiteral("<hidden>");
}

// Visible action controls (rounded buttons, the demo offer, status texts) left to right, top to bottom.
QStringList controls(const QWidget &view) {
    QList<QWidget *> found;
    for (QAbstractButton *b : view.findChildren<QAbstractButton *>()) {
        // Other kinds of button are left out here and picked up by issueRows(); the two helpers
        // split the visible buttons between them with no overlap.
        if (shown(b) && (qobject_cast<RoundedButton *>(b) || qobject_cast<TextButton *>(b)))
            found.append(b);
    }
    for (TextLabel *l : view.findChildren<TextLabel *>(QStringLiteral("actionStatus"))) {
        if (shown(l))
            found.append(l);
    }
    // Positions are mapped into the view because the widgets may sit in different parents. The x
    // position decides only when the top edges are exactly equal: buttons at (100, 300) and (220,
    // 300) go left to right, while one at (220, 299) would come before both.
    std::sort(found.begin(), found.end(), [&](QWidget *a, QWidget *b) {
        const QPoint pa = a->mapTo(&view, QPoint()), pb = b->mapTo(&view, QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList out;
    for (QWidget *w : found) {
        // The static_cast below holds because the list was filled from two sources only, buttons
        // and TextLabels. Brackets mark a status text, so it can't pass for a button with the same
        // words.
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            out.append(b->text());
        else
            out.append(QStringLiteral("[") + static_cast<TextLabel *>(w)->text() + QStringLiteral("]"));
    }
    return out;
}

// The shown rows of the issue list, top to bottom.
QList<QAbstractButton *> issueRows(const QWidget &view) {
    QList<QAbstractButton *> rows;
    for (QAbstractButton *b : view.findChildren<QAbstractButton *>()) {
        // A row is recognised by what it isn't: any visible button that is neither a RoundedButton
        // nor a TextButton. A new kind of button in the view would be counted as an issue row.
        if (shown(b) && !qobject_cast<RoundedButton *>(b) && !qobject_cast<TextButton *>(b))
            rows.append(b);
    }
    // Comparing the top edges is enough because the rows are stacked in one column.
    std::sort(rows.begin(), rows.end(),
              [&](auto *a, auto *b) { return a->mapTo(&view, QPoint()).y() < b->mapTo(&view, QPoint()).y(); });
    return rows;
}

// Returns the first visible button with exactly this text, in child order rather than screen
// order, or null if there is none. Tests use the null result to show that a control isn't offered.
QAbstractButton *button(const QWidget &view, const QString &text) {
    for (QAbstractButton *b : view.findChildren<QAbstractButton *>()) {
        if (shown(b) && b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

// Qt Test runs the private slots as tests, feeds each function the rows of its "_data" twin, and
// calls init() and cleanup() around every row. One object serves the whole run, so m_runtime and
// anything created in it last across tests, while m_quiet does not.
class TestDashboardView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void showsEachSituation_data();
    void showsEachSituation();
    void controlsCallTheirCallbacks_data();
    void controlsCallTheirCallbacks();
    void unsetCallbacksAreInert();
    void demoOfferNeedsItsCallbackAndCalm();
    void openDockerFollowsTheInstall();
    void multiIssueList();
    void issueRowComesBackForATaskThatReturns();
    void buttonsPassTheLastDrawnValues();
    void sparkLineFollowsMachinesAndHistory();
    void redrawsOnStateChange();
    void backgroundAndRing();
    void coachCardSlot();
    void buttonsShrinkWhilePressed();
    void quietLinkUnderlinesOnlyWhilePressed();

private:
    std::unique_ptr<test::QuietState> m_quiet;
    QTemporaryDir m_runtime; // stands for an installed container runtime
};

void TestDashboardView::init() {
    m_quiet = std::make_unique<test::QuietState>();
    // The seam isn't owned by the test object, and two tests change these values: one turns motion
    // back on, the other points the install path elsewhere. Setting both here gives every test the
    // same start.
    auto &seam = platform::testing::seam();
    seam.reduceMotion = true;
    // The directory exists, which is what makes the view offer "Open Docker" in the Docker rows.
    // The list of runtimes must not be empty for first().
    seam.containerRuntimes.first().installPath = m_runtime.path();
}

// Runs after the test function has returned, when its local views no longer exist.
void TestDashboardView::cleanup() { m_quiet.reset(); }

void TestDashboardView::showsEachSituation_data() {
    // Each row must stream its values in this column order and with these types, which are checked
    // only at run time. Plain string literals arrive as QString.
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QString>("footer");
    QTest::addColumn<QStringList>("controls");
    const QString hidden = QStringLiteral("<hidden>");
    QTest::newRow("launch") << Scenario::Launch << "Starting daemon…"
                            << "Connecting watchers…" << hidden << hidden << QStringList{};
    QTest::newRow("stopped") << Scenario::Stopped << "Daemon not running"
                             << "Start Kestro to begin monitoring." << hidden << hidden << QStringList{};
    QTest::newRow("auth failed") << Scenario::AuthFailed << "Daemon authentication failed"
                                 << "The daemon's API token doesn't match. Restart the daemon via Settings → Daemon → "
                                    "Restart."
                                 << hidden << hidden << QStringList{};
    QTest::newRow("collecting") << Scenario::Collecting << "Collecting metrics…"
                                << "First sample arrives in a few seconds." << hidden << hidden << QStringList{};
    // The only row with a footer and the demo offer; the offer appears because
    // showsEachSituation() passes a full set of callbacks.
    QTest::newRow("calm") << Scenario::Calm << "All clear"
                          << "watching nginx, postgres, api, web" << hidden << "1 event today"
                          << QStringList{"Run the 60-second demo"};
    // Here and in the critical row a plan summary goes together with "Review & approve". The
    // incident row below has no plan and offers a diagnosis instead.
    QTest::newRow("warning") << Scenario::Warning << "Memory usage at 91% on api"
                             << "The api container leaks memory after each deploy; a restart frees it and a limit "
                                "keeps it bounded."
                             << "3 steps planned" << hidden << QStringList{"Review & approve"};
    QTest::newRow("critical") << Scenario::Critical << "Container 'db' exited with code 137"
                              << "The database was killed for running out of memory."
                              << "2 steps planned" << hidden << QStringList{"Review & approve"};
    QTest::newRow("incident") << Scenario::Incident << "Disk usage at 97% on /"
                              << "Kestro is tracking this. Disk usage at 97% on /" << hidden << hidden
                              << QStringList{"Diagnose & fix", "See events"};
    // "Open Docker" depends on the install path set in init(); openDockerFollowsTheInstall()
    // covers the case where the path is missing.
    QTest::newRow("docker off") << Scenario::DockerOff << "Docker Desktop isn't running"
                                << "Start Docker Desktop so Kestro can monitor your containers." << hidden << hidden
                                << QStringList{"Open Docker", "Open logs"};
}

void TestDashboardView::showsEachSituation() {
    QFETCH(Scenario, scenario);
    QFETCH(QString, headline);
    QFETCH(QString, subtitle);
    QFETCH(QString, plan);
    QFETCH(QString, footer);
    QFETCH(QStringList, controls);
    Calls calls;
    test::applyScenario(m_quiet->state(), scenario);
    DashboardView view(m_quiet->state(), calls.all());
    view.resize(760, 600);
    view.show();
    // Every scenario in the table uses the hero layout; the list layout has its own test.
    QCOMPARE(view.currentLayout(), dashboard::Layout::Hero);
    QCOMPARE(labelText(view, "headline"), headline);
    QCOMPARE(labelText(view, "subtitle"), subtitle);
    QCOMPARE(labelText(view, "planSummary"), plan);
    QCOMPARE(labelText(view, "calmFooter"), footer);
    // The fetched column is a local variable also named controls and hides the helper, so the
    // helper needs the leading "::".
    QCOMPARE(::controls(view), controls);
    // Drawing and showing the view must not trigger any callback by itself.
    QVERIFY(calls.log.isEmpty());
}

void TestDashboardView::controlsCallTheirCallbacks_data() {
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("call");
    QTest::newRow("review") << Scenario::Warning << "Review & approve"
                            << "approve:sess-warn";
    QTest::newRow("review critical") << Scenario::Critical << "Review & approve"
                                     << "approve:sess-crit";
    // The expected text follows the format in Calls: the prefix "diagnose:", the summary "Disk
    // usage at 97% on /", then '#' and the event id 41.
    QTest::newRow("diagnose") << Scenario::Incident << "Diagnose & fix"
                              << "diagnose:Disk usage at 97% on /#41";
    QTest::newRow("events") << Scenario::Incident << "See events"
                            << "events";
    QTest::newRow("open docker") << Scenario::DockerOff << "Open Docker"
                                 << "docker";
    QTest::newRow("open logs") << Scenario::DockerOff << "Open logs"
                               << "logs";
    QTest::newRow("demo") << Scenario::Calm << "Run the 60-second demo"
                          << "demo";
}

void TestDashboardView::controlsCallTheirCallbacks() {
    QFETCH(Scenario, scenario);
    QFETCH(QString, control);
    QFETCH(QString, call);
    Calls calls;
    test::applyScenario(m_quiet->state(), scenario);
    DashboardView view(m_quiet->state(), calls.all());
    view.resize(760, 600);
    view.show();
    QAbstractButton *b = button(view, control);
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
    // The whole log is compared, so the click must make this one call and no other.
    QCOMPARE(calls.log, QStringList{call});
}

void TestDashboardView::unsetCallbacksAreInert() {
    AppState &state = m_quiet->state();
    // These scenarios keep their buttons even when no callback is set, unlike the demo offer,
    // which is left out without one.
    for (Scenario s : {Scenario::Warning, Scenario::Incident, Scenario::DockerOff}) {
        test::applyScenario(state, s);
        DashboardView view(state); // no callbacks at all
        view.resize(760, 600);
        view.show();
        const QStringList before = controls(view);
        // Without this check an empty list would skip the loop below and the test would pass
        // without a single click.
        QVERIFY(!before.isEmpty());
        for (const QString &text : before) {
            // The button is looked up again for each text, since an earlier click could have
            // changed what is shown.
            QAbstractButton *b = button(view, text);
            QVERIFY(b);
            QTest::mouseClick(b, Qt::LeftButton);
        }
        QCOMPARE(controls(view), before); // nothing hidden
    }
    // Watcher error: "Open daemon logs" with and without its callback.
    test::applyScenario(state, Scenario::Calm);
    // Set on top of the calm scenario, so the watcher error alone accounts for the new headline
    // and button.
    state.setWatcherErrors({{QStringLiteral("coolify"), QStringLiteral("Coolify token rejected")}});
    Calls calls;
    DashboardView::Callbacks onlyLogs;
    // all() returns a temporary, but the copied lambda captured calls and not that temporary, so
    // it stays valid.
    onlyLogs.onSeeLogs = calls.all().onSeeLogs;
    DashboardView view(state, onlyLogs);
    view.resize(760, 600);
    view.show();
    QCOMPARE(labelText(view, "headline"), QStringLiteral("Coolify token rejected"));
    QCOMPARE(controls(view), QStringList{"Open daemon logs"});
    QTest::mouseClick(button(view, QStringLiteral("Open daemon logs")), Qt::LeftButton);
    QCOMPARE(calls.log, QStringList{"logs"});
}

void TestDashboardView::demoOfferNeedsItsCallbackAndCalm() {
    AppState &state = m_quiet->state();
    test::applyScenario(state, Scenario::Calm);
    // Same calm state, but with no callback the offer is absent while the footer stays, so the
    // footer doesn't depend on the offer.
    DashboardView without(state);
    without.resize(760, 600);
    without.show();
    QVERIFY(!button(without, QStringLiteral("Run the 60-second demo")));
    QCOMPARE(labelText(without, "calmFooter"), QStringLiteral("1 event today"));

    Calls calls;
    DashboardView with(state, calls.all());
    with.resize(760, 600);
    with.show();
    QAbstractButton *demo = button(with, QStringLiteral("Run the 60-second demo"));
    QVERIFY(demo);
    // Below the footer.
    const auto *footer = with.findChild<TextLabel *>(QStringLiteral("calmFooter"));
    QVERIFY(demo->mapTo(&with, QPoint()).y() > footer->mapTo(&with, QPoint()).y());
    test::applyScenario(state, Scenario::Stopped);
    // refresh() redraws at once, so the checks below needn't wait for the event loop.
    with.refresh();
    QVERIFY(!button(with, QStringLiteral("Run the 60-second demo")));
    QCOMPARE(labelText(with, "calmFooter"), QStringLiteral("<hidden>"));
}

void TestDashboardView::openDockerFollowsTheInstall() {
    AppState &state = m_quiet->state();
    test::applyScenario(state, Scenario::DockerOff);
    Calls calls;
    // Replaces the path from init() with one that doesn't exist yet inside the temporary
    // directory, so Docker counts as not installed.
    platform::testing::seam().containerRuntimes.first().installPath = m_runtime.filePath(QStringLiteral("absent"));
    DashboardView view(state, calls.all());
    view.resize(760, 600);
    view.show();
    QCOMPARE(controls(view), QStringList{"Open logs"});
    // Installed meanwhile: the next redraw offers it.
    QDir(m_runtime.path()).mkdir(QStringLiteral("absent"));
    view.refresh();
    QCOMPARE(controls(view), (QStringList{"Open Docker", "Open logs"}));
    // With a pending task the secondary button opens its diagnosis.
    state.setPendingTasks({test::makeTask(QStringLiteral("sess-9"), QStringLiteral("Docker unreachable"),
                                          QStringLiteral("The Docker daemon stopped."), 1, QStringLiteral("warning"))});
    view.refresh();
    // The pending task changes only the second button, from "Open logs" to "See diagnosis"; the
    // first still follows the install path.
    QCOMPARE(controls(view), (QStringList{"Open Docker", "See diagnosis"}));
    QTest::mouseClick(button(view, QStringLiteral("See diagnosis")), Qt::LeftButton);
    QCOMPARE(calls.log, QStringList{"diagnosis:sess-9"});
}

void TestDashboardView::multiIssueList() {
    AppState &state = m_quiet->state();
    test::applyScenario(state, Scenario::MultiIssue);
    Calls calls;
    DashboardView view(state, calls.all());
    view.resize(760, 600);
    view.show();
    QCOMPARE(view.currentLayout(), dashboard::Layout::MultiIssue);
    QCOMPARE(labelText(view, "multiTitle"), QStringLiteral("3 issues need your attention"));
    QCOMPARE(labelText(view, "multiHint"), QStringLiteral("Tap any issue to review and approve."));
    QCOMPARE(labelText(view, "headline"), QStringLiteral("<hidden>"));
    // The issue rows are neither RoundedButtons nor TextButtons, so controls() sees none of them
    // and the list offers no other action.
    QVERIFY(controls(view).isEmpty());

    const QList<QAbstractButton *> rows = issueRows(view);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0]->text(), QStringLiteral("Memory usage at 91% on api"));
    QCOMPARE(rows[1]->text(), QStringLiteral("Container 'web' is unhealthy"));
    // The second task has no diagnosis: only its trigger line shows.
    QStringList secondLines;
    // Only visible labels count, so a label kept in the row but hidden for want of a diagnosis
    // passes.
    for (auto *l : rows[1]->findChildren<TextLabel *>()) {
        if (shown(l))
            secondLines.append(l->text());
    }
    QCOMPARE(secondLines, QStringList{"Container 'web' is unhealthy"});
    QTest::mouseClick(rows[1], Qt::LeftButton);
    QTest::mouseClick(rows[2], Qt::LeftButton);
    // The clicks go to the second and third rows, so each row must pass the id of its own task and
    // not that of the first.
    QCOMPARE(calls.log, (QStringList{"approve:sess-2", "approve:sess-3"}));

    // Down to one task: the hero is back.
    state.setPendingTasks({state.pendingTasks().first()});
    view.refresh();
    QCOMPARE(view.currentLayout(), dashboard::Layout::Hero);
    QCOMPARE(labelText(view, "headline"), QStringLiteral("Memory usage at 91% on api"));
    // Two tasks: the list again, with two rows.
    QList<PendingTask> two = state.pendingTasks();
    // One task was left above, so this makes two, the smallest number for which this test expects
    // the list layout.
    two.append(test::makeTask("sess-x", "Disk", "", 1, "warning"));
    state.setPendingTasks(two);
    view.refresh();
    QCOMPARE(labelText(view, "multiTitle"), QStringLiteral("2 issues need your attention"));
}

// A task that leaves the list and comes back at the next poll finds its row again, showing the
// task now at its place.
void TestDashboardView::issueRowComesBackForATaskThatReturns() {
    AppState &state = m_quiet->state();
    test::applyScenario(state, Scenario::MultiIssue);
    DashboardView view(state);
    view.resize(760, 600);
    view.show();
    // A copy taken before the state changes; both shortened lists below are cut from it.
    const QList<PendingTask> three = state.pendingTasks();
    QCOMPARE(issueRows(view).size(), 3);
    // A QPointer turns null when its widget is destroyed, so the check further down can tell a row
    // that was kept from one that was deleted and made anew.
    const QPointer<QAbstractButton> third = issueRows(view).at(2);

    state.setPendingTasks(three.mid(0, 2));
    view.refresh();
    test::settle();
    QCOMPARE(issueRows(view).size(), 2);

    QList<PendingTask> back = three.mid(0, 2);
    // This task has a new id and title, so the row must be matched by its place in the list and
    // must take over the new text.
    back.append(test::makeTask("sess-x", "Disk almost full", "", 1, "warning"));
    state.setPendingTasks(back);
    view.refresh();
    const QList<QAbstractButton *> rows = issueRows(view);
    QCOMPARE(rows.size(), 3);
    QVERIFY(third);
    QCOMPARE(rows.at(2), third.data());
    QCOMPARE(rows.at(2)->text(), QStringLiteral("Disk almost full"));
    // Laid out below the others, inside the list, once the loop has turned.
    test::settle();
    // QRect::bottom() is the last row of pixels inside the rectangle, so touching rows pass: a row
    // from 0 to 39 followed by one starting at 40 gives 40 > 39.
    QVERIFY(rows.at(2)->geometry().top() > rows.at(1)->geometry().bottom());
    QVERIFY(rows.at(2)->parentWidget()->rect().contains(rows.at(2)->geometry()));
}

void TestDashboardView::buttonsPassTheLastDrawnValues() {
    AppState &state = m_quiet->state();
    test::applyScenario(state, Scenario::Incident);
    Calls calls;
    DashboardView view(state, calls.all());
    view.resize(760, 600);
    view.show();
    // Replaces the scenario's event, whose id was 41, with one that carries no id. The button was
    // first drawn for the old event, so a value kept from that time would show up in the log.
    state.setRecentEvents({test::makeEvent(QStringLiteral("critical"), QStringLiteral("Load average at 31"))});
    QCoreApplication::processEvents(); // the change redraws on the next turn of the loop
    QTest::mouseClick(button(view, QStringLiteral("Diagnose & fix")), Qt::LeftButton);
    QCOMPARE(calls.log, QStringList{"diagnose:Load average at 31#none"});
}

void TestDashboardView::sparkLineFollowsMachinesAndHistory() {
    AppState &state = m_quiet->state();
    test::applyScenario(state, Scenario::Calm);
    DashboardView view(state);
    view.resize(760, 600);
    view.show();
    // The same pointer is used to the end of the test, so the view must hide the line and not
    // delete it.
    auto *spark = view.findChild<SparkLine *>(QStringLiteral("cpuSparkLine"));
    QVERIFY(shown(spark));
    QCOMPARE(spark->size(), QSize(160, 10));
    QCOMPARE(spark->opacity(), 0.4);
    // The history holds percentages and the line takes fractions, so a sample of 25 has to arrive
    // as 0.25. The scenario must supply at least one sample.
    QCOMPARE(spark->data().first(), state.cpuHistory().first() / 100.0);
    state.setMachineCount(2);
    view.refresh();
    QVERIFY(!shown(spark));
    // Back to one machine, so the empty history is the only reason left for the line to be hidden.
    state.setMachineCount(1);
    state.setCpuHistory({});
    view.refresh();
    QVERIFY(!shown(spark));
}

void TestDashboardView::redrawsOnStateChange() {
    AppState &state = m_quiet->state();
    test::applyScenario(state, Scenario::Calm);
    DashboardView view(state);
    view.resize(760, 600);
    view.show();
    state.setDockerAvailable(false);
    // refresh() is deliberately not called: the macro keeps running the event loop until the view
    // has redrawn itself after the state change, or fails on timeout.
    QTRY_COMPARE(labelText(view, "headline"), QStringLiteral("Docker Desktop isn't running"));
    auto *ring = view.findChild<StatusRing *>(QStringLiteral("heroRing"));
    QCOMPARE(ring->state(), StatusRingState::warning(1));
}

void TestDashboardView::backgroundAndRing() {
    AppState &state = m_quiet->state();
    test::applyScenario(state, Scenario::Calm);
    DashboardView view(state);
    view.resize(760, 600);
    view.show();
    const QImage image = view.grab().toImage();
    // Points near the top left and bottom left corners, away from the content, show that the
    // background fills the view's height. They are read as image pixels, which match widget
    // coordinates at a device pixel ratio of 1.
    QCOMPARE(image.pixelColor(3, 3).rgb(), theme::background().rgb());
    QCOMPARE(image.pixelColor(5, 590).rgb(), theme::background().rgb());
    auto *ring = view.findChild<StatusRing *>(QStringLiteral("heroRing"));
    // The centre is mapped into view coordinates because the image shows the whole view, not just
    // the ring.
    const QPoint core = ring->mapTo(&view, ring->rect().center());
    QCOMPARE(image.pixelColor(core).rgb(), theme::accent().rgb());
    // The column sits against the right edge: 32 points in, the subtitle's 560-point frame.
    const auto *subtitle = view.findChild<TextLabel *>(QStringLiteral("subtitle"));
    // The right edge must fall at 760 - 32 = 728; with a width of 560 the subtitle starts at x =
    // 168.
    QCOMPARE(subtitle->mapTo(&view, QPoint()).x() + subtitle->width(), 760 - 32);
    QCOMPARE(subtitle->width(), 560);
}

void TestDashboardView::coachCardSlot() {
    AppState &state = m_quiet->state();
    test::applyScenario(state, Scenario::Calm);
    DashboardView view(state);
    view.resize(760, 600);
    view.show();
    // Pins the exact key text, so renaming it can't go unnoticed.
    QCOMPARE(DashboardView::coachFlagKey, QStringLiteral("hasSeenFirstRunCoach"));
    auto *card = new QWidget;
    card->setFixedSize(220, 90);
    // The view becomes the card's parent and so deletes it with its other children; the test must
    // not delete it.
    view.setCoachCard(card);
    QCOMPARE(card->parentWidget(), &view);
    // The card keeps its own size and sits 24 from the top and right edges: x = 760 - 24 - 220 =
    // 516. After the view widens to 900 it must move to x = 656.
    QCOMPARE(card->geometry(), QRect(760 - 24 - 220, 24, 220, 90));
    view.resize(900, 600);
    QCOMPARE(card->geometry().topLeft(), QPoint(900 - 24 - 220, 24));
}

void TestDashboardView::buttonsShrinkWhilePressed() {
    // init() turned motion down, so it is restored here to have the press animated. The next
    // init() sets it back.
    platform::testing::seam().reduceMotion = false;
    using Style = RoundedButton::Style;
    for (auto style : {Style::Primary, Style::Secondary, Style::OnboardingPrimary, Style::OnboardingSecondary}) {
        RoundedButton b(style, QStringLiteral("Review & approve"));
        b.resize(b.sizeHint());
        b.show();
        // A point of the fill between the top edge and the label.
        const QPoint fill(b.width() / 2, 4);
        // Taken before the press, as the reference for the comparison while the button is held
        // down.
        const QColor restColour = b.grab().toImage().pixelColor(fill);
        QCOMPARE(b.pressScale(), 1.0);
        QTest::mousePress(&b, Qt::LeftButton);
        // The scale approaches 0.97 over time, so the check is repeated until it is within 0.001.
        QTRY_VERIFY(std::abs(b.pressScale() - 0.97) < 1e-3);
        // Pressing only shrinks the button: the fill keeps its colour.
        QCOMPARE(b.grab().toImage().pixelColor(fill).rgba(), restColour.rgba());
        QTest::mouseRelease(&b, Qt::LeftButton);
        // Waits for the button to return to full size before it goes out of scope and the next
        // style starts.
        QTRY_COMPARE(b.pressScale(), 1.0);
    }
    // The first-run primary button is larger than the dashboard's (15 pt label, 28 by 12 padding).
    const RoundedButton dashboard(Style::Primary, QStringLiteral("Show me"));
    const RoundedButton firstRun(Style::OnboardingPrimary, QStringLiteral("Show me"));
    QVERIFY(firstRun.sizeHint().width() >= dashboard.sizeHint().width() + 16);
    QVERIFY(firstRun.sizeHint().height() > dashboard.sizeHint().height());
}

void TestDashboardView::quietLinkUnderlinesOnlyWhilePressed() {
    QuietLinkButton link(QStringLiteral("Skip demo"));
    link.resize(link.sizeHint() + QSize(0, 6));
    link.show();
    const QImage rest = link.grab().toImage();
    QTest::mousePress(&link, Qt::LeftButton);
    // Grabbed straight after the press without waiting, so the pressed look must be there at once
    // and not fade in.
    const QImage pressed = link.grab().toImage();
    QVERIFY(rest != pressed);
    QTest::mouseRelease(&link, Qt::LeftButton);
    // Compares every pixel with the first picture, so releasing the button must leave no trace of
    // the press.
    QCOMPARE(link.grab().toImage(), rest);
}

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestDashboardView)
#include "tst_dashboard_ui.moc"
