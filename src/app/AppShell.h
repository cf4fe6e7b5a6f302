#pragma once

// The application's two scenes: the main window (made on demand, one at a time; closing it
// deletes it and a later open builds fresh content) and the tray icon with its menu. Without a
// system tray nothing could bring a closed window back, so closing the main window then quits.

#include "app/WindowRouter.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QSystemTrayIcon;

namespace kestro::state {
class AppState;
class DiagnosisController;
} // namespace kestro::state

namespace kestro::ui {
class MenuBarView;
} // namespace kestro::ui

namespace kestro::app {

class AppDelegate;

class AppShell : public QObject {
    Q_OBJECT
public:
    AppShell(state::AppState &state, AppDelegate &delegate, state::DiagnosisController &diagnosis,
             QObject *parent = nullptr);
    ~AppShell() override;

    // Shows the tray icon when the desktop has a tray, and opens the main window.
    void start();
    // Brings the main window to the front, building a new one when none is open.
    void openMainWindow();
    // A click on one of the application's notifications: the main window, brought to the front
    // (built anew when none is open), on its dashboard.
    void openDashboard();
    // The launch notification: brings an existing main window forward; opens none.
    void activateExistingWindow();
    // Another copy of the application was started: it exits, this one shows its window.
    void onAnotherCopyStarted();

    MainWindow *mainWindow() const { return m_window; }
    ui::MenuBarView *menu() const { return m_menu.get(); }
    bool hasTray() const { return m_tray != nullptr; }
    // Set before start(): whether a tray is there to keep the application reachable.
    void setTrayAvailable(bool available) { m_trayAvailable = available; }

private:
    void onWindowClosed();

    state::AppState &m_state;
    AppDelegate &m_delegate;
    state::DiagnosisController &m_diagnosis;
    QPointer<MainWindow> m_window;
    std::unique_ptr<ui::MenuBarView> m_menu;
    QSystemTrayIcon *m_tray = nullptr;
    bool m_trayAvailable;
};

} // namespace kestro::app
