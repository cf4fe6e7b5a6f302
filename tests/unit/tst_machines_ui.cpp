// The machine screen offscreen: what it shows before and after the first metrics, the watched
// rows, the pending approvals and the first open events, and that it follows the state.

#include "platform/Platform.h"
#include "state/AppState.h"
#include "support/TestEnv.h"
#include "support/Waits.h"
#include "ui/components/Dot.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/Surfaces.h"
#include "ui/components/SystemColors.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/MachinesView.h"

#include <QFile>
#include <QFontMetricsF>
#include <QtTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;

namespace {

// A state that starts no engine: production run mode without a stored session.
struct Fixture {
    // Declared before the state so that it is destroyed after it: the state never outlives the
    // environment it was created in.
    test::TestEnv env;
    std::unique_ptr<AppState> state;
    Fixture() {
        env.setMode(QByteArray("production"));
        // Held by pointer because a plain member would be constructed before the constructor body
        // runs, that is, before the mode is set.
        state = std::make_unique<AppState>();
    }
};

// Accepts null, so the result of findChild can be passed straight in. Visibility is asked relative
// to the window, so a widget inside a hidden section counts as hidden even if it was not hidden
// itself.
bool shown(const QWidget *w) { return w && w->isVisibleTo(w->window()); }

// A missing or hidden label gives "<hidden>", which keeps it apart from a visible label with empty
// text. If several labels share the name, the first one found is read.
QString label(const QWidget &root, const char *name) {
    const auto *l = root.findChild<TextLabel *>(QLatin1String(name));
    return shown(l) ? l->text() : QStringLiteral("<hidden>");
}

// Without a name, children of the type match whatever they are called. The order is that of the
// object tree, not of positions on screen, and the tests below rely on it when they compare lists
// or use an index.
template <typename T> QList<T *> visible(const QWidget &root, const QString &name = QString()) {
    QList<T *> out;
    for (T *w : root.findChildren<T *>(name))
        if (shown(w))
            out.append(w);
    return out;
}

// Each call creates a new id, so two events with the same summary are still different events.
KestroEvent makeEvent(const QString &severity, const QString &summary) {
    KestroEvent e;
    e.id = QUuid::createUuid();
    e.severity = severity;
    e.summary = summary;
    e.machine = QStringLiteral("local");
    return e;
}

// The id is chosen by the caller, so a test can assign the same task again with other texts or tie
// an event to it through its session id.
PendingTask task(const QString &id, const QString &trigger, const QString &diagnosis) {
    PendingTask t;
    t.id = id;
    t.trigger = trigger;
    t.diagnosis = diagnosis;
    t.severity = QStringLiteral("warning");
    return t;
}

} // namespace

// Each test builds its own Fixture and a view on its state, so the tests do not depend on their
// order. The fixture has to be declared before the view: the view is given a reference to the
// state and must be destroyed first. After showing the view or changing the state, a test calls
// settle before it looks at the widgets.
class TestMachinesUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void beforeFirstMetrics();
    void liveMetrics();
    void uptimeRowKeepsItsPlace_data();
    void uptimeRowKeepsItsPlace();
    void hostName_data();
    void hostName();
    void engineIndicator();
    void watchedRows();
    void pendingApprovals();
    void recentEvents();
    void followsTheState();
    void widgetsAreUpdatedInPlace();
};

void TestMachinesUi::beforeFirstMetrics() {
    Fixture f;
    MachinesView view(*f.state);
    view.resize(800, 900);
    view.show();
    test::settle();
    QCOMPARE(view.machine()->machineName(), QStringLiteral("local"));
    QCOMPARE(label(view, "machineName"), QStringLiteral("local"));
    QVERIFY(!label(view, "hostName").isEmpty());
    const QList<MetricRow *> rows = visible<MetricRow>(view);
    QCOMPARE(rows.size(), 3);
    QStringList labels;
    for (MetricRow *r : rows) {
        labels.append(r->label());
        QCOMPARE(r->percentText(), QStringLiteral("—"));
        QCOMPARE(r->percentColor(), theme::textTertiary());
        QVERIFY(!r->showsSparkLine());
    }
    QCOMPARE(labels, (QStringList{"CPU", "Memory", "Disk"}));
    QCOMPARE(label(view, "uptimeText"), QString::fromUtf8("collecting\u2026"));
    QCOMPARE(label(view, "nothingConfigured"), QStringLiteral("Nothing configured yet"));
    QVERIFY(!shown(view.findChild<QWidget *>(QStringLiteral("pendingApprovals"))));
    QVERIFY(!shown(view.findChild<QWidget *>(QStringLiteral("recentEvents"))));
    // The section titles are upper-cased.
    QStringList titles;
    // Texts without letters equal their upper-case form too, so the length condition drops short
    // ones such as the dash. Other matches do no harm, as only the presence of the two titles is
    // checked.
    for (TextLabel *l : visible<TextLabel>(view))
        if (l->text() == l->text().toUpper() && l->text().size() > 3 && l->text() != QStringLiteral("CPU"))
            titles.append(l->text());
    QVERIFY(titles.contains(QStringLiteral("LIVE METRICS")));
    QVERIFY(titles.contains(QStringLiteral("WATCHING")));
}

void TestMachinesUi::liveMetrics() {
    Fixture f;
    AppState &s = *f.state;
    // The state is filled before the view exists, so this covers the values taken over at
    // construction; followsTheState covers later changes.
    s.setMetricsReady(true);
    s.setCpuCurrent(99.5);
    s.setCpuHistory({10, 20, 30});
    s.setMemoryCurrent(0.49);
    s.setMemoryHistory({});
    s.setDiskPercent(42.5);
    s.setUptime(QStringLiteral("3d 4h"));
    MachinesView view(s);
    view.resize(800, 900);
    view.show();
    test::settle();
    const QList<MetricRow *> rows = visible<MetricRow>(view);
    // 99.5 rounds up to 100, while 0.49 in the memory row below rounds down to 0.
    QCOMPARE(rows[0]->percentText(), QStringLiteral("100%"));
    QCOMPARE(rows[0]->percentColor(), theme::textPrimary());
    QVERIFY(rows[0]->showsSparkLine());
    QCOMPARE(rows[0]->data(), (QList<double>{0.1, 0.2, 0.3}));
    QCOMPARE(rows[1]->percentText(), QStringLiteral("0%"));
    // The memory row reads "0%" and has no history. Its percent is expected in the same muted
    // colour as the dash before the first metrics.
    QCOMPARE(rows[1]->percentColor(), theme::textTertiary());
    QVERIFY(!rows[1]->showsSparkLine());
    QCOMPARE(rows[2]->percentText(), QStringLiteral("43%"));
    QVERIFY(rows[2]->showsSparkLine());
    // The disk has a single value, 42.5, which the row repeats 30 times as 0.425; that is why it
    // has a spark line without any history being set.
    QCOMPARE(rows[2]->data(), QList<double>(30, 0.425));
    QCOMPARE(label(view, "uptimeText"), QStringLiteral("up 3d 4h"));
}

void TestMachinesUi::uptimeRowKeepsItsPlace_data() {
    QTest::addColumn<bool>("metricsReady");
    QTest::addColumn<QString>("uptime");
    QTest::addColumn<QString>("shown");
    QTest::newRow("uptime") << true << QStringLiteral("3d 4h") << QStringLiteral("up 3d 4h");
    // Metrics are there but the uptime is empty: the label must be visible with no text, which
    // differs from being hidden.
    QTest::newRow("empty uptime") << true << QString() << QString();
    QTest::newRow("collecting") << false << QString() << QString::fromUtf8("collecting\u2026");
}

void TestMachinesUi::uptimeRowKeepsItsPlace() {
    QFETCH(bool, metricsReady);
    QFETCH(QString, uptime);
    // This variable hides the helper function of the same name, so the call further down has to be
    // written ::shown.
    QFETCH(QString, shown);
    Fixture f;
    f.state->setMetricsReady(metricsReady);
    f.state->setUptime(uptime);
    MachinesView view(*f.state);
    view.resize(800, 900);
    view.show();
    test::settle();
    auto *text = view.findChild<TextLabel *>(QStringLiteral("uptimeText"));
    QCOMPARE(text->text(), shown);
    // The row is there with or without text: 12 points below the metric rows (the section's
    // spacing) and its own 2-point top inset, one line high.
    QVERIFY(::shown(text));
    auto *section = view.findChild<QWidget *>(QStringLiteral("liveMetrics"));
    const MetricRow *last = visible<MetricRow>(view).last();
    // Both positions are mapped into the section, since the widgets may have different parents.
    // The point at the full height of the last metric row is its lower edge, from which the 12 and
    // 2 points are counted.
    const int rowsBottom = last->mapTo(section, QPoint(0, last->height())).y();
    QCOMPARE(text->mapTo(section, QPoint(0, 0)).y(), rowsBottom + 12 + 2);
    // Line spacing can be fractional and is rounded up to whole pixels; 16.3 would give 17. The
    // same height is expected for the empty text, so the content below does not jump once an
    // uptime arrives.
    QCOMPARE(text->height(), int(std::ceil(QFontMetricsF(text->font()).lineSpacing())));
}

void TestMachinesUi::hostName_data() {
    QTest::addColumn<QString>("machineInfo");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("configName");
    // Both names are present here and the pretty one wins, with its quotes removed.
    QTest::newRow("pretty name") << QStringLiteral("PRETTY_HOSTNAME=\"Studio Box\"\n") << QStringLiteral("box")
                                 << QStringLiteral("Studio Box") << QStringLiteral("Studio Box");
    QTest::newRow("host name") << QString() << QStringLiteral("box") << QStringLiteral("box") << QStringLiteral("box");
    // Without any name the header says "local"; "mac" is the configuration file's fallback only.
    QTest::newRow("none") << QString() << QString() << QStringLiteral("local") << QStringLiteral("mac");
}

void TestMachinesUi::hostName() {
    QFETCH(QString, machineInfo);
    QFETCH(QString, hostName);
    QFETCH(QString, header);
    QFETCH(QString, configName);
    Fixture f;
    auto &seam = platform::testing::seam();
    seam.hostName = hostName;
    if (!machineInfo.isEmpty()) {
        // Writes are buffered. The file object goes out of scope at the end of this block, which
        // closes it and puts the text on disk before the view is created and reads the name.
        QFile file(seam.machineInfoFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(machineInfo.toUtf8());
    }
    MachinesView view(*f.state);
    view.show();
    test::settle();
    QCOMPARE(label(view, "hostName"), header);
    QCOMPARE(platform::machineName(), configName);
}

void TestMachinesUi::engineIndicator() {
    Fixture f;
    MachinesView view(*f.state);
    view.show();
    test::settle();
    QCOMPARE(label(view, "engineLabel"), QStringLiteral("offline"));
    f.state->setDaemonRunning(true);
    // The label depends on the running daemon alone: with critical health, and with failed
    // authentication further down, it still says "healthy". It goes back to "offline" only when
    // the daemon stops.
    f.state->setHealth(HealthStatus::Critical);
    test::settle();
    QCOMPARE(label(view, "engineLabel"), QStringLiteral("healthy"));
    f.state->setApiAuthFailed(true);
    test::settle();
    QCOMPARE(label(view, "engineLabel"), QStringLiteral("healthy"));
    f.state->setDaemonRunning(false);
    test::settle();
    QCOMPARE(label(view, "engineLabel"), QStringLiteral("offline"));
}

void TestMachinesUi::watchedRows() {
    Fixture f;
    AppState &s = *f.state;
    s.setWatchedContainers({QStringLiteral("web"), QStringLiteral("api")});
    // "api" is on both lists on purpose. It gets one row among the containers and one among the
    // processes, both looked up under the same key in the status map.
    s.setWatchedProcesses({QStringLiteral("nginx"), QStringLiteral("api")});
    s.setWatchedStatus({{QStringLiteral("web"), QStringLiteral("running")},
                        {QStringLiteral("nginx"), QStringLiteral("unreachable")},
                        {QStringLiteral("api"), QStringLiteral("weird")}});
    MachinesView view(s);
    view.resize(800, 900);
    view.show();
    test::settle();
    QStringList rows;
    for (WatchedRow *r : visible<WatchedRow>(view))
        rows.append(r->name() + QLatin1Char(':') + r->statusLabel());
    QCOMPARE(rows, (QStringList{"web:running", QString::fromUtf8("api:checking\u2026"), "nginx:Docker off",
                                QString::fromUtf8("api:checking\u2026")}));
    // The indexes follow the list above: 0 is web, 1 the container api, 2 nginx and 3 the process
    // api. So the success colour belongs to "running" and the muted one to "unreachable".
    const QList<WatchedRow *> widgets = visible<WatchedRow>(view);
    QCOMPARE(widgets[0]->dotColor(), theme::success());
    QCOMPARE(widgets[2]->dotColor(), theme::textTertiary());
    // "api" is the last name: neither of its rows has a divider, the other two do.
    auto *card = view.findChild<QWidget *>(QStringLiteral("watchingCard"));
    // Ends the test here if the card is missing, as it is dereferenced on the next line.
    QVERIFY(card);
    QCOMPARE(visible<Divider>(*card).size(), 2);
    QCOMPARE(label(view, "nothingConfigured"), QStringLiteral("<hidden>"));
}

void TestMachinesUi::pendingApprovals() {
    Fixture f;
    // The second task has no diagnosis, which must hide its diagnosis label and not leave an empty
    // line.
    f.state->setPendingTasks({task("s1", "Disk almost full", "Logs grew"), task("s2", "CPU spike", QString())});
    MachinesView view(*f.state);
    view.resize(800, 900);
    view.show();
    test::settle();
    QVERIFY(shown(view.findChild<QWidget *>(QStringLiteral("pendingApprovals"))));
    QCOMPARE(visible<QWidget>(view, QStringLiteral("pendingCard")).size(), 2);
    QStringList triggers, diagnoses;
    for (TextLabel *l : visible<TextLabel>(view, QStringLiteral("pendingTrigger")))
        triggers.append(l->text());
    for (TextLabel *l : visible<TextLabel>(view, QStringLiteral("pendingDiagnosis")))
        diagnoses.append(l->text());
    QCOMPARE(triggers, (QStringList{"Disk almost full", "CPU spike"}));
    // Only visible labels are collected, so two cards yield two triggers but a single diagnosis.
    QCOMPARE(diagnoses, QStringList{"Logs grew"});
}

void TestMachinesUi::recentEvents() {
    Fixture f;
    QList<KestroEvent> events;
    // Seven events, of which only the first five are shown, in the given order. "Critical" with a
    // capital letter is no known severity and gets the green dot, like "info".
    events << makeEvent("critical", "e1") << makeEvent("warning", "e2") << makeEvent("info", "e3")
           << makeEvent("Critical", "e4") << makeEvent("warning", "e5") << makeEvent("warning", "e6")
           << makeEvent("warning", "e7");
    f.state->setRecentEvents(events);
    MachinesView view(*f.state);
    view.resize(800, 1200);
    view.show();
    test::settle();
    auto *section = view.findChild<QWidget *>(QStringLiteral("recentEvents"));
    QVERIFY(shown(section));
    QStringList summaries;
    for (TextLabel *l : visible<TextLabel>(*section, QStringLiteral("recentSummary")))
        summaries.append(l->text());
    QCOMPARE(summaries, (QStringList{"e1", "e2", "e3", "e4", "e5"}));
    // Dividers stand between rows only: five rows need four.
    QCOMPARE(visible<Divider>(*section).size(), 4);
    QList<QColor> dots;
    for (Dot *d : visible<Dot>(*section, QStringLiteral("recentDot")))
        dots.append(d->color());
    QCOMPARE(dots, (QList<QColor>{systemcolors::red(), systemcolors::orange(), systemcolors::green(),
                                  systemcolors::green(), systemcolors::orange()}));

    // The events of a pending task are not open events.
    KestroEvent handled = makeEvent("critical", "handled");
    // The session id equals the id of the task below, and that match takes the event off the list.
    handled.sessionId = QStringLiteral("s9");
    f.state->setRecentEvents({handled});
    f.state->setPendingTasks({task("s9", "t", QString())});
    test::settle();
    // The pointer found earlier is used again, so the section has to be hidden and not destroyed
    // when no open event is left.
    QVERIFY(!shown(section));
}

void TestMachinesUi::followsTheState() {
    Fixture f;
    MachinesView view(*f.state);
    view.show();
    test::settle();
    QCOMPARE(label(view, "nothingConfigured"), QStringLiteral("Nothing configured yet"));
    // The view is already on screen; these changes must reach it through the state alone, without
    // a new view.
    f.state->setWatchedContainers({QStringLiteral("db")});
    f.state->setMetricsReady(true);
    f.state->setCpuCurrent(12);
    test::settle();
    QCOMPARE(label(view, "nothingConfigured"), QStringLiteral("<hidden>"));
    QCOMPARE(visible<WatchedRow>(view).size(), 1);
    QCOMPARE(visible<MetricRow>(view).first()->percentText(), QStringLiteral("12%"));
    // The way back counts as well: the row has to go and the placeholder text has to return.
    f.state->setWatchedContainers({});
    test::settle();
    QCOMPARE(visible<WatchedRow>(view).size(), 0);
    QCOMPARE(label(view, "nothingConfigured"), QStringLiteral("Nothing configured yet"));
}

void TestMachinesUi::widgetsAreUpdatedInPlace() {
    // Every poll assigns the lists again; the rows stay the same widgets and take the new values.
    Fixture f;
    AppState &s = *f.state;
    s.setWatchedContainers({QStringLiteral("web"), QStringLiteral("db")});
    s.setWatchedStatus({{QStringLiteral("web"), QStringLiteral("running")}});
    s.setPendingTasks({task("s1", "Disk almost full", "Logs grew")});
    s.setRecentEvents({makeEvent("warning", "e1"), makeEvent("info", "e2")});
    MachinesView view(s);
    view.resize(800, 1200);
    view.show();
    test::settle();
    // A QPointer turns null when its widget is destroyed, so a row that was deleted and built anew
    // is noticed even if it looks the same. The entries are the two watched rows at 0 and 1, the
    // pending card at 2 and the two events at 3 and 4.
    const QList<QPointer<QWidget>> before = [&] {
        QList<QPointer<QWidget>> out;
        for (QWidget *w : visible<WatchedRow>(view))
            out.append(w);
        // value(0) gives null if there is no card, where an index would be out of range. The null
        // entry then fails the check after the update.
        out.append(visible<QWidget>(view, QStringLiteral("pendingCard")).value(0));
        for (QWidget *w : visible<QWidget>(view, QStringLiteral("recentEvent")))
            out.append(w);
        return out;
    }();
    QCOMPARE(before.size(), 5);

    s.setWatchedStatus(
        {{QStringLiteral("web"), QStringLiteral("stopped")}, {QStringLiteral("db"), QStringLiteral("failed")}});
    // The same task id with a new trigger and no diagnosis: the card stays, its trigger changes
    // and the diagnosis label is hidden.
    s.setPendingTasks({task("s1", "Disk full", QString())});
    // makeEvent gives these events new ids, so the rows must be reused although no id matches the
    // earlier list. The first one also turns from warning to critical, which has to recolour its
    // dot red.
    s.setRecentEvents({makeEvent("critical", "e1 again"), makeEvent("info", "e2")});
    test::settle();
    for (const QPointer<QWidget> &w : before)
        QVERIFY(w && shown(w));
    QStringList rows;
    for (WatchedRow *r : visible<WatchedRow>(view))
        rows.append(r->name() + QLatin1Char(':') + r->statusLabel());
    QCOMPARE(rows, (QStringList{"web:stopped", "db:failed"}));
    QCOMPARE(visible<WatchedRow>(view).first()->dotColor(), theme::warning());
    QCOMPARE(label(view, "pendingTrigger"), QStringLiteral("Disk full"));
    QCOMPARE(label(view, "pendingDiagnosis"), QStringLiteral("<hidden>"));
    QCOMPARE(label(view, "recentSummary"), QStringLiteral("e1 again"));
    QCOMPARE(visible<Dot>(view, QStringLiteral("recentDot")).first()->color(), systemcolors::red());

    // Only a change in the number of entries adds or removes rows.
    s.setWatchedContainers({QStringLiteral("web")});
    test::settle();
    // The row of "web" survives and the surplus row of "db" is really destroyed, not just hidden;
    // otherwise its pointer would not be null.
    QVERIFY(before[0]);
    QVERIFY(!before[1]);
    QCOMPARE(visible<WatchedRow>(view).size(), 1);
    // "web" is now the last name, so the divider it had above "db" has to disappear although the
    // row widget is the same.
    QCOMPARE(visible<Divider>(*view.findChild<QWidget *>(QStringLiteral("watchingCard"))).size(), 0);
}

// Widgets need a full QApplication, which this macro creates; the guiless variant would not do
// here.
QTEST_MAIN(TestMachinesUi)
#include "tst_machines_ui.moc"
