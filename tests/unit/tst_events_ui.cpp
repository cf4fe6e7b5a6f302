// The events sheet's content offscreen: the count, the rows and their details, the empty state,
// the search field with its clear button, the severity picker, "Diagnose & fix" and closing.

#include "state/AppState.h"
#include "support/TestEnv.h"
#include "support/Waits.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/EventsView.h"

#include <QLineEdit>
#include <QtTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;
using eventsfilter::SeverityFilter;

namespace {

// Members are built in this order and destroyed in reverse, so env outlives the state. Tests
// declare the fixture before any EventsView, because the view is given a reference to the state
// and must be gone first.
struct Fixture {
    test::TestEnv env;
    std::unique_ptr<AppState> state;
    Fixture() {
        env.setMode(QByteArray("production")); // no session: no engine is started
        // Created in the body rather than as a plain member, so that the mode is already set when
        // AppState is constructed.
        state = std::make_unique<AppState>();
    }
};

// With the defaults, one spike and no pattern, a row's details come down to the machine name
// alone.
KestroEvent makeEvent(const QString &severity, const QString &summary, const QString &machine = QStringLiteral("local"),
                      int spikes = 1, std::optional<QString> pattern = std::nullopt) {
    KestroEvent e;
    e.id = QUuid::createUuid();
    e.severity = severity;
    e.summary = summary;
    e.machine = machine;
    e.spikeCount = spikes;
    e.pattern = std::move(pattern);
    return e;
}

// Reads the summaries from the row widgets, not from the state, so it shows what the view displays
// and in which order.
QStringList summaries(const EventsView &view) {
    QStringList out;
    for (EventRow *r : view.rows())
        out.append(r->event().summary);
    return out;
}

} // namespace

// Each slot builds its own fixture and view, so no query, filter or event carries over and any
// slot can be run alone.
class TestEventsUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void noEvents();
    void rowsAndCount();
    void rowDetails();
    void diagnoseButtons();
    void searchAndClear();
    void severityPicker();
    void emptyStateKeepsTheQueryAsTyped();
    void closing();
    void followsThePoll();
    void pressSurvivesAPoll();
};

void TestEventsUi::noEvents() {
    Fixture f;
    EventsView view(*f.state, QString(), SeverityFilter::All, {});
    view.show();
    // Nothing waits for the event loop before these checks, so the view must have its texts ready
    // once it is constructed and shown.
    QCOMPARE(view.countText(), QStringLiteral("0 of 0"));
    QCOMPARE(view.emptyText(), QStringLiteral("No events yet"));
    QVERIFY(view.rows().isEmpty());
    QCOMPARE(view.findChild<TextLabel *>(QStringLiteral("eventsTitle"))->text(), QStringLiteral("Events"));
    QCOMPARE(view.closeButton()->toolTip(), QStringLiteral("Close"));
    QCOMPARE(view.searchField()->lineEdit()->placeholderText(), QStringLiteral("Search events"));
    QStringList titles;
    // This f is a filter and hides the fixture of the same name inside the loop.
    for (SeverityFilter f : eventsfilter::allFilters())
        titles.append(view.picker()->button(f)->text());
    QCOMPARE(titles, (QStringList{"All", "Critical", "Warning", "Info"}));
    QVERIFY(view.picker()->button(SeverityFilter::All)->isChecked());
}

void TestEventsUi::rowsAndCount() {
    Fixture f;
    f.state->setRecentEvents({makeEvent("critical", "Disk space low"), makeEvent("warning", "CPU busy", "DISKHOST"),
                              makeEvent("info", "Backup done")});
    EventsView view(*f.state, QString(), SeverityFilter::All, {});
    view.show();
    QCOMPARE(view.countText(), QStringLiteral("3 of 3"));
    QCOMPARE(summaries(view), (QStringList{"Disk space low", "CPU busy", "Backup done"}));
    // The empty text is blank while there are rows, although the state function could still
    // produce one.
    QCOMPARE(view.emptyText(), QString());
    QCOMPARE(view.rows()[0]->dotColor(), theme::critical());
    QCOMPARE(view.rows()[1]->dotColor(), theme::warning());
    QCOMPARE(view.rows()[2]->dotColor(), theme::success());
}

void TestEventsUi::rowDetails() {
    Fixture f;
    f.state->setRecentEvents({makeEvent("warning", "a", "web", 1), makeEvent("warning", "b", "web", 2),
                              makeEvent("info", "c", "db", 1, QStringLiteral("nightly")),
                              makeEvent("critical", "d", "db", 3, QStringLiteral("after deploy"))});
    EventsView view(*f.state, QString(), SeverityFilter::All, {});
    view.show();
    const QList<EventRow *> rows = view.rows();
    QCOMPARE(rows[0]->detailTexts(), QStringList{"web"});
    // Separators stand only between parts that exist. A spike count of 1 adds nothing, so the row
    // above has just "web", while 2 gives machine, dot, spikes. With a pattern as well, it comes
    // last.
    QCOMPARE(rows[1]->detailTexts(), (QStringList{"web", "·", "2 spikes"}));
    QCOMPARE(rows[2]->detailTexts(), (QStringList{"db", "·", "nightly"}));
    QCOMPARE(rows[3]->detailTexts(), (QStringList{"db", "·", "3 spikes", "·", "after deploy"}));
}

void TestEventsUi::diagnoseButtons() {
    Fixture f;
    // The ampersand checks that the summary reaches the closure unchanged. "Critical" with a
    // capital gets no button, as the severity match is exact.
    f.state->setRecentEvents({makeEvent("critical", "Disk & log"), makeEvent("warning", "CPU"),
                              makeEvent("info", "Fine"), makeEvent("Critical", "Capital")});
    QStringList calls;
    EventsView view(*f.state, QString(), SeverityFilter::All, [&calls](const QString &s) { calls.append(s); });
    // Size, show and settle come before the clicks, since mouseClick() aims at the centre of a
    // button and needs it laid out.
    view.resize(800, 600);
    view.show();
    test::settle();
    QList<bool> offered;
    for (EventRow *r : view.rows())
        offered.append(r->diagnoseButton() != nullptr);
    QCOMPARE(offered, (QList<bool>{true, true, false, false}));
    QCOMPARE(view.rows()[0]->diagnoseButton()->text(), QStringLiteral("Diagnose & fix"));
    QTest::mouseClick(view.rows()[0]->diagnoseButton(), Qt::LeftButton);
    QTest::mouseClick(view.rows()[1]->diagnoseButton(), Qt::LeftButton);
    QCOMPARE(calls, (QStringList{"Disk & log", "CPU"}));

    // Without a diagnose closure no row offers the button.
    EventsView bare(*f.state, QString(), SeverityFilter::All, {});
    for (EventRow *r : bare.rows())
        QVERIFY(!r->diagnoseButton());
}

void TestEventsUi::searchAndClear() {
    Fixture f;
    f.state->setRecentEvents({makeEvent("critical", "Disk space low"), makeEvent("warning", "CPU busy", "DISKHOST"),
                              makeEvent("info", "Backup")});
    EventsView view(*f.state, QString(), SeverityFilter::All, {});
    view.show();
    SearchField *search = view.searchField();
    // isVisible() is true only when the parents are shown too, so these checks depend on the
    // show() above.
    QVERIFY(!search->clearButton()->isVisible());
    QTest::keyClicks(search->lineEdit(), QStringLiteral("d"));
    QVERIFY(search->clearButton()->isVisible());
    QTest::keyClicks(search->lineEdit(), QStringLiteral("isk"));
    QCOMPARE(view.query(), QStringLiteral("disk"));
    // "CPU busy" stays because its machine, DISKHOST, contains the query.
    QCOMPARE(summaries(view), (QStringList{"Disk space low", "CPU busy"}));
    QCOMPARE(view.countText(), QStringLiteral("2 of 3"));
    QTest::mouseClick(search->clearButton(), Qt::LeftButton);
    // One click empties the field, the query and the filtering together, so the count returns to 3
    // of 3.
    QCOMPARE(view.query(), QString());
    QVERIFY(!search->clearButton()->isVisible());
    QCOMPARE(view.countText(), QStringLiteral("3 of 3"));
    // Return does nothing more than the typing did.
    QTest::keyClicks(search->lineEdit(), QStringLiteral("backup"));
    QTest::keyClick(search->lineEdit(), Qt::Key_Return);
    QCOMPARE(summaries(view), QStringList{"Backup"});
}

void TestEventsUi::severityPicker() {
    Fixture f;
    f.state->setRecentEvents({makeEvent("warning", "w1"), makeEvent("warning", "w2"), makeEvent("info", "i1")});
    EventsView view(*f.state, QString(), SeverityFilter::All, {});
    view.show();
    QTest::mouseClick(view.picker()->button(SeverityFilter::Critical), Qt::LeftButton);
    QCOMPARE(view.severityFilter(), SeverityFilter::Critical);
    QVERIFY(view.picker()->button(SeverityFilter::Critical)->isChecked());
    QVERIFY(!view.picker()->button(SeverityFilter::All)->isChecked());
    // The second number is the size of the whole list, not of the filtered one. With no query
    // typed, the empty text is the general one even though three events exist.
    QCOMPARE(view.countText(), QStringLiteral("0 of 3"));
    QCOMPARE(view.emptyText(), QStringLiteral("No events yet"));
    QTest::mouseClick(view.picker()->button(SeverityFilter::Warning), Qt::LeftButton);
    QCOMPARE(summaries(view), (QStringList{"w1", "w2"}));
    QTest::mouseClick(view.picker()->button(SeverityFilter::Info), Qt::LeftButton);
    QCOMPARE(summaries(view), QStringList{"i1"});
}

void TestEventsUi::emptyStateKeepsTheQueryAsTyped() {
    Fixture f;
    f.state->setRecentEvents({makeEvent("warning", "w1")});
    // A query passed to the constructor must fill the search field and filter at once, with its
    // capitals kept.
    EventsView view(*f.state, QStringLiteral("NoSuch Thing"), SeverityFilter::All, {});
    view.show();
    QCOMPARE(view.searchField()->text(), QStringLiteral("NoSuch Thing"));
    QCOMPARE(view.emptyText(), QStringLiteral("No events match \"NoSuch Thing\""));
    QCOMPARE(view.countText(), QStringLiteral("0 of 1"));
}

void TestEventsUi::closing() {
    Fixture f;
    int dismissed = 0;
    EventsView view(*f.state, QString(), SeverityFilter::All, {});
    // Closing only calls this closure. The view itself stays alive and usable, which is why the
    // same one can be closed a second time below.
    view.setDismiss([&dismissed] { ++dismissed; });
    view.show();
    QTest::mouseClick(view.closeButton(), Qt::LeftButton);
    QCOMPARE(dismissed, 1);
    // Escape closes too, also from inside the search field.
    view.activateWindow();
    view.searchField()->lineEdit()->setFocus();
    QTest::keyClick(view.searchField()->lineEdit(), Qt::Key_Escape);
    QCOMPARE(dismissed, 2);
}

void TestEventsUi::followsThePoll() {
    Fixture f;
    // The view starts with a query and no events, so the later lists must pass through the filter
    // that is already set.
    EventsView view(*f.state, QStringLiteral("disk"), SeverityFilter::All, {});
    view.show();
    QCOMPARE(view.countText(), QStringLiteral("0 of 0"));
    f.state->setRecentEvents({makeEvent("warning", "disk full"), makeEvent("info", "other")});
    test::settle();
    QCOMPARE(view.countText(), QStringLiteral("1 of 2"));
    QCOMPARE(summaries(view), QStringList{"disk full"});
    // A poll keeps the rows that are shown and gives them the new values.
    QPointer<EventRow> before = view.rows().first();
    // makeEvent() gives every event a new id, so the lists share no ids even where the text is
    // equal. Keeping the row therefore cannot hinge on the id.
    f.state->setRecentEvents({makeEvent("warning", "disk full"), makeEvent("info", "other")});
    test::settle();
    QCOMPARE(view.rows().first(), before.data());
    // Severity, summary, machine and spikes all change while the number of matches stays at one:
    // the same widget must take on every new value.
    f.state->setRecentEvents({makeEvent("critical", "disk failing", "db", 3), makeEvent("info", "other")});
    test::settle();
    QCOMPARE(view.rows().first(), before.data());
    QCOMPARE(summaries(view), QStringList{"disk failing"});
    QCOMPARE(before->dotColor(), theme::critical());
    QCOMPARE(before->detailTexts(), (QStringList{"db", "·", "3 spikes"}));
    // Only a change in the number of events shown adds or removes rows; no rows, the empty state.
    f.state->setRecentEvents({});
    test::settle();
    QVERIFY(view.rows().isEmpty());
    QVERIFY(!before);
    QCOMPARE(view.emptyText(), QStringLiteral("No events match \"disk\""));
}

void TestEventsUi::pressSurvivesAPoll() {
    // A press on "Diagnose & fix" that spans a poll, even one that brings a new event, still
    // lands on the row it started on.
    Fixture f;
    f.state->setRecentEvents({makeEvent("critical", "Disk failing"), makeEvent("info", "Backup done")});
    QStringList calls;
    EventsView view(*f.state, QString(), SeverityFilter::All, [&calls](const QString &s) { calls.append(s); });
    view.resize(800, 600);
    view.show();
    // The mouse events below go to the native window, so it has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    test::settle();
    QAbstractButton *button = view.rows().first()->diagnoseButton();
    QVERIFY(button);
    // The view is the top-level widget, so coordinates mapped to it are also window coordinates.
    // The point is taken once, before the poll, and reused for the release.
    const QPoint at = button->mapTo(&view, button->rect().center());
    // Sending the press to the window rather than to the button lets Qt choose the receiver and
    // track the held button, as with a real mouse.
    QTest::mousePress(view.windowHandle(), Qt::LeftButton, {}, at);
    QVERIFY(button->isDown());
    // The new event goes last, so the list grows from 2 to 3 while the first row keeps its place.
    // If the poll rebuilt that row, the pressed button would be gone and the release would not
    // count as a click.
    f.state->setRecentEvents(
        {makeEvent("critical", "Disk failing"), makeEvent("info", "Backup done"), makeEvent("warning", "CPU busy")});
    test::settle();
    QTest::mouseRelease(view.windowHandle(), Qt::LeftButton, {}, at);
    // Exactly one call, with the summary of the row that was pressed.
    QCOMPARE(calls, QStringList{"Disk failing"});
    QCOMPARE(view.countText(), QStringLiteral("3 of 3"));
}

// Widgets need a full QApplication, unlike the filter functions, which run without a GUI.
QTEST_MAIN(TestEventsUi)
#include "tst_events_ui.moc"
