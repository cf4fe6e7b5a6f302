// The chat's pure rules: summary parsing, task replies turned into rows, the two step-row
// builders with their 2,000-character cuts, the approval's closing rows and the stream's lines.

#include "state/chat/ChatSessionModel.h"
#include "state/chat/ChatTypes.h"
#include "state/chat/TaskReplies.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state::chat;

namespace {

// Turns a fixture into a JSON object. Broken JSON, a list or a bare value ends the whole run
// through qFatal, since a mistyped fixture would otherwise look like a reply with no fields and
// could match an expectation by accident. The stream tests need such malformed input, so they pass
// raw bytes and don't come through here.
QJsonObject obj(const char *json) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad fixture: %s", json);
    return doc.object();
}

// A compact description of one row for table comparisons.
struct Row {
    QString role;
    QString type;
    QString content;
    // An absent value and an empty string are different here: nullopt means the row carries no
    // severity at all. The same holds for the summary headline and the task id.
    std::optional<QString> severity;
    int steps = -1; // -1: no steps
    // The headline stands in for the whole summary when rows are compared. The status, detail and
    // next actions are checked field by field in summaryParsing instead.
    std::optional<QString> summaryHeadline;
    std::optional<QString> taskId;

    // Compares every member, so an expected row left at its defaults also asserts that the message
    // has no severity, no steps, no summary and no task id.
    bool operator==(const Row &) const = default;
};

// Sets the three parts each row has and leaves the optional ones unset; a test that expects more
// assigns those members afterwards.
Row row(const QString &role, const QString &type, const QString &content) {
    Row r;
    r.role = role;
    r.type = type;
    r.content = content;
    return r;
}
Row asst(const QString &type, const QString &content) { return row(QStringLiteral("assistant"), type, content); }

// Reduces a real message to the comparable Row. The message's id is not carried over, so expected
// rows can be written by hand and are matched by what they hold, not by identity.
Row describe(const ChatMessage &m) {
    Row r = row(m.role, m.type, m.content);
    r.severity = m.severity;
    // A message with an empty step list gives 0, while one with no list gives -1, so the two cases
    // can't be confused in a comparison.
    r.steps = m.steps ? int(m.steps->size()) : -1;
    if (m.summary)
        r.summaryHeadline = m.summary->headline;
    r.taskId = m.taskId;
    return r;
}

// Builds text from a unit that may be several code units long, such as a letter plus its combining
// accent or a flag's two code points, which a fill with a single QChar can't do. A count of zero
// or less gives an empty string.
QString repeated(const QString &unit, int times) {
    QString s;
    for (int i = 0; i < times; ++i)
        s += unit;
    return s;
}

} // namespace

// QTest stores table cells as QVariant, so the types used with addColumn and QFETCH are declared
// as metatypes. The macro specialises a Qt template, which is why these lines stand outside any
// namespace and after Row is complete.
Q_DECLARE_METATYPE(Row)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<TaskSummary>)

namespace QTest {
// QCOMPARE calls this specialisation to print rows that differ. It must be visible before the
// first comparison of rows below, and it has to live in namespace QTest.
template <> char *toString(const Row &r) {
    // Unset optionals print as "-" and the content is cut to 160 code units, so that a row of
    // 2,000 characters doesn't flood the log. The content goes in with the last arg call, so a
    // "%1" inside it is not taken for a placeholder.
    const QString s = QStringLiteral("[%1/%2 sev=%3 steps=%4 sum=%5 task=%6] %7")
                          .arg(r.role, r.type, r.severity.value_or(QStringLiteral("-")))
                          .arg(r.steps)
                          .arg(r.summaryHeadline.value_or(QStringLiteral("-")), r.taskId.value_or(QStringLiteral("-")),
                               r.content.left(160));
    // QTest releases the returned text with delete[], so it has to be a qstrdup copy and not a
    // pointer into the temporary byte array.
    return qstrdup(s.toUtf8().constData());
}
} // namespace QTest

// The test runner finds the private slots through the meta-object. A slot named with the suffix
// _data fills a table, and the slot of the same name without it then runs once per table row. The
// class has no fields and each test builds its own session or input, so tests and rows don't
// depend on the order they run in.
class TestChatReplies : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- session and summary model -----------------------------------------------------------
    void newSessionIsEmpty() {
        ChatSessionModel session;
        QCOMPARE(session.inputText(), QString());
        QVERIFY(session.messages().isEmpty());
        QCOMPARE(session.isLoading(), false);
        // No task is nullopt and not an empty string; the table in taskResponse has a case where
        // an empty id is stored as a value of its own.
        QCOMPARE(session.currentTaskId(), std::nullopt);
        QCOMPARE(session.isApproving(), false);
        QVERIFY(!session.activeTask());
    }

    void rowEditsByIdentity() {
        ChatSessionModel session;
        // The spy is attached before the rows are appended, so the count of 2 further down also
        // proves that appending a row does not count as an edit.
        QSignalSpy edits(&session, &ChatSessionModel::messageEdited);
        const ChatMessage a = ChatMessage::assistant(QString(), kind::text);
        const ChatMessage b = ChatMessage::assistant(QStringLiteral("b"), kind::text);
        session.appendMessage(a);
        session.appendMessage(b);
        QVERIFY(session.appendToContent(a.id, QStringLiteral("he")));
        QVERIFY(session.appendToContent(a.id, QStringLiteral("llo")));
        QCOMPARE(session.messages().at(0).content, QStringLiteral("hello"));
        QCOMPARE(edits.count(), 2);
        // The signal's first argument is the position of the edited row, read here as qsizetype to
        // match the type the signal is expected to carry. Row a was appended first, so its
        // position is 0.
        QCOMPARE(edits.at(0).at(0).value<qsizetype>(), 0);
        QVERIFY(session.removeMessage(a.id));
        QCOMPARE(session.messages().size(), 1);
        // A row that has gone is neither edited nor removed again.
        QVERIFY(!session.appendToContent(a.id, QStringLiteral("x")));
        // The edit methods look a row up by id and report a missing one by returning false. A late
        // piece of text for a removed row therefore must not land in row b, which has moved up to
        // position 0; the content check below confirms that b is untouched.
        QVERIFY(!session.setContentAndType(a.id, QStringLiteral("x"), kind::error));
        QVERIFY(!session.removeMessage(a.id));
        QCOMPARE(session.messages().at(0).content, QStringLiteral("b"));
        session.clearMessages();
        QVERIFY(session.messages().isEmpty());
    }

    void setterAnnouncesEveryAssignment() {
        ChatSessionModel session;
        QSignalSpy loading(&session, &ChatSessionModel::isLoadingChanged);
        QSignalSpy any(&session, &ChatSessionModel::changed);
        // A new session already has isLoading false, so neither assignment changes the value. Both
        // signals are still expected twice: listeners are told of assignments, not of changes, and
        // must cope with repeats.
        session.setIsLoading(false);
        session.setIsLoading(false);
        QCOMPARE(loading.count(), 2);
        QCOMPARE(any.count(), 2);
    }

    void summaryParsing_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<std::optional<TaskSummary>>("expected");
        using NA = TaskSummary::NextAction;
        QTest::newRow("full")
            << R"({"status":"resolved","headline":"Fixed","detail":"All good",
            "next_actions":[{"label":"Logs","action":"run_command","command":"docker logs web"}]})"
            << std::optional<TaskSummary>(TaskSummary{
                   "resolved", "Fixed", "All good", {NA{"Logs", "run_command", QStringLiteral("docker logs web")}}});
        // Status and headline must both be present as strings or there is no summary at all. The
        // detail is more lenient: a missing or numeric one becomes an empty string.
        QTest::newRow("no headline") << R"({"status":"resolved","detail":"x"})" << std::optional<TaskSummary>();
        QTest::newRow("numeric status") << R"({"status":1,"headline":"h"})" << std::optional<TaskSummary>();
        QTest::newRow("null status") << R"({"status":null,"headline":"h"})" << std::optional<TaskSummary>();
        QTest::newRow("numeric detail is missing") << R"({"status":"s","headline":"h","detail":42})"
                                                   << std::optional<TaskSummary>(TaskSummary{"s", "h", "", {}});
        // Of five actions two survive. B and D go because their actions are "close" and "resolve",
        // C because it has no action. A and E stay in their original order, and E, which has no
        // command, keeps nullopt instead of an empty string.
        QTest::newRow("dropped actions keep order")
            << R"({"status":"s","headline":"h","next_actions":[
                   {"label":"A","action":"run_command","command":"ls"},
                   {"label":"B","action":"close"},
                   {"label":"C"},
                   {"label":"D","action":"resolve"},
                   {"label":"E","action":"open_docs"}]})"
            << std::optional<TaskSummary>(TaskSummary{
                   "s", "h", "", {NA{"A", "run_command", QStringLiteral("ls")}, NA{"E", "open_docs", std::nullopt}}});
        // One element that is not an object voids the whole list, including the valid action
        // before it, while the summary itself survives. That differs from an object with unusable
        // fields, which is dropped alone.
        QTest::newRow("a number among the actions empties the list")
            << R"({"status":"s","headline":"h","next_actions":[{"label":"A","action":"run_command"},3]})"
            << std::optional<TaskSummary>(TaskSummary{"s", "h", "", {}});
        QTest::newRow("actions not a list")
            << R"({"status":"s","headline":"h","next_actions":{"label":"A","action":"x"}})"
            << std::optional<TaskSummary>(TaskSummary{"s", "h", "", {}});
        QTest::newRow("numeric command is no command")
            << R"({"status":"s","headline":"h","next_actions":[{"label":"A","action":"run_command","command":7}]})"
            << std::optional<TaskSummary>(TaskSummary{"s", "h", "", {NA{"A", "run_command", std::nullopt}}});
        QTest::newRow("numeric label rejects the action")
            << R"({"status":"s","headline":"h","next_actions":[{"label":1,"action":"run_command"}]})"
            << std::optional<TaskSummary>(TaskSummary{"s", "h", "", {}});
        // Only the lower-case words "close" and "resolve" are filtered, so "Close" passes through
        // as an ordinary action.
        QTest::newRow("action words are case-sensitive")
            << R"({"status":"s","headline":"h","next_actions":[{"label":"A","action":"Close"}]})"
            << std::optional<TaskSummary>(TaskSummary{"s", "h", "", {NA{"A", "Close", std::nullopt}}});
    }
    void summaryParsing() {
        QFETCH(QString, json);
        QFETCH(std::optional<TaskSummary>, expected);
        // The byte array made by toUtf8 lives until the end of this full expression, so the
        // pointer stays valid while obj copies and parses it. Storing the pointer in a variable
        // first would leave it dangling.
        const std::optional<TaskSummary> got = TaskSummary::fromJson(obj(json.toUtf8().constData()));
        // A failing QCOMPARE returns from the test at once. This check therefore guards the
        // dereference of expected below, just as the size check guards the indexing in the loop.
        QCOMPARE(got.has_value(), expected.has_value());
        if (got) {
            QCOMPARE(got->status, expected->status);
            QCOMPARE(got->headline, expected->headline);
            QCOMPARE(got->detail, expected->detail);
            QCOMPARE(got->nextActions.size(), expected->nextActions.size());
            for (int i = 0; i < got->nextActions.size(); ++i) {
                QCOMPARE(got->nextActions.at(i).label, expected->nextActions.at(i).label);
                QCOMPARE(got->nextActions.at(i).action, expected->nextActions.at(i).action);
                QCOMPARE(got->nextActions.at(i).command, expected->nextActions.at(i).command);
            }
        }
    }

    // ---- task replies to rows -----------------------------------------------------------------
    void taskResponse_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<std::optional<QString>>("taskBefore");
        QTest::addColumn<QList<Row>>("rows");
        QTest::addColumn<std::optional<QString>>("taskAfter");
        QTest::addColumn<bool>("loadingAfter"); // isLoading starts true

        // An unset optional variable is needed because a bare std::nullopt would not match the
        // column's type when streamed into the table.
        const std::optional<QString> none;
        const std::optional<QString> old = QStringLiteral("old");

        // An error reply yields a single error row, and the diagnosis and steps beside it are
        // ignored. The task stays "old" even though the reply names t1, and this is the one case
        // in the table that ends the loading state.
        QTest::newRow("error wins over everything")
            << R"({"error":"engine exploded","session_id":"t1","diagnosis":"d","steps":[{"command":"ls"}]})" << old
            << QList<Row>{asst("error", "engine exploded")} << old << false;

        {
            // The reply's risk becomes the severity of the diagnosis row. The other rows of the
            // plan carry none.
            Row diag = asst("diagnosis", "Disk full");
            diag.severity = QStringLiteral("high");
            // The steps row holds the plan twice: as numbered text for display and as the step
            // list itself, whose size is compared. It also carries the reply's session id as its
            // task id, which the diagnosis and diff rows do not.
            Row steps = asst("steps", "1. `df -h`\n   Check disk\n2. `rm /tmp/x`\n   Free space");
            steps.steps = 2;
            steps.taskId = QStringLiteral("t1");
            QTest::newRow("plan with diagnosis, steps and diff")
                << R"({"session_id":"t1","status":"awaiting_approval","diagnosis":"Disk full","risk":"high",
                       "steps":[{"command":"df -h","description":"Check disk"},{"command":"rm /tmp/x","description":"Free space"}],
                       "code_change":{"diff":"--- a\n+++ b\n"}})"
                << old << QList<Row>{diag, steps, asst("diff", "--- a\n+++ b\n")} << std::optional<QString>("t1")
                << true;
        }
        // While the task waits for input, the diagnosis is a question to the user. It becomes a
        // plain text row, and the steps sent along are not shown as a plan.
        QTest::newRow("awaiting input shows the diagnosis as text, no plan")
            << R"({"session_id":"t2","status":"awaiting_input","diagnosis":"Which container?","steps":[{"command":"ls"}]})"
            << none << QList<Row>{asst("text", "Which container?")} << std::optional<QString>("t2") << true;
        QTest::newRow("complete without results shows the diagnosis as text")
            << R"({"session_id":"t3","status":"complete","diagnosis":"Uptime is 3 days","step_results":[]})" << none
            << QList<Row>{asst("text", "Uptime is 3 days")} << std::optional<QString>("t3") << true;
        QTest::newRow("awaiting input without diagnosis adds nothing")
            << R"({"session_id":"t4","status":"awaiting_input","steps":[{"command":"ls"}]})" << none << QList<Row>{}
            << std::optional<QString>("t4") << true;
        {
            // With a summary the closing row has empty content and the summary speaks for it. The
            // reply's diagnosis, steps and diff must not appear, so the expected rows are the two
            // step results and this one.
            Row closing = asst("result", "");
            closing.summaryHeadline = QStringLiteral("Restarted web");
            QTest::newRow("complete with results and a summary")
                << R"({"session_id":"t5","status":"complete","diagnosis":"hidden",
                       "step_results":[{"command":"docker restart web","stdout":"web\n","exit_code":0},
                                       {"command":"curl -f localhost","stderr":"refused","exit_code":7}],
                       "summary":{"status":"resolved","headline":"Restarted web"},
                       "steps":[{"command":"x"}],"code_change":{"diff":"d"}})"
                << none
                << QList<Row>{asst("result", "✓ docker restart web\nweb\n"),
                              asst("error", "✗ curl -f localhost\nrefused"), closing}
                << std::optional<QString>("t5") << true;
        }
        // The kind "Query" selects "Query complete." where a reply without a kind gets "Task
        // complete.". The reply has no session id, so the current task remains "old".
        QTest::newRow("complete query, capital Q")
            << R"({"status":"complete","kind":"Query","step_results":[{"command":"uptime","exit_code":0}]})" << old
            << QList<Row>{asst("text", "✓ uptime"), asst("result", "Query complete.")} << old << true;
        QTest::newRow("complete without kind")
            << R"({"status":"complete","step_results":[{"command":"uptime","exit_code":0}]})" << none
            << QList<Row>{asst("text", "✓ uptime"), asst("result", "Task complete.")} << none << true;
        // The closing row takes its text from the diagnosis when there is no summary, and falls
        // back to the fixed sentence when both are missing.
        QTest::newRow("complete without summary closes with the diagnosis")
            << R"({"status":"complete","diagnosis":"Done it","step_results":[{"command":"a","exit_code":0}]})" << none
            << QList<Row>{asst("text", "✓ a"), asst("result", "Done it")} << none << true;
        // Inside a finished reply a step without an exit code is taken as done. The closing row of
        // an approval takes the opposite view: see its case for a missing exit code, which counts
        // zero successes.
        QTest::newRow("missing exit code counts as success here")
            << R"({"status":"complete","step_results":[{"command":"a"}]})" << none
            << QList<Row>{asst("text", "✓ a"), asst("result", "Task complete.")} << none << true;
        // A failed step is an error row with or without output. For a successful step the output
        // decides the type: text when there is none, result when there is some.
        QTest::newRow("failed step without output is an error row")
            << R"({"status":"complete","step_results":[{"command":"a","exit_code":2}]})" << none
            << QList<Row>{asst("error", "✗ a"), asst("result", "Task complete.")} << none << true;
        QTest::newRow("blank stdout is shown as output here")
            << R"({"status":"complete","step_results":[{"command":"a","stdout":"   ","stderr":"e","exit_code":0}]})"
            << none << QList<Row>{asst("result", "✓ a\n   "), asst("result", "Task complete.")} << none << true;
        // The number 1 in the list voids all of the results, including the valid first one. The
        // reply is then treated like a complete one without results, and its diagnosis becomes a
        // text row.
        QTest::newRow("results of a list with a non-object count as none")
            << R"({"status":"complete","diagnosis":"plain","step_results":[{"command":"a"},1]})" << none
            << QList<Row>{asst("text", "plain")} << none << true;
        // A step may hold string values only. The numeric timeout in the second step makes the
        // whole plan unusable, so the valid first step isn't shown either, yet the session id is
        // still taken over.
        QTest::newRow("a plan step holding a number hides the plan")
            << R"({"session_id":"t6","status":"awaiting_approval","steps":[{"command":"a","description":"b"},{"command":"c","timeout":5}]})"
            << none << QList<Row>{} << std::optional<QString>("t6") << true;
        {
            // With no session id in the reply the steps row has no task id, although the session
            // keeps "old" as its current task. The missing description leaves the line break and
            // its three-space indent in place.
            Row steps = asst("steps", "1. `a`\n   ");
            steps.steps = 1;
            QTest::newRow("plan without diagnosis and without session id")
                << R"({"status":"awaiting_approval","steps":[{"command":"a"}]})" << old << QList<Row>{steps} << old
                << true;
        }
        {
            // An empty session id is still a string, so it replaces "old" with "". That is not the
            // same as a missing id, which leaves the task alone as in the case before this one.
            Row diag = asst("diagnosis", "d");
            QTest::newRow("non-string risk gives no severity; empty diff adds nothing")
                << R"({"session_id":"","diagnosis":"d","risk":3,"code_change":{"diff":""}})" << old << QList<Row>{diag}
                << std::optional<QString>("") << true;
        }
        QTest::newRow("empty reply changes nothing") << "{}" << old << QList<Row>{} << old << true;
        QTest::newRow("numeric error is no error")
            << R"({"error":5,"session_id":"t7","status":"awaiting_input","diagnosis":"q"})" << none
            << QList<Row>{asst("text", "q")} << std::optional<QString>("t7") << true;
    }
    void taskResponse() {
        QFETCH(QString, reply);
        QFETCH(std::optional<QString>, taskBefore);
        QFETCH(QList<Row>, rows);
        QFETCH(std::optional<QString>, taskAfter);
        QFETCH(bool, loadingAfter);

        ChatSessionModel session;
        session.setCurrentTaskId(taskBefore);
        // Loading is switched on first so that a handler which clears the flag can be told apart
        // from one that leaves it as it was.
        session.setIsLoading(true);
        // Attached after the setup, this spy counts what the handler itself appends. Comparing it
        // with the number of rows shows that rows are announced one at a time and not as one
        // batch.
        QSignalSpy appended(&session, &ChatSessionModel::messageAppended);
        replies::handleTaskResponse(session, obj(reply.toUtf8().constData()));

        QList<Row> got;
        for (const ChatMessage &m : session.messages())
            got.append(describe(m));
        QCOMPARE(got, rows);
        QCOMPARE(appended.count(), rows.size()); // one announcement per row
        QCOMPARE(session.currentTaskId(), taskAfter);
        QCOMPARE(session.isLoading(), loadingAfter);
    }

    void planStepLines() {
        // The three steps cover both keys, a missing command and an empty step. Missing values
        // leave empty backticks or a bare indent, so each step still takes up two lines and keeps
        // its number.
        const QList<TaskStep> steps{
            {{"command", "df -h"}, {"description", "Check"}}, {{"description", "Only text"}}, {}};
        QCOMPARE(replies::planStepLines(steps),
                 (QStringList{"1. `df -h`\n   Check", "2. ``\n   Only text", "3. ``\n   "}));
        // The index is zero-based and the printed number is one higher: index 11 gives "12.".
        QCOMPARE(replies::planStepLine(11, steps.at(0)), QStringLiteral("12. `df -h`\n   Check"));
        QVERIFY(replies::planStepLines({}).isEmpty());
    }

    // ---- the two step-row builders ------------------------------------------------------------
    void stepRows_data() {
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("index");
        QTest::addColumn<Row>("finished"); // inside a task reply
        QTest::addColumn<Row>("running");  // while an approval runs

        QTest::newRow("success without output")
            << R"({"command":"ls","exit_code":0})" << 0 << asst("text", "✓ ls") << asst("result", "✓ ls");
        // The two builders disagree on a missing exit code: the finished row treats it as success,
        // the running row as failure. Bringing them into line would change what one of the two
        // shows.
        QTest::newRow("missing exit code")
            << R"({"command":"ls","stdout":"a"})" << 0 << asst("result", "✓ ls\na") << asst("error", "✗ ls\na");
        QTest::newRow("boolean exit code is no integer")
            << R"({"command":"ls","exit_code":false})" << 0 << asst("text", "✓ ls") << asst("error", "✗ ls");
        // An exit code of 0.5 is neither rounded nor cut to 0 but handled as if it were missing,
        // hence success in one builder and failure in the other. The next case has 1.0, which is a
        // whole number and so a real failure in both.
        QTest::newRow("fractional exit code is no integer")
            << R"({"command":"ls","exit_code":0.5})" << 0 << asst("text", "✓ ls") << asst("error", "✗ ls");
        QTest::newRow("whole-number exit code written with a fraction")
            << R"({"command":"ls","exit_code":1.0})" << 0 << asst("error", "✗ ls") << asst("error", "✗ ls");
        // The finished builder takes stdout as soon as it is not empty, so three blanks win over
        // stderr. The running builder trims first, finds nothing left in stdout and falls back to
        // stderr, trimmed to "boom".
        QTest::newRow("blank stdout falls back to trimmed stderr while running")
            << R"({"command":"x","stdout":"   ","stderr":"\n  boom \n","exit_code":1})" << 0
            << asst("error", "✗ x\n   ") << asst("error", "✗ x\nboom");
        QTest::newRow("output is trimmed only while running")
            << R"({"command":"x","stdout":"\n out \n","exit_code":0})" << 0 << asst("result", "✓ x\n\n out \n")
            << asst("result", "✓ x\nout");
        // Only the running builder knows the retry mark and the step number. Index 2 gives "Step
        // 3" in place of the missing command, while the finished builder leaves the mark followed
        // by a blank.
        QTest::newRow("retried failed step without a command")
            << R"({"retried":true,"exit_code":3})" << 2 << asst("error", "✗ ") << asst("error", "↻ ✗ Step 3");
        QTest::newRow("retried success") << R"({"command":"c","retried":true,"exit_code":0})" << 0
                                         << asst("text", "✓ c") << asst("result", "↻ ✓ c");
        QTest::newRow("retried must be the boolean true")
            << R"({"command":"c","retried":"true","exit_code":0})" << 0 << asst("text", "✓ c") << asst("result", "✓ c");
        // A command that is not a string is treated as missing, so the running builder falls back
        // to the step number, here index 0 plus one.
        QTest::newRow("non-string command")
            << R"({"command":5,"exit_code":0})" << 0 << asst("text", "✓ ") << asst("result", "✓ Step 1");
        QTest::newRow("non-string stdout counts as empty")
            << R"({"command":"c","stdout":12,"stderr":"err","exit_code":0})" << 0 << asst("result", "✓ c\nerr")
            << asst("result", "✓ c\nerr");
    }
    void stepRows() {
        QFETCH(QString, result);
        QFETCH(int, index);
        QFETCH(Row, finished);
        QFETCH(Row, running);
        // Both builders get the same parsed object, so any difference between the two expected
        // columns comes from the builders' own rules and not from the input.
        const QJsonObject o = obj(result.toUtf8().constData());
        QCOMPARE(QList<Row>{describe(replies::finishedStepMessage(o))}, QList<Row>{finished});
        QCOMPARE(QList<Row>{describe(replies::stepResultMessage(o, index))}, QList<Row>{running});
    }

    // Cuts count user-perceived characters: a combining sequence or a flag is one character.
    void outputCuts_data() {
        QTest::addColumn<QString>("unit"); // one grapheme
        QTest::addColumn<int>("count");    // how many of it
        QTest::addColumn<bool>("cut");

        QTest::newRow("2500 ascii") << "a" << 2500 << true;
        QTest::newRow("exactly 2000 ascii") << "a" << 2000 << false;
        QTest::newRow("2001 ascii") << "a" << 2001 << true;
        QTest::newRow("1999 ascii") << "a" << 1999 << false;
        // An "e" with a combining accent is two code units but one character, so 2,000 of them
        // pass uncut. A limit that used QString::size would already cut this text in half.
        QTest::newRow("2000 combining sequences (4000 code units)") << "e\u0301" << 2000 << false;
        QTest::newRow("2001 combining sequences") << "e\u0301" << 2001 << true;
        QTest::newRow("2000 flags (8000 code units)") << "\U0001F1E9\U0001F1EA" << 2000 << false;
        QTest::newRow("2001 flags") << "\U0001F1E9\U0001F1EA" << 2001 << true;
        // A carriage return followed by a line feed is a single grapheme under the Unicode
        // segmentation rules, so 2,000 pairs are still within the limit.
        QTest::newRow("2000 CRLF pairs") << "\r\n" << 2000 << false;
        QTest::newRow("2001 family emoji") << "\U0001F468\u200D\U0001F469\u200D\U0001F467" << 2001 << true;
    }
    void outputCuts() {
        QFETCH(QString, unit);
        QFETCH(int, count);
        QFETCH(bool, cut);
        // Visible characters at both ends keep the running builder's trimming from touching the text.
        const QString output = QStringLiteral("x") + repeated(unit, count - 2) + QStringLiteral("y");
        QJsonObject result{{"command", "c"}, {"stdout", output}, {"exit_code", 0}};
        // A cut keeps 2,000 graphemes: the leading x and 1,999 units. For a count of 2001 the
        // output is x, 1,999 units and y, so just the final y is lost; for 2500 it is 499 units
        // and the y.
        const QString kept = cut ? QStringLiteral("x") + repeated(unit, 1999) : output;

        // The limit is the same in both builders but the marker differs: "...[truncated]" here and
        // a plain "..." in the running row below. Both markers are added on top of the 2,000
        // characters and start on a new line.
        QCOMPARE(replies::finishedStepMessage(result).content,
                 QStringLiteral("✓ c\n") + kept + (cut ? QStringLiteral("\n...[truncated]") : QString()));
        QCOMPARE(replies::stepResultMessage(result, 0).content,
                 QStringLiteral("✓ c\n") + kept + (cut ? QStringLiteral("\n...") : QString()));
    }

    void cutGraphemesEdges() {
        QCOMPARE(replies::cutGraphemes(QString(), 3, QStringLiteral("+")), QString());
        QCOMPARE(replies::cutGraphemes(QStringLiteral("abcd"), 3, QStringLiteral("+")), QStringLiteral("abc+"));
        // The text has four code units but three graphemes, which equals the limit. The marker is
        // added only when something was really cut off, so the text comes back unchanged.
        QCOMPARE(replies::cutGraphemes(QStringLiteral("ab\u0301c"), 3, QStringLiteral("+")),
                 QStringLiteral("ab\u0301c"));
        // A cut never splits a surrogate pair or a combining sequence.
        QCOMPARE(replies::cutGraphemes(QStringLiteral("a\U0001F600b\u0301c"), 2, QStringLiteral("+")),
                 QStringLiteral("a\U0001F600+"));
        // With a limit of 2 the accent stays with its "b" and the cut falls before "c", so three
        // code units are kept.
        QCOMPARE(replies::cutGraphemes(QStringLiteral("ab\u0301c"), 2, QStringLiteral("+")),
                 QStringLiteral("ab\u0301+"));
    }

    // ---- approval: rows already shown and the closing row -------------------------------------
    void shownStepRows_data() {
        QTest::addColumn<QList<Row>>("rows");
        QTest::addColumn<int>("shown");
        QTest::newRow("nothing") << QList<Row>{} << 0;
        // The count runs backwards from the last row: the retried success, the failure and the
        // first success make 3, then the text row "Executing…" ends the walk. A leading retry mark
        // doesn't keep a row from being counted.
        QTest::newRow("after Executing") << QList<Row>{asst("text", "Executing…"), asst("result", "✓ a"),
                                                       asst("error", "✗ b"), asst("result", "↻ ✓ c")}
                                         << 3;
        // The user's row is the last one, so the backward walk ends before it reaches the step row
        // above it and the count is 0.
        QTest::newRow("a typed row ends the walk")
            << QList<Row>{asst("text", "Executing…"), asst("result", "✓ a"), row("user", "text", "hi")} << 0;
        // From the end, "✓ b" counts, "Error: x" has a fitting type but no mark and is passed
        // over, and "✓ a" counts, which gives 2.
        QTest::newRow("result rows without a mark are walked over but not counted")
            << QList<Row>{asst("text", "Executing…"), asst("result", "✓ a"), asst("error", "Error: x"),
                          asst("result", "✓ b")}
            << 2;
        // The type decides whether the walk goes on, not the mark. "✓ b" is a text row, the type
        // the finished builder gives to a success without output, so the walk stops there with a
        // count of 1.
        QTest::newRow("text step rows stop the walk")
            << QList<Row>{asst("result", "✓ a"), asst("text", "✓ b"), asst("result", "✓ c")} << 1;
    }
    void shownStepRows() {
        QFETCH(QList<Row>, rows);
        QFETCH(int, shown);
        QList<ChatMessage> messages;
        // The arguments change places here: make takes the role, then the content, then the type,
        // while Row lists the type before the content. All three are strings, so a mix-up would
        // compile without complaint.
        for (const Row &r : rows)
            messages.append(ChatMessage::make(r.role, r.content, r.type));
        QCOMPARE(replies::shownStepRowCount(messages), shown);
    }

    void closingRow_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<Row>("closing");
        const QString ok = R"({"command":"a","exit_code":0})";
        const QString bad = R"({"command":"b","exit_code":1})";
        // Joins ready-made JSON objects into a list that is spliced into the reply text. In the
        // rows below + binds tighter than <<, so the reply is put together before it is streamed
        // into its column.
        auto results = [](const QStringList &r) { return QStringLiteral("[") + r.join(',') + QStringLiteral("]"); };
        Row withSummary = asst("error", "Still broken");
        withSummary.summaryHeadline = QStringLiteral("Not fixed");
        // This fixed sentence is used for a failed reply without a diagnosis. The summary is still
        // attached to the row, just as it is when the diagnosis supplies the text.
        Row fallbackFailed = asst("error", "Fix attempted but the issue isn't resolved.");
        fallbackFailed.summaryHeadline = QStringLiteral("Not fixed");
        Row completeSummary = asst("result", "All 2 steps completed.");
        completeSummary.summaryHeadline = QStringLiteral("Fixed");

        QTest::newRow("complete, three successes")
            << R"({"status":"complete","step_results":)" + results({ok, ok, ok}) + "}"
            << asst("result", "All 3 steps completed.");
        // For a complete task the number is that of the successful steps and not of all of them:
        // exit codes 0, 0 and 1 give "All 2 steps completed.". The word is singular for exactly
        // one, so zero takes the plural.
        QTest::newRow("complete, 0 0 1 counts two")
            << R"({"status":"complete","step_results":)" + results({ok, ok, bad}) + "}"
            << asst("result", "All 2 steps completed.");
        QTest::newRow("complete, one success is singular")
            << R"({"status":"complete","step_results":)" + results({ok}) + "}"
            << asst("result", "All 1 step completed.");
        QTest::newRow("complete, no results is plural zero")
            << R"({"status":"complete"})" << asst("result", "All 0 steps completed.");
        QTest::newRow("complete with diagnosis and summary")
            << R"({"status":"complete","diagnosis":"","summary":{"status":"resolved","headline":"Fixed"},"step_results":)" +
                   results({ok, ok}) + "}"
            << completeSummary;
        QTest::newRow("complete, missing exit code is a failure")
            << R"({"status":"complete","step_results":[{"command":"a"}]})" << asst("result", "All 0 steps completed.");
        QTest::newRow("failed with diagnosis carries the summary")
            << R"({"status":"failed","diagnosis":"Still broken","summary":{"status":"failed","headline":"Not fixed"}})"
            << withSummary;
        QTest::newRow("failed without diagnosis")
            << R"({"status":"failed","summary":{"status":"failed","headline":"Not fixed"}})" << fallbackFailed;
        // A stuck task counts failures against the total: codes 0, 1 and 0 give 1 of 3. The
        // summary in the reply is left off the row, in contrast to complete and failed.
        QTest::newRow("stuck, one of three failed")
            << R"({"status":"stuck","summary":{"status":"s","headline":"ignored"},"step_results":)" +
                   results({ok, bad, ok}) + "}"
            << asst("error", "1 of 3 steps failed.");
        QTest::newRow("stuck, one of one is singular")
            << R"({"status":"stuck","step_results":)" + results({bad}) + "}" << asst("error", "1 of 1 step failed.");
        // Singular or plural follows the total and not the number of failures, so "1 of 3 steps"
        // and "1 of 1 step" are both right.
        QTest::newRow("two of two, plural follows the total")
            << R"({"status":"stuck","step_results":)" + results({bad, bad}) + "}"
            << asst("error", "2 of 2 steps failed.");
        QTest::newRow("no status, no results") << "{}" << asst("text", "Execution finished with no definitive status.");
        // With an unknown status the results decide. No failed step leads to the neutral text row,
        // and the diagnosis is not used; a failed step leads to the failure count, as the numeric
        // status below shows.
        QTest::newRow("unknown status, all succeeded")
            << R"({"status":"running","diagnosis":"ignored","step_results":)" + results({ok}) + "}"
            << asst("text", "Execution finished with no definitive status.");
        QTest::newRow("numeric status counts as unknown")
            << R"({"status":3,"step_results":)" + results({bad}) + "}" << asst("error", "1 of 1 step failed.");
    }
    void closingRow() {
        QFETCH(QString, reply);
        QFETCH(Row, closing);
        QCOMPARE(QList<Row>{describe(replies::approvalClosingRow(obj(reply.toUtf8().constData())))},
                 QList<Row>{closing});
    }

    // ---- the stream's lines -----------------------------------------------------------------------
    void streamLines_data() {
        QTest::addColumn<QByteArray>("line");
        // A skipped line is written as -1 and an event as its enumerator cast to int, so
        // streamLines can tell them apart by sign.
        QTest::addColumn<int>("kind"); // -1: skipped
        QTest::addColumn<QString>("text");
        using K = replies::StreamEvent::Kind;
        QTest::newRow("token") << QByteArray(R"(data: {"type":"token","content":"Hel"})") << int(K::Token) << "Hel";
        QTest::newRow("token with blanks kept")
            << QByteArray(R"(data: {"type":"token","content":" lo "})") << int(K::Token) << " lo ";
        // The prefix must match exactly, with the blank after the colon and in lower case. A line
        // that misses it is skipped, even if the JSON behind it is a valid token.
        QTest::newRow("no blank after the colon") << QByteArray(R"(data:{"type":"token","content":"x"})") << -1 << "";
        QTest::newRow("empty line") << QByteArray() << -1 << "";
        QTest::newRow("comment line") << QByteArray(": keep-alive") << -1 << "";
        QTest::newRow("event line") << QByteArray("event: token") << -1 << "";
        QTest::newRow("not JSON") << QByteArray("data: hello") << -1 << "";
        QTest::newRow("JSON list") << QByteArray(R"(data: ["token"])") << -1 << "";
        QTest::newRow("numeric type") << QByteArray(R"(data: {"type":1})") << -1 << "";
        QTest::newRow("unknown type") << QByteArray(R"(data: {"type":"progress","content":"x"})") << -1 << "";
        QTest::newRow("token without string content")
            << QByteArray(R"(data: {"type":"token","content":4})") << -1 << "";
        // The type alone doesn't make an event; the field that goes with it must have the right
        // type too. A token needs string content, an error a string message and done an object as
        // its task, otherwise the line is skipped.
        QTest::newRow("done with a string task") << QByteArray(R"(data: {"type":"done","task":"t"})") << -1 << "";
        QTest::newRow("done with an object")
            << QByteArray(R"(data: {"type":"done","task":{"session_id":"s"}})") << int(K::Done) << "";
        QTest::newRow("error") << QByteArray(R"(data: {"type":"error","message":"model down"})") << int(K::Error)
                               << "model down";
        QTest::newRow("error without message") << QByteArray(R"(data: {"type":"error"})") << -1 << "";
        QTest::newRow("upper-case prefix") << QByteArray(R"(DATA: {"type":"token","content":"x"})") << -1 << "";
        // The line arrives as raw bytes. The two bytes of the encoded letter must come out as one
        // character in the text, which they would not if the line were read as Latin-1.
        QTest::newRow("utf-8 content") << QByteArray("data: {\"type\":\"token\",\"content\":\"\xc3\xa9\"}")
                                       << int(K::Token) << "\u00e9";
    }
    void streamLines() {
        QFETCH(QByteArray, line);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const auto event = replies::parseStreamLine(line);
        QCOMPARE(event.has_value(), kind >= 0);
        // For skipped lines the check above has already confirmed that there is no event, so there
        // is nothing to dereference and the test ends here.
        if (event) {
            QCOMPARE(int(event->kind), kind);
            QCOMPARE(event->text, text);
            // The table has a single case that yields a done event, and its task has the session
            // id "s". A further done case with another id would need a column of its own for the
            // expected value.
            if (event->kind == replies::StreamEvent::Kind::Done)
                QCOMPARE(event->task.value("session_id").toString(), QStringLiteral("s"));
        }
    }
};

// Creates the main function with a QCoreApplication and no GUI, so the tests run without a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestChatReplies)
#include "tst_chat_replies.moc"
