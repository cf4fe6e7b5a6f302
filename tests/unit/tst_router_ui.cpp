// The main window and its router offscreen: which screen each situation shows, the swaps when
// signing in, finishing the first run and signing out, and the window's title, size and Ctrl+Q.

#include "app/WindowRouter.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "state/EngineLifecycle.h"
#include "support/TestEnv.h"
#include "support/Waits.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/shell/AuthView.h"
#include "ui/shell/MainWindowView.h"

#include <QAbstractButton>
#include <QtTest>

using namespace kestro;
using namespace kestro::app;
using namespace kestro::state;
using namespace kestro::ui;

// Lets the optional travel through a QVariant-like test column, so that screens can tell "no mode
// set" from a mode with some text. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// A task creator that creates nothing: it returns a default result without waiting, which is
// enough to construct the DiagnosisController.
QCoro::Task<CreateTaskResult> noTask(QString, std::optional<qint64>) { co_return CreateTaskResult{}; }

// The state is held by pointer so that it can be built in the constructor's body, after the mode
// is set; a plain member would be built before it. As env is declared first, it also outlives the
// state.
struct Fixture {
    test::TestEnv env;
    std::unique_ptr<AppState> state;
    DiagnosisController *diagnosis = nullptr;
    Fixture() {
        env.setMode(QByteArray("production")); // no session: no engine is started
        state = std::make_unique<AppState>();
        // Stopped right after construction, before a test gets to run the event loop.
        state->engine().stopPolling();
        diagnosis = new DiagnosisController(*state, noTask);
    }
};

// Names the screen by its type. A null view fails each cast too, so "none" stands for no view as
// well as for a widget of another type.
QString viewName(const WindowRouter &router) {
    QWidget *v = router.currentView();
    if (qobject_cast<AuthView *>(v))
        return QStringLiteral("AuthView");
    if (qobject_cast<OnboardingView *>(v))
        return QStringLiteral("OnboardingView");
    if (qobject_cast<MainWindowView *>(v))
        return QStringLiteral("MainWindowView");
    return QStringLiteral("none");
}

} // namespace

class TestRouterUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test function and after each row of screens, when the Fixture and router
    // local to that case are already destroyed.
    void cleanup() { test::settle(); }
    void screens_data();
    void screens();
    void signingInSwapsWithoutReopening();
    void finishingTheFirstRunShowsTheShell();
    void signingOutShowsSignIn();
    void betaNeverShowsSignIn();
    void window();
    void quitShortcut();
};

void TestRouterUi::screens_data() {
    // An empty optional means that no mode is set, which the rows call beta.
    QTest::addColumn<std::optional<QByteArray>>("mode");
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<bool>("onboarded");
    QTest::addColumn<QString>("view");
    const std::optional<QByteArray> production = QByteArray("production");
    // Signing in comes before the first run: signed out in production gives AuthView whether or
    // not onboarding is done.
    QTest::newRow("production, signed out, onboarded") << production << false << true << "AuthView";
    QTest::newRow("production, signed out, new") << production << false << false << "AuthView";
    QTest::newRow("production, signed in, new") << production << true << false << "OnboardingView";
    QTest::newRow("production, signed in, onboarded") << production << true << true << "MainWindowView";
    QTest::newRow("beta, signed out, new") << std::optional<QByteArray>() << false << false << "OnboardingView";
    QTest::newRow("beta, signed out, onboarded") << std::optional<QByteArray>() << false << true << "MainWindowView";
    // The mode must match exactly. Another case or a leading space does not count as production,
    // so these signed-out rows still reach the shell.
    QTest::newRow("Production, signed out")
        << std::optional<QByteArray>("Production") << false << true << "MainWindowView";
    QTest::newRow("leading space, signed out")
        << std::optional<QByteArray>(" production") << false << true << "MainWindowView";
}

void TestRouterUi::screens() {
    QFETCH(std::optional<QByteArray>, mode);
    QFETCH(bool, authenticated);
    QFETCH(bool, onboarded);
    QFETCH(QString, view);
    Fixture f;
    // Replaces the production mode the Fixture set. The router is built after the mode and both
    // flags, and its view is read at once, so this checks the first choice of screen and not a
    // later swap.
    f.env.setMode(mode);
    f.state->setIsAuthenticated(authenticated);
    f.state->setIsOnboarded(onboarded);
    WindowRouter router(*f.state, *f.diagnosis);
    QCOMPARE(viewName(router), view);
}

void TestRouterUi::signingInSwapsWithoutReopening() {
    Fixture f;
    // Already onboarded, so signing in leads straight to the shell instead of the first run.
    f.state->setIsOnboarded(true);
    MainWindow window(*f.state, *f.diagnosis, {});
    window.show();
    WindowRouter *router = window.router();
    QCOMPARE(viewName(*router), QStringLiteral("AuthView"));
    // A QPointer turns null when its widget is destroyed, which lets the check below tell a
    // deleted screen from a hidden one.
    QPointer<QWidget> auth = router->currentView();
    // The token goes in before the flag, so it is already there when the change to signed in is
    // announced.
    f.state->setAccessToken(QStringLiteral("t"));
    f.state->setIsAuthenticated(true);
    test::settle();
    QCOMPARE(viewName(*router), QStringLiteral("MainWindowView"));
    QVERIFY(!auth);
    QVERIFY(window.isVisible());
    // The new screen sits inside the router and is not a window of its own.
    QCOMPARE(router->currentView()->parentWidget(), router);
}

void TestRouterUi::finishingTheFirstRunShowsTheShell() {
    Fixture f;
    // Without a mode the signed-out state leads to onboarding; in production it would stop at
    // AuthView.
    f.env.setMode(std::nullopt);
    WindowRouter router(*f.state, *f.diagnosis);
    router.show();
    auto *onboarding = qobject_cast<OnboardingView *>(router.currentView());
    QVERIFY(onboarding);
    QCOMPARE(onboarding->step(), OnboardingView::Step::Welcome);
    // Looks the button up in the current step's view on each call, because the step changes
    // between clicks. QVERIFY2 returns from the lambda alone: a button not found fails the test,
    // but the lines after the call still run.
    const auto click = [onboarding](const char *name) {
        auto *button = onboarding->stepView()->findChild<QAbstractButton *>(QLatin1String(name));
        QVERIFY2(button, name);
        QTest::mouseClick(button, Qt::LeftButton);
    };
    click("welcomeShowMe");
    QCOMPARE(onboarding->step(), OnboardingView::Step::Stack);
    // No runtime and no tools here: the detection ends empty, and "Continue" moves on.
    QTRY_VERIFY(onboarding->stepView()->findChild<QAbstractButton *>(QStringLiteral("stackPrimary"))->isVisible());
    click("stackPrimary");
    QCOMPARE(onboarding->step(), OnboardingView::Step::PhonePair);
    // Reaching the last step is not enough; the flag is set by the click that ends the flow.
    QVERIFY(!f.state->isOnboarded());
    // No phone here: the pairing step's one button reads "Pair later", which also ends the flow.
    click("pairingAction");
    QVERIFY(f.state->isOnboarded());
    // The flag changes within the click, while the swap of screens is checked after pending events
    // have run.
    test::settle();
    QCOMPARE(viewName(router), QStringLiteral("MainWindowView"));
    f.state->engine().stopPolling();
}

void TestRouterUi::signingOutShowsSignIn() {
    Fixture f;
    f.state->setIsAuthenticated(true);
    f.state->setIsOnboarded(true);
    WindowRouter router(*f.state, *f.diagnosis);
    QCOMPARE(viewName(router), QStringLiteral("MainWindowView"));
    // Connected after the router has chosen its first screen, so the list holds just the changes
    // that follow.
    QList<Route> routes;
    connect(&router, &WindowRouter::routeChanged, this, [&routes](Route r) { routes.append(r); });
    f.state->setIsAuthenticated(false);
    test::settle();
    QCOMPARE(viewName(router), QStringLiteral("AuthView"));
    // A fresh screen: log-in mode, empty fields.
    auto *auth = qobject_cast<AuthView *>(router.currentView());
    QVERIFY(!auth->isSignUp());
    // Exactly one change: signing out goes to SignIn with no route in between and no repeated
    // signal.
    QCOMPARE(routes, QList<Route>{Route::SignIn});
    // Other changes of the state do not rebuild the screen.
    f.state->setCpuCurrent(3);
    test::settle();
    // Compares the pointers, since a rebuilt AuthView would have the same name but be another
    // object.
    QCOMPARE(router.currentView(), static_cast<QWidget *>(auth));
}

void TestRouterUi::betaNeverShowsSignIn() {
    Fixture f;
    f.env.setMode(std::nullopt);
    f.state->setIsOnboarded(true);
    WindowRouter router(*f.state, *f.diagnosis);
    // Signs in first so that the next call is a real change from true to false, the one that
    // brings up AuthView in production.
    f.state->setIsAuthenticated(true);
    test::settle();
    f.state->setIsAuthenticated(false);
    test::settle();
    QCOMPARE(viewName(router), QStringLiteral("MainWindowView"));
}

void TestRouterUi::window() {
    Fixture f;
    MainWindow window(*f.state, *f.diagnosis, {});
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestro"));
    QCOMPARE(window.objectName(), QStringLiteral("main"));
    QCOMPARE(window.size(), QSize(900, 600));
    QVERIFY(window.minimumWidth() >= 700 && window.minimumHeight() >= 500);
    QCOMPARE(window.palette().color(QPalette::Window), MainWindow::darkPalette().color(QPalette::Window));
    // Lightness runs from 0 to 255. The line above would also pass if both palettes turned light;
    // this one would not.
    QVERIFY(window.palette().color(QPalette::Window).lightness() < 60);
    // A screen reader names the window as one: a frame called by its title.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&window);
    QCOMPARE(iface->role(), QAccessible::Window);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Kestro"));
    int closed = 0;
    connect(&window, &MainWindow::closed, this, [&closed] { ++closed; });
    window.show();
    window.close();
    // Read straight after close(), so the signal has to come during the call, and once.
    QCOMPARE(closed, 1);
}

void TestRouterUi::quitShortcut() {
    Fixture f;
    f.state->setIsAuthenticated(true);
    f.state->setIsOnboarded(true);
    // Declared before the window, whose quit callback refers to it, so it outlives the window.
    int quits = 0;
    MainWindow window(*f.state, *f.diagnosis, [&quits] { ++quits; });
    window.show();
    // A window's shortcuts respond while it is active, so the key must not be sent earlier.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(quits, 1);
    // Also while a field of the window has the focus.
    auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
    QVERIFY(shell);
    shell->setEventLogShown(true);
    test::settle();
    QWidget *sheet = shell->eventsSheet();
    QVERIFY(sheet);
    // The key goes to the sheet and not to the window, and must still quit once: the count goes
    // from 1 to 2.
    QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(quits, 2);
}

QTEST_MAIN(TestRouterUi)
#include "tst_router_ui.moc"
