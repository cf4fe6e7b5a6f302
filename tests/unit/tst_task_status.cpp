// The engine's task status words: how each word parses, and which statuses count as finished
// for the demo and as the end of the chat's approval watch.

#include "model/TaskStatus.h"

#include <QJsonArray>
#include <QtTest>

using namespace kestro;
using namespace kestro::model;
using Kind = TaskStatus::Kind;

// Checks how status words turn into TaskStatus values. Each _data slot builds a table, and Qt Test
// runs the slot of the same name once for every row of it. The parse table sets three predicates
// side by side, so a row shows where they disagree. The other two tests build on parseTaskStatus:
// one compares parsed values, the other expects a status read from JSON to have the kind its word
// gets when parsed directly. The declaration here makes Kind a metatype, so that it can be a table
// column.
Q_DECLARE_METATYPE(TaskStatus::Kind)

class TaskStatusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every word, with what the demo and the chat's watcher make of it. Words are matched
    // exactly: case, spacing and near-spellings are words of their own.
    void parse_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<bool>("endsWatch");

        QTest::newRow("planning") << "planning" << Kind::Planning << false << false << false;
        QTest::newRow("awaiting_approval") << "awaiting_approval" << Kind::AwaitingApproval << false << false << false;
        QTest::newRow("awaiting_input") << "awaiting_input" << Kind::AwaitingInput << false << false << false;
        QTest::newRow("executing") << "executing" << Kind::Executing << false << false << false;
        QTest::newRow("complete") << "complete" << Kind::Complete << true << true << true;
        // A kind of its own beside "complete": both count as completed and finished, but this one
        // does not end the approval watch.
        QTest::newRow("completed") << "completed" << Kind::Completed << true << true << false;
        QTest::newRow("failed") << "failed" << Kind::Failed << false << true << true;
        // Finished does not imply the end of the watch, and the next row shows the reverse:
        // "stuck" ends the watch without being finished. Neither predicate can be derived from the
        // other.
        QTest::newRow("rejected") << "rejected" << Kind::Rejected << false << true << false;
        QTest::newRow("stuck") << "stuck" << Kind::Stuck << false << false << true;

        // Words outside the list become Kind::Other and answer false to all three predicates, so
        // an unknown status neither finishes a task nor ends the watch.
        QTest::newRow("empty") << "" << Kind::Other << false << false << false;
        QTest::newRow("unknown word") << "unknown" << Kind::Other << false << false << false;
        QTest::newRow("capitalised") << "Failed" << Kind::Other << false << false << false;
        QTest::newRow("upper case") << "COMPLETE" << Kind::Other << false << false << false;
        QTest::newRow("trailing space") << "failed " << Kind::Other << false << false << false;
        QTest::newRow("leading space") << " stuck" << Kind::Other << false << false << false;
        QTest::newRow("space for underscore") << "awaiting approval" << Kind::Other << false << false << false;
    }
    void parse() {
        QFETCH(QString, word);
        QFETCH(Kind, kind);
        QFETCH(bool, completed);
        QFETCH(bool, finished);
        QFETCH(bool, endsWatch);

        const TaskStatus status = parseTaskStatus(word);
        QCOMPARE(status.kind, kind);
        QCOMPARE(status.word, word); // kept as sent, for display and for unknown words
        QCOMPARE(isCompleted(status), completed);
        QCOMPARE(isFinished(status), finished);
        QCOMPARE(endsApprovalWatch(status), endsWatch);
        // Other stands for many words, so the kind alone cannot give the word back. A known kind
        // must: of(Kind::Failed) has to equal the parse of "failed".
        if (kind != Kind::Other)
            QCOMPARE(TaskStatus::of(kind), status);
    }

    // Equal statuses have the same word, also among words nobody knows.
    void equality_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same known word") << "failed"
                                         << "failed" << true;
        QTest::newRow("two known words") << "complete"
                                         << "completed" << false;
        QTest::newRow("same unknown word") << "paused"
                                           << "paused" << true;
        // Both words parse to Kind::Other, so comparing kinds alone would wrongly call them equal.
        QTest::newRow("two unknown words") << "paused"
                                           << "queued" << false;
        QTest::newRow("case differs") << "failed"
                                      << "Failed" << false;
    }
    void equality() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        QCOMPARE(parseTaskStatus(a) == parseTaskStatus(b), equal);
    }

    // A task object's "status" counts only when it is a string.
    void ofTaskObject_data() {
        QTest::addColumn<QJsonObject>("task");
        QTest::addColumn<QString>("word"); // "-": none
        QTest::newRow("string") << QJsonObject{{"status", "executing"}} << "executing";
        // An empty string is still a string and gives a status with an empty word; the "-" marker
        // keeps that apart from having no status.
        QTest::newRow("empty string") << QJsonObject{{"status", ""}} << "";
        QTest::newRow("missing") << QJsonObject{{"session_id", "s"}} << "-";
        QTest::newRow("number") << QJsonObject{{"status", 1}} << "-";
        QTest::newRow("null") << QJsonObject{{"status", QJsonValue()}} << "-";
        // A known word inside a list is not unwrapped.
        QTest::newRow("list") << QJsonObject{{"status", QJsonArray{"failed"}}} << "-";
    }
    void ofTaskObject() {
        QFETCH(QJsonObject, task);
        QFETCH(QString, word);
        const std::optional<TaskStatus> status = taskStatusOf(task);
        // One comparison covers both whether there is a status and which word it carries.
        QCOMPARE(status ? status->word : QStringLiteral("-"), word);
        if (status)
            QCOMPARE(status->kind, parseTaskStatus(word).kind);
    }
};

QTEST_GUILESS_MAIN(TaskStatusTest)
#include "tst_task_status.moc"
