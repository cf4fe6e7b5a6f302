// The real state object and main window against the simulated engine over HTTP: the window
// starts on "Starting daemon…", the state object launches its engine (a stand-in process; the
// simulated engine starts answering on the engine's address once it runs), and the dashboard
// comes alive with metrics, watched services and the first incident. Approving the incident's
// plan from the dashboard runs it in the chat, step by step, to the closing row.

#include "app/WindowRouter.h"
#include "state/AppState.h"
#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "support/FakeTools.h"
#include "support/SimulatedSession.h"
#include "ui/monitoring/DashboardView.h"
#include "ui/shell/MainWindowView.h"

#include <QTest>

using namespace kestro;
using namespace kestro::app;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;

namespace {

constexpr double kSpeed = 20; // the first incident awaits approval after 22 simulated seconds

// "type|content" for every row.
QStringList rows(const state::chat::ChatSessionModel &session) {
    QStringList out;
    for (const state::chat::ChatMessage &m : session.messages())
        out.append(m.type + QLatin1Char('|') + m.content);
    return out;
}
QByteArray rowsText(const state::chat::ChatSessionModel &session) {
    return rows(session).join(QLatin1Char('\n')).toUtf8();
}

} // namespace

class TstSimulatedApp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fromStartingToAnIncidentApprovedInTheChat() {
        test::SimulatedSession session(kSpeed);
        AppState &state = session.start();
        MainWindow window(state, session.diagnosis(), {});
        window.show();
        auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
        QVERIFY(shell);
        auto *dashboard = shell->detailScreen()->findChild<DashboardView *>();
        QVERIFY(dashboard);
        dashboard->refresh();
        QCOMPARE(dashboard->derived().headline, QStringLiteral("Starting daemon…"));

        // The engine process runs; from now on the simulated engine answers on its address.
        QString why;
        QVERIFY2(session.waitForEngine(&why), qPrintable(why));
        const qint64 enginePid = session.enginePid();
        QVERIFY(test::processAlive(enginePid));

        QTRY_VERIFY_WITH_TIMEOUT(state.daemonRunning() && state.metricsReady(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(state.watchedStatus().value(QStringLiteral("api")), QStringLiteral("running"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(state.watchedContainers().contains(QStringLiteral("worker")), 5000);
        QVERIFY(!state.uptime().isEmpty());
        // Costs are the last fetch of a refresh, so they may land a moment after the metrics.
        QTRY_VERIFY_WITH_TIMEOUT(state.weeklyTotal() > 0, 5000);
        QVERIFY(!state.recentEvents().isEmpty());

        // The first incident: planned, then waiting for approval, on the dashboard.
        const QString trigger = QStringLiteral("Container 'worker' exited with code 137 (killed: out of memory)");
        QTRY_COMPARE_WITH_TIMEOUT(dashboard->derived().headline, trigger, 15000);
        QCOMPARE(state.pendingTasks().size(), 1);
        const PendingTask task = state.pendingTasks().first();
        QCOMPARE(task.steps.size(), 4);
        // While it was planning its critical event made the health critical; a plan to approve
        // makes it a warning (at the end of the cycle that brought the task).
        QTRY_COMPARE_WITH_TIMEOUT(state.health(), HealthStatus::Warning, 2000);
        QCOMPARE(state.watchedStatus().value(QStringLiteral("worker")), QStringLiteral("failed"));
        const QList<double> earlier = state.cpuHistory();
        QTRY_VERIFY_WITH_TIMEOUT(state.cpuHistory() != earlier, 5000); // the metrics move

        // "Review & approve" opens the task in the chat; approving runs its steps.
        shell->dashboardCallbacks().onApproveTask(task.id);
        QCOMPARE(shell->selection(), SidebarDestination::Chat);
        state::chat::ChatSessionModel &chat = shell->chatSession();
        QTRY_COMPARE_WITH_TIMEOUT(chat.currentTaskId(), std::optional<QString>(task.id), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!chat.messages().isEmpty() && chat.messages().last().type == QLatin1String("steps"),
                                 5000);
        shell->chatController().approveTask();
        QVERIFY(chat.isApproving());
        QTRY_VERIFY2_WITH_TIMEOUT(!chat.isApproving(), rowsText(chat).constData(), 15000);

        QStringList run = rows(chat);
        const qsizetype executing = run.indexOf(QStringLiteral("text|Executing…"));
        QVERIFY2(executing >= 0, rowsText(chat).constData());
        run = run.mid(executing + 1);
        QCOMPARE(run.size(), 5);
        for (int i = 0; i < 4; ++i)
            QVERIFY2(run[i].startsWith(QStringLiteral("result|✓ ")), qPrintable(run[i]));
        QVERIFY(run[1].startsWith(QStringLiteral("result|✓ docker update --memory 1g")));
        QCOMPARE(run[4], QStringLiteral("result|The worker is back with a 1 GiB limit and has stayed healthy since."));
        QVERIFY(chat.messages().last().summary.has_value());
        QCOMPARE(chat.messages().last().summary->headline, QStringLiteral("Worker restarted with more memory"));

        // The engine heals: the task leaves the dashboard and the worker runs again.
        QTRY_VERIFY_WITH_TIMEOUT(state.pendingTasks().isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(state.watchedStatus().value(QStringLiteral("worker")), QStringLiteral("running"),
                                  5000);

        state.shutdown();
        QTRY_VERIFY_WITH_TIMEOUT(!test::processAlive(enginePid), 5000);
    }
};

QTEST_MAIN(TstSimulatedApp)
#include "tst_simulated_app_ui.moc"
