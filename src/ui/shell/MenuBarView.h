#pragma once

#include "ui/components/CoalescedRefresh.h"

// The tray menu: the engine's state in one line, the first three grouped events, today's cost in
// production run mode, and Open, Pause/Resume and Quit. It keeps one action per place in the menu
// and copies the computed items onto them on every change of the state, so an open menu follows
// the poll without ever being rebuilt.

#include "state/MenuModel.h"

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class MenuBarView : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openMainWindow; // shows the main window, making one when needed
        std::function<void()> quit;           // the normal termination path
    };
    MenuBarView(state::AppState &state, Actions actions, QObject *parent = nullptr);
    ~MenuBarView() override;

    QMenu *menu() const { return m_menu.get(); }
    // The visible actions top to bottom (separators included), as the menu shows them.
    QList<QAction *> visibleActions() const;
    // Recomputes the items from the state now (changes schedule this once per event-loop turn).
    void refresh();

    // The three commands, as a click runs them.
    void openWindow();
    void toggleMonitoring();
    void quit();

    // The inputs of the menu as the state holds them now.
    static state::menumodel::Inputs inputsFrom(const state::AppState &state);
    // The coloured dot of the status line, in colour in every mode of the icon.
    static QIcon healthIcon(model::HealthStatus health);
    // The tray icon: the brand mark at 16 (and 32) pixels, a light glyph with a dark edge, so it
    // reads on dark and on light panels alike (the desktop does not say which it has).
    static QIcon trayIcon();
    static const QColor &trayGlyphColor();
    static const QColor &trayEdgeColor();

protected:
    // Keeps the status line out of the pointer's way: not highlighted, not clickable.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleRefresh();
    void apply(const QList<state::menumodel::Item> &items);

    QPointer<state::AppState> m_state;
    Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    CoalescedRefresh m_refresher{this, [this] { refresh(); }};

    QAction *m_status;
    QAction *m_sepEvents;
    QList<QAction *> m_events;
    QAction *m_noEvents;
    QAction *m_sepCost;
    QAction *m_cost;
    QAction *m_sepCommands;
    QAction *m_open;
    QAction *m_toggle;
    QAction *m_sepQuit;
    QAction *m_quit;
    model::HealthStatus m_iconHealth = model::HealthStatus::Unknown;
    bool m_iconSet = false;
};

} // namespace kestro::ui
