// The program's entry: the crash reporter, one copy per user, the life-cycle delegate, fonts and
// the updater, the one state object, the diagnosis controller, the main window and the tray.

#include "app/AppDelegate.h"
#include "app/AppIcon.h"
#include "app/AppShell.h"
#include "app/WindowRouter.h"
#include "platform/LoaderPages.h"
#include "platform/Platform.h"
#include "platform/SingleInstance.h"
#include "platform/Updater.h"
#include "services/CrashReporter.h"
#include "services/KestroUpdaterDelegate.h"
#include "services/NotificationManager.h"
#include "services/SecretServiceKeychain.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "state/EventActions.h"
#include "ui/components/KestroTheme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>

#include <thread>

using namespace kestro;

int main(int argc, char *argv[]) {
    // Before anything else runs, so that a crash anywhere in start-up (the state object reading
    // the keychain and starting the engine, the first window) leaves a report, and the first
    // screen's breadcrumb is recorded.
    services::crashreport::install();

    QApplication app(argc, argv);
    // Opening the session bus takes a round trip to the bus and back (much longer where the bus
    // must first be launched), and the notifications, the tray and the motion setting each ask
    // for it before the first window is painted. Opened beside the rest of the start-up, it is
    // there when the first of them asks. Joined before the application object goes.
    const std::jthread sessionBus([] { QDBusConnection::sessionBus(); });
    QApplication::setApplicationName(QStringLiteral("Kestro"));
    QApplication::setOrganizationName(QStringLiteral("Kestro"));
    // The window, the tray and the notifications carry the desktop entry's identity and icon.
    QApplication::setDesktopFileName(platform::appIdentifier());
    QApplication::setWindowIcon(app::appIcon());
    // Stock controls (menus, tooltips, pop-ups) in the dark theme like everything else.
    ui::theme::applyApplicationLook();
    // Closing the main window leaves the application in the tray; the shell decides otherwise
    // when there is no tray.
    QApplication::setQuitOnLastWindowClosed(false);

    // One copy per user, decided before the state object exists: a second copy never touches the
    // first copy's engine. It asks the first copy to show its window and leaves.
    platform::SingleInstance instance(platform::SingleInstance::runtimeDirectory(), platform::appIdentifier());
    if (!instance.acquire()) {
        instance.notifyPrimary();
        return 0;
    }

    app::AppDelegate delegate;
    delegate.installQuitHandlers();

    // The updater never checks on Linux; its delegate still logs the launch check.
    platform::NullUpdater updater;
    static services::KestroUpdaterDelegate updaterDelegate;
    ui::theme::registerFonts();
    QTimer::singleShot(3000, Qt::PreciseTimer, &updater, [&updater] { services::explicitLaunchUpdateCheck(updater); });

    // Health notifications stay quiet while one of the application's windows is active.
    services::NotificationManager::shared().setActivePredicate([] { return QApplication::activeWindow() != nullptr; });

    // The state object reads stored secrets while it is built, so the keychain comes first.
    services::keychain::setBackend(std::make_shared<services::SecretServiceKeychain>());
    state::AppState state;
    // Owned by the state object, so a diagnosis outlives the window that started it.
    auto *diagnosis = new state::DiagnosisController(state, [&state](QString summary, std::optional<qint64> eventId) {
        return state.eventActions().createTaskFromEventSummary(std::move(summary), eventId);
    });

    app::AppShell shell(state, delegate, *diagnosis);
    QObject::connect(&instance, &platform::SingleInstance::showRequested, &shell, &app::AppShell::onAnotherCopyStarted);
    shell.start();

    // Launching has finished once the event loop runs.
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    // By then every library loaded so far is bound; its relocation tables are not read again.
    QTimer::singleShot(0, &delegate, [] { platform::releaseRelocationPages(); });

    const int code = QApplication::exec();
    // Every way out has run the terminate sequence by now; stopping again is harmless, and the
    // engine never outlives the application.
    delegate.terminateSequence();
    state.shutdown();
    return code;
}
