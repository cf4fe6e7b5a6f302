// The main window at each destination, the events sheet, the machine screen and the sign-in
// screen, rendered from fixture states.

#include "shell_screenshots.h"

#include "app/WindowRouter.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "support/DashboardScenarios.h"
#include "ui/components/Buttons.h"
#include "ui/monitoring/EventsView.h"
#include "ui/shell/MainWindowView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>

#include <cstdio>

using namespace kestro::app;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;

namespace kestro {

namespace {

// Completes immediately with a default result. The unnamed namespace keeps it apart from the
// function of the same name in the settings screenshots.
QCoro::Task<CreateTaskResult> noTask(QString, std::optional<qint64>) { co_return CreateTaskResult{}; }

// Starts from the shared test event and overrides the fields the event views need to differ;
// without a `pattern` argument the field is cleared.
KestroEvent event(const QString &severity, const QString &summary, const QString &machine, int spikes,
                  std::optional<QString> pattern = std::nullopt) {
    KestroEvent e = test::makeEvent(severity, summary);
    e.machine = machine;
    e.spikeCount = spikes;
    e.pattern = std::move(pattern);
    return e;
}

// A machine with metrics, watched services, one task waiting and a few open events.
void fill(AppState &s) {
    // Comes first so that the setters below have the last word over what the scenario put into the
    // state.
    test::applyScenario(s, test::Scenario::Warning);
    s.setDaemonRunning(true);
    s.setMetricsReady(true);
    s.setCpuCurrent(37.6);
    // The last sample equals the current value set above, 37.6 here and 71.2 for memory, so a
    // chart ends at the figure shown with it.
    s.setCpuHistory({22, 30, 28, 45, 41, 38, 52, 47, 39, 37.6});
    s.setMemoryCurrent(71.2);
    s.setMemoryHistory({66, 67, 69, 70, 70, 71, 72, 71, 71, 71.2});
    s.setDiskPercent(58.4);
    s.setUptime(QStringLiteral("6d 4h"));
    s.setWatchedContainers({QStringLiteral("api"), QStringLiteral("db"), QStringLiteral("worker")});
    s.setWatchedProcesses({QStringLiteral("nginx")});
    // The keys repeat the names of the watched containers and processes above; a name spelled
    // differently would have no status to go with it.
    s.setWatchedStatus({{QStringLiteral("api"), QStringLiteral("running")},
                        {QStringLiteral("db"), QStringLiteral("stopped")},
                        {QStringLiteral("worker"), QStringLiteral("failed")},
                        {QStringLiteral("nginx"), QStringLiteral("running")}});
    s.setRecentEvents(
        {event(QStringLiteral("critical"), QStringLiteral("Container 'worker' exited with code 1"),
               QStringLiteral("local"), 3, QStringLiteral("after deploy")),
         event(QStringLiteral("warning"), QStringLiteral("Memory usage at 91% on api"), QStringLiteral("local"), 2),
         event(QStringLiteral("info"), QStringLiteral("Backup finished in 42 s"), QStringLiteral("local"), 1)});
}

} // namespace

// Deferred deletions are sent explicitly because processEvents() does not deliver them outside a
// running event loop. Handling one event may post another, hence several rounds. The count is
// fixed, so a timer due later is not waited for.
void settleEvents() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

bool saveScreenshot(QWidget &w, const QDir &dir, const QString &name, qreal scale) {
    // Sized in device pixels: a 1000 x 680 window at scale 2 gives a 2000 x 1360 image. The pixel
    // ratio, set before rendering, lets the widget paint in its usual coordinates.
    QImage image(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage holds uninitialised memory, which would show wherever the widget paints
    // nothing.
    image.fill(Qt::transparent);
    w.render(&image);
    // The scale is cut to an integer for the name, so use whole scales: 1.5 would be written under
    // the same name as 1.
    const QString path = dir.filePath(QStringLiteral("%1@%2x.png").arg(name).arg(int(scale)));
    if (!image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool saveBoth(QWidget &w, const QDir &dir, const QString &name) {
    bool ok = true;
    for (qreal scale : {1.0, 2.0})
        ok &= saveScreenshot(w, dir, name, scale);
    return ok;
}

// `done` is called at least twice and should be cheap and repeatable. The last call comes after
// the deadline check, so a condition met in the final round still counts. A negative `ms` never
// expires.
bool runUntil(const std::function<bool()> &done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

bool renderShellScreens(AppState &state, const QDir &dir) {
    bool ok = true;
    const QList<qreal> scales{1.0, 2.0};
    // Outside the blocks below because both windows, the signed-in one and the sign-in one, refer
    // to it.
    auto *diagnosis = new DiagnosisController(state, noTask);
    state.setIsOnboarded(true);
    fill(state);

    {
        MainWindow window(state, *diagnosis, {});
        window.resize(1000, 680);
        window.show();
        settleEvents();
        auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
        // The rest of this block works through the shell, so without one the function gives up
        // here, before the sign-in screen.
        if (!shell)
            return false;
        state.setMachinesTabPolicy(MachinesTabPolicy::AlwaysShow);
        for (SidebarDestination d : sidebar::allDestinations()) {
            shell->select(d);
            settleEvents();
            for (qreal scale : scales)
                ok &= saveScreenshot(window, dir, QStringLiteral("main-") + sidebar::raw(d), scale);
        }
        // Keyboard focus on the dashboard's first button: the ring a keyboard user follows, as
        // the window shows it after Tab.
        shell->select(SidebarDestination::Dashboard);
        // A widget receives keyboard focus only while its window is the active one.
        window.activateWindow();
        settleEvents();
        // The fallback when the dashboard has no visible button. isVisibleTo() passes over buttons
        // on pages that are currently hidden within the shell.
        QAbstractButton *focused = shell->row(SidebarDestination::Chat);
        for (RoundedButton *b : shell->findChildren<RoundedButton *>())
            if (b->isVisibleTo(shell)) {
                focused = b;
                break;
            }
        // Qt sets this attribute when Tab is pressed. Focus is given by code here, so it is set by
        // hand for the style to draw the ring.
        window.setAttribute(Qt::WA_KeyboardFocusChange);
        focused->setFocus(Qt::TabFocusReason);
        settleEvents();
        for (qreal scale : scales)
            ok &= saveScreenshot(window, dir, QStringLiteral("focus-ring"), scale);
        focused->clearFocus();

        shell->setEventLogShown(true);
        settleEvents();
        // The sheet is rendered by itself at 820 x 560, not the window around it. A missing sheet
        // counts as a failure, but the sign-in screen is still captured.
        if (EventsSheet *sheet = shell->eventsSheet()) {
            sheet->resize(820, 560);
            settleEvents();
            for (qreal scale : scales)
                ok &= saveScreenshot(*sheet, dir, QStringLiteral("events-sheet"), scale);
        } else {
            ok = false;
        }
        shell->setEventLogShown(false);
        settleEvents();
    }

    // The sign-in screen: production run mode without a signed-in user.
    {
        const QByteArray saved = qgetenv("KESTRO_MODE");
        qputenv("KESTRO_MODE", "production");
        // Stays false after the return, unlike the run mode, which is put back;
        // renderSettingsScreens sets it to true for itself.
        state.setIsAuthenticated(false);
        MainWindow window(state, *diagnosis, {});
        window.show();
        settleEvents();
        for (qreal scale : scales)
            ok &= saveScreenshot(window, dir, QStringLiteral("sign-in"), scale);
        // Null means the variable was not set before, so it is removed and not set to an empty
        // value.
        if (saved.isNull())
            qunsetenv("KESTRO_MODE");
        else
            qputenv("KESTRO_MODE", saved);
    }
    return ok;
}

} // namespace kestro
