// The events sheet's filter and search as tables, and the texts derived from them.

#include "state/EventsFilter.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::state::eventsfilter;

// addColumn and QFETCH identify a column by its metatype, so declaring both enums lets the tables
// hold typed values rather than ints.
Q_DECLARE_METATYPE(kestro::state::eventsfilter::SeverityFilter)
Q_DECLARE_METATYPE(kestro::state::eventsfilter::Tone)

namespace {
// Each call draws a fresh id, so two events with the same text still differ. Fields not set here
// keep the defaults of KestroEvent.
KestroEvent makeEvent(const QString &severity, const QString &summary,
                      const QString &machine = QStringLiteral("local")) {
    KestroEvent e;
    e.id = QUuid::createUuid();
    e.severity = severity;
    e.summary = summary;
    e.machine = machine;
    return e;
}
} // namespace

// Qt Test runs the slots in the order they are declared. A slot with a partner ending in _data
// runs once for each row of that partner's table, so the two names must stay in step. The row name
// is what a failure prints.
class TestEventsFilter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void filters();
    void fromRaw_data();
    void fromRaw();
    void matches_data();
    void matches();
    void filteredKeepsOrder();
    void countAndEmptyTexts_data();
    void countAndEmptyTexts();
    void tones_data();
    void tones();
    void spikes_data();
    void spikes();
};

void TestEventsFilter::filters() {
    QStringList raws, titles;
    for (SeverityFilter f : allFilters()) {
        raws.append(raw(f));
        titles.append(title(f));
    }
    // Both lists follow the order of allFilters(), so this pins the order of the choices as well
    // as their spelling.
    QCOMPARE(raws, (QStringList{"all", "critical", "warning", "info"}));
    QCOMPARE(titles, (QStringList{"All", "Critical", "Warning", "Info"}));
}

void TestEventsFilter::fromRaw_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<int>("expected");
    QTest::newRow("all") << "all" << int(SeverityFilter::All);
    QTest::newRow("info") << "info" << int(SeverityFilter::Info);
    // The lookup is exact: a capital letter gives no filter at all, not a fallback to All. In this
    // table -1 stands for "no value".
    QTest::newRow("capitalised") << "Warning" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestEventsFilter::fromRaw() {
    QFETCH(QString, raw);
    QFETCH(int, expected);
    // The call has to be qualified, because inside the class the plain name finds the test slot
    // fromRaw(). Folding the optional into an int lets one column hold both outcomes, which works
    // as long as no enumerator has the value -1.
    const auto f = eventsfilter::fromRaw(raw);
    QCOMPARE(f ? int(*f) : -1, expected);
}

void TestEventsFilter::matches_data() {
    QTest::addColumn<QString>("severity");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<SeverityFilter>("filter");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("passes");
    using F = SeverityFilter;
    QTest::newRow("all, empty query") << "info"
                                      << "x"
                                      << "m" << F::All << "" << true;
    QTest::newRow("critical filter, critical") << "critical"
                                               << "x"
                                               << "m" << F::Critical << "" << true;
    QTest::newRow("critical filter, warning") << "warning"
                                              << "x"
                                              << "m" << F::Critical << "" << false;
    // Severity is compared with case, unlike the query, so "Critical" fails the Critical filter.
    QTest::newRow("critical filter, capital C") << "Critical"
                                                << "x"
                                                << "m" << F::Critical << "" << false;
    QTest::newRow("info filter, info") << "info"
                                       << "x"
                                       << "m" << F::Info << "" << true;
    // Info is not a catch-all for unknown severities: "notice" fails here and passes only under
    // All, as the next row shows.
    QTest::newRow("info filter, other word") << "notice"
                                             << "x"
                                             << "m" << F::Info << "" << false;
    QTest::newRow("all, other word") << "notice"
                                     << "x"
                                     << "m" << F::All << "" << true;
    QTest::newRow("query in summary, any case") << "info"
                                                << "Low disk space"
                                                << "m" << F::All << "Disk" << true;
    // The machine name is searched too, and case is ignored on both sides: "Disk" is found in
    // "DISKHOST" though the summary is just "cpu".
    QTest::newRow("query in machine") << "info"
                                      << "cpu"
                                      << "DISKHOST" << F::All << "Disk" << true;
    QTest::newRow("query nowhere") << "info"
                                   << "cpu"
                                   << "web" << F::All << "Disk" << false;
    // One space counts as a real query, not as an empty one. Neither "cpu" nor "web" contains a
    // space, so the event is dropped; with "cpu high" it passes.
    QTest::newRow("query of one space, none") << "info"
                                              << "cpu"
                                              << "web" << F::All << " " << false;
    QTest::newRow("query of one space, in summary") << "info"
                                                    << "cpu high"
                                                    << "web" << F::All << " " << true;
    // The trailing space is part of what is searched for. Trimming "disk " would make it match
    // "disk" and turn this row true.
    QTest::newRow("query not trimmed") << "info"
                                       << "disk"
                                       << "web" << F::All << "disk " << false;
    // Both conditions must hold: the text matches, but a warning does not pass the Critical
    // filter.
    QTest::newRow("severity first") << "warning"
                                    << "Disk"
                                    << "m" << F::Critical << "disk" << false;
    // The summary spells the last letter as e plus a combining accent (two code points), the query
    // as a single one. A plain code unit comparison would miss this, so the match has to treat the
    // two forms as equal.
    QTest::newRow("composed query, decomposed text")
        << "info" << QString::fromUtf8("Cafe\u0301 down") << "m" << F::All << QString::fromUtf8("caf\u00e9") << true;
    QTest::newRow("upper-case non-ASCII")
        << "info" << QString::fromUtf8("ÜBER LOAD") << "m" << F::All << QString::fromUtf8("über") << true;
}

void TestEventsFilter::matches() {
    QFETCH(QString, severity);
    QFETCH(QString, summary);
    QFETCH(QString, machine);
    QFETCH(SeverityFilter, filter);
    QFETCH(QString, query);
    QFETCH(bool, passes);
    // Qualified for the same reason as fromRaw: the slot matches() hides the free function.
    QCOMPARE(eventsfilter::matches(makeEvent(severity, summary, machine), filter, query), passes);
}

void TestEventsFilter::filteredKeepsOrder() {
    // Two events fail on one condition each: "a disk" on severity, "c" on the query. The other two
    // must come out in the order they went in.
    const QList<KestroEvent> all{makeEvent("warning", "b disk"), makeEvent("critical", "a disk"),
                                 makeEvent("warning", "c"), makeEvent("warning", "d disk")};
    QStringList got;
    for (const KestroEvent &e : filtered(all, SeverityFilter::Warning, QStringLiteral("disk")))
        got.append(e.summary);
    QCOMPARE(got, (QStringList{"b disk", "d disk"}));
}

void TestEventsFilter::countAndEmptyTexts_data() {
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("empty");
    QTest::newRow("nothing at all") << 0 << 0 << ""
                                    << "0 of 0"
                                    << "No events yet";
    // emptyStateText() sees only the query, so seven events hidden by the severity filter read the
    // same as having none.
    QTest::newRow("filtered out, no query") << 0 << 7 << ""
                                            << "0 of 7"
                                            << "No events yet";
    QTest::newRow("query as typed") << 0 << 12 << "Disk"
                                    << "0 of 12"
                                    << "No events match \"Disk\"";
    // The empty text is worked out from the query even when rows are shown; whether to display it
    // is up to the caller.
    QTest::newRow("some") << 3 << 12 << "x"
                          << "3 of 12"
                          << "No events match \"x\"";
}

void TestEventsFilter::countAndEmptyTexts() {
    QFETCH(int, shown);
    QFETCH(int, total);
    QFETCH(QString, query);
    QFETCH(QString, count);
    QFETCH(QString, empty);
    QCOMPARE(countText(shown, total), count);
    QCOMPARE(emptyStateText(query), empty);
}

void TestEventsFilter::tones_data() {
    QTest::addColumn<QString>("severity");
    QTest::addColumn<Tone>("tone");
    QTest::addColumn<bool>("diagnose");
    QTest::newRow("critical") << "critical" << Tone::Critical << true;
    QTest::newRow("warning") << "warning" << Tone::Warning << true;
    QTest::newRow("info") << "info" << Tone::Success << false;
    // Tone and the diagnose offer both match severity exactly. Anything other than lower-case
    // "critical" or "warning" falls through to Success with no offer.
    QTest::newRow("Critical") << "Critical" << Tone::Success << false;
    QTest::newRow("other") << "error" << Tone::Success << false;
}

void TestEventsFilter::tones() {
    QFETCH(QString, severity);
    QFETCH(Tone, tone);
    QFETCH(bool, diagnose);
    QCOMPARE(severityTone(severity), tone);
    QCOMPARE(offersDiagnose(severity), diagnose);
}

void TestEventsFilter::spikes_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text"); // "" for none
    QTest::newRow("0") << 0 << "";
    // A single spike is not worth a text; the wording starts at 2, so no singular form is needed.
    QTest::newRow("1") << 1 << "";
    QTest::newRow("2") << 2 << "2 spikes";
    QTest::newRow("17") << 17 << "17 spikes";
}

void TestEventsFilter::spikes() {
    QFETCH(int, count);
    QFETCH(QString, text);
    const auto t = spikesText(count);
    QCOMPARE(t.value_or(QString()), text);
    // value_or() alone would let an optional holding an empty string pass as none, so presence is
    // checked separately.
    QCOMPARE(t.has_value(), !text.isEmpty());
}

// The functions under test need no widgets, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestEventsFilter)
#include "tst_events_filter.moc"
