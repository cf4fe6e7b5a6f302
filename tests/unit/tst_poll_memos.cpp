// What the poll keeps from one cycle to the next: the element-wise decoding of list replies and
// the memo of the mapped task and event lists. Both must give exactly what decoding and mapping
// afresh would give.

#include "engine/APIClient.h"
#include "engine/ObjectArrayDecoder.h"
#include "state/TasksAndEvents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::model;
using namespace kestro::state;

namespace {

QList<QJsonObject> fullDecode(const QByteArray &body) {
    const auto r = api::decodeArray(body);
    return r ? r.value() : QList<QJsonObject>();
}

QList<QJsonObject> tasksJson(const char *secondStatus) {
    return fullDecode(QByteArray("[{\"session_id\":\"s1\",\"status\":\"awaiting_approval\",\"trigger_type\":\"event\","
                                 "\"trigger_detail\":\"CPU spike\",\"total_cost_usd\":0.5},"
                                 "{\"session_id\":\"s2\",\"status\":\"") +
                      secondStatus +
                      "\",\"trigger_type\":\"event\",\"trigger_detail\":\"Disk full\",\"total_cost_usd\":0.25}]");
}

QList<QJsonObject> eventsJson() {
    return fullDecode("[{\"id\":1,\"session_id\":\"s1\",\"severity\":\"critical\",\"summary\":\"CPU usage at 99%\"},"
                      "{\"id\":2,\"session_id\":\"s2\",\"severity\":\"warning\",\"summary\":\"Disk usage at 91%\"}]");
}

QStringList ids(const QList<PendingTask> &tasks) {
    QStringList out;
    for (const PendingTask &t : tasks)
        out.append(t.id + u':' + t.severity + u':' + t.trigger);
    return out;
}

} // namespace

class TestPollMemos : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Bodies the element-wise decoder takes give the full parse's objects; anything else is left
    // to the full parse (nullopt), which then reports the error or the empty list it always did.
    void decoderAgreesWithFullParse_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("elementWise");
        QTest::newRow("empty array") << QByteArray("[]") << true;
        QTest::newRow("spaced empty array") << QByteArray(" [ \n ] \r\n") << true;
        QTest::newRow("objects") << QByteArray("[{\"a\":1},{\"b\":[1,{\"c\":\"}\"}]}]") << true;
        QTest::newRow("spaces between") << QByteArray("\t[ {\"a\":1} ,\n{\"a\":2}\t]\n") << true;
        QTest::newRow("brackets and quotes in strings")
            << QByteArray("[{\"s\":\"]}{[\\\"\\\\\"},{\"t\":\"\\\\\"}]") << true;
        QTest::newRow("a scalar element") << QByteArray("[{\"a\":1},2]") << false;
        QTest::newRow("an array element") << QByteArray("[[1]]") << false;
        QTest::newRow("an object") << QByteArray("{\"a\":[]}") << false;
        QTest::newRow("trailing comma") << QByteArray("[{\"a\":1},]") << false;
        QTest::newRow("missing comma") << QByteArray("[{\"a\":1} {\"a\":2}]") << false;
        QTest::newRow("unclosed") << QByteArray("[{\"a\":1}") << false;
        QTest::newRow("unclosed object") << QByteArray("[{\"a\":1") << false;
        QTest::newRow("text after") << QByteArray("[{\"a\":1}] x") << false;
        QTest::newRow("bad object inside") << QByteArray("[{\"a\":}]") << false;
        QTest::newRow("unbalanced inside") << QByteArray("[{\"a\":[}]") << false;
        QTest::newRow("empty body") << QByteArray() << false;
        // A whole document nests at most 1,024 deep, the list included; an element alone may be
        // one deeper than it may be inside the list.
        auto nested = [](int depth) {
            return "[" + QByteArray("{\"a\":").repeated(depth) + "1" + QByteArray("}").repeated(depth) + "]";
        };
        QTest::newRow("nested as deep as a list may hold") << nested(1023) << true;
        QTest::newRow("nested deeper than a list may hold") << nested(1024) << false;
    }
    void decoderAgreesWithFullParse() {
        QFETCH(QByteArray, body);
        QFETCH(bool, elementWise);
        ObjectArrayDecoder decoder;
        const std::optional<QList<QJsonObject>> objects = decoder.decode(body);
        QCOMPARE(objects.has_value(), elementWise);
        if (objects) {
            const auto full = api::decodeArray(body);
            QVERIFY(full.ok());
            QCOMPARE(*objects, full.value());
        }
    }

    // Elements whose bytes the previous body held come back as the objects decoded then; new or
    // changed ones are parsed, and the result matches a full parse in content and order.
    void decoderReusesUnchangedElements() {
        ObjectArrayDecoder decoder;
        const auto first = decoder.decode("[{\"id\":1,\"v\":\"a\"},{\"id\":2,\"v\":\"b\"},{\"id\":3,\"v\":\"c\"}]");
        QVERIFY(first && first->size() == 3);
        QCOMPARE(decoder.parsed(), 3);
        const QByteArray next =
            "[{\"id\":0,\"v\":\"new\"},{\"id\":1,\"v\":\"a\"},{\"id\":2,\"v\":\"B\"},{\"id\":3,\"v\":\"c\"}]";
        const auto second = decoder.decode(next);
        QVERIFY(second);
        QCOMPARE(*second, fullDecode(next));
        QCOMPARE(decoder.parsed(), 2); // the new first element and the changed "b"
        // The bytes handed in may go away: the decoder keeps what its table points into.
        {
            QByteArray transient("[{\"id\":1,\"v\":\"a\"},{\"id\":4,\"v\":\"d\"}]");
            QVERIFY(decoder.decode(QByteArray::fromRawData(transient.constData(), transient.size())));
            transient.fill('x');
        }
        const auto third = decoder.decode("[{\"id\":4,\"v\":\"d\"},{\"id\":1,\"v\":\"a\"}]");
        QVERIFY(third);
        QCOMPARE(*third, fullDecode("[{\"id\":4,\"v\":\"d\"},{\"id\":1,\"v\":\"a\"}]"));
        QCOMPARE(decoder.parsed(), 0);
    }

    // A body that edits the previous one: the elements it shares at the front and the back are
    // taken over without parsing, the rest is parsed or looked up, and the result always matches a
    // full parse. A body that is not a list of objects is refused however much it shares.
    void decoderFollowsEditsOfThePreviousBody_data() {
        QTest::addColumn<QByteArray>("previous");
        QTest::addColumn<QByteArray>("next");
        QTest::addColumn<int>("parsed"); // -1: refused
        const QByteArray abc = R"([{"id":1,"v":"a"},{"id":2,"v":"b"},{"id":3,"v":"c"}])";
        QTest::newRow("appended") << abc
                                  << QByteArray(R"([{"id":1,"v":"a"},{"id":2,"v":"b"},{"id":3,"v":"c"},)"
                                                R"({"id":4,"v":"d"}])")
                                  << 1;
        QTest::newRow("prepended") << abc
                                   << QByteArray(R"([{"id":0,"v":"z"},{"id":1,"v":"a"},{"id":2,"v":"b"},)"
                                                 R"({"id":3,"v":"c"}])")
                                   << 1;
        QTest::newRow("first dropped") << abc << QByteArray(R"([{"id":2,"v":"b"},{"id":3,"v":"c"}])") << 0;
        QTest::newRow("last dropped") << abc << QByteArray(R"([{"id":1,"v":"a"},{"id":2,"v":"b"}])") << 0;
        QTest::newRow("middle changed") << abc << QByteArray(R"([{"id":1,"v":"a"},{"id":2,"v":"B"},{"id":3,"v":"c"}])")
                                        << 1;
        QTest::newRow("middle longer") << abc
                                       << QByteArray(R"([{"id":1,"v":"a"},{"id":2,"v":"bbbb"},{"id":3,"v":"c"}])") << 1;
        QTest::newRow("emptied") << abc << QByteArray("[]") << 0;
        QTest::newRow("spaced out") << abc << QByteArray(R"([ {"id":1,"v":"a"} , {"id":2,"v":"b"},{"id":3,"v":"c"}])")
                                    << 0;
        QTest::newRow("reversed") << abc << QByteArray(R"([{"id":3,"v":"c"},{"id":2,"v":"b"},{"id":1,"v":"a"}])") << 0;
        QTest::newRow("value inside a shared element")
            << QByteArray(R"([{"a":{"b":1}},{"c":2}])") << QByteArray(R"([{"a":{"b":1}},{"c":3}])") << 1;
        QTest::newRow("same front, no end") << abc << QByteArray(R"([{"id":1,"v":"a"},{"id":2,"v":"b"})") << -1;
        QTest::newRow("same back, no start") << abc << QByteArray(R"({"id":2,"v":"b"},{"id":3,"v":"c"}])") << -1;
        QTest::newRow("doubled comma before a shared back")
            << abc << QByteArray(R"([{"id":1,"v":"a"},,{"id":2,"v":"b"},{"id":3,"v":"c"}])") << -1;
        QTest::newRow("scalar between shared ends")
            << abc << QByteArray(R"([{"id":1,"v":"a"},7,{"id":3,"v":"c"}])") << -1;
        QTest::newRow("text after a shared front") << abc << abc + " x" << -1;
        QTest::newRow("text before a shared back") << abc << "x " + abc << -1;
    }
    void decoderFollowsEditsOfThePreviousBody() {
        QFETCH(QByteArray, previous);
        QFETCH(QByteArray, next);
        QFETCH(int, parsed);
        ObjectArrayDecoder decoder;
        QVERIFY(decoder.decode(previous));
        const std::optional<QList<QJsonObject>> objects = decoder.decode(next);
        QCOMPARE(objects.has_value(), parsed >= 0);
        if (!objects)
            return;
        QCOMPARE(*objects, fullDecode(next));
        QCOMPARE(decoder.parsed(), parsed);
        // A refused body leaves the previous one in place; the next edit still works from it.
        QVERIFY(!decoder.decode(next + "]"));
        const auto again = decoder.decode(next);
        QVERIFY(again);
        QCOMPARE(*again, fullDecode(next));
        QCOMPARE(decoder.parsed(), 0);
    }

    // Many random edits in a row, each decoded after the one before: whatever the decoder takes
    // is what a full parse gives, and it takes every body that is a list of objects.
    void decoderAgreesWithFullParseAcrossRandomEdits() {
        QRandomGenerator random(20261217);
        auto element = [&](int id) {
            return QStringLiteral(R"({"id":%1,"s":"%2","n":{"k":[%3]}})")
                .arg(id)
                .arg(QString(random.bounded(1, 6), QChar(u'a' + random.bounded(26))))
                .arg(random.bounded(100))
                .toUtf8();
        };
        QList<QByteArray> elements;
        for (int i = 0; i < 30; ++i)
            elements.append(element(i));
        ObjectArrayDecoder decoder;
        int nextId = 30;
        for (int round = 0; round < 400; ++round) {
            switch (random.bounded(5)) {
            case 0:
                elements.insert(random.bounded(elements.size() + 1), element(nextId++));
                break;
            case 1:
                if (!elements.isEmpty())
                    elements.removeAt(random.bounded(elements.size()));
                break;
            case 2:
                if (!elements.isEmpty())
                    elements[random.bounded(elements.size())] = element(nextId++);
                break;
            case 3:
                if (elements.size() > 1)
                    elements.move(random.bounded(elements.size()), random.bounded(elements.size()));
                break;
            default:
                break; // the same list, spaced differently below
            }
            const QByteArray separator = random.bounded(4) == 0 ? QByteArray(" ,\n") : QByteArray(",");
            QByteArray body = '[' + elements.join(separator) + ']';
            // Now and then a body that is not a list of objects.
            const int damage = random.bounded(8);
            if (damage == 0 && !body.isEmpty())
                body.remove(random.bounded(body.size()), 1);
            else if (damage == 1)
                body.insert(random.bounded(body.size() + 1), "1,");
            const QJsonDocument full = QJsonDocument::fromJson(body);
            bool listOfObjects = full.isArray();
            for (const QJsonValue &v : full.array())
                listOfObjects = listOfObjects && v.isObject();
            const std::optional<QList<QJsonObject>> objects = decoder.decode(body);
            if (objects)
                QCOMPARE(*objects, fullDecode(body));
            else
                QVERIFY2(!listOfObjects, body.constData());
        }
    }

    // The same lists (as decoded from unchanged replies) give the previous result without mapping
    // again: the recent events keep their ids, which a new mapping would draw afresh.
    void tasksAndEventsMemoMapsOnlyNewLists() {
        mapping::TasksAndEventsMemo memo;
        const QList<QJsonObject> tasks = tasksJson("planning");
        const QList<QJsonObject> events = eventsJson();
        const mapping::TasksAndEvents first = memo.map(tasks, events);
        QCOMPARE(ids(first.pending), QStringList{"s1:critical:CPU spike"});
        QCOMPARE(ids(first.planning), QStringList{"s2:warning:Disk full"});
        QCOMPARE(first.recent.size(), 2);
        QCOMPARE(first.todayCost, 0.75);

        const mapping::TasksAndEvents again = memo.map(tasks, events);
        QCOMPARE(again.recent.at(0).id, first.recent.at(0).id);

        // Equal values decoded anew are mapped again, to the same result.
        const QList<QJsonObject> eventsAgain = eventsJson();
        const mapping::TasksAndEvents equal = memo.map(tasksJson("planning"), eventsAgain);
        QVERIFY(equal.recent.at(0).id != first.recent.at(0).id);
        QCOMPARE(ids(equal.pending), ids(first.pending));
        QCOMPARE(ids(equal.planning), ids(first.planning));

        // A changed task list is mapped again.
        const mapping::TasksAndEvents changed = memo.map(tasksJson("awaiting_approval"), eventsAgain);
        QCOMPARE(ids(changed.pending), (QStringList{"s1:critical:CPU spike", "s2:warning:Disk full"}));
        QVERIFY(changed.planning.isEmpty());
        // The events did not change with it: the recent events are the ones mapped before.
        QCOMPARE(changed.recent.at(0).id, equal.recent.at(0).id);
        QCOMPARE(changed.todayCost, 0.75);

        // New events: the tasks take their severities.
        QList<QJsonObject> calmer = eventsJson();
        for (QJsonObject &event : calmer)
            event.insert("severity", "info");
        const mapping::TasksAndEvents recoloured = memo.map(tasksJson("awaiting_approval"), calmer);
        QCOMPARE(ids(recoloured.pending), (QStringList{"s1:info:CPU spike", "s2:info:Disk full"}));
        QVERIFY(recoloured.recent.at(0).id != changed.recent.at(0).id);

        // A task whose object changed under the same session id is mapped anew.
        QList<QJsonObject> retitled = tasksJson("awaiting_approval");
        retitled[1].insert("trigger_detail", "Disk almost full");
        const mapping::TasksAndEvents renamed = memo.map(retitled, calmer);
        QCOMPARE(ids(renamed.pending), (QStringList{"s1:info:CPU spike", "s2:info:Disk almost full"}));
    }
};

QTEST_GUILESS_MAIN(TestPollMemos)
#include "tst_poll_memos.moc"
