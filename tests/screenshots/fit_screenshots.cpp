// Every screen of the main window at the window's smallest size and at the default 900 x 600
// (fit-<screen>-min, fit-<screen>-900x600), and the stock controls in the dark theme: a context
// menu (menu-dark), a tooltip (tooltip-dark) and a model picker's pop-up (combo-popup-dark).

#include "app/WindowRouter.h"
#include "shell_screenshots.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "support/DashboardScenarios.h"
#include "support/FakeLocalStack.h"
#include "ui/components/KestroTheme.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/StackRevealView.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/AuthView.h"
#include "ui/shell/MainWindowView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QToolTip>
#include <QVBoxLayout>

using namespace kestro::app;
using namespace kestro::state;
using namespace kestro::ui;
using namespace std::chrono_literals;

namespace kestro {

namespace {

// Completes with a default-constructed result whatever it is given, so the controller can be built
// with no way to create a real task.
QCoro::Task<CreateTaskResult> noTask(QString, std::optional<qint64>) { co_return CreateTaskResult{}; }

// A window size and the ending it adds to a picture's name.
struct Size {
    QString suffix;
    QSize size;
};
// The smallest size is taken from the theme, so these pictures follow a change of that limit by
// themselves.
const QList<Size> kSizes{{QStringLiteral("min"), theme::windowMinimumSize},
                         {QStringLiteral("900x600"), QSize(900, 600)}};

// For each size, opens a new window and visits every sidebar destination, then adds one dashboard
// with long texts. The state is shared between the two rounds, so whatever a round changes has to
// be put back before the next. Returns false at once if the main view is not there.
bool renderShell(AppState &state, DiagnosisController &diagnosis, const QDir &dir) {
    bool ok = true;
    state.setIsOnboarded(true);
    // Keeps the machines tab in the sidebar whatever machines the state holds; the policy goes
    // back to Auto at the end.
    state.setMachinesTabPolicy(model::MachinesTabPolicy::AlwaysShow);
    for (const Size &s : kSizes) {
        MainWindow window(state, diagnosis, {});
        window.show();
        window.resize(s.size);
        settleEvents();
        auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
        if (!shell)
            return false;
        for (SidebarDestination d : sidebar::allDestinations()) {
            shell->select(d);
            settleEvents();
            // The destination's raw name and the size's suffix form the file name; with suffix
            // "min" the pattern gives "fit-", the name and "-min".
            ok &= saveBoth(window, dir, QStringLiteral("fit-%1-%2").arg(sidebar::raw(d), s.suffix));
        }
        // A long headline and diagnosis: the hero scrolls, the action row stays reachable.
        state.setPendingTasks({test::makeTask(
            QStringLiteral("sess-long"),
            QStringLiteral("Container 'payments-worker' keeps restarting after the last deploy"),
            QStringLiteral("The worker reads DATABASE_URL at start-up, but the deploy renamed the variable, so every "
                           "start fails to connect, exits with code 1 and is restarted by the runtime; the plan "
                           "renames it back and recreates the container."),
            3, QStringLiteral("warning"))});
        shell->select(SidebarDestination::Dashboard);
        settleEvents();
        ok &= saveBoth(window, dir, QStringLiteral("fit-dashboard-long-%1").arg(s.suffix));
        // Brings back the fixture the caller had applied, so the second size starts from the same
        // tasks as the first.
        test::applyScenario(state, test::Scenario::Warning);
        settleEvents();
    }
    state.setMachinesTabPolicy(model::MachinesTabPolicy::Auto);
    return ok;
}

// Production run mode while it lives: the sign-in screen and the model pickers show only there.
struct ProductionMode {
    // A member initialiser runs before the constructor's body, so this reads the old value before
    // it is overwritten.
    QByteArray saved = qgetenv("KESTRO_MODE");
    ProductionMode() { qputenv("KESTRO_MODE", "production"); }
    // A null array means that the variable was not set, which differs from set but empty. The
    // first case removes it again and the second restores the empty value.
    ~ProductionMode() {
        if (saved.isNull())
            qunsetenv("KESTRO_MODE");
        else
            qputenv("KESTRO_MODE", saved);
    }
    // A copy would restore the environment a second time, possibly in the middle of another
    // guard's life.
    ProductionMode(const ProductionMode &) = delete;
    ProductionMode &operator=(const ProductionMode &) = delete;
};

// Leaves the state signed out when it returns, so the caller has to sign in again before it draws
// other screens. The guard covers the whole function and puts the run mode back on every way out,
// including the early return.
bool renderSignIn(AppState &state, DiagnosisController &diagnosis, const QDir &dir) {
    bool ok = true;
    // Has to exist before the windows are built, because the sign-in screen depends on the run
    // mode.
    const ProductionMode production;
    state.setIsAuthenticated(false);
    for (const Size &s : kSizes) {
        MainWindow window(state, diagnosis, {});
        window.show();
        window.resize(s.size);
        settleEvents();
        auto *auth = qobject_cast<AuthView *>(window.router()->currentView());
        if (!auth)
            return false;
        auth->emailField()->setText(QStringLiteral("ada@example.com"));
        auth->passwordField()->setText(QStringLiteral("abc"));
        auth->submit(); // too short: the error shows under the fields
        settleEvents();
        ok &= saveBoth(window, dir, QStringLiteral("fit-sign-in-%1").arg(s.suffix));
    }
    return ok;
}

// Walks through the first run once per size, from welcome to stack to pairing, in one onboarding
// view. Each step is waited for before its picture is taken, and a wait that times out makes the
// result false without ending the walk.
bool renderFirstRun(AppState &state, const QDir &dir) {
    bool ok = true;
    // The channel and the key are set up front, so the pairing step already has both when the walk
    // reaches it.
    state.setRelayChannel(QStringLiteral("chan-7f3a91"));
    state.setRelaySigningKeyHex(QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90"));
    for (const Size &s : kSizes) {
        // Declared before the window, so it outlives the onboarding view that uses it.
        test::FakeLocalStack stack;
        // Answers without delay, well within the 300 ms cap set below, so the step can reach Done
        // and not its timeout.
        stack.detections = {{0ms, {true, {"web", "api", "postgres-db", "redis-cache", "worker"}, {"nginx", "caddy"}}}};
        QWidget window;
        // This is a bare widget and not the main window, so it has to be given the theme's palette
        // itself.
        window.setPalette(theme::palette());
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        stackreveal::Timing timing;
        timing.raceCap = 300ms;
        auto *view = new OnboardingView(state, stack, timing, &window);
        layout->addWidget(view);
        window.resize(s.size);
        window.show();
        settleEvents();
        ok &= saveBoth(window, dir, QStringLiteral("fit-welcome-%1").arg(s.suffix));
        view->flow().goToStack();
        auto *step = qobject_cast<StackRevealView *>(view->stepView());
        // If the cast failed, && skips the wait and the result turns false, with no null pointer
        // used.
        ok &= step && runUntil([step] { return step->model().phase() == stackreveal::Phase::Done; }, 3000);
        if (step)
            step->model().toggleCustomize();
        // The step has arrived once it fills the view exactly; a picture taken earlier could catch
        // it on its way in. The step is looked up again on each check, because moving on replaces
        // it.
        ok &= runUntil([view] { return view->stepView()->geometry() == view->rect(); }, 2000);
        settleEvents();
        ok &= saveBoth(window, dir, QStringLiteral("fit-stack-%1").arg(s.suffix));
        // Two empty lists are enough to leave the stack step; the walk needs the step after it,
        // not a selection.
        view->flow().commitStack({}, {});
        settleEvents();
        ok &= runUntil([view] { return view->stepView()->geometry() == view->rect(); }, 2000);
        settleEvents();
        ok &= saveBoth(window, dir, QStringLiteral("fit-pairing-%1").arg(s.suffix));
        view->hide();
    }
    return ok;
}

// The stock controls over the settings page: a field's context menu, a tooltip, and the first
// model picker's list.
bool renderStockControls(AppState &state, DiagnosisController &diagnosis, const QDir &dir) {
    bool ok = true;
    const ProductionMode production;
    state.setIsOnboarded(true);
    MainWindow window(state, diagnosis, {});
    window.show();
    window.resize(900, 600);
    settleEvents();
    auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
    if (!shell)
        return false;
    shell->select(SidebarDestination::Settings);
    settleEvents();

    // Takes the first line edit found in the window, whichever it is; the menu and the tooltip
    // just need some field to belong to.
    auto *field = window.findChild<QLineEdit *>();
    if (!field)
        return false;
    field->setText(QStringLiteral("http://127.0.0.1:11434"));
    // Qt greys out cut, copy and delete in this menu when nothing is selected.
    field->selectAll();
    // Qt hands this menu to the caller, hence the delete below. popup() returns at once, whereas
    // exec() would block until the menu was closed.
    QMenu *menu = field->createStandardContextMenu();
    // Pop-ups take screen coordinates: here 10 pixels in from the field's left edge and level with
    // its bottom.
    menu->popup(field->mapToGlobal(QPoint(10, field->height())));
    settleEvents();
    ok &= saveBoth(*menu, dir, QStringLiteral("menu-dark"));
    menu->close();
    delete menu;

    QToolTip::showText(field->mapToGlobal(QPoint(10, field->height())), QStringLiteral("The local model server"),
                       field);
    QWidget *tip = nullptr;
    // Qt offers no public access to the tooltip's widget, so the visible one is searched for by
    // class name among the top-level windows. It is polled because it may not be visible at once.
    ok &= runUntil(
        [&tip] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible())
                    tip = w;
            return tip != nullptr;
        },
        2000);
    // When no tooltip was found the wait has already made the result false, so skipping the
    // picture hides nothing.
    if (tip)
        ok &= saveBoth(*tip, dir, QStringLiteral("tooltip-dark"));
    QToolTip::hideText();

    auto *picker = window.findChild<QComboBox *>(QStringLiteral("tier1Picker"));
    if (!picker)
        return false;
    picker->showPopup();
    settleEvents();
    // The list lives in a separate pop-up window, reached here through its view; saving the combo
    // box itself would not show it.
    QWidget *popup = picker->view()->window();
    ok &= popup->isVisible() && saveBoth(*popup, dir, QStringLiteral("combo-popup-dark"));
    picker->hidePopup();
    settleEvents();
    return ok;
}

} // namespace

// The order matters. Sign-in leaves the state signed out, so it is reversed before the settings
// page is drawn, and the first run comes last with relay values of its own. The windows are local
// to the functions called, so they are gone before the controller they refer to is deleted.
bool renderFitScreens(AppState &state, const QDir &dir) {
    auto *diagnosis = new DiagnosisController(state, noTask);
    test::applyScenario(state, test::Scenario::Warning);
    bool ok = renderShell(state, *diagnosis, dir);
    ok &= renderSignIn(state, *diagnosis, dir);
    state.setIsAuthenticated(true);
    ok &= renderStockControls(state, *diagnosis, dir);
    ok &= renderFirstRun(state, dir);
    delete diagnosis;
    return ok;
}

} // namespace kestro
