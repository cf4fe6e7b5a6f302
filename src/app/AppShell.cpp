#include "app/AppShell.h"

#include "app/AppDelegate.h"
#include "app/WindowRouter.h"
#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "services/NotificationManager.h"
#include "ui/shell/MainWindowView.h"
#include "ui/shell/MenuBarView.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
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
    services::NotificationManager::shared().setActivationHandler(nullptr);

AppShell::~AppShell() {
    if (m_window)
        delete m_window.data();
    delete m_tray;
}

void AppShell::start() {
    m_menu = std::make_unique<ui::MenuBarView>(
        m_state, ui::MenuBarView::Actions{[this] { openMainWindow(); }, [this] { m_delegate.requestTerminate(); }});
    if (m_trayAvailable) {
        m_tray = new QSystemTrayIcon;
        m_tray->setToolTip(QStringLiteral("Kestro"));
        m_tray->setContextMenu(m_menu->menu());
        updateTrayIcon();
        // A pull-down menu: a plain click opens it too.
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_menu && !m_menu->menu()->isVisible())
                m_menu->menu()->popup(QCursor::pos());
        });
    // A notification says "Tap to review.": a click brings the dashboard forward.
    services::NotificationManager::shared().setActivationHandler([this](const QString &) { openDashboard(); });
        // The icon follows the desktop's light or dark panel, as a template image would.
        qApp->installEventFilter(this);
        m_tray->show();
    }
    openMainWindow();
}

bool AppShell::eventFilter(QObject *watched, QEvent *event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        updateTrayIcon();
    return false;
}

void AppShell::updateTrayIcon() {
void AppShell::openDashboard() {
    openMainWindow();
    // Only the main window shell has a dashboard; the sign-in and first-run screens stay as they are.
    if (auto *shell = qobject_cast<ui::MainWindowView *>(m_window->router()->currentView()))
        shell->select(state::SidebarDestination::Dashboard);
}

    if (m_tray)
        m_tray->setIcon(ui::MenuBarView::trayIcon(QGuiApplication::palette().color(QPalette::WindowText)));
}

void AppShell::openMainWindow() {
    if (!m_window) {
        m_window = new MainWindow(m_state, m_diagnosis, [this] { m_delegate.requestTerminate(); });
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_window, &MainWindow::closed, this, &AppShell::onWindowClosed);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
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

void AppShell::onWindowClosed() {
    if (m_trayAvailable)
        return;
    // Nothing else could reach the application: quit once the close has finished.
    QTimer::singleShot(0, &m_delegate, [this] { m_delegate.requestTerminate(); });
}

} // namespace kestro::app
