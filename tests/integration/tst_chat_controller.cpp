// The chat's units of work against the fake engine: streamed replies and their fallback,
// follow-ups, stop, loading and restore, and the approval with its progress watcher.

#include "services/AppEventClient.h"
#include "state/chat/ChatController.h"
#include "state/chat/ChatDisplay.h"
#include "state/chat/ChatSessionModel.h"
#include "support/FakeEngine.h"
#include "support/TestEnv.h"
#include "support/Waits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::services;
using namespace std::chrono_literals;
using namespace kestro::state::chat;
using kestro::test::FakeEngine;
using kestro::test::ScriptedReply;
using kestro::test::StreamChunk;

namespace {

const QString kStream = QStringLiteral("/api/v1/command/stream");
const QString kCommand = QStringLiteral("/api/v1/command");
const QString kTasks = QStringLiteral("/api/v1/tasks");
const QString kApprove = QStringLiteral("/api/v1/approve");
const QString kPost = QStringLiteral("POST");
const QString kGet = QStringLiteral("GET");

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
QByteArray sse(const QJsonObject &o) { return "data: " + compact(o) + "\n\n"; }
QByteArray token(const QString &text) { return sse({{"type", "token"}, {"content", text}}); }
QByteArray done(const QJsonObject &task) { return sse({{"type", "done"}, {"task", task}}); }

QJsonObject obj(const char *json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

ScriptedReply streamOf(const QList<StreamChunk> &chunks) {
    ScriptedReply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.stream = chunks;
    return r;
}

// "role|type|content" for every row.
QStringList rows(const ChatSessionModel &session) {
    QStringList out;
    for (const ChatMessage &m : session.messages())
        out.append(m.role + QLatin1Char('|') + m.type + QLatin1Char('|') + m.content);
    return out;
}
QString user(const QString &content) { return QStringLiteral("user|text|") + content; }
QString asst(const QString &type, const QString &content) {
    return QStringLiteral("assistant|") + type + QLatin1Char('|') + content;
}

// The hand-off slot of the application state, as the chat sees it.
struct Handoff {
    std::optional<QString> value;
    int writes = 0;
    std::optional<QString> pendingApprovalTaskId() const { return value; }
    void setPendingApprovalTaskId(const std::optional<QString> &v) {
        value = v;
        ++writes;
    }
};

// Captures what the process writes to standard output while it lives.
class StdoutCapture {
public:
    StdoutCapture() {
        m_file.open();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    QStringList lines() {
        restore();
        QFile f(m_file.fileName());
        f.open(QIODevice::ReadOnly);
        const QString text = QString::fromUtf8(f.readAll());
        QStringList out = text.split(QLatin1Char('\n'));
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }

private:
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

QList<QJsonObject> eventsSince(qsizetype mark) {
    const QList<QJsonObject> &all = AppEventClient::shared().buffer();
    return all.mid(std::min(mark, all.size()));
}

QJsonObject stepResult(const QString &command, int exitCode) {
    return QJsonObject{{"command", command}, {"stdout", command + QStringLiteral(" ok")}, {"exit_code", exitCode}};
}

} // namespace

class TestChatController : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<FakeEngine> m_engine;
    std::unique_ptr<ChatController> m_controller;

    FakeEngine &engine() { return *m_engine; }
    ChatSessionModel &session() { return m_controller->session(); }
    ChatController &controller() { return *m_controller; }

    void send(const QString &text) {
        session().setInputText(text);
        controller().sendMessage();
    }
    // Every unit of work has ended.
    bool allUnitsEnded(int timeoutMs = 5000) {
        return QTest::qWaitFor([this] { return controller().runningUnits() == 0; }, timeoutMs);
    }
    int count(const QString &method, const QString &path) { return int(engine().requests(method, path).size()); }
    // The conversation attached to a task whose plan awaits approval.
    void attachAwaiting(const QString &id) {
        session().setTaskStatus(id, model::TaskStatus::of(model::TaskStatus::Kind::AwaitingApproval));
        session().setCurrentTaskId(id);
    }

    static QJsonObject plannedTask(const QString &id) {
        return QJsonObject{{"session_id", id},
                           {"status", "awaiting_approval"},
                           {"diagnosis", "Disk is full"},
                           {"risk", "high"},
                           {"steps", QJsonArray{QJsonObject{{"command", "df -h"}, {"description", "Check"}}}}};
    }

private Q_SLOTS:
    void init() {
        m_env = std::make_unique<test::TestEnv>();
        m_engine = std::make_unique<FakeEngine>();
        QVERIFY(m_engine->listen());
        auto &seam = platform::testing::seam();
        seam.engineBaseUrl = m_engine->baseUrl();
        seam.delays.approvalPoll = std::chrono::milliseconds(40);
        m_controller = std::make_unique<ChatController>(nullptr);
    }
    void cleanup() {
        if (m_controller)
            allUnitsEnded(3000);
        m_controller.reset();
        m_engine.reset();
        m_env.reset();
    }

    // ---- streamed commands ------------------------------------------------------------------------

    void streamWithTokensAndForeignLines() {
        const qsizetype mark = AppEventClient::shared().buffer().size();
        engine().setReply(kPost, kStream,
                          streamOf({{token("Hel")},
                                    {"\n"},                                                  // blank line
                                    {"event: progress\n"},                                   // a line of another kind
                                    {"data:{\"type\":\"token\",\"content\":\"IGNORED\"}\n"}, // no blank after the colon
                                    {"data: {\"type\":\"token\",\"con", 20},                 // one line split across
                                    {"tent\":\"lo\"}\n\n", 20},                              // two writes
                                    {"data: {\"type\":\"done\",\"task\":\"t1\"}\n\n"},       // non-object task: skipped
                                    {token("!"), 0},
                                    {QByteArray(), 400}, // a pause to look at the placeholder
                                    {done(plannedTask("t1"))},
                                    {token("after done")}}));
        send(QStringLiteral("  \tdisk full?\t "));
        QCOMPARE(session().inputText(), QString());
        QVERIFY(session().isLoading());
        QTRY_COMPARE(rows(session()), (QStringList{user("disk full?"), asst("text", "Hello!")}));
        QVERIFY(session().isLoading());
        QVERIFY(allUnitsEnded());

        QCOMPARE(rows(session()), (QStringList{user("disk full?"), asst("diagnosis", "Disk is full"),
                                               asst("steps", "1. `df -h`\n   Check")}));
        QCOMPARE(session().messages().at(1).severity, std::optional<QString>("high"));
        QCOMPARE(session().messages().at(2).taskId, std::optional<QString>("t1"));
        QCOMPARE(session().currentTaskId(), std::optional<QString>("t1"));
        QVERIFY(!session().isLoading());

        const auto posts = engine().requests(kPost, kStream);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().jsonBody().object(), (QJsonObject{{"command", "disk full?"}}));
        QCOMPARE(posts.first().header("content-type"), QByteArray("application/json"));
        QCOMPARE(count(kPost, kCommand), 0);

        const QList<QJsonObject> events = eventsSince(mark);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value("event_type").toString(), QStringLiteral("ui_action"));
        QCOMPARE(events.first().value("data").toObject().value("action").toString(), QStringLiteral("chat_send"));
        QVERIFY(!events.first().value("data").toObject().contains("context"));
    }

    void blankInputSendsNothing() {
        const qsizetype mark = AppEventClient::shared().buffer().size();
        send(QStringLiteral(" \t  "));
        QCOMPARE(session().inputText(), QStringLiteral(" \t  "));
        QVERIFY(session().messages().isEmpty());
        QVERIFY(!session().isLoading());
        QCOMPARE(controller().runningUnits(), 0);
        QCOMPARE(eventsSince(mark).size(), 0);
        // Line breaks are not trimmed: they are content.
        engine().setReply(kPost, kStream, streamOf({{done(QJsonObject{})}}));
        send(QStringLiteral("\n"));
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()), QStringList{user("\n")});
    }

    void streamErrorEvent() {
        engine().setReply(
            kPost, kStream,
            streamOf({{token("partial")}, {sse({{"type", "error"}, {"message", "model down"}})}, {token("x")}}));
        send(QStringLiteral("hi"));
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()), (QStringList{user("hi"), asst("error", "Error: model down")}));
        QVERIFY(!session().isLoading());
        QCOMPARE(count(kPost, kCommand), 0);
    }

    // Stream lines end in LF, CR LF or a bare CR; a CR LF pair may be cut between two writes.
    void streamLineEnds_data() {
        QTest::addColumn<QByteArray>("end");
        QTest::newRow("LF") << QByteArray("\n");
        QTest::newRow("CR LF") << QByteArray("\r\n");
        QTest::newRow("CR") << QByteArray("\r");
    }
    void streamLineEnds() {
        QFETCH(QByteArray, end);
        auto event = [&](const QJsonObject &o) { return "data: " + compact(o) + end + end; };
        const QByteArray first = event({{"type", "token"}, {"content", "Hel"}});
        // The second write begins with the last byte of the first event's blank line.
        engine().setReply(kPost, kStream,
                          streamOf({{first.chopped(1)},
                                    {first.right(1) + event({{"type", "token"}, {"content", "lo"}}), 20},
                                    {QByteArray(), 300}, // a pause to look at the placeholder
                                    {event({{"type", "done"}, {"task", plannedTask("t1")}})}}));
        send(QStringLiteral("hi"));
        QTRY_COMPARE(rows(session()), (QStringList{user("hi"), asst("text", "Hello")}));
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()),
                 (QStringList{user("hi"), asst("diagnosis", "Disk is full"), asst("steps", "1. `df -h`\n   Check")}));
        QCOMPARE(count(kPost, kCommand), 0);
    }

    void streamEndsEarly_data() {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("until the close") << false;
        QTest::newRow("chunked, with its last chunk") << true;
    }
    void streamEndsEarly() {
        QFETCH(bool, chunked);
        ScriptedReply stream = streamOf({{token("two ")}, {token("tokens")}});
        engine().setReply(kPost, kStream, chunked ? stream.inChunks() : stream);
        send(QStringLiteral("hi"));
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()), (QStringList{user("hi"), asst("text", "two tokens")}));
        QVERIFY(!session().isLoading());
        QCOMPARE(count(kPost, kCommand), 0);
    }

    // Lines that arrived together are not all handed out in one go: the window gets its turns
    // (paints, input) while a burst of tokens is being shown, each of which costs some time.
    void bufferedLinesLetTheEventLoopRun() {
        constexpr int kTokens = 400;
        QByteArray burst;
        for (int i = 0; i < kTokens; ++i)
            burst += token(QStringLiteral("w%1 ").arg(i));
        engine().setReply(kPost, kStream, streamOf({{burst}, {done(QJsonObject{{"session_id", "t1"}})}}));
        int shown = 0;
        int shownWhenTheLoopRan = -1;
        QObject scope;
        connect(&session(), &ChatSessionModel::messageEdited, &scope, [&] {
            if (shown++ == 0)
                QTimer::singleShot(0, &scope, [&] { shownWhenTheLoopRan = shown; });
            QElapsedTimer work;
            work.start();
            while (work.nsecsElapsed() < 500'000) {
            }
        });
        send(QStringLiteral("hi"));
        QVERIFY(allUnitsEnded(20000));
        QCOMPARE(shown, kTokens);
        QVERIFY2(shownWhenTheLoopRan > 0 && shownWhenTheLoopRan < kTokens / 4,
                 qPrintable(QStringLiteral("the event loop first ran after %1 tokens").arg(shownWhenTheLoopRan)));
    }

    // A stream that breaks off, or that could not give a stream at all, goes to one plain request.
    void brokenStreamFallsBackOnce_data() {
        QTest::addColumn<ScriptedReply>("stream");
        QTest::addColumn<QString>("streamedText");
        QTest::newRow("closed mid-stream")
            << streamOf({{token("lost ")}, {token("words")}, {QByteArray(), 300}}).closingMidBody() << "lost words";
        // The close right behind the last bytes: still short of the declared length.
        QTest::newRow("closed mid-stream at once")
            << streamOf({{token("lost ")}, {token("words")}}).closingMidBody() << "";
        QTest::newRow("chunks without the last one")
            << streamOf({{token("lost ")}, {token("words")}, {QByteArray(), 300}}).inChunks().closingMidBody()
            << "lost words";
        QTest::newRow("chunks without the last one, closed at once")
            << streamOf({{token("lost ")}, {token("words")}}).inChunks().closingMidBody() << "";
        // A line past the bound fails the stream at once, although the engine keeps it open.
        QTest::newRow("line longer than the bound")
            << streamOf({{token("lost ")}, {"data: " + QByteArray(api::kMaxStreamLineBytes, 'x'), 50}, {"\n\n", 60000}})
            << "lost ";
    }
    void brokenStreamFallsBackOnce() {
        QFETCH(ScriptedReply, stream);
        QFETCH(QString, streamedText);
        engine().setReply(kPost, kStream, stream);
        engine().setReply(
            kPost, kCommand,
            ScriptedReply::json(QJsonObject{{"session_id", "q1"}, {"status", "complete"}, {"diagnosis", "42"}}));
        send(QStringLiteral("answer?"));
        if (!streamedText.isEmpty())
            QTRY_COMPARE(rows(session()).value(1), asst("text", streamedText));
        // The long line is 8 MiB to move and scan: seconds under the sanitizers on a busy machine,
        // and still far short of the minute the engine would keep the stream open.
        QVERIFY(allUnitsEnded(20000));
        QCOMPARE(rows(session()), (QStringList{user("answer?"), asst("text", "42")}));
        QCOMPARE(count(kPost, kCommand), 1);
        QCOMPARE(engine().requests(kPost, kCommand).first().jsonBody().object(), (QJsonObject{{"command", "answer?"}}));
        QCOMPARE(session().currentTaskId(), std::optional<QString>("q1"));
        QVERIFY(!session().isLoading());
    }

    // The engine answered the stream with an error status: it has heard the command, so nothing
    // is sent again; its error shows where the answer would have streamed.
    void errorStatusIsShownNotResent_data() {
        QTest::addColumn<ScriptedReply>("stream");
        QTest::addColumn<QString>("shown");
        QTest::newRow("500 JSON error") << ScriptedReply::json(QJsonObject{{"error", "model quota exceeded"}}, 500)
                                        << "Error: model quota exceeded";
        QTest::newRow("404 JSON error") << ScriptedReply::json(QJsonObject{{"error", "no stream here"}}, 404)
                                        << "Error: no stream here";
        QTest::newRow("422 JSON detail") << ScriptedReply::json(QJsonObject{{"detail", "command is required"}}, 422)
                                         << "Error: command is required";
        QTest::newRow("500 with an SSE error event")
            << ScriptedReply::raw(token("no") + sse({{"type", "error"}, {"message", "planner crashed"}}), 500,
                                  "text/event-stream")
            << "Error: planner crashed";
        // A task in a failed answer is not taken as an answer.
        QTest::newRow("500 with an SSE body and no error")
            << ScriptedReply::raw(token("no") + done(plannedTask("wrong")), 500, "text/event-stream")
            << "Error: the engine answered with status 500";
        QTest::newRow("503 empty") << ScriptedReply::raw(QByteArray(), 503)
                                   << "Error: the engine answered with status 503";
        QTest::newRow("502 HTML") << ScriptedReply::raw("<html>Bad gateway</html>", 502, "text/html")
                                  << "Error: the engine answered with status 502";
    }
    void errorStatusIsShownNotResent() {
        QFETCH(ScriptedReply, stream);
        QFETCH(QString, shown);
        engine().setReply(kPost, kStream, stream);
        engine().setReply(kPost, kCommand, ScriptedReply::json(plannedTask("second")));
        send(QStringLiteral("answer?"));
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()), (QStringList{user("answer?"), asst("error", shown)}));
        QCOMPARE(count(kPost, kStream), 1);
        QCOMPARE(count(kPost, kCommand), 0);
        QCOMPARE(session().currentTaskId(), std::nullopt);
        QVERIFY(!session().isLoading());
    }

    void fallbackFailureShowsTheError() {
        engine().setReply(kPost, kStream, streamOf({{token("cut")}}).closingMidBody());
        engine().setReply(kPost, kCommand, ScriptedReply::raw("not json at all", 502));
        send(QStringLiteral("hi"));
        QVERIFY(allUnitsEnded());
        const QStringList got = rows(session());
        QCOMPARE(got.size(), 2);
        QVERIFY2(got.at(1).startsWith(asst("error", "Error: ")), qPrintable(got.at(1)));
        QCOMPARE(count(kPost, kCommand), 1);
        QVERIFY(!session().isLoading());
    }

    void unreachableEngine() {
        engine().close();
        send(QStringLiteral("hi"));
        QVERIFY(allUnitsEnded());
        const QStringList got = rows(session());
        QCOMPARE(got.size(), 2);
        QVERIFY2(got.at(1).startsWith(asst("error", "Error: ")), qPrintable(got.at(1)));
        QVERIFY(!session().isLoading());
    }

    void secondSendGetsItsOwnPlaceholder() {
        engine().queueReply(
            kPost, kStream,
            streamOf(
                {{token("first")}, {QByteArray(), 300}, {done(obj(R"({"status":"complete","diagnosis":"A1"})"))}}));
        engine().queueReply(kPost, kStream, streamOf({{token("second")}, {QByteArray(), 600}}));
        send(QStringLiteral("one"));
        QTRY_COMPARE(rows(session()).size(), 2);
        send(QStringLiteral("two"));
        QTRY_COMPARE(rows(session()),
                     (QStringList{user("one"), asst("text", "first"), user("two"), asst("text", "second")}));
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()), (QStringList{user("one"), user("two"), asst("text", "second"), asst("text", "A1")}));
    }

    // Stop aborts the running stream; the stopped send posts nothing more.
    void stopDuringStream_data() {
        QTest::addColumn<ScriptedReply>("stream");
        QTest::addColumn<QString>("firstToken");
        QTest::newRow("mid-body") << streamOf({{token("Thinking")}, {done(plannedTask("late")), 5000}}) << "Thinking";
        QTest::newRow("before the head") << ScriptedReply::hanging() << "";
    }
    void stopDuringStream() {
        QFETCH(ScriptedReply, stream);
        QFETCH(QString, firstToken);
        engine().setReply(kPost, kStream, stream);
        engine().setReply(kPost, kCommand, ScriptedReply::json(plannedTask("fallback")));
        send(QStringLiteral("go"));
        QVERIFY(engine().waitForRequests(kPost, kStream, 1));
        if (!firstToken.isEmpty())
            QTRY_COMPARE(rows(session()).value(1), asst("text", firstToken));
        controller().stopTask();
        QVERIFY(!session().isLoading());
        QVERIFY(!session().activeTask());
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()),
                 (QStringList{user("go"), asst("text", "Stopped."), asst("error", "Error: Operation canceled")}));
        test::expectNothingFor(200ms);
        QCOMPARE(count(kPost, kCommand), 0);
        QCOMPARE(session().currentTaskId(), std::nullopt);
        QVERIFY(!session().isLoading());
        // Nothing was attached, so no stop request either.
        QCOMPARE(engine().requests().size(), 1);
    }

    // ---- follow-ups --------------------------------------------------------------------------------

    void followUp_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<bool>("newCommand");
        QTest::addColumn<QStringList>("tail"); // rows after the user's row
        QTest::addColumn<std::optional<QString>>("taskAfter");

        QTest::newRow("task answers")
            << ScriptedReply::json(obj(R"({"session_id":"t 1/x","status":"awaiting_input","diagnosis":"Which one?"})"))
            << false << QStringList{asst("text", "Which one?")} << std::optional<QString>("t 1/x");
        QTest::newRow("not found") << ScriptedReply::json(obj(R"({"error":"task t 1/x not found"})"), 404) << true
                                   << QStringList{asst("text", "new answer")} << std::optional<QString>("n1");
        QTest::newRow("another error") << ScriptedReply::json(obj(R"({"error":"Task is busy"})"), 409) << false
                                       << QStringList{asst("error", "Task is busy")} << std::optional<QString>("t 1/x");
        QTest::newRow("Not Found is case-sensitive")
            << ScriptedReply::json(obj(R"({"error":"Not Found"})")) << false << QStringList{asst("error", "Not Found")}
            << std::optional<QString>("t 1/x");
        QTest::newRow("transport failure") << ScriptedReply::json(obj(R"({"status":"x"})")).closingMidBody() << true
                                           << QStringList{asst("text", "new answer")} << std::optional<QString>("n1");
        QTest::newRow("not JSON") << ScriptedReply::raw("<html>", 200, "text/html") << true
                                  << QStringList{asst("text", "new answer")} << std::optional<QString>("n1");
        QTest::newRow("JSON list counts as an empty reply")
            << ScriptedReply::json(QJsonArray{1, 2}) << false << QStringList{} << std::optional<QString>("t 1/x");
        // A bare scalar is JSON too: an empty reply, not a lost task.
        QTest::newRow("null counts as an empty reply")
            << ScriptedReply::raw("null") << false << QStringList{} << std::optional<QString>("t 1/x");
        QTest::newRow("string counts as an empty reply")
            << ScriptedReply::raw(R"("ok")") << false << QStringList{} << std::optional<QString>("t 1/x");
        QTest::newRow("number counts as an empty reply")
            << ScriptedReply::raw("42") << false << QStringList{} << std::optional<QString>("t 1/x");
    }
    void followUp() {
        QFETCH(ScriptedReply, reply);
        QFETCH(bool, newCommand);
        QFETCH(QStringList, tail);
        QFETCH(std::optional<QString>, taskAfter);
        // The id is percent-encoded into the path.
        const QString messagePath = QStringLiteral("/api/v1/tasks/t%201%2Fx/message");
        engine().setReply(kPost, messagePath, reply);
        engine().setReply(
            kPost, kStream,
            streamOf({{done(obj(R"({"session_id":"n1","status":"complete","diagnosis":"new answer"})"))}}));
        session().setCurrentTaskId(QStringLiteral("t 1/x"));
        send(QStringLiteral("and the logs?"));
        QVERIFY(allUnitsEnded());

        QCOMPARE(rows(session()), QStringList{user("and the logs?")} + tail);
        QCOMPARE(session().currentTaskId(), taskAfter);
        QVERIFY(!session().isLoading());
        const auto posts = engine().requests(kPost, messagePath);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().jsonBody().object(), (QJsonObject{{"message", "and the logs?"}}));
        QCOMPARE(posts.first().header("content-type"), QByteArray("application/json"));
        QCOMPARE(count(kPost, kStream), newCommand ? 1 : 0);
        if (newCommand)
            QCOMPARE(engine().requests(kPost, kStream).first().jsonBody().object(),
                     (QJsonObject{{"command", "and the logs?"}}));
        QCOMPARE(count(kPost, kCommand), 0);
    }

    void stopDuringFollowUp() {
        const QString id = QStringLiteral("t/9");
        engine().setReply(kPost, QStringLiteral("/api/v1/tasks/t%2F9/message"), ScriptedReply::hanging());
        engine().setReply(kPost, QStringLiteral("/api/v1/tasks/t%2F9/stop"), ScriptedReply::json(QJsonObject{}));
        session().setCurrentTaskId(id);
        send(QStringLiteral("more"));
        QVERIFY(engine().waitForRequests(kPost, QStringLiteral("/api/v1/tasks/t%2F9/message"), 1));
        controller().stopTask();
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()),
                 (QStringList{user("more"), asst("text", "Stopped."), asst("error", "Error: Operation canceled")}));
        // Not retried as a new command; the stop request went to the attached task.
        QCOMPARE(count(kPost, kStream), 0);
        QCOMPARE(count(kPost, kCommand), 0);
        const auto stops = engine().requests(kPost, QStringLiteral("/api/v1/tasks/t%2F9/stop"));
        QCOMPARE(stops.size(), 1);
        QVERIFY(stops.first().body.isEmpty());
        QVERIFY(stops.first().header("content-type").isEmpty());
        // The failed follow-up let the task go: the next message is a new command, not a
        // follow-up to the stopped task.
        QCOMPARE(session().currentTaskId(), std::nullopt);
        engine().setReply(kPost, kStream,
                          streamOf({{done(obj(R"({"session_id":"n2","status":"complete","diagnosis":"fresh"})"))}}));
        send(QStringLiteral("start over"));
        QVERIFY(allUnitsEnded());
        QCOMPARE(count(kPost, QStringLiteral("/api/v1/tasks/t%2F9/message")), 1);
        QCOMPARE(count(kPost, kStream), 1);
        QCOMPARE(engine().requests(kPost, kStream).first().jsonBody().object(),
                 (QJsonObject{{"command", "start over"}}));
        QCOMPARE(rows(session()).mid(3), (QStringList{user("start over"), asst("text", "fresh")}));
        QCOMPARE(session().currentTaskId(), std::optional<QString>("n2"));
    }

    void nextActions() {
        engine().setReply(kPost, kStream, streamOf({{done(obj(R"({"status":"complete","diagnosis":"ok"})"))}}));
        using NA = TaskSummary::NextAction;
        controller().handleNextAction(NA{"Logs", "run_command", QStringLiteral("")});
        controller().handleNextAction(NA{"Logs", "run_command", std::nullopt});
        controller().handleNextAction(NA{"Docs", "open_url", QStringLiteral("docker ps")});
        QVERIFY(session().messages().isEmpty());
        controller().handleNextAction(NA{"Containers", "run_command", QStringLiteral("docker ps")});
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()), (QStringList{user("docker ps"), asst("text", "ok")}));
        QCOMPARE(engine().requests(kPost, kStream).first().jsonBody().object(),
                 (QJsonObject{{"command", "docker ps"}}));
    }

    // ---- loading and restore ------------------------------------------------------------------------

    void handoffLoadsTask() {
        QJsonObject task = plannedTask("t2");
        task.insert("trigger_detail", "nginx is down");
        engine().setReply(kGet, kTasks, ScriptedReply::json(QJsonArray{plannedTask("t1"), task}));
        session().appendMessage(ChatMessage::make(role::user, QStringLiteral("older"), kind::text));
        session().setCurrentTaskId(QStringLiteral("t1"));
        Handoff handoff{QStringLiteral("t2")};
        controller().onAppear(handoff);
        QCOMPARE(handoff.value, std::nullopt);
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()),
                 (QStringList{user("nginx is down"), asst("diagnosis", "Disk is full"), asst("steps", "")}));
        QCOMPARE(session().messages().at(1).severity, std::optional<QString>("high"));
        QCOMPARE(session().messages().at(2).steps->size(), 1);
        QCOMPARE(session().messages().at(2).taskId, std::optional<QString>("t2"));
        QCOMPARE(session().currentTaskId(), std::optional<QString>("t2"));
        QVERIFY(!session().isLoading());
        const auto gets = engine().requests(kGet, kTasks);
        QCOMPARE(gets.size(), 1);

        // The same task again, already attached and shown: nothing changes, the hand-off is cleared.
        const QStringList before = rows(session());
        handoff.value = QStringLiteral("t2");
        controller().onPendingApprovalChange(handoff);
        QCOMPARE(handoff.value, std::nullopt);
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()), before);
        QCOMPARE(count(kGet, kTasks), 2);
    }

    void loadProblems_data() {
        QTest::addColumn<ScriptedReply>("tasks");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<bool>("prefix"); // tail is only the beginning of the row
        QTest::newRow("unknown id") << ScriptedReply::json(QJsonArray{plannedTask("t1")})
                                    << asst("error", "Task not found.") << false;
        QTest::newRow("object instead of a list")
            << ScriptedReply::json(plannedTask("zz")) << asst("error", "Task not found.") << false;
        // Any JSON but a list of objects is an empty list, a bare scalar included.
        QTest::newRow("null") << ScriptedReply::raw("null") << asst("error", "Task not found.") << false;
        QTest::newRow("string") << ScriptedReply::raw(R"("ok")") << asst("error", "Task not found.") << false;
        QTest::newRow("number") << ScriptedReply::raw("42") << asst("error", "Task not found.") << false;
        QTest::newRow("not JSON") << ScriptedReply::raw("garbage", 200, "text/plain")
                                  << asst("error", "Failed to load task: ") << true;
        QTest::newRow("transport failure")
            << ScriptedReply::json(QJsonArray{}).closingMidBody() << asst("error", "Failed to load task: ") << true;
    }
    void loadProblems() {
        QFETCH(ScriptedReply, tasks);
        QFETCH(QString, tail);
        QFETCH(bool, prefix);
        engine().setReply(kGet, kTasks, tasks);
        session().appendMessage(ChatMessage::make(role::user, QStringLiteral("keep me"), kind::text));
        session().setCurrentTaskId(QStringLiteral("t1"));
        controller().startLoadTask(QStringLiteral("zz"));
        QVERIFY(allUnitsEnded());
        const QStringList got = rows(session());
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.first(), user("keep me"));
        if (prefix)
            QVERIFY2(got.at(1).startsWith(tail) && got.at(1).size() > tail.size(), qPrintable(got.at(1)));
        else
            QCOMPARE(got.at(1), tail);
        QCOMPARE(session().currentTaskId(), std::optional<QString>("t1"));
    }

    void loadWithEngineStopped() {
        engine().close();
        Handoff handoff{QStringLiteral("t1")};
        controller().onAppear(handoff);
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()).size(), 1);
        QVERIFY(rows(session()).first().startsWith(asst("error", "Failed to load task: ")));
    }

    void loadedPlanWithNumberIsHidden() {
        QJsonObject task = plannedTask("t3");
        task.insert("steps", QJsonArray{QJsonObject{{"command", "ls"}, {"timeout", 5}}});
        engine().setReply(kGet, kTasks, ScriptedReply::json(QJsonArray{task}));
        controller().startLoadTask(QStringLiteral("t3"));
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()), QStringList{asst("diagnosis", "Disk is full")});
    }

    void restoreWaitingTasks() {
        QJsonObject a = plannedTask("a");
        a.insert("trigger_detail", "CPU spike");
        QJsonObject b{{"session_id", "b"},
                      {"status", "awaiting_input"},
                      {"diagnosis", "Which host?"},
                      {"trigger_detail", "check host"}};
        QJsonObject done{{"session_id", "c"}, {"status", "complete"}, {"diagnosis", "old"}};
        QJsonObject noId{{"status", "awaiting_approval"}, {"diagnosis", "no id"}};
        engine().setReply(kGet, kTasks, ScriptedReply::json(QJsonArray{a, done, noId, b}));
        Handoff handoff{QString()}; // an empty hand-off is not a hand-off and stays as it is
        controller().onAppear(handoff);
        QVERIFY(allUnitsEnded());
        QCOMPARE(handoff.value, std::optional<QString>(QString()));
        QCOMPARE(handoff.writes, 0);
        QCOMPARE(rows(session()), (QStringList{user("CPU spike"), asst("diagnosis", "Disk is full"), asst("steps", ""),
                                               user("check host"), asst("text", "Which host?")}));
        QCOMPARE(session().messages().at(2).taskId, std::optional<QString>("a"));
        QCOMPARE(session().currentTaskId(), std::optional<QString>("b"));

        // A conversation with rows is never restored over: nothing is fetched.
        controller().onAppear(handoff);
        QVERIFY(allUnitsEnded());
        QCOMPARE(count(kGet, kTasks), 1);
    }

    void restoreFailureIsSilent_data() {
        QTest::addColumn<ScriptedReply>("tasks");
        QTest::newRow("401") << ScriptedReply::json(QJsonArray{plannedTask("a")}, 401);
        QTest::newRow("not JSON") << ScriptedReply::raw("nope", 200, "text/plain");
        QTest::newRow("list with a number") << ScriptedReply::json(QJsonArray{plannedTask("a"), 3});
    }
    void restoreFailureIsSilent() {
        QFETCH(ScriptedReply, tasks);
        engine().setReply(kGet, kTasks, tasks);
        Handoff handoff;
        controller().onAppear(handoff);
        QVERIFY(allUnitsEnded());
        QVERIFY(session().messages().isEmpty());
        QCOMPARE(session().currentTaskId(), std::nullopt);
    }

    void restoreRacesSecondShowing() {
        engine().setReply(kGet, kTasks, ScriptedReply::json(QJsonArray{plannedTask("a")}).withDelay(300));
        Handoff handoff;
        controller().onAppear(handoff);
        QVERIFY(controller().isRestoring());
        controller().onAppear(handoff); // shown again while the first restore is in flight
        QVERIFY(allUnitsEnded());
        QVERIFY(!controller().isRestoring());
        QCOMPARE(count(kGet, kTasks), 1);
        QCOMPARE(rows(session()), (QStringList{asst("diagnosis", "Disk is full"), asst("steps", "")}));
    }

    // ---- approval -----------------------------------------------------------------------------------

    void approveWithoutTask() {
        StdoutCapture out;
        controller().approveTask();
        QCOMPARE(out.lines(), QStringList{"[Kestro] approveTask: no session.currentTaskId"});
        QVERIFY(session().messages().isEmpty());
        QVERIFY(!session().isApproving());
        QCOMPARE(controller().runningUnits(), 0);
        test::expectNothingFor(100ms);
        QCOMPARE(engine().requests().size(), 0);
    }

    // The watcher shows results as they grow over three polls; the approval answers late and adds
    // only what is missing, then the closing row.
    void watcherAndLateApproval_data() {
        QTest::addColumn<int>("reported"); // how many results the engine's task list reports at most
        QTest::newRow("the reply adds the third") << 2;
        QTest::newRow("the watcher shows all three") << 3;
    }
    void watcherAndLateApproval() {
        QFETCH(int, reported);
        const QJsonArray three{stepResult("a", 0), stepResult("b", 0), stepResult("c", 0)};
        const QStringList stepRows{asst("result", "✓ a\na ok"), asst("result", "✓ b\nb ok"),
                                   asst("result", "✓ c\nc ok")};
        int polls = 0;
        // Poll n reports the first n results, up to `reported`.
        engine().setHandler(kGet, kTasks, [&](const test::RecordedRequest &) {
            ++polls;
            QJsonArray shown;
            for (int i = 0; i < std::min(polls, reported); ++i)
                shown.append(three.at(i));
            return ScriptedReply::json(
                QJsonArray{QJsonObject{{"session_id", "other"}, {"step_results", three}},
                           QJsonObject{{"session_id", "t1"}, {"status", "executing"}, {"step_results", shown}}});
        });
        engine().setReply(
            kPost, kApprove,
            ScriptedReply::json(QJsonObject{{"session_id", "t1"}, {"status", "complete"}, {"step_results", three}})
                .withDelay(600));
        attachAwaiting(QStringLiteral("t1"));
        const qsizetype mark = AppEventClient::shared().buffer().size();
        QStringList stdoutLines;
        {
            StdoutCapture out;
            controller().approveTask();
            controller().approveTask(); // a second tap while the first runs
            stdoutLines = out.lines();
        }
        QCOMPARE(stdoutLines, (QStringList{"[Kestro] approveTask: approving t1",
                                           "[Kestro] approveTask: already approving t1, ignoring tap"}));
        QVERIFY(session().isApproving());
        QVERIFY(session().isLoading());
        QTRY_COMPARE(rows(session()), QStringList{asst("text", "Executing…")} + stepRows.mid(0, reported));
        QVERIFY(session().isApproving());
        QVERIFY(allUnitsEnded());
        QVERIFY(polls >= 3);
        // No duplicates, in order, and the closing row last.
        QCOMPARE(rows(session()), QStringList{asst("text", "Executing…")} + stepRows +
                                      QStringList{asst("result", "All 3 steps completed.")});
        QVERIFY(!session().isApproving());
        QVERIFY(!session().isLoading());
        QCOMPARE(session().currentTaskId(), std::optional<QString>("t1"));

        const auto approvals = engine().requests(kPost, kApprove);
        QCOMPARE(approvals.size(), 1);
        QCOMPARE(approvals.first().jsonBody().object(), (QJsonObject{{"session_id", "t1"}, {"approved", true}}));
        QCOMPARE(approvals.first().header("content-type"), QByteArray("application/json"));
        const QList<QJsonObject> events = eventsSince(mark);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value("data").toObject().value("action").toString(), QStringLiteral("approve"));
        QCOMPARE(events.first().value("data").toObject().value("context").toString(), QStringLiteral("chat"));

        // The watcher has ended: no more polls.
        const int after = count(kGet, kTasks);
        test::expectNothingFor(200ms);
        QCOMPARE(count(kGet, kTasks), after);
    }

    // However the engine closes the run, the plan is done with: a later tap sends nothing.
    void planIsApprovedOnce_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("complete") << obj(R"({"session_id":"t1","status":"complete"})");
        QTest::newRow("failed") << obj(R"({"session_id":"t1","status":"failed"})");
        QTest::newRow("stuck") << obj(R"({"session_id":"t1","status":"stuck"})");
        QTest::newRow("no status") << QJsonObject{};
        QTest::newRow("still awaiting") << obj(R"({"session_id":"t1","status":"awaiting_approval"})");
    }
    void planIsApprovedOnce() {
        QFETCH(QJsonObject, reply);
        engine().setReply(kGet, kTasks, ScriptedReply::json(QJsonArray{}));
        engine().setReply(kPost, kApprove, ScriptedReply::json(reply));
        attachAwaiting(QStringLiteral("t1"));
        QStringList lines;
        {
            StdoutCapture out;
            controller().approveTask();
            QVERIFY(allUnitsEnded());
            QVERIFY(!session().isApproving());
            controller().approveTask();
            QVERIFY(allUnitsEnded());
            lines = out.lines();
        }
        QCOMPARE(lines, (QStringList{"[Kestro] approveTask: approving t1",
                                     "[Kestro] approveTask: t1 does not await approval, ignoring tap"}));
        QCOMPARE(count(kPost, kApprove), 1);
        QCOMPARE(session().currentTaskId(), std::optional<QString>("t1"));
        QVERIFY(!session().awaitsApproval(QStringLiteral("t1")));
        QCOMPARE(rows(session()).count(asst("text", "Executing…")), 1);
    }

    // Where the chat learns that a plan awaits approval: a task reply, a load and a restore,
    // each with the status the engine gave; the watcher's polls during an approval.
    void statusSources_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("awaits");
        for (const char *source : {"reply", "load", "restore"}) {
            QTest::addRow("%s awaiting_approval", source) << source << "awaiting_approval" << true;
            QTest::addRow("%s executing", source) << source << "executing" << false;
            QTest::addRow("%s complete", source) << source << "complete" << false;
            QTest::addRow("%s failed", source) << source << "failed" << false;
            QTest::addRow("%s rejected", source) << source << "rejected" << false;
        }
        QTest::newRow("reply without status") << "reply" << QString() << false;
    }
    void statusSources() {
        QFETCH(QString, source);
        QFETCH(QString, status);
        QFETCH(bool, awaits);
        QJsonObject task = plannedTask("t1");
        if (status.isNull())
            task.remove("status");
        else
            task.insert("status", status);
        // The restore brings back only tasks that wait; the others stay a step ahead of it.
        QJsonObject waiting = plannedTask("t1");
        engine().setReply(kGet, kTasks, ScriptedReply::json(QJsonArray{source == "restore" ? waiting : task}));
        if (source == "reply") {
            engine().setReply(kPost, kStream, streamOf({{done(task)}}));
            send(QStringLiteral("fix it"));
        } else if (source == "load") {
            controller().startLoadTask(QStringLiteral("t1"));
        } else {
            Handoff handoff;
            controller().onAppear(handoff);
        }
        QVERIFY(allUnitsEnded());
        QCOMPARE(session().currentTaskId(), std::optional<QString>("t1"));
        if (source == "restore") {
            QVERIFY(session().awaitsApproval(QStringLiteral("t1")));
            // A later load of the same task says how it moved on.
            engine().setReply(kGet, kTasks, ScriptedReply::json(QJsonArray{task}));
            controller().startLoadTask(QStringLiteral("t1"));
            QVERIFY(allUnitsEnded());
        }
        QCOMPARE(session().awaitsApproval(QStringLiteral("t1")), awaits);
        // A complete reply shows no plan at all; any other shows it, with buttons as it awaits.
        const ChatMessage &last = session().messages().last();
        QCOMPARE(last.type == kind::steps, !(source == "reply" && status == "complete"));
        QCOMPARE(
            display::planOffersActions(last, session().currentTaskId(), session().awaitsApproval(QStringLiteral("t1"))),
            awaits);
    }

    void watcherTellsTheRunningStatus() {
        QList<QString> seen;
        connect(&session(), &ChatSessionModel::taskStatusChanged, this,
                [&](const QString &id) { seen.append(id + QLatin1Char('=') + session().taskStatus(id)->word); });
        engine().setReply(kGet, kTasks,
                          ScriptedReply::json(QJsonArray{QJsonObject{{"session_id", "t1"}, {"status", "executing"}}}));
        engine().setReply(kPost, kApprove, ScriptedReply::json(obj(R"({"status":"complete"})")).withDelay(400));
        attachAwaiting(QStringLiteral("t1"));
        StdoutCapture out;
        controller().approveTask();
        QTRY_VERIFY(seen.contains(QStringLiteral("t1=executing")));
        QVERIFY(allUnitsEnded());
        QCOMPARE(seen.last(), QStringLiteral("t1=complete"));
    }

    // A poll in flight when the approval ends adds nothing after the closing row.
    void noRowsAfterClosingRow() {
        const QJsonArray results{stepResult("a", 0), stepResult("b", 1)};
        engine().setReply(
            kGet, kTasks,
            ScriptedReply::json(
                QJsonArray{QJsonObject{{"session_id", "t1"}, {"status", "executing"}, {"step_results", results}}})
                .withDelay(400));
        engine().setReply(kPost, kApprove,
                          ScriptedReply::json(obj(R"({"status":"failed","diagnosis":"Still down",
                                                      "summary":{"status":"failed","headline":"Not fixed"}})"))
                              .withDelay(150));
        attachAwaiting(QStringLiteral("t1"));
        StdoutCapture out;
        controller().approveTask();
        QVERIFY(engine().waitForRequests(kGet, kTasks, 1));
        QTRY_VERIFY(!session().isApproving());
        QCOMPARE(rows(session()), (QStringList{asst("text", "Executing…"), asst("error", "Still down")}));
        QCOMPARE(session().messages().last().summary->headline, QStringLiteral("Not fixed"));
        QVERIFY(allUnitsEnded()); // the poll in flight has come back meanwhile
        QCOMPARE(rows(session()), (QStringList{asst("text", "Executing…"), asst("error", "Still down")}));
    }

    // "stuck" ends the watcher while the approval still waits.
    void stuckEndsWatcher() {
        const QJsonArray results{stepResult("a", 0), stepResult("b", 2), stepResult("c", 0)};
        engine().setReply(kGet, kTasks,
                          ScriptedReply::json(QJsonArray{
                              QJsonObject{{"session_id", "t1"}, {"status", "stuck"}, {"step_results", results}}}));
        engine().setReply(
            kPost, kApprove,
            ScriptedReply::json(QJsonObject{{"status", "stuck"}, {"step_results", results}}).withDelay(800));
        attachAwaiting(QStringLiteral("t1"));
        StdoutCapture out;
        controller().approveTask();
        QTRY_COMPARE(rows(session()).size(), 4);
        test::expectNothingFor(250ms);
        QCOMPARE(count(kGet, kTasks), 1); // no poll after the "stuck" one
        QVERIFY(session().isApproving());
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()),
                 (QStringList{asst("text", "Executing…"), asst("result", "✓ a\na ok"), asst("error", "✗ b\nb ok"),
                              asst("result", "✓ c\nc ok"), asst("error", "1 of 3 steps failed.")}));
    }

    void watcherKeepsPollingWithoutTheTask() {
        engine().setReply(kGet, kTasks, ScriptedReply::json(QJsonArray{}));
        engine().setReply(kPost, kApprove, ScriptedReply::json(obj(R"({"status":"complete"})")).withDelay(500));
        attachAwaiting(QStringLiteral("t1"));
        StdoutCapture out;
        controller().approveTask();
        QVERIFY(allUnitsEnded());
        QVERIFY(count(kGet, kTasks) >= 3);
        QCOMPARE(rows(session()), (QStringList{asst("text", "Executing…"), asst("result", "All 0 steps completed.")}));
    }

    void approvalReplyNotJson() {
        engine().setReply(kGet, kTasks,
                          ScriptedReply::json(QJsonArray{
                              QJsonObject{{"session_id", "t1"}, {"step_results", QJsonArray{stepResult("a", 0)}}}}));
        engine().setReply(kPost, kApprove, ScriptedReply::raw("Internal error", 500, "text/plain").withDelay(300));
        attachAwaiting(QStringLiteral("t1"));
        StdoutCapture out;
        controller().approveTask();
        QVERIFY(allUnitsEnded());
        const QStringList got = rows(session());
        QCOMPARE(got.size(), 3);
        QCOMPARE(got.mid(0, 2), (QStringList{asst("text", "Executing…"), asst("result", "✓ a\na ok")}));
        QVERIFY2(got.at(2).startsWith(asst("error", "Error: ")), qPrintable(got.at(2)));
        QVERIFY(!session().isLoading());
        QVERIFY(!session().isApproving());
        QCOMPARE(session().currentTaskId(), std::nullopt);
    }

    // A list at the top level counts as an empty reply.
    void approvalReplyList() {
        engine().setReply(kGet, kTasks, ScriptedReply::json(QJsonArray{}));
        engine().setReply(kPost, kApprove, ScriptedReply::json(QJsonArray{QJsonObject{{"status", "complete"}}}));
        attachAwaiting(QStringLiteral("t1"));
        StdoutCapture out;
        controller().approveTask();
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()), (QStringList{asst("text", "Executing…"),
                                               asst("text", "Execution finished with no definitive status.")}));
        QCOMPARE(session().currentTaskId(), std::optional<QString>("t1"));
    }

    void stopDuringApproval() {
        engine().setReply(kGet, kTasks, ScriptedReply::json(QJsonArray{}));
        engine().setReply(kPost, kApprove, ScriptedReply::hanging());
        engine().setReply(kPost, QStringLiteral("/api/v1/tasks/t1/stop"), ScriptedReply::json(QJsonObject{}));
        attachAwaiting(QStringLiteral("t1"));
        StdoutCapture out;
        controller().approveTask();
        QVERIFY(engine().waitForRequests(kPost, kApprove, 1));
        controller().stopTask();
        QVERIFY(!session().isLoading());
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()), (QStringList{asst("text", "Executing…"), asst("text", "Stopped."),
                                               asst("error", "Error: Operation canceled")}));
        QVERIFY(!session().isApproving());
        QCOMPARE(session().currentTaskId(), std::nullopt);
        QCOMPARE(count(kPost, QStringLiteral("/api/v1/tasks/t1/stop")), 1);
        const int polls = count(kGet, kTasks);
        test::expectNothingFor(200ms);
        QCOMPARE(count(kGet, kTasks), polls); // the watcher has ended
    }

    void stopWithoutTask() {
        controller().stopTask();
        QVERIFY(allUnitsEnded());
        QCOMPARE(rows(session()), QStringList{asst("text", "Stopped.")});
        test::expectNothingFor(100ms);
        QCOMPARE(engine().requests().size(), 0);
    }

    void reject() {
        const qsizetype mark = AppEventClient::shared().buffer().size();
        attachAwaiting(QStringLiteral("t1"));
        session().setIsApproving(true);
        controller().rejectTask(); // does nothing while an approval runs
        QVERIFY(session().messages().isEmpty());
        QCOMPARE(session().currentTaskId(), std::optional<QString>("t1"));
        QCOMPARE(eventsSince(mark).size(), 0);

        session().setIsApproving(false);
        controller().rejectTask();
        QCOMPARE(rows(session()), QStringList{asst("text", "Task rejected.")});
        QCOMPARE(session().currentTaskId(), std::nullopt);
        const QList<QJsonObject> events = eventsSince(mark);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value("data").toObject().value("action").toString(), QStringLiteral("deny"));
        QCOMPARE(events.first().value("data").toObject().value("context").toString(), QStringLiteral("chat"));
        QVERIFY(!session().awaitsApproval(QStringLiteral("t1")));

        // A task turned down is not turned down again, and one that never awaited approval
        // is not turned down at all.
        session().setCurrentTaskId(QStringLiteral("t1"));
        controller().rejectTask();
        session().setTaskStatus(QStringLiteral("t2"), model::TaskStatus::of(model::TaskStatus::Kind::Complete));
        session().setCurrentTaskId(QStringLiteral("t2"));
        controller().rejectTask();
        QCOMPARE(rows(session()), QStringList{asst("text", "Task rejected.")});
        QCOMPARE(session().currentTaskId(), std::optional<QString>("t2"));
        QCOMPARE(eventsSince(mark).size(), 1);
    }

    // Dropping the controller mid-stream ends its units there and then, without touching the rows
    // again; the rest of the stream, arriving later, reaches nothing.
    void controllerDroppedMidStream() {
        engine().setReply(kPost, kStream, streamOf({{token("x")}, {done(plannedTask("t")), 300}}));
        send(QStringLiteral("hi"));
        QTRY_COMPARE(rows(session()), (QStringList{user("hi"), asst("text", "x")}));
        int changes = 0;
        connect(&session(), &ChatSessionModel::changed, this, [&changes] { ++changes; });
        m_controller.reset();
        QCOMPARE(changes, 0);
        test::expectNothingFor(500ms);
    }
};

QTEST_GUILESS_MAIN(TestChatController)
#include "tst_chat_controller.moc"
