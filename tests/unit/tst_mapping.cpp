// Task and event mapping: lenient reading of engine objects, the task lists and the grouped events.

#include "model/Json.h"
#include "state/Mapping.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;

// The grouping rows hold a QList of KestroEvent in a test data column, and Qt Test stores and
// fetches column values through the meta-type system. Declaring the element type here makes the
// list usable as a column too.
Q_DECLARE_METATYPE(kestro::model::KestroEvent)

namespace {

// Fixtures are JSON text so that values carry exactly the types the engine reply would give them.
QJsonValue parseValue(const QByteArray &text) {
    QJsonParseError error;
    const std::optional<QJsonValue> value = json::parse(text, &error);
    // A fixture that does not parse ends the whole run. Going on with an empty value would be
    // worse: many rows expect "none" or the defaults, so they could pass without having tested
    // their input.
    if (!value)
        qFatal("bad fixture %s: %s", text.constData(), qPrintable(error.errorString()));
    return *value;
}

// toObject() gives an empty object for valid JSON of another kind, so a fixture such as "[1]"
// passed here would quietly become {}. Only text that is not JSON at all stops the run. The same
// holds for arr(), which falls back to an empty array.
QJsonObject obj(const char *text) { return parseValue(text).toObject(); }
QJsonArray arr(const char *text) { return parseValue(text).toArray(); }

// Length and order are kept. An element that is not an object becomes an empty object instead of
// being skipped, so positions in the list still match those in the fixture.
QList<QJsonObject> objects(const QJsonArray &array) {
    QList<QJsonObject> out;
    for (const QJsonValue &v : array)
        out.append(v.toObject());
    return out;
}

// The quotes keep three results apart in one text column: an absent value prints none, a present
// but empty one prints "", and a present text none would print with quotes around it. A null
// QString inside the optional also prints as "".
QString describe(const std::optional<QString> &v) { return v ? u'"' + *v + u'"' : QStringLiteral("none"); }
// Numbers print without quotes and are compared as decimal text. That lets one column hold both
// "none" and the full 64-bit range, with no detour through double that could round a large
// identifier.
QString describe(const std::optional<qint64> &v) { return v ? QString::number(*v) : QStringLiteral("none"); }

// Shows the list in one line, for example [{command=ls}, {}]. Pairs follow the iteration order of
// TaskStep, and the expected texts rely on it: command stands before description. An empty list
// gives [] and a step without entries gives {}, so the two stay distinguishable.
QString describe(const QList<TaskStep> &steps) {
    QStringList parts;
    for (const TaskStep &step : steps) {
        QStringList pairs;
        for (auto it = step.cbegin(); it != step.cend(); ++it)
            pairs.append(it.key() + u'=' + it.value());
        parts.append(u'{' + pairs.join(QStringLiteral(", ")) + u'}');
    }
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

// 17 significant digits are enough to tell any two doubles apart, but they also expose rounding:
// 0.1 would print as 0.10000000000000001. The rows therefore use values that are exact in binary,
// such as 97.5 and -2.5, which print in their short form. There are no brackets, so no entries
// means an empty text.
QString describe(const QList<SpikeEntry> &spikes) {
    QStringList parts;
    for (const SpikeEntry &s : spikes)
        parts.append(s.ts + u'=' + QString::number(s.value, 'g', 17));
    return parts.join(QStringLiteral(", "));
}

// Each call draws a new UUID, which is how describeGrouping later finds the input position of an
// event that came back. Leaving sessionId out means no session id; passing QString() means a
// session id that is present and empty, which the grouping rows treat as a different case.
KestroEvent ev(const QString &machine, const QString &summary, int spikeCount = 1,
               std::optional<QString> sessionId = std::nullopt) {
    KestroEvent e;
    e.id = QUuid::createUuid();
    e.severity = QStringLiteral("warning");
    e.summary = summary;
    e.machine = machine;
    e.spikeCount = spikeCount;
    e.sessionId = std::move(sessionId);
    return e;
}

// "index:count" for each returned event, index being the input position of the event kept.
QStringList describeGrouping(const QList<KestroEvent> &result, const QList<KestroEvent> &input) {
    QStringList out;
    for (const KestroEvent &e : result) {
        // An event whose id is not found in the input keeps -1, so a mapper that made up or
        // renumbered events would show as "-1:n" and match no expected row.
        qsizetype index = -1;
        for (qsizetype i = 0; i < input.size(); ++i) {
            // There is no early exit, so the last match would win. This is harmless as long as ids
            // are unique in the input, which ev() provides.
            if (input[i].id == e.id)
                index = i;
        }
        out.append(QStringLiteral("%1:%2").arg(index).arg(e.spikeCount));
    }
    return out;
}

} // namespace

// Qt Test runs the private slots as tests. A slot with a matching _data slot is run once per row
// that the _data slot added; one without, like eventIdsAreFresh, runs once. Renaming one half of a
// pair cuts the test off from its rows.
class TestMapping : public QObject {
    Q_OBJECT

private slots:
    void isEventTask_data();
    void isEventTask();

    void pendingTask_data();
    void pendingTask();
    void parseTasks_data();
    void parseTasks();
    void filterFailedTasks_data();
    void filterFailedTasks();

    void eventFromJson_data();
    void eventFromJson();
    void eventIdsAreFresh();
    void parseEventId_data();
    void parseEventId();

    void resourceKind_data();
    void resourceKind();
    void grouping_data();
    void grouping();

    void malformed_data();
    void malformed();

    void jsonTruncated_data();
    void jsonTruncated();
    void jsonStringMapList_data();
    void jsonStringMapList();
    void jsonParse_data();
    void jsonParse();
};

// ---- tasks ------------------------------------------------------------------------------------

void TestMapping::isEventTask_data() {
    // The column names and types here must be the same as those in the QFETCH lines of the test,
    // since values are looked up by name at run time and a wrong type is not caught by the
    // compiler.
    QTest::addColumn<QJsonObject>("task");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("expected");

    QTest::newRow("awaiting event task") << obj(R"({"status":"awaiting_approval","trigger_type":"event"})")
                                         << "awaiting_approval" << true;
    QTest::newRow("failed event task") << obj(R"({"status":"failed","trigger_type":"event"})") << "failed" << true;
    // A match needs both the asked status and the trigger type "event". The rows from here on
    // break one of the two at a time, so a mapper that ignored either condition would fail.
    QTest::newRow("other status") << obj(R"({"status":"planning","trigger_type":"event"})") << "failed" << false;
    // Comparison is exact: neither case nor surrounding blanks are evened out. "Failed" and
    // "failed " are both different from "failed".
    QTest::newRow("status case differs") << obj(R"({"status":"Failed","trigger_type":"event"})") << "failed" << false;
    QTest::newRow("status padded") << obj(R"({"status":"failed ","trigger_type":"event"})") << "failed" << false;
    QTest::newRow("manual trigger") << obj(R"({"status":"failed","trigger_type":"manual"})") << "failed" << false;
    QTest::newRow("trigger case differs") << obj(R"({"status":"failed","trigger_type":"Event"})") << "failed" << false;
    QTest::newRow("no trigger type") << obj(R"({"status":"failed"})") << "failed" << false;
    QTest::newRow("no status") << obj(R"({"trigger_type":"event"})") << "failed" << false;
    // A missing status must not count as equal to whatever parseTaskStatus makes of an empty text.
    // Reading the key as a string with an empty default and comparing the two would be an easy way
    // to get this wrong.
    QTest::newRow("no status asked empty") << obj(R"({"trigger_type":"event"})") << "" << false;
    // A number is not turned into text first, so status 1 does not match "1". In the next row a
    // list holding "event" is likewise not taken for "event".
    QTest::newRow("numeric status") << obj(R"({"status":1,"trigger_type":"event"})") << "1" << false;
    QTest::newRow("list trigger type") << obj(R"({"status":"failed","trigger_type":["event"]})") << "failed" << false;
}

void TestMapping::isEventTask() {
    QFETCH(QJsonObject, task);
    QFETCH(QString, status);
    QFETCH(bool, expected);
    // The asked status goes through parseTaskStatus, so each row checks that conversion and the
    // comparison together.
    QCOMPARE(mapping::isEventTask(task, parseTaskStatus(status)), expected);
}

void TestMapping::pendingTask_data() {
    // In rows where "made" is false the later columns are not compared, because the test returns
    // before reaching them. They still need a value each, as a row must fill all its columns.
    QTest::addColumn<QJsonObject>("task");
    QTest::addColumn<QJsonArray>("events");
    QTest::addColumn<bool>("made");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("diagnosis");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("severity");
    QTest::addColumn<double>("createdAt");

    // The trigger text of a task whose "trigger_detail" is missing or is not a string.
    const QString unknown = QStringLiteral("Unknown issue");

    QTest::newRow("no session id") << obj(R"({"trigger_detail":"x","diagnosis":"d"})") << QJsonArray() << false << ""
                                   << ""
                                   << "[]"
                                   << "" << 0.0;
    // The session id must be a string. The event carries the same number, which shows that a
    // matching event does not rescue a task with a numeric id.
    QTest::newRow("numeric session id") << obj(R"({"session_id":42})") << arr(R"([{"session_id":42}])") << false << ""
                                        << ""
                                        << "[]"
                                        << "" << 0.0;
    QTest::newRow("null session id") << obj(R"({"session_id":null})") << QJsonArray() << false << ""
                                     << ""
                                     << "[]"
                                     << "" << 0.0;
    QTest::newRow("session id only") << obj(R"({"session_id":"s1"})") << QJsonArray() << true << unknown << ""
                                     << "[]"
                                     << "info" << 0.0;
    // An empty string is still a string, so the task is made with an empty id. The rule is about
    // type and presence, not about content.
    QTest::newRow("empty session id") << obj(R"({"session_id":""})") << QJsonArray() << true << unknown << ""
                                      << "[]"
                                      << "info" << 0.0;
    // The quarter second is there to be noticed. QCOMPARE on doubles allows a relative difference
    // of about 1e-12, which is near 0.002 at this size, so a mapper that cut the time to whole
    // seconds would be off by 0.25 and fail. The severity comes from the event, as the task itself
    // has none.
    QTest::newRow("every field")
        << obj(R"({"session_id":"s1","trigger_detail":"CPU usage at 97%","diagnosis":"runaway worker",
                   "steps":[{"command":"systemctl restart worker","description":"restart"},{"command":"uptime"}],
                   "created_at":1718000000.25,"status":"awaiting_approval","trigger_type":"event"})")
        << arr(R"([{"session_id":"s1","severity":"critical"}])") << true << "CPU usage at 97%"
        << "runaway worker"
        << "[{command=systemctl restart worker, description=restart}, {command=uptime}]"
        << "critical" << 1718000000.25;
    QTest::newRow("integer created_at") << obj(R"({"session_id":"s1","created_at":1718000000})") << QJsonArray() << true
                                        << unknown << ""
                                        << "[]"
                                        << "info" << 1718000000.0;
    // A number written as text is not converted: the creation time falls back to 0. Event ids
    // differ here, as parseEventId does accept digits in a string.
    QTest::newRow("string created_at") << obj(R"({"session_id":"s1","created_at":"1718000000"})") << QJsonArray()
                                       << true << unknown << ""
                                       << "[]"
                                       << "info" << 0.0;
    // The fallbacks are not alike: an unusable trigger becomes "Unknown issue", an unusable
    // diagnosis becomes an empty text. Neither keeps the task from being made.
    QTest::newRow("mistyped texts") << obj(R"({"session_id":"s1","trigger_detail":5,"diagnosis":["d"]})")
                                    << QJsonArray() << true << unknown << ""
                                    << "[]"
                                    << "info" << 0.0;
    // The default text is for a missing or mistyped trigger only. An empty string has the right
    // type and is passed on as it is.
    QTest::newRow("empty trigger kept") << obj(R"({"session_id":"s1","trigger_detail":""})") << QJsonArray() << true
                                        << ""
                                        << ""
                                        << "[]"
                                        << "info" << 0.0;

    // Steps: all or nothing.
    QTest::newRow("step with numeric value")
        << obj(R"({"session_id":"s1","steps":[{"command":"ls"},{"command":"df","timeout":30}]})") << QJsonArray()
        << true << unknown << ""
        << "[]"
        << "info" << 0.0;
    QTest::newRow("step with null value")
        << obj(R"({"session_id":"s1","steps":[{"command":null}]})") << QJsonArray() << true << unknown << ""
        << "[]"
        << "info" << 0.0;
    QTest::newRow("step with nested object")
        << obj(R"({"session_id":"s1","steps":[{"command":"ls","meta":{"a":"b"}}]})") << QJsonArray() << true << unknown
        << ""
        << "[]"
        << "info" << 0.0;
    QTest::newRow("step that is a string")
        << obj(R"({"session_id":"s1","steps":[{"command":"ls"},"df -h"]})") << QJsonArray() << true << unknown << ""
        << "[]"
        << "info" << 0.0;
    QTest::newRow("steps as object") << obj(R"({"session_id":"s1","steps":{"command":"ls"}})") << QJsonArray() << true
                                     << unknown << ""
                                     << "[]"
                                     << "info" << 0.0;
    // A step without entries is a valid string map, so it neither spoils the list nor is dropped.
    // Two elements in, two steps out.
    QTest::newRow("empty step object") << obj(R"({"session_id":"s1","steps":[{},{"command":"ls"}]})") << QJsonArray()
                                       << true << unknown << ""
                                       << "[{}, {command=ls}]"
                                       << "info" << 0.0;

    // Severity: the first event carrying the session id decides.
    QTest::newRow("severity from matching event")
        << obj(R"({"session_id":"s1"})")
        << arr(R"([{"session_id":"s0","severity":"critical"},{"session_id":"s1","severity":"warning"}])") << true
        << unknown << ""
        << "[]"
        << "warning" << 0.0;
    QTest::newRow("first of two matching events")
        << obj(R"({"session_id":"s1"})")
        << arr(R"([{"session_id":"s1","severity":"warning"},{"session_id":"s1","severity":"critical"}])") << true
        << unknown << ""
        << "[]"
        << "warning" << 0.0;
    // The search stops at the first event with the session id, even if that event has no severity.
    // The result is the default "info"; the "critical" of the second event is not consulted.
    QTest::newRow("first match lacks severity")
        << obj(R"({"session_id":"s1"})") << arr(R"([{"session_id":"s1"},{"session_id":"s1","severity":"critical"}])")
        << true << unknown << ""
        << "[]"
        << "info" << 0.0;
    // Same rule with a severity of the wrong type: 3 counts as no severity, and the search still
    // does not go on to the next event.
    QTest::newRow("first match has numeric severity")
        << obj(R"({"session_id":"s1"})")
        << arr(R"([{"session_id":"s1","severity":3},{"session_id":"s1","severity":"critical"}])") << true << unknown
        << ""
        << "[]"
        << "info" << 0.0;
    // The number 7 in the event and the text "7" in the task are different ids. Converting before
    // the comparison would give "critical" here.
    QTest::newRow("numeric session id does not match")
        << obj(R"({"session_id":"7"})") << arr(R"([{"session_id":7,"severity":"critical"}])") << true << unknown << ""
        << "[]"
        << "info" << 0.0;
    QTest::newRow("session id case differs")
        << obj(R"({"session_id":"abc"})") << arr(R"([{"session_id":"ABC","severity":"critical"}])") << true << unknown
        << ""
        << "[]"
        << "info" << 0.0;
    // The severity of a task comes from its event alone. Keys of the task that look like a
    // severity have no effect, so without events the result is "info".
    QTest::newRow("task's own severity ignored")
        << obj(R"({"session_id":"s1","severity":"critical","risk":"high"})") << QJsonArray() << true << unknown << ""
        << "[]"
        << "info" << 0.0;
}

void TestMapping::pendingTask() {
    QFETCH(QJsonObject, task);
    QFETCH(QJsonArray, events);
    QFETCH(bool, made);
    QFETCH(QString, trigger);
    QFETCH(QString, diagnosis);
    QFETCH(QString, steps);
    QFETCH(QString, severity);
    QFETCH(double, createdAt);

    // One event list feeds both calls below, so a difference between their results can only come
    // from the two ways of mapping.
    const QList<QJsonObject> eventList = objects(events);
    const std::optional<PendingTask> single = mapping::pendingTaskFromJson(task, eventList);
    // The list path looks severities up differently; it must agree with the single-object path.
    const QList<PendingTask> listed = mapping::parseTasks({task}, eventList);

    QCOMPARE(single.has_value(), made);
    // A task that cannot be made leaves no entry in the list, not an empty one.
    QCOMPARE(listed.size(), made ? 1 : 0);
    // Must come before the loop: dereferencing an empty optional is undefined, and first() needs a
    // list that is not empty.
    if (!made)
        return;
    // The braces copy both tasks into a temporary list that lives as long as the loop, so the
    // reference t stays valid. A failing QCOMPARE returns from the test, so the second task is
    // looked at only if the first one passed.
    for (const PendingTask &t : {*single, listed.first()}) {
        // The expected id is read from the fixture itself, which is why the rows have no column
        // for it.
        QCOMPARE(t.id, task.value(QLatin1String("session_id")).toString());
        QCOMPARE(t.trigger, trigger);
        QCOMPARE(t.diagnosis, diagnosis);
        QCOMPARE(describe(t.steps), steps);
        QCOMPARE(t.severity, severity);
        // The comparison of doubles is relative, so for an expected 0.0 it leaves no tolerance:
        // the default must be exactly zero.
        QCOMPARE(t.createdAt, createdAt);
    }
}

void TestMapping::parseTasks_data() {
    QTest::addColumn<QJsonArray>("tasks");
    QTest::addColumn<QJsonArray>("events");
    QTest::addColumn<QStringList>("expected"); // "id/severity/trigger" in result order

    // Events alone do not bring forth tasks; they only add a severity to tasks that are in the
    // reply.
    QTest::newRow("empty") << QJsonArray() << arr(R"([{"session_id":"a","severity":"critical"}])") << QStringList();
    // The ids come as c, a, b so that sorting by id would show. The object without an id and the
    // one with the number 5 vanish without leaving a gap: five objects in, three tasks out.
    QTest::newRow("reply order kept, unusable objects dropped")
        << arr(R"([{"session_id":"c","trigger_detail":"third"},{"trigger_detail":"no id"},
                   {"session_id":"a","trigger_detail":"first"},{"session_id":5},
                   {"session_id":"b","trigger_detail":"second"}])")
        << QJsonArray() << QStringList{"c/info/third", "a/info/first", "b/info/second"};
    // Task "a" meets an event without severity first and stays at "info", although a later event
    // says "warning". Task "b" gets "critical" from its first event, not "info" from its last. A
    // lookup table filled from the events must therefore keep the first entry for an id, including
    // one without severity; overwriting would give a/warning and b/info.
    QTest::newRow("severities matched per task")
        << arr(R"([{"session_id":"a"},{"session_id":"b"},{"session_id":"c"}])")
        << arr(R"([{"session_id":"b","severity":"critical"},{"session_id":"a"},
                   {"session_id":"a","severity":"warning"},{"session_id":"c","severity":"warning"},
                   {"session_id":"b","severity":"info"}])")
        << QStringList{"a/info/Unknown issue", "b/critical/Unknown issue", "c/warning/Unknown issue"};
    // Tasks are not merged by id. Both keep their own trigger text and both get the severity of
    // the one event.
    QTest::newRow("duplicate task ids both kept")
        << arr(R"([{"session_id":"a","trigger_detail":"one"},{"session_id":"a","trigger_detail":"two"}])")
        << arr(R"([{"session_id":"a","severity":"critical"}])") << QStringList{"a/critical/one", "a/critical/two"};
}

void TestMapping::parseTasks() {
    QFETCH(QJsonArray, tasks);
    QFETCH(QJsonArray, events);
    QFETCH(QStringList, expected);

    QStringList actual;
    for (const PendingTask &t : mapping::parseTasks(objects(tasks), objects(events)))
        actual.append(t.id + u'/' + t.severity + u'/' + t.trigger);
    QCOMPARE(actual, expected);
}

void TestMapping::filterFailedTasks_data() {
    QTest::addColumn<QJsonArray>("tasks");
    QTest::addColumn<QJsonArray>("events");
    QTest::addColumn<QStringList>("expected");

    // Two conditions are in play: some event must carry the session id, and the task must have no
    // steps. f1 and f3 have no "steps" key, f4 has an empty list, f2 has one real step. No fixture
    // carries a status, so the outcome does not rest on one.
    const QJsonArray failed = arr(R"([{"session_id":"f1"},{"session_id":"f2","steps":[{"command":"ls"}]},
                                      {"session_id":"f3"},{"session_id":"f4","steps":[]}])");
    QTest::newRow("referenced, no steps") << failed << arr(R"([{"session_id":"f1"}])") << QStringList{"f1"};
    QTest::newRow("no event refers") << failed << arr(R"([{"session_id":"other"}])") << QStringList();
    QTest::newRow("no events at all") << failed << QJsonArray() << QStringList();
    // An event refers to f2, but its one step takes it out. A reference alone is not enough.
    QTest::newRow("task with steps not shown") << failed << arr(R"([{"session_id":"f2"}])") << QStringList();
    QTest::newRow("empty steps list counts as none") << failed << arr(R"([{"session_id":"f4"}])") << QStringList{"f4"};
    // The events name f4, f3, f1, f2, yet the result is f1, f3, f4. The order is that of the
    // tasks, so filtering must walk the tasks and look into the events, not the other way round.
    QTest::newRow("order of the task list")
        << failed << arr(R"([{"session_id":"f4"},{"session_id":"f3"},{"session_id":"f1"},{"session_id":"f2"}])")
        << QStringList{"f1", "f3", "f4"};
    QTest::newRow("numeric session id does not refer")
        << arr(R"([{"session_id":"7"}])") << arr(R"([{"session_id":7}])") << QStringList();
    // Only "session_id" links an event to a task. The event's own "id" does not, even when its
    // text is the same.
    QTest::newRow("event id does not refer")
        << arr(R"([{"session_id":"7"}])") << arr(R"([{"id":"7"}])") << QStringList();
    // Steps with a value of the wrong type are read as an empty list, so by the time of filtering
    // this task looks like one without steps and is kept.
    QTest::newRow("malformed steps count as none") << arr(R"([{"session_id":"f5","steps":[{"command":1}]}])")
                                                   << arr(R"([{"session_id":"f5"}])") << QStringList{"f5"};
}

void TestMapping::filterFailedTasks() {
    QFETCH(QJsonArray, tasks);
    QFETCH(QJsonArray, events);
    QFETCH(QStringList, expected);

    // Parsing and filtering get the same events: the first takes severities from them, the second
    // the references.
    const QList<QJsonObject> eventList = objects(events);
    QStringList actual;
    for (const PendingTask &t : mapping::filterFailedTasks(mapping::parseTasks(objects(tasks), eventList), eventList))
        actual.append(t.id);
    QCOMPARE(actual, expected);
}

// ---- events -----------------------------------------------------------------------------------

void TestMapping::eventFromJson_data() {
    // "spikes", "pattern", "sessionId" and "eventId" hold the texts made by the describe helpers,
    // so a present pattern is written with its quotes and an absent one as none.
    QTest::addColumn<QJsonObject>("event");
    QTest::addColumn<QString>("severity");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<int>("spikeCount");
    QTest::addColumn<QString>("spikes");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<QString>("eventId");

    // The full set of defaults. The spike count starts at 1, not 0: an event stands for one
    // occurrence even when it lists no spikes, and grouping later adds to this number.
    QTest::newRow("empty object") << QJsonObject() << "info"
                                  << ""
                                  << "local" << 1 << ""
                                  << "none"
                                  << "none"
                                  << "none";
    // "detail" is JSON packed into a JSON string, hence the escaped quotes. It has to be parsed a
    // second time to reach "spikes" and "pattern". The spike count of 2 is the length of that
    // list; the input has no count of its own.
    QTest::newRow("every field")
        << obj(R"({"id":17,"severity":"critical","summary":"CPU usage at 97%","machine":"web-1","session_id":"s9",
                   "detail":"{\"spikes\":[{\"ts\":\"10:00\",\"value\":97.5},{\"ts\":\"10:01\",\"value\":99}],\"pattern\":\"sustained\"}"})")
        << "critical"
        << "CPU usage at 97%"
        << "web-1" << 2 << "10:00=97.5, 10:01=99"
        << "\"sustained\""
        << "\"s9\""
        << "17";
    // The count and the entries part ways here. All three elements are counted, but "b" has no
    // value and gives no entry, so the result is 3 with two entries. Code that uses both must not
    // expect them to be equal.
    QTest::newRow("three spikes, one without value")
        << obj(R"({"detail":"{\"spikes\":[{\"ts\":\"a\",\"value\":1},{\"ts\":\"b\"},{\"ts\":\"c\",\"value\":3}]}"})")
        << "info"
        << ""
        << "local" << 3 << "a=1, c=3"
        << "none"
        << "none"
        << "none";
    // An empty list leaves the count at 1, so it never drops to 0 through this path. The pattern
    // beside it is still read.
    QTest::newRow("empty spikes list") << obj(R"({"detail":"{\"spikes\":[],\"pattern\":\"p\"}"})") << "info"
                                       << ""
                                       << "local" << 1 << ""
                                       << "\"p\""
                                       << "none"
                                       << "none";
    QTest::newRow("spike value as text is skipped but counted")
        << obj(R"({"detail":"{\"spikes\":[{\"ts\":\"a\",\"value\":\"5\"},{\"ts\":\"b\",\"value\":6}]}"})") << "info"
        << ""
        << "local" << 2 << "b=6"
        << "none"
        << "none"
        << "none";
    // A count of 1 is both the length of this list and the default, so the row really tests that
    // the entry is left out. The row above, with two elements, tests the counting.
    QTest::newRow("spike ts as number is skipped but counted")
        << obj(R"({"detail":"{\"spikes\":[{\"ts\":1,\"value\":5}]}"})") << "info"
        << ""
        << "local" << 1 << ""
        << "none"
        << "none"
        << "none";
    // Elements need not even be objects to be counted: four of them give 4 and no entries.
    QTest::newRow("spikes that are not objects") << obj(R"({"detail":"{\"spikes\":[1,\"x\",null,[]]}"})") << "info"
                                                 << ""
                                                 << "local" << 4 << ""
                                                 << "none"
                                                 << "none"
                                                 << "none";
    QTest::newRow("extra spike keys ignored")
        << obj(R"({"detail":"{\"spikes\":[{\"ts\":\"a\",\"value\":-2.5,\"unit\":\"%\"}]}"})") << "info"
        << ""
        << "local" << 1 << "a=-2.5"
        << "none"
        << "none"
        << "none";
    QTest::newRow("spikes not a list") << obj(R"({"detail":"{\"spikes\":{\"ts\":\"a\",\"value\":1}}"})") << "info"
                                       << ""
                                       << "local" << 1 << ""
                                       << "none"
                                       << "none"
                                       << "none";
    // The contents would be usable, but "detail" must be a string holding JSON. An object in its
    // place is ignored as a whole, giving count 1 and no pattern.
    QTest::newRow("detail as object, not text")
        << obj(R"({"detail":{"spikes":[{"ts":"a","value":1},{"ts":"b","value":2}],"pattern":"p"}})") << "info"
        << ""
        << "local" << 1 << ""
        << "none"
        << "none"
        << "none";
    QTest::newRow("detail not JSON") << obj(R"({"detail":"spikes: 3"})") << "info"
                                     << ""
                                     << "local" << 1 << ""
                                     << "none"
                                     << "none"
                                     << "none";
    QTest::newRow("detail a JSON list") << obj(R"({"detail":"[{\"ts\":\"a\",\"value\":1}]"})") << "info"
                                        << ""
                                        << "local" << 1 << ""
                                        << "none"
                                        << "none"
                                        << "none";
    // Trailing text makes the whole detail unusable. The valid part before it is not salvaged,
    // otherwise the entry a=1 would appear.
    QTest::newRow("detail with trailing text")
        << obj(R"({"detail":"{\"spikes\":[{\"ts\":\"a\",\"value\":1}]} extra"})") << "info"
        << ""
        << "local" << 1 << ""
        << "none"
        << "none"
        << "none";
    // The detail goes through text, bytes and a second parse. Characters outside ASCII must
    // survive this unchanged in both the spike time and the pattern, which a conversion through a
    // narrower encoding would break.
    QTest::newRow("non-ASCII detail")
        << obj(R"({"detail":"{\"spikes\":[{\"ts\":\"08:00 – Tür\",\"value\":1}],\"pattern\":\"Spitzenlast ↑\"}"})")
        << "info"
        << ""
        << "local" << 1 << "08:00 – Tür=1"
        << "\"Spitzenlast ↑\""
        << "none"
        << "none";
    // "pattern" and "spikes" count only inside "detail". The same keys at the top level are not
    // read.
    QTest::newRow("pattern outside detail ignored")
        << obj(R"({"pattern":"p","spikes":[{"ts":"a","value":1}]})") << "info"
        << ""
        << "local" << 1 << ""
        << "none"
        << "none"
        << "none";
    QTest::newRow("pattern not text") << obj(R"({"detail":"{\"pattern\":7}"})") << "info"
                                      << ""
                                      << "local" << 1 << ""
                                      << "none"
                                      << "none"
                                      << "none";
    QTest::newRow("mistyped top-level keys")
        << obj(R"({"severity":2,"summary":null,"machine":["m"],"session_id":12,"id":true})") << "info"
        << ""
        << "local" << 1 << ""
        << "none"
        << "none"
        << "none";
    // Each empty string has the right type and replaces the default: severity is "" and not
    // "info", machine is "" and not "local". The session id is present and empty, shown as ""
    // where a missing one would be none.
    QTest::newRow("empty strings kept") << obj(R"({"severity":"","summary":"","machine":"","session_id":""})") << ""
                                        << ""
                                        << "" << 1 << ""
                                        << "none"
                                        << "\"\""
                                        << "none";
}

void TestMapping::eventFromJson() {
    QFETCH(QJsonObject, event);
    QFETCH(QString, severity);
    QFETCH(QString, summary);
    QFETCH(QString, machine);
    QFETCH(int, spikeCount);
    QFETCH(QString, spikes);
    QFETCH(QString, pattern);
    QFETCH(QString, sessionId);
    QFETCH(QString, eventId);

    const KestroEvent e = mapping::eventFromJson(event);
    // The id is made by the mapper and differs from run to run, so it can only be checked for
    // being set. The number from the input goes to eventId.
    QVERIFY(!e.id.isNull());
    QCOMPARE(e.severity, severity);
    QCOMPARE(e.summary, summary);
    QCOMPARE(e.machine, machine);
    QCOMPARE(e.spikeCount, spikeCount);
    QCOMPARE(describe(e.spikes), spikes);
    QCOMPARE(describe(e.pattern), pattern);
    QCOMPARE(describe(e.sessionId), sessionId);
    QCOMPARE(describe(e.eventId), eventId);
}

void TestMapping::eventIdsAreFresh() {
    // The two objects are identical and share the engine id 1. An identifier derived from the
    // contents or from that id would repeat within the first round already; one remembered between
    // calls would repeat in the second.
    const QList<QJsonObject> reply = objects(arr(R"([{"id":1,"summary":"a"},{"id":1,"summary":"a"}])"));
    QSet<QUuid> seen;
    for (int round = 0; round < 2; ++round) {
        for (const QJsonObject &o : reply) {
            const KestroEvent e = mapping::eventFromJson(o);
            QVERIFY(!e.id.isNull());
            QVERIFY2(!seen.contains(e.id), "an identifier was reused");
            seen.insert(e.id);
        }
    }
    // Two rounds over two objects give four events and so four different identifiers.
    QCOMPARE(seen.size(), 4);
}

void TestMapping::parseEventId_data() {
    QTest::addColumn<QJsonObject>("event");
    // Results are texts, so that none and the exact 64-bit values fit the same column.
    QTest::addColumn<QString>("expected");

    QTest::newRow("no id") << QJsonObject() << "none";
    QTest::newRow("42") << obj(R"({"id":42})") << "42";
    QTest::newRow("42.0") << obj(R"({"id":42.0})") << "42";
    QTest::newRow("42.9 truncated") << obj(R"({"id":42.9})") << "42";
    // The fraction is cut off, not rounded down: floor would give -43. For the same reason -0.5
    // below becomes 0, printed without a sign.
    QTest::newRow("-42.9 truncated toward zero") << obj(R"({"id":-42.9})") << "-42";
    QTest::newRow("0.5") << obj(R"({"id":0.5})") << "0";
    QTest::newRow("-0.5") << obj(R"({"id":-0.5})") << "0";
    QTest::newRow("zero") << obj(R"({"id":0})") << "0";
    QTest::newRow("exponent form") << obj(R"({"id":4.2e1})") << "42";
    // 2^53 + 1 has no exact double; going through one would yield 9007199254740992. The integer
    // has to be taken from the JSON value as a 64-bit integer.
    QTest::newRow("above 2^53 kept exact") << obj(R"({"id":9007199254740993})") << "9007199254740993";
    QTest::newRow("int64 max") << obj(R"({"id":9223372036854775807})") << "9223372036854775807";
    QTest::newRow("int64 min") << obj(R"({"id":-9223372036854775808})") << "-9223372036854775808";
    // One more than the largest 64-bit value. It does not fit, so there is no id; clamping to the
    // maximum or wrapping to the minimum would invent one.
    QTest::newRow("2^63") << obj(R"({"id":9223372036854775808})") << "none";
    // Past 64 bits the reader hands over a double, so -2^63 - 1 arrives as -2^63 itself.
    QTest::newRow("just below int64 min") << obj(R"({"id":-9223372036854775809})") << "-9223372036854775808";
    // Doubles just below -2^63 are 2048 apart, so this is the nearest one that lies outside the
    // range: -9223372036854775808 - 2048. It shows that the lower limit is inclusive but not
    // lenient.
    QTest::newRow("next double below int64 min") << obj(R"({"id":-9223372036854777856})") << "none";
    QTest::newRow("1e19") << obj(R"({"id":1e19})") << "none";
    QTest::newRow("-1e19") << obj(R"({"id":-1e19})") << "none";
    QTest::newRow("1e300 with fraction form") << obj(R"({"id":1.5e300})") << "none";
    // JSON text has no way to write NaN or infinity, so these objects are built in code.
    // Converting such a double to an integer without a check is undefined in C++, so they must be
    // turned away before the cast.
    QTest::newRow("NaN value") << QJsonObject{{"id", std::numeric_limits<double>::quiet_NaN()}} << "none";
    QTest::newRow("infinity value") << QJsonObject{{"id", std::numeric_limits<double>::infinity()}} << "none";
    QTest::newRow("-infinity value") << QJsonObject{{"id", -std::numeric_limits<double>::infinity()}} << "none";

    // From here on the id is a string. The accepted form is an optional single sign followed by
    // ASCII digits, within the 64-bit range; leading zeros are allowed.
    QTest::newRow("string 42") << obj(R"({"id":"42"})") << "42";
    QTest::newRow("string +42") << obj(R"({"id":"+42"})") << "42";
    QTest::newRow("string -42") << obj(R"({"id":"-42"})") << "-42";
    QTest::newRow("string -0") << obj(R"({"id":"-0"})") << "0";
    QTest::newRow("leading zeros") << obj(R"({"id":"00042"})") << "42";
    QTest::newRow("string int64 max") << obj(R"({"id":"9223372036854775807"})") << "9223372036854775807";
    QTest::newRow("string int64 min") << obj(R"({"id":"-9223372036854775808"})") << "-9223372036854775808";
    QTest::newRow("string 2^63") << obj(R"({"id":"9223372036854775808"})") << "none";
    // The same digits as a number gave the int64 minimum, because rounding to double pulled them
    // back into range. A string is read digit by digit without that loss, so here the value is out
    // of range and gives none.
    QTest::newRow("string below int64 min") << obj(R"({"id":"-9223372036854775809"})") << "none";
    QTest::newRow("string far out of range") << obj(R"({"id":"99999999999999999999999"})") << "none";
    // Blanks are not trimmed. Many number readers skip them, so the check must look at the
    // characters itself or use a reader that does not.
    QTest::newRow("leading space") << obj(R"({"id":" 42"})") << "none";
    QTest::newRow("trailing space") << obj(R"({"id":"42 "})") << "none";
    QTest::newRow("letter among digits") << obj(R"({"id":"4a2"})") << "none";
    QTest::newRow("empty string") << obj(R"({"id":""})") << "none";
    QTest::newRow("sign only") << obj(R"({"id":"-"})") << "none";
    QTest::newRow("two signs") << obj(R"({"id":"+-4"})") << "none";
    // Truncation applies to JSON numbers only. The number 4.2 would give 4, while the text "4.2"
    // is not an integer and gives none.
    QTest::newRow("decimal point") << obj(R"({"id":"4.2"})") << "none";
    QTest::newRow("exponent string") << obj(R"({"id":"4e2"})") << "none";
    QTest::newRow("hex string") << obj(R"({"id":"0x2A"})") << "none";
    QTest::newRow("NaN string") << obj(R"({"id":"NaN"})") << "none";
    QTest::newRow("Infinity string") << obj(R"({"id":"Infinity"})") << "none";
    // These characters count as digits in Unicode and could be read as 42 by a test such as
    // QChar::isDigit. Only '0' to '9' are accepted.
    QTest::newRow("Arabic-Indic digits") << obj(R"({"id":"\u0664\u0662"})") << "none";
    QTest::newRow("fullwidth digits") << obj(R"({"id":"\uff14\uff12"})") << "none";
    // The remaining JSON kinds give none. true is not 1, and neither a list nor an object is
    // searched for a number inside.
    QTest::newRow("boolean") << obj(R"({"id":true})") << "none";
    QTest::newRow("null") << obj(R"({"id":null})") << "none";
    QTest::newRow("list") << obj(R"({"id":[42]})") << "none";
    QTest::newRow("object") << obj(R"({"id":{"value":42}})") << "none";
}

void TestMapping::parseEventId() {
    QFETCH(QJsonObject, event);
    QFETCH(QString, expected);
    QCOMPARE(describe(mapping::parseEventId(event)), expected);
    // The same expectation is checked through eventFromJson, so the event mapper cannot drift away
    // from the rules of parseEventId.
    QCOMPARE(describe(mapping::eventFromJson(event).eventId), expected);
}

// ---- derived event lists ----------------------------------------------------------------------

void TestMapping::resourceKind_data() {
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("expected");

    QTest::newRow("CPU") << "CPU usage at 97%"
                         << "\"CPU\"";
    QTest::newRow("Memory") << "Memory usage at 91.5%"
                            << "\"Memory\"";
    QTest::newRow("Disk") << "Disk usage at 90% on /"
                          << "\"Disk\"";
    // The prefix is the three words up to and including "at". Nothing has to follow, so no
    // percentage is needed for a kind to be found.
    QTest::newRow("prefix alone") << "Disk usage at"
                                  << "\"Disk\"";
    // Nothing checks for the end of a word after "at", so "atypical" passes as well. The rule is a
    // plain prefix comparison.
    QTest::newRow("prefix glued to text") << "CPU usage atypical"
                                          << "\"CPU\"";
    // The comparison is case-sensitive and tied to the first character. The lower-case row, the
    // leading blank and "High CPU ..." each miss by one of these two points.
    QTest::newRow("lower case") << "cpu usage at 97%"
                                << "none";
    QTest::newRow("leading space") << " CPU usage at 97%"
                                   << "none";
    // "CPU usage" alone lacks the "at" and has no kind. Such a summary would be grouped by its
    // full text instead.
    QTest::newRow("prefix cut short") << "CPU usage"
                                      << "none";
    QTest::newRow("word not at start") << "High CPU usage at 97%"
                                       << "none";
    QTest::newRow("other summary") << "Container web exited"
                                   << "none";
    QTest::newRow("empty") << ""
                           << "none";
}

void TestMapping::resourceKind() {
    QFETCH(QString, summary);
    QFETCH(QString, expected);
    // The machine name plays no part in the kind, so one fixed name serves the whole table.
    QCOMPARE(describe(mapping::resourceKind(ev(QStringLiteral("m"), summary))), expected);
}

void TestMapping::grouping_data() {
    // Events are created when the table is built, so each row owns events with ids of their own.
    // "pending" lists the session ids of the pending tasks.
    QTest::addColumn<QList<KestroEvent>>("recent");
    QTest::addColumn<QStringList>("pending");
    QTest::addColumn<QStringList>("unhandled"); // "input index:spike count" per returned event
    QTest::addColumn<QStringList>("grouped");

    const QString m1 = QStringLiteral("m1"), m2 = QStringLiteral("m2");
    const QString s1 = QStringLiteral("s1");

    // A pending task without events adds nothing: the lists are made from events alone.
    QTest::newRow("empty") << QList<KestroEvent>() << QStringList{"s1"} << QStringList() << QStringList();
    // Events fall together when machine and kind agree, whatever the percentage. The third event
    // joins the first: "0:2" means that input 0 was kept with a count of 1 + 1, and "1:1" that
    // Memory stays by itself.
    QTest::newRow("CPU, Memory, CPU on one machine")
        << QList<KestroEvent>{ev(m1, "CPU usage at 91%"), ev(m1, "Memory usage at 88%"), ev(m1, "CPU usage at 97%")}
        << QStringList() << QStringList{"0:2", "1:1"} << QStringList{"0:2", "1:1"};
    // The kept event starts from its own count of 3 and gains one for the dropped event, giving 4.
    // The 7 of the dropped event is lost; adding the counts up would give 10.
    QTest::newRow("dropped event adds one whatever its own count")
        << QList<KestroEvent>{ev(m1, "Disk usage at 91%", 3), ev(m1, "Disk usage at 92%", 7)} << QStringList()
        << QStringList{"0:4"} << QStringList{"0:4"};
    // Start at 2, then one for each of the three later events: 2 + 3 = 5.
    QTest::newRow("several duplicates") << QList<KestroEvent>{ev(m1, "Memory usage at 80%", 2),
                                                              ev(m1, "Memory usage at 81%"),
                                                              ev(m1, "Memory usage at 82%"),
                                                              ev(m1, "Memory usage at 83%")}
                                        << QStringList() << QStringList{"0:5"} << QStringList{"0:5"};
    QTest::newRow("same summary on two machines")
        << QList<KestroEvent>{ev(m1, "Container api exited"), ev(m2, "Container api exited")} << QStringList()
        << QStringList{"0:1", "1:1"} << QStringList{"0:1", "1:1"};
    // The machine is part of the key. The m2 events merge with each other (1 + 1 = 2) but not with
    // the m1 event of the same kind.
    QTest::newRow("same kind on two machines")
        << QList<KestroEvent>{ev(m1, "CPU usage at 91%"), ev(m2, "CPU usage at 91%"), ev(m2, "CPU usage at 95%")}
        << QStringList() << QStringList{"0:1", "1:2"} << QStringList{"0:1", "1:2"};
    QTest::newRow("different summaries without kind stay apart")
        << QList<KestroEvent>{ev(m1, "Container api exited"), ev(m1, "Container db exited")} << QStringList()
        << QStringList{"0:1", "1:1"} << QStringList{"0:1", "1:1"};
    QTest::newRow("equal summaries without kind merge")
        << QList<KestroEvent>{ev(m1, "Container api exited"), ev(m1, "Container api exited")} << QStringList()
        << QStringList{"0:2"} << QStringList{"0:2"};
    // The lower-case summaries have no kind, so they are compared as full texts. They differ in 91
    // and 92 and therefore do not merge even with each other.
    QTest::newRow("prefix is case-sensitive")
        << QList<KestroEvent>{ev(m1, "CPU usage at 91%"), ev(m1, "cpu usage at 91%"), ev(m1, "cpu usage at 92%")}
        << QStringList() << QStringList{"0:1", "1:1", "2:1"} << QStringList{"0:1", "1:1", "2:1"};
    // Input 2 joins 0 and input 4 joins 1. Input 3 has the summary "A" too, but on m2, so it
    // stands alone. Groups appear where their first event stood, so code that collects them in a
    // map must remember that order.
    QTest::newRow("order of first occurrence")
        << QList<KestroEvent>{ev(m1, "A"), ev(m1, "B"), ev(m1, "A"), ev(m2, "A"), ev(m1, "B"), ev(m1, "C")}
        << QStringList() << QStringList{"0:2", "1:2", "3:1", "5:1"} << QStringList{"0:2", "1:2", "3:1", "5:1"};
    QTest::newRow("pending task's event left out of unhandled only")
        << QList<KestroEvent>{ev(m1, "CPU usage at 91%", 1, s1), ev(m1, "Memory usage at 80%")} << QStringList{"s1"}
        << QStringList{"1:1"} << QStringList{"0:1", "1:1"};
    // Pending events are taken out before grouping. For the unhandled list inputs 0 and 2 are
    // gone, so input 1 is the first of its kind and has count 1. Grouping first and filtering
    // afterwards would drop the whole group or count 3, as the grouped list rightly does.
    QTest::newRow("skipped event neither kept nor counted")
        << QList<KestroEvent>{ev(m1, "CPU usage at 91%", 1, s1), ev(m1, "CPU usage at 93%"),
                              ev(m1, "CPU usage at 95%", 1, s1)}
        << QStringList{"s1"} << QStringList{"1:1"} << QStringList{"0:3"};
    QTest::newRow("session id of no pending task kept")
        << QList<KestroEvent>{ev(m1, "CPU usage at 91%", 1, QStringLiteral("s2"))} << QStringList{"s1"}
        << QStringList{"0:1"} << QStringList{"0:1"};
    // The pending ids include an empty one, but an event without a session id does not match it.
    // Absent and empty are different here, so the optional must not be flattened to an empty
    // string before the lookup.
    QTest::newRow("event without session id kept") << QList<KestroEvent>{ev(m1, "CPU usage at 91%")}
                                                   << QStringList{"s1", ""} << QStringList{"0:1"} << QStringList{"0:1"};
    // The counterpart: QString() sets the optional to an empty text, which equals the pending id
    // "", so the event is left out of the unhandled list. It still appears in the grouped one.
    QTest::newRow("empty session id of an empty pending id")
        << QList<KestroEvent>{ev(m1, "CPU usage at 91%", 1, QString())} << QStringList{""} << QStringList()
        << QStringList{"0:1"};
}

void TestMapping::grouping() {
    QFETCH(QList<KestroEvent>, recent);
    QFETCH(QStringList, pending);
    QFETCH(QStringList, unhandled);
    QFETCH(QStringList, grouped);

    // The tasks carry nothing but their ids. Matching a task to its events must work from that
    // alone.
    QList<PendingTask> tasks;
    for (const QString &id : pending) {
        PendingTask t;
        t.id = id;
        tasks.append(t);
    }
    // Taken before the first call, to show at the end that the merged counts were written to
    // copies and not to the stored events.
    QList<int> countsBefore;
    for (const KestroEvent &e : recent)
        countsBefore.append(e.spikeCount);

    // Every read starts again from the stored events: a second read gives the same counts.
    for (int read = 0; read < 2; ++read) {
        const QList<KestroEvent> u = mapping::unhandledEvents(recent, tasks);
        const QList<KestroEvent> g = mapping::groupedEvents(recent);
        QCOMPARE(describeGrouping(u, recent), unhandled);
        QCOMPARE(describeGrouping(g, recent), grouped);
        // Pointers spare copying the lists and let both results go through the same checks.
        for (const QList<KestroEvent> *list : {&u, &g}) {
            for (const KestroEvent &e : *list) {
                const auto source =
                    std::find_if(recent.cbegin(), recent.cend(), [&](const KestroEvent &r) { return r.id == e.id; });
                // Has to stand before the comparisons, which dereference the iterator. It also
                // means that each returned event is one of the input events, not a new one.
                QVERIFY(source != recent.cend());
                // Merging changes the count only. The kept event keeps its own summary, so "CPU
                // usage at 91%" is not replaced by the 97% of a later event.
                QCOMPARE(e.summary, source->summary);
                QCOMPARE(e.machine, source->machine);
                QCOMPARE(describe(e.sessionId), describe(source->sessionId));
            }
        }
    }
    QList<int> countsAfter;
    for (const KestroEvent &e : recent)
        countsAfter.append(e.spikeCount);
    // If this fails, each refresh would add to counts that were already merged, and they would
    // grow with every read.
    QCOMPARE(countsAfter, countsBefore);
}

// ---- malformed objects through every mapper ---------------------------------------------------
//
// Every key a mapper reads is given a value of the wrong type (only "session_id" may be a string,
// to let a task be made). Each mapper must fall back to its defaults and nothing may crash.

void TestMapping::malformed_data() {
    // The columns cover what differs between the rows. The outcomes that are the same for the
    // whole table, such as severity "info" or machine "local", are written out in the test.
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<bool>("makesTask");
    QTest::addColumn<QString>("eventId");
    QTest::addColumn<int>("spikeCount");
    QTest::addColumn<int>("spikeEntries");
    QTest::addColumn<double>("createdAt");

    // Keys of tasks, events and the inside of "detail" are put together in one object, as that
    // object is used as a task and as an event at once. "pattern" and "spikes" are included to
    // show that they have no effect at the top level.
    const QList<QLatin1String> keys = {
        QLatin1String("session_id"),   QLatin1String("trigger_detail"), QLatin1String("diagnosis"),
        QLatin1String("steps"),        QLatin1String("created_at"),     QLatin1String("status"),
        QLatin1String("trigger_type"), QLatin1String("severity"),       QLatin1String("summary"),
        QLatin1String("machine"),      QLatin1String("detail"),         QLatin1String("id"),
        QLatin1String("pattern"),      QLatin1String("spikes")};

    // A non-string value for every key, the event id it gives and the creation time (numbers are
    // the right type for "id" and "created_at" only).
    const QList<std::tuple<const char *, const char *, double>> wrongTypes = {
        {"null", "none", 0},
        {"true", "none", 0},
        {"false", "none", 0},
        {"0", "0", 0},
        {"-1.5", "-1", -1.5},
        {"1e308", "none", 1e308},
        {"-1e308", "none", -1e308},
        {"123456789012345678901234567890", "none", 123456789012345678901234567890.0},
        {"[]", "none", 0},
        {"[null]", "none", 0},
        {"[1,\"x\",true]", "none", 0},
        {"[[null],[[]]]", "none", 0},
        {"{}", "none", 0},
        {"{\"a\":null}", "none", 0},
        {"{\"a\":{\"b\":[null,{\"c\":null}]}}", "none", 0},
        {"[{\"ts\":null,\"value\":null}]", "none", 0},
        {"[{\"command\":\"ls\"},null]", "none", 0},
    };
    // Each value gives two rows. For "-1.5" these are: no task, event id -1 after truncation, then
    // the same with a task whose creation time is -1.5. For "1e308" the creation time is kept,
    // while the id does not fit 64 bits and is none. "detail" is not a string in these rows, so
    // the spike count stays at 1.
    for (const auto &[text, eventId, createdAt] : wrongTypes) {
        QJsonObject all;
        for (const QLatin1String key : keys)
            all.insert(key, parseValue(text));
        QTest::addRow("every key %s", text) << all << false << eventId << 1 << 0 << createdAt;
        // insert() replaces the mistyped value. This one change is enough for a task to be made,
        // since the session id is the only key a task cannot do without.
        all.insert(QLatin1String("session_id"), QStringLiteral("s-1"));
        QTest::addRow("every key but the session id %s", text) << all << true << eventId << 1 << 0 << createdAt;
    }

    // Strings that other readers might take for numbers, where a number or a list is expected.
    for (const char *text : {"NaN", "Infinity", "-Infinity", "1e400", "", " ", "null", "[]", "{}", "42abc"}) {
        // The texts "[]" and "{}" matter for "steps", where JSON inside a string must not be
        // unpacked, and for "detail", where it is unpacked but holds no spikes. "42abc" shows that
        // an id is not read up to the first letter.
        QJsonObject o;
        o.insert(QLatin1String("session_id"), QStringLiteral("s-1"));
        for (const char *key : {"steps", "created_at", "id", "detail"})
            o.insert(QLatin1String(key), QString::fromUtf8(text));
        QTest::addRow("number-like string \"%s\"", text) << o << true << "none" << 1 << 0 << 0.0;
    }

    // "detail" texts that are not an object, not JSON, or an object with unusable contents.
    QString deepList(2000, u'[');
    // 2000 levels of nesting in a short text, where a reader that recurses without a limit might
    // run out of stack. The defaults are expected whether or not the reader accepts such depth,
    // because the list is not an object and the object below has no key but "a".
    deepList += QString(2000, u']');
    QString deepObject;
    for (int i = 0; i < 2000; ++i)
        deepObject += QStringLiteral("{\"a\":");
    deepObject += QStringLiteral("null") + QString(2000, u'}');
    // Each entry is the detail text, the expected spike count and the expected number of usable
    // spikes. The long mixed list has seven elements, none with both a text "ts" and a numeric
    // "value", hence 7 and 0. 1e308 is still a finite double and is kept, and "NaN" is fine as a
    // time because that is just text.
    const QList<std::tuple<QString, int, int>> details = {
        {QStringLiteral("[1,2,3]"), 1, 0},
        {QStringLiteral("42"), 1, 0},
        {QStringLiteral("\"text\""), 1, 0},
        {QStringLiteral("null"), 1, 0},
        {QStringLiteral("true"), 1, 0},
        {QStringLiteral("{"), 1, 0},
        {QStringLiteral("{\"spikes\":[1,}"), 1, 0},
        {QStringLiteral("{'spikes':[]}"), 1, 0},
        {QStringLiteral("{\"spikes\": NaN}"), 1, 0},
        {QStringLiteral("{\"spikes\":[{\"ts\":\"a\",\"value\":Infinity}]}"), 1, 0},
        {QStringLiteral("{\"spikes\":[{\"ts\":\"a\",\"value\":1e400}]}"), 1, 0},
        {QString(), 1, 0},
        {QStringLiteral("   "), 1, 0},
        {QStringLiteral("{\"spikes\":null,\"pattern\":null}"), 1, 0},
        {QStringLiteral("{\"spikes\":\"many\",\"pattern\":7}"), 1, 0},
        {QStringLiteral("{\"spikes\":{},\"pattern\":[]}"), 1, 0},
        {QStringLiteral("{\"spikes\":[null,[],\"x\",{\"ts\":null,\"value\":null},{\"ts\":\"t\"},{\"value\":1},"
                        "{\"ts\":1,\"value\":\"1\"}],\"pattern\":{\"name\":\"p\"}}"),
         7, 0},
        {QStringLiteral("{\"spikes\":[{\"ts\":\"a\",\"value\":1e308},{\"ts\":\"b\",\"value\":-1e308}]}"), 2, 2},
        {QStringLiteral("{\"spikes\":[{\"ts\":\"a\",\"value\":123456789012345678901234567890}]}"), 1, 1},
        {QStringLiteral("{\"spikes\":[{\"ts\":\"NaN\",\"value\":0}],\"pattern\":null}"), 1, 1},
        {deepList, 1, 0},
        {deepObject, 1, 0},
        {QString(QChar(0xD800)) + QStringLiteral("{}"), 1, 0},
    };
    // The running number keeps the row names apart even where the first 40 characters of two texts
    // agree, and gives the empty and blank texts a name that can be found.
    int n = 0;
    for (const auto &[detail, spikeCount, entries] : details) {
        QJsonObject o;
        o.insert(QLatin1String("detail"), detail);
        o.insert(QLatin1String("session_id"), QStringLiteral("s-1"));
        // The text is cut for the name only, as two of the details are thousands of characters
        // long. The object gets the full text.
        QTest::addRow("detail %d: %s", n++, qPrintable(detail.left(40)))
            << o << true << "none" << spikeCount << entries << 0.0;
    }

    // Step lists with one stray element or value.
    for (const char *steps : {"[null]", "[[]]", "[{\"a\":null}]", "[{\"a\":{\"b\":\"c\"}}]", "[{\"a\":\"b\"},3]",
                              "[{\"a\":\"b\"},{\"c\":1}]", "[{\"a\":\"b\"},{\"c\":[null]}]", "[{\"a\":true}]",
                              "{\"a\":\"b\"}", "\"ls -la\""}) {
        QJsonObject o;
        o.insert(QLatin1String("session_id"), QStringLiteral("s-1"));
        // Parsed, so that "steps" holds real lists and objects. Inserting the text itself would
        // turn each row into the case of a string in place of a list.
        o.insert(QLatin1String("steps"), parseValue(steps));
        QTest::addRow("steps %s", steps) << o << true << "none" << 1 << 0 << 0.0;
    }
}

void TestMapping::malformed() {
    QFETCH(QJsonObject, object);
    QFETCH(bool, makesTask);
    QFETCH(QString, eventId);
    QFETCH(int, spikeCount);
    QFETCH(int, spikeEntries);
    QFETCH(double, createdAt);

    // Compared at the end, to make sure that no mapper altered the object it was given.
    const QJsonObject before = object;
    // The object serves as its own event. Where it has a session id the event matches the task, so
    // the severity lookup does run and has to fall back to "info" because the event has no usable
    // severity.
    const QList<QJsonObject> events = {object};
    const QString sessionId = object.value(QLatin1String("session_id")).toString();

    // None of the rows has the trigger type "event", so the answer must be no for each status
    // asked, including an empty one.
    for (const char *status : {"failed", "planning", "awaiting_approval", ""})
        QVERIFY(!mapping::isEventTask(object, parseTaskStatus(QString::fromLatin1(status))));

    const std::optional<PendingTask> single = mapping::pendingTaskFromJson(object, events);
    // The same object twice: equal tasks are both kept, so the list has two entries or none.
    const QList<PendingTask> tasks = mapping::parseTasks({object, object}, events);
    QCOMPARE(single.has_value(), makesTask);
    QCOMPARE(tasks.size(), makesTask ? 2 : 0);
    if (makesTask) {
        // The fallbacks of both mapping paths are compared with fixed texts. The creation time
        // comes from the row, as numbers are valid there.
        for (const PendingTask &t : {*single, tasks.at(0), tasks.at(1)}) {
            QCOMPARE(t.id, sessionId);
            QCOMPARE(t.trigger, QStringLiteral("Unknown issue"));
            QCOMPARE(t.diagnosis, QString());
            QCOMPARE(describe(t.steps), QStringLiteral("[]"));
            QCOMPARE(t.severity, QStringLiteral("info"));
            QCOMPARE(t.createdAt, createdAt);
        }
    }
    // The event carries the task's session id and the task has no steps: shown as failed.
    QCOMPARE(mapping::filterFailedTasks(tasks, events).size(), makesTask ? 2 : 0);

    const KestroEvent e = mapping::eventFromJson(object);
    QVERIFY(!e.id.isNull());
    QCOMPARE(e.severity, QStringLiteral("info"));
    QCOMPARE(e.summary, QString());
    QCOMPARE(e.machine, QStringLiteral("local"));
    QCOMPARE(e.spikeCount, spikeCount);
    // The number of usable spikes is compared apart from the count above, since unusable elements
    // raise the count without adding an entry.
    QCOMPARE(e.spikes.size(), spikeEntries);
    QCOMPARE(describe(e.pattern), QStringLiteral("none"));
    // makesTask answers this too: in this table a task is made exactly when the session id is a
    // string, and then the event carries the same id.
    QCOMPARE(describe(e.sessionId), makesTask ? u'"' + sessionId + u'"' : QStringLiteral("none"));
    QCOMPARE(describe(e.eventId), eventId);
    QCOMPARE(describe(mapping::resourceKind(e)), QStringLiteral("none"));

    // Two events from one object have different ids but the same machine "local" and the same
    // empty summary, so they fall into one group. The first is kept and gains one: a detail with
    // seven elements ends at 7 + 1 = 8.
    const QList<KestroEvent> recent = {e, mapping::eventFromJson(object)};
    const QList<KestroEvent> grouped = mapping::groupedEvents(recent);
    QCOMPARE(grouped.size(), 1);
    QCOMPARE(grouped.first().id, e.id);
    QCOMPARE(grouped.first().spikeCount, spikeCount + 1);
    // With a task, both events carry its session id and are left out. Without one, the merged pair
    // remains as a single event.
    QCOMPARE(mapping::unhandledEvents(recent, tasks).size(), makesTask ? 0 : 1);

    QCOMPARE(object, before);
}

// ---- lenient JSON helpers used above ----------------------------------------------------------

void TestMapping::jsonTruncated_data() {
    // Two readers are compared on the same value. integral() accepts a number only if it is whole,
    // truncated() also accepts a fraction and cuts it off toward zero. Outside the 64-bit range
    // both give none.
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("integral");
    QTest::addColumn<QString>("truncated");

    QTest::newRow("zero") << parseValue("0") << "0"
                          << "0";
    QTest::newRow("one") << parseValue("1") << "1"
                         << "1";
    QTest::newRow("negative") << parseValue("-7") << "-7"
                              << "-7";
    // What counts is the value, not how it is stored: a double without a fraction is whole.
    QTest::newRow("whole double") << QJsonValue(3.0) << "3"
                                  << "3";
    QTest::newRow("fraction") << parseValue("2.75") << "none"
                              << "2";
    QTest::newRow("negative fraction") << parseValue("-2.75") << "none"
                                       << "-2";
    // A fraction this small must not be mistaken for a whole number by a comparison with
    // tolerance. It is not zero, so integral() rejects it while truncated() gives 0.
    QTest::newRow("small fraction") << parseValue("1e-300") << "none"
                                    << "0";
    QTest::newRow("2^53 + 1") << parseValue("9007199254740993") << "9007199254740993"
                              << "9007199254740993";
    QTest::newRow("int64 max") << parseValue("9223372036854775807") << "9223372036854775807"
                               << "9223372036854775807";
    QTest::newRow("int64 min") << parseValue("-9223372036854775808") << "-9223372036854775808"
                               << "-9223372036854775808";
    QTest::newRow("2^63 literal") << parseValue("9223372036854775808") << "none"
                                  << "none";
    // The largest 64-bit integer has no exact double and rounds up to 2^63. A range check written
    // as "value <= double(max)" would let this value through and make the cast undefined, so the
    // upper limit must be a strict comparison with 2^63.
    QTest::newRow("2^63 double") << QJsonValue(9223372036854775808.0) << "none"
                                 << "none";
    // The lower end is different: -2^63 is exact as a double and is itself a valid result, so that
    // limit is inclusive.
    QTest::newRow("-2^63 double") << QJsonValue(-9223372036854775808.0) << "-9223372036854775808"
                                  << "-9223372036854775808";
    // 2^63 - 1024, the nearest double below the limit. Together with 2^63 it pins the upper bound
    // from both sides.
    QTest::newRow("largest double below 2^63") << QJsonValue(9223372036854774784.0) << "9223372036854774784"
                                               << "9223372036854774784";
    QTest::newRow("1e300") << parseValue("1e300") << "none"
                           << "none";
    QTest::newRow("NaN") << QJsonValue(std::numeric_limits<double>::quiet_NaN()) << "none"
                         << "none";
    QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << "none"
                              << "none";
    // A string is refused here. Reading digits from text is a rule of parseEventId, not of these
    // helpers.
    QTest::newRow("string") << QJsonValue(QStringLiteral("5")) << "none"
                            << "none";
    QTest::newRow("bool") << QJsonValue(true) << "none"
                          << "none";
    QTest::newRow("null") << QJsonValue() << "none"
                          << "none";
}

void TestMapping::jsonTruncated() {
    QFETCH(QJsonValue, value);
    QFETCH(QString, integral);
    QFETCH(QString, truncated);
    // Both results are checked for the same value, so a change to one helper that affects the
    // other shows in the same row.
    QCOMPARE(describe(json::integral(value)), integral);
    QCOMPARE(describe(json::truncated(value)), truncated);
}

void TestMapping::jsonStringMapList_data() {
    QTest::addColumn<QJsonValue>("value");
    // none means that the value was refused, [] that it was a valid list without elements. Callers
    // can tell the two apart, although the task mapper treats both as no steps.
    QTest::addColumn<QString>("expected");

    QTest::newRow("list of string maps") << parseValue(R"([{"a":"1","b":"2"},{"c":""}])") << "[{a=1, b=2}, {c=}]";
    QTest::newRow("empty list") << parseValue("[]") << "[]";
    QTest::newRow("empty map") << parseValue("[{}]") << "[{}]";
    // One unusable value refuses the whole list; the valid first map is not returned. This is what
    // makes the steps of a task all or nothing.
    QTest::newRow("number value") << parseValue(R"([{"a":"1"},{"b":2}])") << "none";
    QTest::newRow("null element") << parseValue(R"([{"a":"1"},null])") << "none";
    QTest::newRow("string element") << parseValue(R"(["a"])") << "none";
    QTest::newRow("object, not list") << parseValue(R"({"a":"1"})") << "none";
    QTest::newRow("null") << QJsonValue() << "none";
}

void TestMapping::jsonStringMapList() {
    QFETCH(QJsonValue, value);
    QFETCH(QString, expected);
    const std::optional<QList<TaskStep>> list = json::stringMapList(value);
    // The parentheses around the choice are not needed, as the conditional is a single macro
    // argument. What matters is that the list is dereferenced only when it is present.
    QCOMPARE(list ? describe(*list) : QStringLiteral("none"), expected);
}

void TestMapping::jsonParse_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QJsonValue>("expected"); // undefined: not JSON
    QTest::addColumn<int>("error");           // the parse error reported; -1: any the reader gives

    // An undefined value marks a failed parse. It is not the same as QJsonValue(), which is JSON
    // null and a valid result.
    const QJsonValue notJson(QJsonValue::Undefined);
    const int none = QJsonParseError::NoError;
    // The text null parses successfully to a null value. A caller that asked isNull() to detect
    // failure would confuse the two, which is why the result is an optional.
    QTest::newRow("null") << QByteArray("null") << QJsonValue() << none;
    QTest::newRow("string") << QByteArray(R"("ok")") << QJsonValue(QStringLiteral("ok")) << none;
    QTest::newRow("number") << QByteArray("42") << QJsonValue(42) << none;
    QTest::newRow("false") << QByteArray("false") << QJsonValue(false) << none;
    QTest::newRow("blanks around a scalar") << QByteArray(" \r\n 42\n") << QJsonValue(42) << none;
    QTest::newRow("object") << QByteArray(R"({"a":[1]})") << QJsonValue(QJsonObject{{"a", QJsonArray{1}}}) << none;
    QTest::newRow("list") << QByteArray("[1,null]") << QJsonValue(QJsonArray{1, QJsonValue()}) << none;
    // The three bytes in front are the UTF-8 byte-order mark, which is skipped instead of being
    // reported as an illegal character.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}") << QJsonValue(QJsonObject()) << none;
    // No value at all is reported as an illegal value, for empty text and for blanks alike.
    QTest::newRow("empty") << QByteArray() << notJson << int(QJsonParseError::IllegalValue);
    QTest::newRow("only blanks") << QByteArray(" \n") << notJson << int(QJsonParseError::IllegalValue);
    // One text holds one value. A reader that wraps scalars in brackets to parse them would take
    // "1,2" for a list of two, and would see valid JSON in "1],[2" as well. These rows make sure
    // that such input is refused and reported as extra text.
    QTest::newRow("two scalars") << QByteArray("1,2") << notJson << int(QJsonParseError::GarbageAtEnd);
    QTest::newRow("two lists") << QByteArray("[1],[2]") << notJson << int(QJsonParseError::GarbageAtEnd);
    QTest::newRow("list closed early") << QByteArray("1],[2") << notJson << int(QJsonParseError::GarbageAtEnd);
    // With -1 the exact code is left open and the test just asks for some error.
    QTest::newRow("trailing comma") << QByteArray("1,") << notJson << -1;
    QTest::newRow("bare word") << QByteArray("ok") << notJson << -1;
    QTest::newRow("markup") << QByteArray("<html>") << notJson << -1;
    QTest::newRow("unterminated object") << QByteArray(R"({"a":1)") << notJson << -1;
}

void TestMapping::jsonParse() {
    QFETCH(QByteArray, text);
    QFETCH(QJsonValue, expected);
    QFETCH(int, error);
    // The error set on the next line works as a marker. No text in the table ends inside a string,
    // so finding it afterwards means that the parser did not write its result. A new row with an
    // unterminated string would need its error code given explicitly, not -1.
    QJsonParseError err{};
    err.error = QJsonParseError::UnterminatedString; // overwritten on every path
    const std::optional<QJsonValue> value = json::parse(text, &err);
    // Success is expected exactly where the row names a value, so JSON null counts as success.
    QCOMPARE(value.has_value(), !expected.isUndefined());
    if (value)
        QCOMPARE(*value, expected);
    if (error >= 0)
        QCOMPARE(int(err.error), error);
    else
        QVERIFY(err.error != QJsonParseError::NoError && err.error != QJsonParseError::UnterminatedString);
    // The offset must point into the caller's own text, its end included. An offset counted in an
    // altered copy, for example one with added characters, could lie beyond it.
    QVERIFY(err.offset >= 0 && err.offset <= text.size());
}

// Runs the tests with a QCoreApplication, so no display is needed. The class is defined in this
// source file, so the output of moc has to be included after it; without that include the Q_OBJECT
// members would be undefined at link time.
QTEST_GUILESS_MAIN(TestMapping)
#include "tst_mapping.moc"
