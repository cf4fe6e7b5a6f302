// Every screen in a window of the smallest size it may take and of the default 900 x 600: the
// controls a user needs can be reached (inside the window, or brought into view by a scroll area),
// long or changing dashboard texts never push or shift the action row, and the sidebar cannot be
// dragged shut.

#include "app/WindowRouter.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "support/DashboardScenarios.h"
#include "support/FakeLocalStack.h"
#include "support/Reach.h"
#include "support/Waits.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/PhonePairingView.h"
#include "ui/onboarding/StackRevealView.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/AuthView.h"
#include "ui/shell/MainWindowView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <QtTest>

using namespace kestro;
using namespace kestro::app;
using namespace kestro::state;
using namespace kestro::ui;
using namespace std::chrono_literals;

namespace {

// The tests prepare the state, open a real window at a given size, let it settle and then measure
// where widgets ended up. Fixture does this for the main window and whatever its router shows,
// FirstRun for the onboarding flow in a bare window. Both shut the state down first, so that only
// the test changes what is on screen. The tables name a screen, a size and the controls to find;
// the test bodies pick their set-up by comparing the screen name, so the two must be changed
// together.
QCoro::Task<CreateTaskResult> noTask(QString, std::optional<qint64>) { co_return CreateTaskResult{}; }

const QSize kDefaultSize(900, 600);

// A long trigger and diagnosis, as an engine may send them.
const QString kLongTrigger = QStringLiteral(
    "Container 'payments-worker' keeps restarting after the last deploy and its health check never passes");
// Must stay longer than 260 characters, as actionRowHoldsItsPlace_data cuts its longer diagnosis
// from it.
const QString kLongDiagnosis = QStringLiteral(
    "The worker reads DATABASE_URL at start-up, but the deploy renamed the variable to PAYMENTS_DATABASE_URL, so "
    "every start fails to connect, exits with code 1 and is restarted by the runtime; the plan renames it back "
    "in the compose file, recreates the container and watches its health check for a minute before it is done.");

struct Fixture {
    test::QuietState quiet;
    DiagnosisController *diagnosis = nullptr;
    std::unique_ptr<MainWindow> window;

    Fixture() {
        // No engine: the screens keep the state they are given.
        quiet.state().shutdown();
        diagnosis = new DiagnosisController(quiet.state(), noTask);
    }
    ~Fixture() {
        // The window goes first, while the state and controller it was built on still exist, and
        // what its removal leaves behind gets a chance to finish before `quiet` is destroyed.
        window.reset();
        test::settle();
    }
    AppState &state() { return quiet.state(); }
    // State that decides the first screen must be set before this call. A second call replaces the
    // window, so pointers into the earlier one no longer hold.
    MainWindow &open(QSize size) {
        window = std::make_unique<MainWindow>(state(), *diagnosis, std::function<void()>{});
        window->show();
        // A default QSize is -1 x -1 and so not valid; it selects the window's own minimum, read
        // from the window rather than from the theme.
        window->resize(size.isValid() ? size : window->minimumSize());
        test::settle();
        return *window;
    }
    // Null while the router shows another view, such as onboarding or sign-in.
    MainWindowView *shell() const { return qobject_cast<MainWindowView *>(window->router()->currentView()); }
};

// Names of the sizes the tables run at; an empty size is the window's own minimum.
void addSizes(const char *screen, const QStringList &controls) {
    // The values go in by position, so each table using this must declare its columns as screen,
    // size, controls.
    QTest::addRow("%s at the minimum", screen) << QString::fromLatin1(screen) << QSize() << controls;
    QTest::addRow("%s at 900x600", screen) << QString::fromLatin1(screen) << kDefaultSize << controls;
}

void verifyReachable(QWidget *root, const QStringList &controls) {
    for (const QString &key : controls) {
        // An empty answer means the control can be reached; otherwise the text says what is in the
        // way and goes into the failure message.
        const QString problem = test::whatHides(test::findShown(root, key));
        // On failure this leaves only the helper, not the calling test, so a caller with more to
        // do must ask QTest::currentTestFailed().
        QVERIFY2(problem.isEmpty(), qPrintable(key + QStringLiteral(": ") + problem));
    }
}

// The first wrapping text under `root` that is given fewer lines than it needs, or null.
TextLabel *cutText(QWidget *root) {
    // Only labels whose height depends on their width are compared, at the width they have now.
    // One that needs 48 pixels there but is 32 tall is reported. The layout must be at rest first,
    // or a passing size would count as cut.
    const QList<TextLabel *> labels = root->findChildren<TextLabel *>();
    for (TextLabel *l : labels)
        if (l->isVisible() && l->hasHeightForWidth() && l->height() < l->heightForWidth(l->width()))
            return l;
    return nullptr;
}

// The first-run flow in a window of the given size (empty: the window's minimum), at `step`.
struct FirstRun {
    test::QuietState quiet;
    test::FakeLocalStack stack;
    // Declared after the state and the stack so that it is destroyed before them, taking its child
    // view with it.
    QWidget window;
    OnboardingView *view = nullptr;
    explicit FirstRun(QSize size) {
        quiet.state().shutdown();
        stack.detections = {{0ms, {true, {"web", "api", "postgres-db", "redis-cache", "worker"}, {"nginx", "caddy"}}}};
        // A plain widget takes the main window's place here, so it is given the same minimum size
        // and palette.
        window.setMinimumSize(theme::windowMinimumSize);
        window.setPalette(MainWindow::darkPalette());
        auto *layout = new QVBoxLayout(&window);
        // Without margins the view gets the whole window, so its steps are measured at the full
        // size asked for.
        layout->setContentsMargins(0, 0, 0, 0);
        state::stackreveal::Timing timing;
        // Well below the five seconds that QTRY_COMPARE allows by default when firstRunSteps waits
        // for the reveal to be done.
        timing.raceCap = 300ms;
        view = new OnboardingView(quiet.state(), stack, timing, &window);
        layout->addWidget(view);
        window.resize(size.isValid() ? size : theme::windowMinimumSize);
        window.show();
        test::settle();
    }
};

} // namespace

class TestWindowFitUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { test::settle(); }
    void oneMinimumForEveryRoute();
    void shellScreens_data();
    void shellScreens();
    void firstRunSteps_data();
    void firstRunSteps();
    void actionRowHoldsItsPlace_data();
    void actionRowHoldsItsPlace();
    void sidebarDoesNotCollapse();
};

// The window keeps one smallest size whatever it shows, and no screen asks for more.
void TestWindowFitUi::oneMinimumForEveryRoute() {
    Fixture f;
    test::applyScenario(f.state(), test::Scenario::Warning);
    f.state().setIsOnboarded(true);
    MainWindow &window = f.open(QSize());
    const QSize minimum = window.minimumSize();
    QCOMPARE(minimum, theme::windowMinimumSize);
    QVERIFY(f.shell());
    // boundedTo takes the smaller width and the smaller height, so the result equals the view's
    // own minimum only if neither side exceeds the window's. A view asking for 700x400 in a
    // 640x480 minimum would give 640x400 and fail.
    QVERIFY(f.shell()->minimumSize().boundedTo(minimum) == f.shell()->minimumSize());
    QCOMPARE(f.shell()->size(), window.size());

    f.state().setIsOnboarded(false);
    // The router swaps the view in answer to the flag, so the new one is waited for before the
    // sizes are compared again.
    QTRY_VERIFY(qobject_cast<OnboardingView *>(window.router()->currentView()));
    QCOMPARE(window.minimumSize(), minimum);
    QCOMPARE(window.router()->currentView()->size(), window.size());
}

void TestWindowFitUi::shellScreens_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("controls");
    // The control keys are what test::findShown looks up, so renaming a button or its key in the
    // interface means changing it here too.
    addSizes("dashboard", {QStringLiteral("Review & approve"), QStringLiteral("row-settings")});
    addSizes("dashboard, long texts", {QStringLiteral("Review & approve")});
    addSizes("chat", {QStringLiteral("chatInput"), QStringLiteral("Send")});
    addSizes("settings-llm", {QStringLiteral("tab-infrastructure"), QStringLiteral("tier1Picker"),
                              QStringLiteral("tier3Picker"), QStringLiteral("saveRestart")});
    addSizes("settings-monitoring", {QStringLiteral("thresholdSlider"), QStringLiteral("percentLabel"),
                                     QStringLiteral("addButton"), QStringLiteral("saveRestart")});
    addSizes("settings-infrastructure",
             {QStringLiteral("daemonStatus"), QStringLiteral("startStop"), QStringLiteral("restart")});
    addSizes("sign-in",
             {QStringLiteral("email"), QStringLiteral("submit"), QStringLiteral("error"), QStringLiteral("modeLink")});
}

void TestWindowFitUi::shellScreens() {
    QFETCH(QString, screen);
    QFETCH(QSize, size);
    QFETCH(QStringList, controls);
    Fixture f;
    f.state().setIsOnboarded(true);
    test::applyScenario(f.state(), test::Scenario::Warning);
    if (screen == QLatin1String("sign-in"))
        f.quiet.env().setMode(QByteArray("production"));
    if (screen == QLatin1String("dashboard, long texts"))
        f.state().setPendingTasks(
            {test::makeTask(QStringLiteral("sess-long"), kLongTrigger, kLongDiagnosis, 3, QStringLiteral("warning"))});
    MainWindow &window = f.open(size);
    if (screen == QLatin1String("sign-in")) {
        auto *auth = qobject_cast<AuthView *>(window.router()->currentView());
        QVERIFY(auth);
        // An error under the fields makes the card its tallest.
        auth->emailField()->setText(QStringLiteral("ada@example.com"));
        // This password is one that submit turns down, which brings up the "error" text the table
        // expects to be reachable.
        auth->passwordField()->setText(QStringLiteral("abc"));
        auth->submit();
        test::settle();
    } else if (screen == QLatin1String("chat")) {
        f.shell()->select(SidebarDestination::Chat);
    } else if (screen.startsWith(QLatin1String("settings-"))) {
        f.shell()->select(SidebarDestination::Settings);
        // The settings view is looked up in the window's widget tree, so the selection has to take
        // effect first.
        test::settle();
        auto *settings = window.findChild<SettingsView *>();
        QVERIFY(settings);
        // Skips the nine characters of "settings-", so "settings-llm" becomes "llm".
        const QString tab = screen.mid(9);
        // Any name other than the first two lands on Infrastructure, so a row for a further tab
        // needs its own branch here.
        settings->select(tab == QLatin1String("llm")          ? SettingsView::Tab::Llm
                         : tab == QLatin1String("monitoring") ? SettingsView::Tab::Monitoring
                                                              : SettingsView::Tab::Infrastructure);
    }
    test::settle();
    verifyReachable(&window, controls);
    // A failed check in verifyReachable has only ended that helper; without this the test would
    // run on.
    if (QTest::currentTestFailed())
        return;
    // Content that needs more room could make the window grow and so pass the reach check; the
    // size must still be the one asked for.
    QCOMPARE(window.size(), size.isValid() ? size : theme::windowMinimumSize);
}

void TestWindowFitUi::firstRunSteps_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("controls");
    addSizes("welcome", {QStringLiteral("welcomeShowMe")});
    addSizes("stack, customising",
             {QStringLiteral("stackLink"), QStringLiteral("stackPrimary"), QStringLiteral("addProcessButton")});
    addSizes("pairing",
             {QStringLiteral("pairingQrCard"), QStringLiteral("copyPairingCode"), QStringLiteral("pairingAction")});
    // A larger window than the shared sizes, checking only the link under the card.
    QTest::addRow("pairing at 1200x800") << QStringLiteral("pairing") << QSize(1200, 800)
                                         << QStringList{QStringLiteral("copyPairingCode")};
}

void TestWindowFitUi::firstRunSteps() {
    QFETCH(QString, screen);
    QFETCH(QSize, size);
    QFETCH(QStringList, controls);
    FirstRun f(size);
    if (screen.startsWith(QLatin1String("stack"))) {
        f.view->flow().goToStack();
        auto *stack = qobject_cast<StackRevealView *>(f.view->stepView());
        QVERIFY(stack);
        // Customising is switched on only after the reveal has finished, so the panel is measured
        // in its final state.
        QTRY_COMPARE(stack->model().phase(), stackreveal::Phase::Done);
        stack->model().toggleCustomize();
        test::settle();
        // The panel takes the column's width up to 560, its check boxes 14 apart.
        QWidget *panel = stack->findChild<QWidget *>(QStringLiteral("stackCustomize"));
        QVERIFY(panel);
        // 32 is kept free on each side. A parent 900 wide leaves 836, so the panel stops at 560;
        // one 500 wide gives 436.
        QCOMPARE(panel->width(), qMin(560, panel->parentWidget()->width() - 2 * 32));
        const QList<QCheckBox *> boxes = stack->containerBoxes();
        QVERIFY(boxes.size() >= 2);
        // QRect::bottom() is the last row inside the box, hence the extra 1. A box at y 0 with
        // height 20 has its bottom at 19; the next at y 34 gives 34 - 19 - 1 = 14.
        QCOMPARE(boxes[1]->y() - boxes[0]->geometry().bottom() - 1, 14);
    } else if (screen == QLatin1String("pairing")) {
        // The channel and key are in place before the flow moves on, so the pairing view finds
        // them when it appears.
        f.quiet.state().setRelayChannel(QStringLiteral("chan-7f3a"));
        f.quiet.state().setRelaySigningKeyHex(QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90"));
        f.view->flow().goToStack();
        test::settle();
        // Nothing is selected on the stack step; committing it is just the way to the pairing
        // step, which is then waited for.
        f.view->flow().commitStack({}, {});
        QTRY_VERIFY(qobject_cast<PhonePairingView *>(f.view->stepView()));
        test::settle();
        // The card and the link under it do not overlap.
        QWidget *card = test::findShown(f.view, QStringLiteral("pairingQrCard"));
        QWidget *link = test::findShown(f.view, QStringLiteral("copyPairingCode"));
        QVERIFY(card && link);
        // Both positions are mapped to the window, so they can be compared whatever parents the
        // two widgets have. Equal values pass: the link then starts on the row right after the
        // card.
        QVERIFY(link->mapTo(&f.window, QPoint(0, 0)).y() >= card->mapTo(&f.window, QPoint(0, card->height())).y());
    }
    // During a transition the step does not yet fill the view, and cut texts or hidden controls
    // measured then would mean nothing.
    QTRY_VERIFY(f.view->stepView() && f.view->stepView()->geometry() == f.view->rect()); // transition done
    if (TextLabel *cut = cutText(&f.window))
        QFAIL(qPrintable(QStringLiteral("\"%1\" is cut off").arg(cut->text())));
    // Stays last, as a failure inside the helper does not stop this function.
    verifyReachable(&f.window, controls);
}

// A poll that brings the same task with a longer headline or diagnosis leaves "Review & approve"
// where the pointer is.
void TestWindowFitUi::actionRowHoldsItsPlace_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("diagnosis");
    const QString twoLines = QStringLiteral("Container 'payments-worker' keeps restarting after deploy");
    const QString fourLines = kLongDiagnosis.left(260);
    // Both texts are tried at both sizes, since the width decides how many lines they wrap to.
    for (const QSize size : {QSize(), kDefaultSize}) {
        const QByteArray at = size.isValid() ? "900x600" : "the minimum";
        QTest::addRow("headline of two lines at %s", at.constData()) << size << twoLines << QStringLiteral("Short.");
        QTest::addRow("diagnosis of four lines at %s", at.constData())
            << size << QStringLiteral("Disk full") << fourLines;
    }
}

void TestWindowFitUi::actionRowHoldsItsPlace() {
    QFETCH(QSize, size);
    QFETCH(QString, trigger);
    QFETCH(QString, diagnosis);
    Fixture f;
    f.state().setIsOnboarded(true);
    test::applyScenario(f.state(), test::Scenario::Warning);
    const auto task = [](const QString &t, const QString &d) {
        // The session id, step count and severity text stay the same on each call, so the second
        // update differs from the first only in its two texts.
        return QList<model::PendingTask>{test::makeTask(QStringLiteral("sess-1"), t, d, 3, QStringLiteral("warning"))};
    };
    f.state().setPendingTasks(task(QStringLiteral("Disk full"), QStringLiteral("Short.")));
    MainWindow &window = f.open(size);
    QWidget *button = test::findShown(&window, QStringLiteral("Review & approve"));
    QVERIFY(button);
    // Taken in window coordinates, so a shift of any container around the button shows up as well.
    const QPoint before = button->mapTo(&window, QPoint(0, 0));

    f.state().setPendingTasks(task(trigger, diagnosis));
    test::settle();
    // The texts really grew.
    auto *headline = window.findChild<TextLabel *>(QStringLiteral("headline"));
    auto *subtitle = window.findChild<TextLabel *>(QStringLiteral("subtitle"));
    QVERIFY(headline && subtitle);
    QCOMPARE(headline->text(), trigger);
    // Guards against passing for nothing: if neither text wrapped, the sum would be 2 and the row
    // would have had no reason to move. A headline of two lines with a one-line diagnosis gives 3.
    QVERIFY(headline->lineCount(headline->width()) + subtitle->lineCount(subtitle->width()) >= 3);
    // It has to be the very same widget; a rebuilt button at the same place would lose a press
    // already under way.
    QCOMPARE(test::findShown(&window, QStringLiteral("Review & approve")), button);
    QCOMPARE(button->mapTo(&window, QPoint(0, 0)), before);
}

// Dragging the divider all the way to the leading edge leaves the sidebar at its narrowest.
void TestWindowFitUi::sidebarDoesNotCollapse() {
    Fixture f;
    f.state().setIsOnboarded(true);
    MainWindow &window = f.open(kDefaultSize);
    auto *splitter = window.findChild<QSplitter *>();
    QVERIFY(splitter);
    QWidget *sidebar = splitter->widget(0);
    // The handle at index 1 is the divider between the first two widgets; QSplitter keeps the one
    // at index 0 hidden.
    QSplitterHandle *handle = splitter->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // Moves in steps of 20 to a full sidebar width beyond the leading edge, well past the point
    // where a collapsible pane would snap shut.
    for (int x = grip.x(); x >= -sidebar->width(); x -= 20) {
        const QPoint at(x, grip.y());
        // A move has no button of its own, but the left one must be listed as held, or the
        // splitter handle ignores the event.
        QMouseEvent move(QEvent::MouseMove, at, handle->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(handle, &move);
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(-sidebar->width(), grip.y()));
    test::settle();
    QVERIFY(sidebar->isVisible());
    // A collapsed pane would have width 0, so matching the minimum shows that the drag stopped at
    // the narrowest size.
    QCOMPARE(sidebar->width(), sidebar->minimumWidth());
    // Without a real minimum the comparison above would also hold for a sidebar squeezed to
    // nothing.
    QVERIFY(sidebar->minimumWidth() > 1);
    // Being wide enough is not all: the rows must still fit in the sidebar at its narrowest.
    QVERIFY2(test::whatHides(test::findShown(&window, QStringLiteral("row-settings"))).isEmpty(), "rows cut off");
}

QTEST_MAIN(TestWindowFitUi)
#include "tst_window_fit_ui.moc"
