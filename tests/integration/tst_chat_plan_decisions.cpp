// The chat's decisions on a plan against the fake engine, with the application state beside it as
// in the application: a rejection in the chat reaches the engine the way the rest of the
// application sends one, and what the application's refreshes learn of a task decides whether
// its plan still offers Approve and Reject.

#include "state/AppState.h"
#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "support/EngineHarness.h"
#include "support/Waits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::state;
using namespace kestro::state::chat;
using kestro::test::EngineHarness;
using kestro::test::RecordedRequest;
using kestro::test::ScriptedReply;

namespace {

const QString kTasks = QStringLiteral("/api/v1/tasks");
const QString kApprove = QStringLiteral("/api/v1/approve");

// One event task of the engine, with a plan.
QJsonObject eventTask(const QString &id, const QString &status) {
    return QJsonObject{
        {"session_id", id},
        {"status", status},
        {"trigger_type", "event"},
        {"trigger_detail", "nginx is down"},
        {"diagnosis", "nginx crashed"},
        {"risk", "medium"},
        {"steps", QJsonArray{QJsonObject{{"command", "systemctl restart nginx"}, {"description", "Restart"}}}}};
}

bool pending(const AppState &state, const QString &id) {
    return std::ranges::any_of(state.pendingTasks(), [&](const model::PendingTask &t) { return t.id == id; });
}

// The engine's task list holds one task whose status the test moves on; a rejection it hears
// turns the task down.
struct Engine {
    EngineHarness h;
    QString status = QStringLiteral("awaiting_approval");

    Engine() {
        h.serveHealthyEngine();
        h.engine.setHandler(QStringLiteral("GET"), kTasks, [this](const RecordedRequest &) {
            return ScriptedReply::json(QJsonArray{eventTask(QStringLiteral("t1"), status)});
        });
        h.engine.setHandler(QStringLiteral("POST"), kApprove, [this](const RecordedRequest &r) {
            if (r.jsonBody().object().value("approved") == QJsonValue(false))
                status = QStringLiteral("rejected");
            return ScriptedReply::json(QJsonObject{{"ok", true}});
        });
    }
    QList<RecordedRequest> approvals() const { return h.engine.requests(QStringLiteral("POST"), kApprove); }
};

} // namespace

class TstChatPlanDecisions : public QObject {
    Q_OBJECT

    static bool unitsEnded(ChatController &controller) {
        return QTest::qWaitFor([&] { return controller.runningUnits() == 0; }, 5000);
    }
    static bool workEnded(const AppState &state) {
        return QTest::qWaitFor([&] { return state.runningWork() == 0; }, 5000);
    }

private Q_SLOTS:
    void rejectionReachesTheEngine() {
        Engine engine;
        AppState state;
        state.setWatchersHydrated(true);
        QCoro::waitFor(state.refresh());
        QVERIFY(pending(state, QStringLiteral("t1")));

        ChatController controller(&state);
        ChatSessionModel &session = controller.session();
        controller.startLoadTask(QStringLiteral("t1"));
        QVERIFY(unitsEnded(controller));
        QVERIFY(session.awaitsApproval(QStringLiteral("t1")));

        controller.rejectTask();
        // The dashboard's card goes at once, before the engine has answered.
        QVERIFY(!pending(state, QStringLiteral("t1")));
        QCOMPARE(session.messages().last().content, QStringLiteral("Task rejected."));
        QCOMPARE(session.currentTaskId(), std::nullopt);
        QVERIFY(workEnded(state));

        const QList<RecordedRequest> approvals = engine.approvals();
        QCOMPARE(approvals.size(), 1);
        QCOMPARE(approvals.first().jsonBody().object(), (QJsonObject{{"session_id", "t1"}, {"approved", false}}));
        QCOMPARE(approvals.first().header("authorization"), QByteArray("Bearer ") + EngineHarness::token);

        // The next poll no longer offers it.
        QCoro::waitFor(state.refresh());
        QVERIFY(!pending(state, QStringLiteral("t1")));
        QCOMPARE(session.taskStatus(QStringLiteral("t1"))->word, QStringLiteral("rejected"));
    }

    // Closing the chat right after Reject (the window goes) neither cuts the rejection off nor
    // leaves its refresh to finish on behalf of a chat that is gone.
    void rejectionOutlivesTheChat() {
        Engine engine;
        AppState state;
        state.setWatchersHydrated(true);
        QCoro::waitFor(state.refresh());
        auto controller = std::make_unique<ChatController>(&state);
        controller->startLoadTask(QStringLiteral("t1"));
        QVERIFY(unitsEnded(*controller));

        controller->rejectTask();
        controller.reset();
        QVERIFY(workEnded(state));
        QCOMPARE(engine.approvals().size(), 1);
        QCOMPARE(engine.status, QStringLiteral("rejected"));
        QVERIFY(!pending(state, QStringLiteral("t1")));
    }

    // A rejection that cannot be sent: the chat says so and lets the task go all the same; the
    // task comes back to the dashboard with the next refresh, as the engine still lists it.
    void rejectionThatCannotBeSent() {
        Engine engine;
        AppState state;
        state.setWatchersHydrated(true);
        QCoro::waitFor(state.refresh());
        ChatController controller(&state);
        ChatSessionModel &session = controller.session();
        controller.startLoadTask(QStringLiteral("t1"));
        QVERIFY(unitsEnded(controller));
        engine.h.engine.setReply(QStringLiteral("POST"), kApprove, ScriptedReply::json(QJsonObject{}).closingMidBody());

        controller.rejectTask();
        QVERIFY(!pending(state, QStringLiteral("t1")));
        QCOMPARE(session.messages().last().content, QStringLiteral("Task rejected."));
        QCOMPARE(session.currentTaskId(), std::nullopt);
        QVERIFY(workEnded(state));
        QCOMPARE(engine.approvals().size(), 1);
        QVERIFY(pending(state, QStringLiteral("t1")));
        QVERIFY(state.daemonLogs().isEmpty());
        // The chat has turned it down; a poll does not put its plan back up for approval.
        QVERIFY(!session.awaitsApproval(QStringLiteral("t1")));
        // Opened again from the dashboard, it is offered again.
        controller.startLoadTask(QStringLiteral("t1"));
        QVERIFY(unitsEnded(controller));
        QVERIFY(session.awaitsApproval(QStringLiteral("t1")));
    }

    // A plan approved or turned down elsewhere (the dashboard, the phone) stops offering its
    // buttons with the next refresh; a refresh answered before the chat's own decision does not
    // offer it again.
    void refreshesTellHowTheTaskMovedOn() {
        Engine engine;
        AppState state;
        state.setWatchersHydrated(true);
        ChatController controller(&state);
        ChatSessionModel &session = controller.session();
        controller.startLoadTask(QStringLiteral("t1"));
        QVERIFY(unitsEnded(controller));
        QVERIFY(session.awaitsApproval(QStringLiteral("t1")));

        engine.status = QStringLiteral("executing");
        QCoro::waitFor(state.refresh());
        QVERIFY(!session.awaitsApproval(QStringLiteral("t1")));
        QCOMPARE(session.taskStatus(QStringLiteral("t1"))->word, QStringLiteral("executing"));

        engine.status = QStringLiteral("awaiting_approval");
        QCoro::waitFor(state.refresh());
        QVERIFY(!session.awaitsApproval(QStringLiteral("t1")));
    }
};

QTEST_GUILESS_MAIN(TstChatPlanDecisions)
#include "tst_chat_plan_decisions.moc"
