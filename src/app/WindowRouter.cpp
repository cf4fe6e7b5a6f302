#include "app/WindowRouter.h"

#include "state/AppState.h"
#include "ui/components/Accessibility.h"
#include "ui/components/KestroTheme.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/shell/AuthView.h"
#include "ui/shell/MainWindowView.h"

#include <QCloseEvent>
#include <QShortcut>
#include <QVBoxLayout>

namespace kestro::app {

// ---- WindowRouter ----------------------------------------------------------------------------------------

WindowRouter::WindowRouter(state::AppState &state, state::DiagnosisController &diagnosis, QWidget *parent)
    : QWidget(parent), m_state(&state), m_diagnosis(diagnosis) {
    setObjectName(QStringLiteral("windowRouter"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The run mode is read on every evaluation; any change of the state may change the route.
    connect(&state, &state::AppState::changed, this, [this] { m_scheduledEvaluate.request(); });
    evaluate();
}

void WindowRouter::evaluate() {
    m_scheduledEvaluate.clear();
    if (!m_state)
        return;
    const state::Route next = state::currentRoute(m_state->isAuthenticated(), m_state->isOnboarded());
    if (m_shown && next == m_route)
        return;
    showRoute(next);
}

void WindowRouter::showRoute(state::Route route) {
    if (m_view) {
        m_layout->removeWidget(m_view);
        m_view->hide();
        m_view->deleteLater();
    }
    state::AppState &state = *m_state;
    QWidget *view = nullptr;
    switch (route) {
    case state::Route::SignIn:
        view = new ui::AuthView(state, this);
        break;
    case state::Route::Onboarding:
        view = new ui::OnboardingView(state, this);
        break;
    case state::Route::Main:
        view = new ui::MainWindowView(state, m_diagnosis, this);
        break;
    }
    m_view = view;
    m_route = route;
    m_shown = true;
    m_layout->addWidget(view);
    view->show();
    Q_EMIT routeChanged(route);
}

// ---- MainWindow -------------------------------------------------------------------------------------------

QKeySequence MainWindow::quitKey() { return QKeySequence(Qt::CTRL | Qt::Key_Q); }

QPalette MainWindow::darkPalette() { return ui::theme::palette(); }

MainWindow::MainWindow(state::AppState &state, state::DiagnosisController &diagnosis, std::function<void()> quit,
                       QWidget *parent)
    : QWidget(parent, Qt::Window), m_quit(std::move(quit)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Kestro"));
    // A plain top-level widget reads as an anonymous pane; screen readers announce a window.
    ui::accessibility::setRole(this, QAccessible::Window);
    // One smallest size for every screen the router shows, so swapping screens never resizes the
    // window and none is cut off by it.
    setMinimumSize(ui::theme::windowMinimumSize);
    setPalette(darkPalette());
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_router = new WindowRouter(state, diagnosis, this);
    layout->addWidget(m_router);
    resize(900, 600);
    // The platform's Quit shortcut, Ctrl+Q, wherever the focus is in the application's windows.
    // Spelled out: the theme's standard Quit key is empty under some keyboard schemes.
    auto *quitShortcut = new QShortcut(quitKey(), this);
    quitShortcut->setObjectName(QStringLiteral("quitShortcut"));
    quitShortcut->setContext(Qt::ApplicationShortcut);
    connect(quitShortcut, &QShortcut::activated, this, [this] {
        if (m_quit)
            m_quit();
    });
}

void MainWindow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    event->accept();
    Q_EMIT closed();
}

} // namespace kestro::app
