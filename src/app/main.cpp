#include "platform/AppNotifications.h"
#include "platform/QuitSignals.h"
#include "services/SecretServiceKeychain.h"
#include "state/AppState.h"

#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestro"));
    QApplication::setOrganizationName(QStringLiteral("Kestro"));
    kestro::platform::quitOnTerminationSignals();

    // The state object reads stored secrets while it is built, so the keychain comes first.
    kestro::KeychainStore::setBackend(std::make_shared<kestro::SecretServiceKeychain>());
    kestro::AppState state;

    // The quit path: announce the end, then let the event loop turn for half a second so the
    // state object can stop polling and the engine before the process exits.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        kestro::AppNotifications::center().postWillTerminate();
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
    });

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kestro"));
    window.resize(960, 640);
    window.show();
    return QApplication::exec();
}
