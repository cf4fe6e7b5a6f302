#include "services/SecretServiceKeychain.h"
#include "state/AppState.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestro"));
    QApplication::setOrganizationName(QStringLiteral("Kestro"));

    // The state object reads stored secrets while it is built, so the keychain comes first.
    kestro::KeychainStore::setBackend(std::make_shared<kestro::SecretServiceKeychain>());
    kestro::AppState state;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kestro"));
    window.resize(960, 640);
    window.show();
    return QApplication::exec();
}
