// The first run's welcome step in its frames (the start, the mark drawn, the tagline in, the
// static mark of a later run) and the stack step in each phase, against a scripted machine.

#include "app/WindowRouter.h"
#include "platform/Platform.h"
#include "platform/SettingsKeys.h"
#include "shell_screenshots.h"
#include "state/AppState.h"
#include "support/FakeLocalStack.h"
#include "ui/onboarding/StackRevealView.h"
#include "ui/onboarding/WelcomeStepView.h"

#include <QCoreApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>

using namespace kestro::app;
using namespace kestro::engine;
using namespace kestro::state;
using namespace kestro::ui;

namespace kestro {

namespace {

using namespace std::chrono_literals;

// One size for the welcome and the stack step, so their pictures can be compared directly.
const QSize kStepSize(760, 560);

// Draws the first run's animated welcome at chosen moments, then a second view as a later run
// would show it. The link between the two is the stored "seen" flag, which the first view is
// expected to set.
bool renderWelcome(AppState &state, const QDir &dir) {
    bool ok = true;
    // Both settings are needed for the animation: the flag says that it has not been seen, and
    // reduced motion, which the program turns on for its still pictures, has to be off.
    platform::settings::hasSeenBrandAnimation.write(false);
    platform::testing::seam().reduceMotion = false;
    {
        // The view reads this variable through a reference, so it is declared before the view and
        // outlives it.
        double clock = 0;
        WelcomeStepView view(state, {});
        view.setClock([&clock] { return clock; });
        view.resize(kStepSize);
        view.show();
        settleEvents();
        ok &= saveBoth(view, dir, QStringLiteral("welcome-start"));
        // The mark draws itself on its own timers; the fades follow the step's clock.
        runUntil([] { return false; }, 1150);
        // Changing the variable alone redraws nothing; advance() makes the view read the new time.
        clock = 1.05;
        view.advance();
        ok &= saveBoth(view, dir, QStringLiteral("welcome-mark-drawn"));
        clock = 1.6;
        view.advance();
        ok &= saveBoth(view, dir, QStringLiteral("welcome-tagline"));
    }
    // Back to still pictures, for the later view and for the stack step that follows.
    platform::testing::seam().reduceMotion = true;
    // The later view has to be built after the flag is stored, or it would be another first run.
    ok &= runUntil([] { return platform::settings::hasSeenBrandAnimation.read(); }, 2000);
    WelcomeStepView later(state, {});
    later.resize(kStepSize);
    later.show();
    settleEvents();
    ok &= saveBoth(later, dir, QStringLiteral("welcome-static"));
    return ok;
}

// The phase is both what the picture shows and what is waited for; if it is not reached within
// three seconds the result is false.
struct StackShot {
    QString name;
    std::chrono::milliseconds delay;
    stackdetect::StackResult result;
    stackreveal::Phase phase;
    bool customize = false;
};

// Two numbers decide the phases: the scripted answer's delay and the 300 ms cap. An answer at 0 ms
// arrives before the cap and leads to a result or an empty phase. One at 60 s does not, so the
// step is first Looking and then Timeout, which is why two shots share that delay.
bool renderStack(const QDir &dir) {
    bool ok = true;
    const stackdetect::StackResult found{
        true, {"web", "api", "postgres-db", "redis-cache", "worker"}, {"nginx", "caddy"}};
    const QList<StackShot> shots{
        {QStringLiteral("stack-detecting"), 60s, found, stackreveal::Phase::Looking},
        {QStringLiteral("stack-revealed"), 0ms, found, stackreveal::Phase::Done},
        {QStringLiteral("stack-customising"), 0ms, found, stackreveal::Phase::Done, true},
        {QStringLiteral("stack-runtime-not-running"), 0ms, {false, {}, {}}, stackreveal::Phase::EmptyDockerOff},
        {QStringLiteral("stack-timed-out"), 60s, found, stackreveal::Phase::Timeout},
        {QStringLiteral("stack-empty"), 0ms, {true, {}, {}}, stackreveal::Phase::EmptyDockerOn},
    };
    stackreveal::Timing timing;
    timing.raceCap = 300ms;
    for (const StackShot &shot : shots) {
        // A new scripted machine for each shot, declared before the view that uses it.
        test::FakeLocalStack stack;
        stack.detections = {{shot.delay, shot.result}};
        stack.runtime = QStringLiteral("Docker Desktop");
        StackRevealView view(stack, {}, nullptr, timing);
        view.setPalette(MainWindow::darkPalette()); // as inside the main window
        view.resize(kStepSize);
        view.show();
        ok &= runUntil([&] { return view.model().phase() == shot.phase; }, 3000);
        if (shot.customize) {
            view.model().toggleCustomize();
            // One item is switched off so that the panel shows a selected and an unselected state
            // together.
            view.model().setSelected(QStringLiteral("worker"), false);
        }
        // The scroll range is known only after layout, so events are settled before the maximum is
        // read below.
        settleEvents();
        if (shot.customize) // the panel, under the typed lines
            if (auto *scroll = view.findChild<QScrollArea *>(QStringLiteral("stackScroll")))
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        ok &= saveBoth(view, dir, shot.name);
    }
    return ok;
}

} // namespace

// The welcome part comes first and leaves reduced motion on, which the stack part relies on.
bool renderOnboardingScreens(AppState &state, const QDir &dir) {
    bool ok = renderWelcome(state, dir);
    ok &= renderStack(dir);
    return ok;
}

} // namespace kestro
