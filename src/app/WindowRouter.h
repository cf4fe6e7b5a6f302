#pragma once

// The main window "main" and what it shows: the router inside it chooses between the sign-in
// screen, the first-run flow and the main window shell from the run mode and the state, and swaps
// the whole content when that choice changes.

#include "state/Navigation.h"
#include "ui/components/CoalescedRefresh.h"

#include <QKeySequence>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace kestro::state {
class AppState;
class DiagnosisController;
} // namespace kestro::state

namespace kestro::app {

class WindowRouter : public QWidget {
    Q_OBJECT
public:
    WindowRouter(state::AppState &state, state::DiagnosisController &diagnosis, QWidget *parent = nullptr);
    state::Route route() const { return m_route; }
    QWidget *currentView() const { return m_view; }
    // Re-evaluates the route now (changes of the state schedule this once per event-loop turn).
    void evaluate();

Q_SIGNALS:
    void routeChanged(kestro::state::Route route);

private:
    void showRoute(state::Route route);

    QPointer<state::AppState> m_state;
    state::DiagnosisController &m_diagnosis;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_view;
    state::Route m_route = state::Route::Main;
    bool m_shown = false;
    // Later in the same turn of the event loop: a view may be the one that changed the state
    // (the first-run flow's last step), so it must not be replaced under its own feet.
    ui::CoalescedRefresh m_scheduledEvaluate{this, [this] { evaluate(); }};
};

// The top-level window: titled "Kestro", 900 x 600 at first, dark, with the router as its
// content. Ctrl+Q quits from here (and from its sheets) through `quit`.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(state::AppState &state, state::DiagnosisController &diagnosis, std::function<void()> quit,
               QWidget *parent = nullptr);
    WindowRouter *router() const { return m_router; }
    static QPalette darkPalette();
    static QKeySequence quitKey(); // Ctrl+Q

Q_SIGNALS:
    void closed();

protected:
    void showEvent(QShowEvent *) override;
    void closeEvent(QCloseEvent *) override;

private:
    WindowRouter *m_router;
    std::function<void()> m_quit;
};

} // namespace kestro::app
