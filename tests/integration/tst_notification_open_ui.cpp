// A click on a health notification, through the session bus and the fake notification server:
// the main window comes forward on its dashboard, whether it was hidden or showed another screen.

#include "app/AppDelegate.h"
#include "app/AppShell.h"
#include "app/WindowRouter.h"
#include "platform/NotificationBackend.h"
#include "services/NotificationManager.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "support/DashboardScenarios.h"
#include "support/FakeNotificationServer.h"
#include "support/Waits.h"
#include "ui/shell/MainWindowView.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::state;

namespace {
QCoro::Task<CreateTaskResult> noTask(QString, std::optional<qint64>) { co_return CreateTaskResult{}; }

ui::MainWindowView *shellView(const app::AppShell &shell) {
    return shell.mainWindow() ? qobject_cast<ui::MainWindowView *>(shell.mainWindow()->router()->currentView())
                              : nullptr;
}
} // namespace

class TestNotificationOpenUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clickShowsTheDashboard() {
        if (!test::FakeNotificationServer::sessionBusAvailable())
            QSKIP("no session bus (scripts/test runs the tests under dbus-run-session)");
        test::FakeNotificationServer server;
        QString why;
        if (!server.start(&why))
            QSKIP(qPrintable(why));
        test::QuietState quiet;
        AppState &state = quiet.state();
        state.setIsOnboarded(true);
        services::NotificationManager::shared().setBackend(std::make_unique<platform::DBusNotificationBackend>());
        auto *diagnosis = new DiagnosisController(state, noTask);
        app::AppDelegate delegate;
        app::AppShell shell(state, delegate, *diagnosis);
        shell.setTrayAvailable(false);
        shell.start();
        ui::MainWindowView *view = shellView(shell);
        QVERIFY(view);

        // Away on another screen, the window hidden: a health change posts a notification.
        view->select(SidebarDestination::Settings);
        shell.mainWindow()->hide();
        services::NotificationManager::shared().notify(model::HealthStatus::Critical);
        QTRY_COMPARE(server.received.size(), 1);
        const uint id = server.received.at(0).id;

        server.invokeAction(id, QStringLiteral("default"));
        QTRY_VERIFY(shell.mainWindow()->isVisible());
        QCOMPARE(shellView(shell), view);
        QCOMPARE(view->selection(), SidebarDestination::Dashboard);

        // Open on the chat: the click brings the dashboard back.
        view->select(SidebarDestination::Chat);
        server.invokeAction(id, QStringLiteral("default"));
        QTRY_COMPARE(view->selection(), SidebarDestination::Dashboard);
    }
};

QTEST_MAIN(TestNotificationOpenUi)
#include "tst_notification_open_ui.moc"
