/*
 * Ties the main window, the tray menu and notification clicks together. start() sets up the menu,
 * tray and click handler before opening the window; from then on the menu, a notification click
 * and a second copy's start all lead to openMainWindow(), which reuses the current window or
 * builds one. Quitting from the menu or the window ends in AppDelegate::requestTerminate(), as
 * does closing the window while m_trayAvailable is false.
 */
#include "app/AppShell.h"

#include "app/AppDelegate.h"
#include "app/WindowRouter.h"
#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "services/NotificationManager.h"
#include "ui/shell/MainWindowView.h"
#include "ui/shell/MenuBarView.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace kestro::app {

AppShell::AppShell(state::AppState &state, AppDelegate &delegate, state::DiagnosisController &diagnosis,
                   QObject *parent)
    : QObject(parent), m_state(state), m_delegate(delegate), m_diagnosis(diagnosis),
      m_trayAvailable(QSystemTrayIcon::isSystemTrayAvailable()) {
    connect(&platform::AppNotifications::center(), &platform::AppNotifications::kestroAppDidLaunch, this,
            &AppShell::activateExistingWindow);
}

AppShell::~AppShell() {
    // The handler captures this shell and sits in a shared object, so it must be cleared before
    // the shell goes.
    services::NotificationManager::shared().setActivationHandler(nullptr);
    if (m_window)
        delete m_window.data();
    // Tray and window have no parent, hence the manual deletes. The tray goes before m_menu, whose
    // menu it shows, because members are destroyed after this body.
    delete m_tray;
}

void AppShell::start() {
    m_menu = std::make_unique<ui::MenuBarView>(
        m_state, ui::MenuBarView::Actions{[this] { openMainWindow(); }, [this] { m_delegate.requestTerminate(); }});
    if (m_trayAvailable) {
        m_tray = new QSystemTrayIcon;
        m_tray->setToolTip(QStringLiteral("Kestro"));
        m_tray->setContextMenu(m_menu->menu());
        m_tray->setIcon(ui::MenuBarView::trayIcon());
        // A pull-down menu: a plain click opens it too.
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_menu && !m_menu->menu()->isVisible())
                m_menu->menu()->popup(QCursor::pos());
        });
        m_tray->show();
    }
    // A notification says "Tap to review.": a click brings the dashboard forward.
    services::NotificationManager::shared().setActivationHandler([this](const QString &) { openDashboard(); });
    openMainWindow();
}

void AppShell::openMainWindow() {
    // m_window is a QPointer: it turns null once WA_DeleteOnClose has deleted the window, so the
    // next call builds another.
    if (!m_window) {
        m_window = new MainWindow(m_state, m_diagnosis, [this] { m_delegate.requestTerminate(); });
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_window, &MainWindow::closed, this, &AppShell::onWindowClosed);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AppShell::openDashboard() {
    // Must come first: it guarantees that m_window is set for the router lookup below.
    openMainWindow();
    // Only the main window shell has a dashboard; the sign-in and first-run screens stay as they are.
    if (auto *shell = qobject_cast<ui::MainWindowView *>(m_window->router()->currentView()))
        shell->select(state::SidebarDestination::Dashboard);
}

void AppShell::activateExistingWindow() {
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AppShell::onAnotherCopyStarted() {
    platform::logLine(QStringLiteral("[Kestro] Another copy was started; showing the main window"));
    openMainWindow();
}

// Runs inside MainWindow::closeEvent(), while requestTerminate() spins its own event loop, hence
// the zero timer.
void AppShell::onWindowClosed() {
    if (m_trayAvailable)
        return;
    // Nothing else could reach the application: quit once the close has finished.
    QTimer::singleShot(0, &m_delegate, [this] { m_delegate.requestTerminate(); });
}

} // namespace kestro::app
