// The dashboard's derivations as one table: ring state, headline, subtitle, plan summary, calm
// footer, layout, action row and the spark line's presence, for every situation they tell apart.

#include "state/DashboardState.h"
#include "support/DashboardScenarios.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::state::dashboard;
using kestro::test::makeEvent;
using kestro::test::makeTask;

// Lets the inputs travel through the data table, which stores its cells as QVariant. The macro
// belongs outside any namespace and needs the fully qualified type name.
Q_DECLARE_METATYPE(kestro::state::DashboardInputs)

namespace {

// A running engine with metrics in and nothing open.
DashboardInputs running() {
    DashboardInputs in;
    in.health = HealthStatus::Healthy;
    in.daemonRunning = true;
    in.metricsReady = true;
    in.dockerAvailable = true;
    return in;
}

// The text includes the count where the state has one, as in "warning(2)", so comparing it checks
// state and count together.
QString ringName(const StatusRingState &s) { return debugName(s); }

// "P:Open Docker|S:Open logs" — style letter and text of each item, left to right.
QString rowText(const ActionRow &row) {
    QStringList parts;
    for (const ActionItem &item : row.items) {
        // Any style other than primary and secondary becomes "T"; the rows use it for progress
        // text such as "Diagnosing…".
        const char *style = item.style == ActionItem::Style::Primary     ? "P"
                            : item.style == ActionItem::Style::Secondary ? "S"
                                                                         : "T";
        parts.append(QLatin1String(style) + QLatin1Char(':') + item.text);
    }
    return parts.join(QLatin1Char('|'));
}

// Keeps an absent value apart from an empty one: a summary that is present but blank would compare
// as "" and fail.
const QString kNone = QStringLiteral("<none>");
QString opt(const std::optional<QString> &v) { return v.value_or(kNone); }

} // namespace

// One large table runs whole situations through the separate derivation functions and through
// derive(), which must agree. The smaller tests pin single rules the table would hide: the exact
// severity match, when the action row and the spark line show, the limit on watcher names and the
// id of the first critical event. The inputs are plain values built in each test, so no state is
// shared between them.
class TestDashboardState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void derivations_data();
    void derivations();
    void criticalEventsAreExactLowerCase_data();
    void criticalEventsAreExactLowerCase();
    void actionRowOnlyInWarningAndCritical();
    void sparkLinePresence_data();
    void sparkLinePresence();
    void calmSubtitleTakesFirstFourNames();
    void firstCriticalEventCarriesItsId();
};

// Rows in one block share `in` and change it step by step. A row captures the inputs as they are
// at that moment, so moving or inserting a row changes what the later ones test. `runtime` is
// passed only to derive(), where it affects the action row; `row` is empty when no action row is
// shown.
void TestDashboardState::derivations_data() {
    QTest::addColumn<DashboardInputs>("in");
    QTest::addColumn<bool>("runtime");
    QTest::addColumn<QString>("ring");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QString>("footer");
    QTest::addColumn<bool>("multi");
    QTest::addColumn<QString>("row");

    // Arguments are id, trigger, diagnosis, number of steps and severity. The trigger feeds the
    // headline, the diagnosis the subtitle and the step count the plan summary.
    const PendingTask critTask = makeTask("s1", "Container 'db' exited", "Out of memory.", 2, "critical");
    const PendingTask warnTask = makeTask("s2", "Memory at 91%", "A leak in api.", 3, "warning");
    const PendingTask oneStep = makeTask("s3", "Disk at 88%", "Old images.", 1, "info");
    // No steps means the plan is not ready yet, which changes both plan summary and action row.
    const PendingTask noSteps = makeTask("s4", "CPU at 99%", "", 0, "warning");
    // The empty id matters in the Docker rows, where a diagnosis can be opened only for a task
    // that has one.
    const PendingTask noId = makeTask("", "Docker unreachable", "", 2, "warning");
    const KestroEvent crit1 = makeEvent("critical", "Disk usage at 97% on /", 41);
    const KestroEvent crit2 = makeEvent("critical", "Container 'web' is unhealthy", 42);
    const KestroEvent crit3 = makeEvent("critical", "Process postgres stopped", 43);
    const KestroEvent info = makeEvent("info", "Container api restarted");

    {
        DashboardInputs in; // launch: no health reply yet
        QTest::newRow("launch") << in << false << "starting"
                                << "Starting daemon…"
                                << "Connecting watchers…" << kNone << kNone << false << "";
    }
    {
        DashboardInputs in;
        // A known health value with no running daemon means it did answer once, so this is
        // "offline" and not another launch. Which health value it was makes no difference, as the
        // next row shows.
        in.health = HealthStatus::Healthy;
        QTest::newRow("stopped after health") << in << false << "offline"
                                              << "Daemon not running"
                                              << "Start Kestro to begin monitoring." << kNone << kNone << false << "";
        in.health = HealthStatus::Critical;
        QTest::newRow("stopped while critical") << in << false << "offline"
                                                << "Daemon not running"
                                                << "Start Kestro to begin monitoring." << kNone << kNone << false << "";
    }
    {
        // The supervisor gave up or could not launch: no longer starting, and the reason shows.
        DashboardInputs in;
        const QString gaveUp = QStringLiteral("Daemon crashed 3 times — giving up. Check logs at /h/daemon.log");
        // Health is still unknown, as at launch; the failure report alone moves the ring from
        // "starting" to "offline", and its text replaces the standard subtitle.
        in.daemonFailure = gaveUp;
        QTest::newRow("engine gone after giving up") << in << false << "offline"
                                                     << "Daemon not running" << gaveUp << kNone << kNone << false << "";
        in.daemonFailure = QStringLiteral("Failed to start daemon: execve: No such file or directory");
        QTest::newRow("engine gone after a failed launch")
            << in << false << "offline"
            << "Daemon not running"
            << "Failed to start daemon: execve: No such file or directory" << kNone << kNone << false << "";
        // An empty reason still counts as a report: the ring leaves "starting", and the subtitle
        // falls back to the standard hint.
        in.daemonFailure = QString();
        QTest::newRow("engine gone after a clean exit")
            << in << false << "offline"
            << "Daemon not running"
            << "Start Kestro to begin monitoring." << kNone << kNone << false << "";
        // An engine answering on the port again outranks the old report.
        DashboardInputs answering = running();
        answering.daemonFailure = gaveUp;
        QTest::newRow("an engine answers after the report")
            << answering << false << "calm"
            << "All clear"
            << "no watchers configured" << kNone << "0 events today" << false << "";
    }
    {
        DashboardInputs in = running();
        // Authentication hides the critical ring, the headline and the action row, but the plan
        // summary does not look at it and still describes the first task.
        in.apiAuthFailed = true;
        in.pendingTasks = {critTask};
        in.unhandledEvents = {crit1};
        QTest::newRow("auth failed beats tasks and events")
            << in << false << "offline"
            << "Daemon authentication failed"
            << "The daemon's API token doesn't match. Restart the daemon via Settings → Daemon → Restart."
            << "2 steps planned" << kNone << false << "";
    }
    {
        DashboardInputs in = running();
        // The daemon is up but has no sample yet. The ring is "starting" as at launch, with its
        // own headline and subtitle.
        in.metricsReady = false;
        QTest::newRow("collecting") << in << false << "starting"
                                    << "Collecting metrics…"
                                    << "First sample arrives in a few seconds." << kNone << kNone << false << "";
        // Both reasons for "starting" now hold, and the launch texts win over the ones about
        // collecting metrics.
        in.daemonRunning = false;
        in.health = HealthStatus::Unknown;
        QTest::newRow("not running, unknown health, no metrics")
            << in << false << "starting"
            << "Starting daemon…"
            << "Connecting watchers…" << kNone << kNone << false << "";
    }
    {
        DashboardInputs in = running();
        in.pendingTasks = {critTask};
        QTest::newRow("one critical task") << in << false << "critical"
                                           << "Container 'db' exited"
                                           << "Out of memory."
                                           << "2 steps planned" << kNone << false << "P:Review & approve";
        PendingTask bare = critTask;
        // Without a diagnosis the subtitle falls back to a fixed sentence.
        bare.diagnosis.clear();
        in.pendingTasks = {bare};
        QTest::newRow("critical task without diagnosis") << in << false << "critical"
                                                         << "Container 'db' exited"
                                                         << "Kestro caught the issue."
                                                         << "2 steps planned" << kNone << false << "P:Review & approve";
        // The trigger has no such fallback: an empty one is shown as an empty headline.
        bare.trigger.clear();
        in.pendingTasks = {bare};
        QTest::newRow("critical task with empty trigger")
            << in << false << "critical"
            << ""
            << "Kestro caught the issue."
            << "2 steps planned" << kNone << false << "P:Review & approve";
    }
    {
        DashboardInputs in = running();
        in.pendingTasks = {warnTask};
        QTest::newRow("one warning task") << in << false << "warning(1)"
                                          << "Memory at 91%"
                                          << "A leak in api."
                                          << "3 steps planned" << kNone << false << "P:Review & approve";
        // With a task open, one critical event lifts the ring from "warning(1)" to "critical".
        // Headline, subtitle and plan still come from the task, and the event's text appears
        // nowhere.
        in.unhandledEvents = {info, crit1};
        QTest::newRow("warning task and a critical event")
            << in << false << "critical"
            << "Memory at 91%"
            << "A leak in api."
            << "3 steps planned" << kNone << false << "P:Review & approve";
    }
    {
        DashboardInputs in = running();
        // Covers the singular "1 step", and shows that even a task of severity "info" raises a
        // warning.
        in.pendingTasks = {oneStep};
        QTest::newRow("one step") << in << false << "warning(1)"
                                  << "Disk at 88%"
                                  << "Old images."
                                  << "1 step planned" << kNone << false << "P:Review & approve";
        // Zero steps give no plan summary rather than "0 steps planned", and progress text takes
        // the place of the approve button.
        in.pendingTasks = {noSteps};
        QTest::newRow("plan not ready") << in << false << "warning(1)"
                                        << "CPU at 99%"
                                        << "Kestro caught the issue." << kNone << kNone << false
                                        << "T:Preparing the fix…";
    }
    {
        DashboardInputs in = running();
        in.pendingTasks = {warnTask, oneStep};
        // Two or more tasks show the multi-issue layout, which has no headline: with no critical
        // event to name, the headline is empty.
        QTest::newRow("two tasks") << in << false << "warning(2)"
                                   << ""
                                   << "A leak in api."
                                   << "3 steps planned" << kNone << true << "P:Review & approve";
        // A critical task anywhere in the list makes the ring critical, but the texts follow list
        // order: they come from the warning task because it stands first.
        in.pendingTasks = {warnTask, critTask};
        QTest::newRow("two tasks, one critical") << in << false << "critical"
                                                 << "Memory at 91%"
                                                 << "A leak in api."
                                                 << "3 steps planned" << kNone << true << "P:Review & approve";
    }
    {
        DashboardInputs in = running();
        // Critical events without a task give a warning, not the critical ring. The count is 3
        // because the info event is left out. The layout stays single-issue, since tasks and not
        // events decide it.
        in.unhandledEvents = {crit1, info, crit2, crit3};
        QTest::newRow("three critical events") << in << false << "warning(3)"
                                               << "Disk usage at 97% on /"
                                               << "Kestro is tracking this. Disk usage at 97% on /" << kNone << kNone
                                               << false << "P:Diagnose & fix|S:See events";
        // The info event stands first but is skipped; headline and subtitle use the first critical
        // one.
        in.unhandledEvents = {info, crit2};
        QTest::newRow("one critical event") << in << false << "warning(1)"
                                            << "Container 'web' is unhealthy"
                                            << "Kestro is tracking this. Container 'web' is unhealthy" << kNone << kNone
                                            << false << "P:Diagnose & fix|S:See events";
        // Diagnosis in progress replaces both buttons with text, so it cannot be started twice
        // from here. Ring and texts stay as they were.
        in.diagnosingInProgress = true;
        QTest::newRow("diagnosing") << in << false << "warning(1)"
                                    << "Container 'web' is unhealthy"
                                    << "Kestro is tracking this. Container 'web' is unhealthy" << kNone << kNone
                                    << false << "T:Diagnosing…";
        in.diagnosingInProgress = false;
        // A task still being planned has the same effect as the diagnosing flag, and it does not
        // count as pending: the headline stays with the event.
        in.planningTasks = {noSteps};
        QTest::newRow("planning task") << in << false << "warning(1)"
                                       << "Container 'web' is unhealthy"
                                       << "Kestro is tracking this. Container 'web' is unhealthy" << kNone << kNone
                                       << false << "T:Diagnosing…";
    }
    {
        DashboardInputs in = running();
        // Missing Docker counts as one warning. The button to open it needs an installed runtime,
        // which is the only difference between this row and the next.
        in.dockerAvailable = false;
        QTest::newRow("docker off, runtime installed") << in << true << "warning(1)"
                                                       << "Docker Desktop isn't running"
                                                       << "Start Docker Desktop so Kestro can monitor your containers."
                                                       << kNone << kNone << false << "P:Open Docker|S:Open logs";
        QTest::newRow("docker off, no runtime") << in << false << "warning(1)"
                                                << "Docker Desktop isn't running"
                                                << "Start Docker Desktop so Kestro can monitor your containers."
                                                << kNone << kNone << false << "S:Open logs";
        // Docker outranks the event: the ring stays at 1 instead of 2, and the disk message does
        // not appear.
        in.unhandledEvents = {crit1};
        QTest::newRow("docker off with a critical event")
            << in << false << "warning(1)"
            << "Docker Desktop isn't running"
            << "Start Docker Desktop so Kestro can monitor your containers." << kNone << kNone << false
            << "S:Open logs";
        in.unhandledEvents = {};
        // Here the sources split: the task supplies headline, subtitle and plan, while Docker
        // still decides the row. "See diagnosis" replaces "Open logs", and there is no approve
        // button.
        in.pendingTasks = {warnTask};
        QTest::newRow("docker off with a task")
            << in << true << "warning(1)"
            << "Memory at 91%"
            << "A leak in api."
            << "3 steps planned" << kNone << false << "P:Open Docker|S:See diagnosis";
        // Without an id the row goes back to "Open logs". The diagnosis is empty as well, and the
        // fallback is the Docker hint instead of the general sentence used while Docker is up.
        in.pendingTasks = {noId};
        QTest::newRow("docker off with a task without id")
            << in << false << "warning(1)"
            << "Docker unreachable"
            << "Start Docker Desktop so Kestro can monitor your containers."
            << "2 steps planned" << kNone << false << "S:Open logs";
        // The task's severity still sets the ring, while the row stays the Docker one.
        in.pendingTasks = {critTask};
        QTest::newRow("docker off with a critical task") << in << false << "critical"
                                                         << "Container 'db' exited"
                                                         << "Out of memory."
                                                         << "2 steps planned" << kNone << false << "S:See diagnosis";
    }
    {
        DashboardInputs in = running();
        // "coolify" sorts before "docker", so its message is the headline although it is listed
        // second. Two errors still count as one warning.
        in.watcherErrors = {{QStringLiteral("docker"), QStringLiteral("Cannot reach the Docker socket")},
                            {QStringLiteral("coolify"), QStringLiteral("Coolify token rejected")}};
        QTest::newRow("watcher errors, first by key")
            << in << false << "warning(1)"
            << "Coolify token rejected"
            << "Kestro caught the issue." << kNone << kNone << false << "S:Open daemon logs";
        // Headline and row come from the watcher error, the subtitle from the event. The ring
        // stays at 1, so the two are not added up.
        in.unhandledEvents = {crit2};
        QTest::newRow("watcher error and a critical event") << in << false << "warning(1)"
                                                            << "Coolify token rejected"
                                                            << "Kestro is tracking this. Container 'web' is unhealthy"
                                                            << kNone << kNone << false << "S:Open daemon logs";
        // The watcher errors and the critical event are still set. The event makes the ring
        // critical, but headline, subtitle and row now follow the task.
        in.pendingTasks = {noSteps};
        QTest::newRow("task beats watcher error")
            << in << false << "critical"
            << "CPU at 99%"
            << "Kestro caught the issue." << kNone << kNone << false << "T:Preparing the fix…";
    }
    {
        DashboardInputs in = running();
        // Processes come before containers and four names fit in all: of the five here, "db" is
        // left out.
        in.watchedProcesses = {QStringLiteral("nginx"), QStringLiteral("postgres")};
        in.watchedContainers = {QStringLiteral("api"), QStringLiteral("web"), QStringLiteral("db")};
        QTest::newRow("calm with watchers")
            << in << false << "calm"
            << "All clear"
            << "watching nginx, postgres, api, web" << kNone << "0 events today" << false << "";
        in.watchedProcesses = {};
        in.watchedContainers = {};
        // The footer's number is the count of unhandled events, so a single one also checks the
        // singular form.
        in.unhandledEvents = {info};
        QTest::newRow("calm without watchers") << in << false << "calm"
                                               << "All clear"
                                               << "no watchers configured" << kNone << "1 event today" << false << "";
        // Capitalised "Critical" does not count as critical, so the ring stays calm, yet the
        // footer includes it in its 4.
        in.unhandledEvents = {info, info, makeEvent("Critical", "Capitalised"), makeEvent("warning", "w")};
        QTest::newRow("calm counts every event")
            << in << false << "calm"
            << "All clear"
            << "no watchers configured" << kNone << "4 events today" << false << "";
    }
}

void TestDashboardState::derivations() {
    QFETCH(DashboardInputs, in);
    QFETCH(bool, runtime);
    QFETCH(QString, ring);
    QFETCH(QString, headline);
    QFETCH(QString, subtitle);
    QFETCH(QString, plan);
    QFETCH(QString, footer);
    QFETCH(bool, multi);
    QFETCH(QString, row);

    // The functions are called one by one first, so a failure names the derivation at fault before
    // derive() is compared with the same expectations.
    QCOMPARE(ringName(ringState(in)), ring);
    QCOMPARE(dashboard::headline(in), headline);
    QCOMPARE(dashboard::subtitle(in), subtitle);
    QCOMPARE(opt(planSummary(in)), plan);
    QCOMPARE(opt(calmFooter(in)), footer);
    // Only multi-issue or not is checked; a change among the other layouts would pass.
    QCOMPARE(layout(in) == Layout::MultiIssue, multi);

    // The installed-runtime flag is a separate argument because it is not part of the inputs.
    const Derived d = derive(in, runtime);
    QCOMPARE(ringName(d.ring), ring);
    QCOMPARE(d.headline, headline);
    QCOMPARE(d.subtitle, subtitle);
    // Ties the flag to the ring itself, so a new ring state cannot show the row unless it counts
    // as warning or critical.
    QCOMPARE(d.showsActionRow, d.ring.isWarningOrCritical());
    // A hidden row may still hold items, so its content is compared only when it is shown.
    QCOMPARE(d.showsActionRow ? rowText(d.actionRow) : QString(), row);
}

// The match is exact: neither case nor surrounding spaces are normalised, so " critical " counts
// as zero.
void TestDashboardState::criticalEventsAreExactLowerCase_data() {
    QTest::addColumn<QString>("severity");
    QTest::addColumn<int>("count");
    QTest::newRow("critical") << "critical" << 1;
    QTest::newRow("Critical") << "Critical" << 0;
    QTest::newRow("CRITICAL") << "CRITICAL" << 0;
    QTest::newRow("padded") << " critical " << 0;
    QTest::newRow("warning") << "warning" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestDashboardState::criticalEventsAreExactLowerCase() {
    QFETCH(QString, severity);
    QFETCH(int, count);
    DashboardInputs in = running();
    // The info event is always present, so a count of 0 is reached with a list that is not empty.
    in.unhandledEvents = {makeEvent(severity, "x"), makeEvent("info", "y")};
    QCOMPARE(criticalEventCount(in), count);
    QCOMPARE(firstCriticalEvent(in).has_value(), count > 0);
    // One critical event gives "warning(1)". Without one, the unhandled events that remain leave
    // the ring calm.
    QCOMPARE(ringState(in), count > 0 ? StatusRingState::warning(1) : StatusRingState::calm());
}

void TestDashboardState::actionRowOnlyInWarningAndCritical() {
    // With critical events present, the row variant would be "incident"; only the ring state
    // decides whether it is shown.
    DashboardInputs in = running();
    in.unhandledEvents = {makeEvent("critical", "x")};
    // The event stays in place for all three checks. Here the ring is "starting", then
    // "warning(1)" once metrics are in, and finally "offline" when authentication fails.
    in.metricsReady = false;
    QVERIFY(!derive(in, true).showsActionRow);
    in.metricsReady = true;
    QVERIFY(derive(in, true).showsActionRow);
    in.apiAuthFailed = true;
    QVERIFY(!derive(in, true).showsActionRow);
}

// The line needs a calm ring, some CPU history and fewer than two machines. The rows after the
// first break one condition at a time, except the last: zero machines is treated like one.
void TestDashboardState::sparkLinePresence_data() {
    QTest::addColumn<int>("machines");
    QTest::addColumn<bool>("history");
    QTest::addColumn<bool>("calm");
    QTest::addColumn<bool>("shown");
    QTest::newRow("calm, one machine, history") << 1 << true << true << true;
    QTest::newRow("calm, two machines") << 2 << true << true << false;
    QTest::newRow("calm, no history") << 1 << false << true << false;
    QTest::newRow("warning") << 1 << true << false << false;
    QTest::newRow("calm, zero machines") << 0 << true << true << true;
}

void TestDashboardState::sparkLinePresence() {
    QFETCH(int, machines);
    QFETCH(bool, history);
    QFETCH(bool, calm);
    QFETCH(bool, shown);
    DashboardInputs in = running();
    in.machineCount = machines;
    if (history)
        in.cpuHistory = {10, 20, 30};
    // Losing Docker is the simplest way out of calm, since it gives "warning(1)" without adding
    // tasks or events.
    if (!calm)
        in.dockerAvailable = false;
    QCOMPARE(derive(in, false).showsSparkLine, shown);
}

void TestDashboardState::calmSubtitleTakesFirstFourNames() {
    DashboardInputs in = running();
    // Five processes already exceed the four places, so both "e" and the container "z" are
    // dropped.
    in.watchedProcesses = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                           QStringLiteral("e")};
    in.watchedContainers = {QStringLiteral("z")};
    QCOMPARE(subtitle(in), QStringLiteral("watching a, b, c, d"));
    // With no processes left, the containers fill the list from its start, with no empty entry or
    // stray comma.
    in.watchedProcesses = {};
    QCOMPARE(subtitle(in), QStringLiteral("watching z"));
}

void TestDashboardState::firstCriticalEventCarriesItsId() {
    DashboardInputs in = running();
    // The ids differ so that the check can tell which event was picked: 1 is not critical, 3 is
    // critical but comes later.
    in.unhandledEvents = {makeEvent("info", "a", 1), makeEvent("critical", "b", 2), makeEvent("critical", "c", 3)};
    const auto first = firstCriticalEvent(in);
    // Stops the test before the empty value would be dereferenced below.
    QVERIFY(first);
    QCOMPARE(first->summary, QStringLiteral("b"));
    QCOMPARE(first->eventId, std::optional<qint64>(2));
    // derive() must pass on the same event with its id, not just the summary text.
    QCOMPARE(derive(in, false).firstCriticalEvent->eventId, std::optional<qint64>(2));
}

QTEST_GUILESS_MAIN(TestDashboardState)
#include "tst_dashboard_state.moc"
