// The machine screen's derivations as tables: percent texts, watched statuses, metric rows,
// the uptime line, the watched rows with their dividers and the event dots.

#include "state/MachineScreen.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::state::machinescreen;

// Checks the plain functions that turn raw machine readings into the texts, rows and colours of
// the screen; no widget or state object is involved. Most tests come in pairs: Qt Test runs the
// function ending in _data first, then calls its partner once for each row, which fetches the
// columns by name and type. The metric and uptime tests fill an Inputs by hand and read back what
// is derived from it. Tone travels through the tables inside a QVariant, hence this declaration,
// which has to stand outside any namespace.
Q_DECLARE_METATYPE(kestro::state::machinescreen::Tone)

class TestMachineScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void percentText_data();
    void percentText();
    void statuses_data();
    void statuses();
    void statusFromOtherWords_data();
    void statusFromOtherWords();
    void metricsBeforeFirstReply();
    void metricsReady();
    void uptime_data();
    void uptime();
    void watchedRows_data();
    void watchedRows();
    void eventTones_data();
    void eventTones();
    void labels();
};

void TestMachineScreen::percentText_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("half up") << 42.5 << "43%";
    QTest::newRow("just below half") << 42.49 << "42%";
    // Halves round away from zero on both sides: -0.5 gives -1, where adding 0.5 and rounding down
    // would give 0.
    QTest::newRow("negative half away from zero") << -0.5 << "-1%";
    QTest::newRow("zero") << 0.0 << "0%";
    QTest::newRow("99.5") << 99.5 << "100%";
    QTest::newRow("0.49") << 0.49 << "0%";
    QTest::newRow("1.5") << 1.5 << "2%";
    // Together with 1.5 this rules out rounding halves to the even neighbour, which would turn
    // both 1.5 and 2.5 into 2.
    QTest::newRow("2.5") << 2.5 << "3%";
    QTest::newRow("over 100") << 250.2 << "250%";
    QTest::newRow("large, no grouping") << 123456.0 << "123456%";
    QTest::newRow("negative") << -12.3 << "-12%";
    // From here on the value has no usable whole number. NaN and infinity cannot be rounded to
    // one, and 1e19 lies beyond the signed 64-bit range of about 9.22e18, where a conversion is
    // undefined in C++. All four rows expect the dash.
    QTest::newRow("not a number") << std::nan("") << "—";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "—";
    QTest::newRow("too large") << 1e19 << "—";
    QTest::newRow("too small") << -1e19 << "—";
}

void TestMachineScreen::percentText() {
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(machinescreen::percentText(value), expected);
}

void TestMachineScreen::statuses_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("label");
    QTest::addColumn<Tone>("tone");
    QTest::newRow("running") << "running"
                             << "running" << Tone::Success;
    QTest::newRow("stopped") << "stopped"
                             << "stopped" << Tone::Warning;
    QTest::newRow("failed") << "failed"
                            << "failed" << Tone::Critical;
    QTest::newRow("not_found") << "not_found"
                               << "not found" << Tone::Critical;
    QTest::newRow("unreachable") << "unreachable"
                                 << "Docker off" << Tone::Tertiary;
    QTest::newRow("unknown") << "unknown" << QString::fromUtf8("checking\u2026") << Tone::Tertiary;
}

void TestMachineScreen::statuses() {
    QFETCH(QString, raw);
    QFETCH(QString, label);
    QFETCH(Tone, tone);
    const auto status = statusFromRaw(raw);
    // A word that is not recognised yields an empty result. QVERIFY returns from the test in that
    // case, so the dereferences below are reached only with a value.
    QVERIFY(status);
    // The way back has to give the same word, so each status keeps exactly one raw spelling.
    QCOMPARE(machinescreen::raw(*status), raw);
    QCOMPARE(machinescreen::label(*status), label);
    QCOMPARE(machinescreen::tone(*status), tone);
}

// Matching is exact: case, inner spaces and padding all count. "not found" is the label shown for
// "not_found", so this row also keeps labels from being accepted as raw words.
void TestMachineScreen::statusFromOtherWords_data() {
    QTest::addColumn<QString>("raw");
    QTest::newRow("capitalised") << "Running";
    QTest::newRow("spaced") << "not found";
    QTest::newRow("padded") << " stopped";
    QTest::newRow("empty") << "";
    QTest::newRow("other") << "exited";
}

void TestMachineScreen::statusFromOtherWords() {
    QFETCH(QString, raw);
    QVERIFY(!statusFromRaw(raw));
}

void TestMachineScreen::metricsBeforeFirstReply() {
    Inputs in;
    in.metricsReady = false;
    // Readings are filled in although metricsReady is false: the flag alone decides, so neither
    // the 50 nor the history may show through.
    in.cpuCurrent = 50;
    in.cpuHistory = {10, 20};
    const QList<Metric> rows = machinescreen::metrics(in);
    QCOMPARE(rows.size(), 3);
    QStringList labels;
    for (const Metric &m : rows) {
        labels.append(m.label);
        QCOMPARE(m.percentText, QStringLiteral("—"));
        QVERIFY(m.data.isEmpty());
    }
    QCOMPARE(labels, (QStringList{"CPU", "Memory", "Disk"}));
}

void TestMachineScreen::metricsReady() {
    Inputs in;
    in.metricsReady = true;
    in.cpuCurrent = 42.5;
    // Percentages become fractions of one for the graph: 10, 50 and 100 turn into 0.1, 0.5 and
    // 1.0. An empty history, as for memory below, leaves the data empty while the percent text is
    // still shown.
    in.cpuHistory = {10, 50, 100};
    in.memoryCurrent = 61.2;
    in.memoryHistory = {};
    in.diskPercent = 73.4;
    const QList<Metric> rows = machinescreen::metrics(in);
    QCOMPARE(rows[0].percentText, QStringLiteral("43%"));
    QCOMPARE(rows[0].data, (QList<double>{0.1, 0.5, 1.0}));
    QCOMPARE(rows[1].percentText, QStringLiteral("61%"));
    QVERIFY(rows[1].data.isEmpty());
    QCOMPARE(rows[2].percentText, QStringLiteral("73%"));
    // The disk has one reading and no history, so 73.4 is repeated as 0.734 for all diskSamples
    // points and draws a flat line.
    QCOMPARE(rows[2].data.size(), diskSamples);
    for (double v : rows[2].data)
        QCOMPARE(v, 0.734);
}

void TestMachineScreen::uptime_data() {
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("uptime");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ready") << true << "3d 4h"
                           << "up 3d 4h";
    // The text is not trimmed: the leading space of " 5 min " stays behind the one after "up",
    // which makes two.
    QTest::newRow("ready, as sent") << true << " 5 min "
                                    << "up  5 min ";
    // An empty uptime gives an empty text and not a lone "up ".
    QTest::newRow("ready, empty") << true << ""
                                  << "";
    // While metrics are being collected, an uptime that is already there is ignored.
    QTest::newRow("collecting") << false << "3d" << QString::fromUtf8("collecting\u2026");
    QTest::newRow("collecting, empty") << false << "" << QString::fromUtf8("collecting\u2026");
}

void TestMachineScreen::uptime() {
    QFETCH(bool, ready);
    QFETCH(QString, uptime);
    QFETCH(QString, expected);
    Inputs in;
    in.metricsReady = ready;
    in.uptime = uptime;
    QCOMPARE(uptimeText(in), expected);
}

void TestMachineScreen::watchedRows_data() {
    QTest::addColumn<QStringList>("containers");
    QTest::addColumn<QStringList>("processes");
    QTest::addColumn<StringMap>("status");
    QTest::addColumn<QStringList>("expected"); // "name|label|divider"
    QTest::newRow("nothing") << QStringList{} << QStringList{} << StringMap{} << QStringList{};
    QTest::newRow("containers then processes")
        << QStringList{"web", "db"} << QStringList{"nginx"}
        << StringMap{{"web", "running"}, {"db", "failed"}, {"nginx", "not_found"}}
        << QStringList{"web|running|1", "db|failed|1", "nginx|not found|0"};
    // "a" has no entry in the map and "b" has a word that is no known status; both fall back to
    // the label of the unknown status instead of losing their row.
    QTest::newRow("missing and unknown words")
        << QStringList{"a", "b", "c"} << QStringList{} << StringMap{{"b", "exited"}, {"c", "unreachable"}}
        << QStringList{QString::fromUtf8("a|checking\u2026|1"), QString::fromUtf8("b|checking\u2026|1"),
                       "c|Docker off|0"};
    // The divider is decided by comparing names with the last name, not by position. In x, api,
    // api the middle row equals the last name and so loses its divider too.
    QTest::newRow("same name twice, also last")
        << QStringList{"x", "api"} << QStringList{"api"} << StringMap{{"api", "stopped"}}
        << QStringList{QString::fromUtf8("x|checking\u2026|1"), "api|stopped|0", "api|stopped|0"};
    // The counterpart: the last name is z, so both api rows keep their dividers, and a name on
    // both lists still gets two rows.
    QTest::newRow("same name twice, not last")
        << QStringList{"api"} << QStringList{"api", "z"} << StringMap{}
        << QStringList{QString::fromUtf8("api|checking\u2026|1"), QString::fromUtf8("api|checking\u2026|1"),
                       QString::fromUtf8("z|checking\u2026|0")};
}

void TestMachineScreen::watchedRows() {
    QFETCH(QStringList, containers);
    QFETCH(QStringList, processes);
    QFETCH(StringMap, status);
    QFETCH(QStringList, expected);
    QStringList got;
    // Each row is flattened into one string, so a single comparison covers names, labels,
    // dividers, order and number of rows.
    for (const WatchedRow &r : machinescreen::watchedRows(containers, processes, status))
        got.append(r.name + QLatin1Char('|') + label(r.status) + QLatin1Char('|') + (r.dividerBelow ? "1" : "0"));
    QCOMPARE(got, expected);
}

void TestMachineScreen::eventTones_data() {
    QTest::addColumn<QString>("severity");
    QTest::addColumn<Tone>("tone");
    QTest::newRow("critical") << "critical" << Tone::SystemRed;
    QTest::newRow("warning") << "warning" << Tone::SystemOrange;
    QTest::newRow("info") << "info" << Tone::SystemGreen;
    // Severities are compared with case; "Critical" is not "critical" and gets green like any
    // other word.
    QTest::newRow("Critical") << "Critical" << Tone::SystemGreen;
    QTest::newRow("empty") << "" << Tone::SystemGreen;
}

void TestMachineScreen::eventTones() {
    QFETCH(QString, severity);
    QFETCH(Tone, tone);
    QCOMPARE(eventTone(severity), tone);
}

void TestMachineScreen::labels() {
    QCOMPARE(engineLabel(true), QStringLiteral("healthy"));
    QCOMPARE(engineLabel(false), QStringLiteral("offline"));
    // A null name stands for no host and falls back to "local".
    QCOMPARE(hostLabel(QString()), QStringLiteral("local"));
    QCOMPARE(hostLabel(QStringLiteral("Studio")), QStringLiteral("Studio"));
}

QTEST_GUILESS_MAIN(TestMachineScreen)
#include "tst_machine_screen.moc"
