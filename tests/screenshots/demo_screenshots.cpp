// The demo-break card over the dashboard in each of its looks (chip-<look>), from the runtime check
// to the verified fix, and the dashboard's first-run coach card (coach-card). The runtime check
// runs against a scripted machine; nothing reaches an engine.

#include "platform/Platform.h"
#include "platform/SettingsKeys.h"
#include "shell_screenshots.h"
#include "state/AppState.h"
#include "state/DemoChip.h"
#include "state/EngineLifecycle.h"
#include "support/DashboardScenarios.h"
#include "support/FakeLocalStack.h"
#include "ui/monitoring/DashboardView.h"
#include "ui/monitoring/DemoBreakChip.h"
#include "ui/monitoring/FirstRunCoachCard.h"

#include <QAbstractButton>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <memory>

using namespace kestro::engine;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;

namespace kestro {

namespace {

using namespace std::chrono_literals;

// The fixed "now" of these pictures. Deadlines are given relative to it, so a countdown shows the
// same number on every run.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// How the runtime check should stand for an idle card.
enum class Runtime { Applying, Checking, Off, Starting, Ready, Any };

// One picture: the file name, the phase put into the state, how the runtime check should stand,
// and whether a phone is connected. The runtime value matters for the idle phase, and looks in
// other phases leave it at Any.
struct Look {
    QString name;
    DemoBreakPhase phase;
    Runtime runtime = Runtime::Any;
    bool phone = false;
};

// Seventeen looks, which at two scales give 34 pictures. The first five share the idle phase and
// differ just in the runtime check; the others differ by phase, message or phone.
QList<Look> looks() {
    // Goes through the parser from a status word, so the incident holds whatever the parser makes
    // of that word.
    const auto incident = [](const char *status) {
        return DemoBreakPhase::incident(QStringLiteral("demo"), parseTaskStatus(QString::fromLatin1(status)));
    };
    const DemoBreakPhase idle = DemoBreakPhase::idle();
    return {
        {QStringLiteral("chip-applying-setup"), idle, Runtime::Applying},
        {QStringLiteral("chip-checking-runtime"), idle, Runtime::Checking},
        {QStringLiteral("chip-runtime-off"), idle, Runtime::Off},
        {QStringLiteral("chip-starting-runtime"), idle, Runtime::Starting},
        {QStringLiteral("chip-offer"), idle, Runtime::Ready},
        {QStringLiteral("chip-arming"), DemoBreakPhase::arming()},
        {QStringLiteral("chip-countdown"), DemoBreakPhase::armed(kNow.addSecs(18))},
        {QStringLiteral("chip-any-moment"), DemoBreakPhase::armed(kNow)},
        {QStringLiteral("chip-caught"), incident("planning")},
        {QStringLiteral("chip-caught-phone"), incident("planning"), Runtime::Any, true},
        {QStringLiteral("chip-fix-ready"), incident("awaiting_approval")},
        {QStringLiteral("chip-fix-ready-phone"), incident("awaiting_approval"), Runtime::Any, true},
        {QStringLiteral("chip-fixing"), incident("executing")},
        {QStringLiteral("chip-skipped"), DemoBreakPhase::skipped()},
        {QStringLiteral("chip-skipped-message"),
         DemoBreakPhase::skipped(QStringLiteral("Couldn't run the demo — skipping."))},
        {QStringLiteral("chip-resolved"), DemoBreakPhase::resolved()},
        {QStringLiteral("chip-resolved-phone"), DemoBreakPhase::resolved(), Runtime::Any, true},
    };
}

// Runs the event loop until `done` holds (at most two seconds); false when it never did.
bool settleUntil(const std::function<bool()> &done) {
    // Returns as soon as the condition holds, so the 2000 ms are spent in full only on failure.
    // The events are settled in both cases, because the caller takes its picture even after a
    // timeout.
    const bool reached = QTest::qWaitFor(done, 2000);
    settleEvents();
    return reached;
}

} // namespace

// Builds a new scripted machine, runtime check, dashboard and card for each look, sets the shared
// state to match, waits where the look depends on the check's answer, and then saves. A wait that
// times out makes the result false but the picture is still taken.
bool renderDemoScreens(AppState &state, const QDir &dir) {
    bool ok = true;
    const QList<qreal> scales{1.0, 2.0};
    auto &seam = platform::testing::seam();
    // Freezes time for code that reads this clock. A deadline of kNow plus 18 seconds therefore
    // stays 18 seconds away however long the drawing takes.
    seam.clock = [] { return kNow; };
    seam.delays.demoSkippedClose = 1h; // the skipped card stays for its picture
    // Stopped before the fixture is applied, since the loop below sets the engine's running flag
    // by hand.
    state.engine().stop();
    test::applyScenario(state, test::Scenario::Calm);
    // Marks the coach card as seen so that it does not appear together with the demo card.
    platform::settings::hasSeenFirstRunCoach.write(true);

    for (const Look &look : looks()) {
        // Declared before the check and the host, so it is destroyed after both of them.
        test::FakeLocalStack stack;
        stack.runtime = QStringLiteral("Docker Desktop");
        // An hour's delay keeps the listing unanswered while the "checking" picture is taken; the
        // other looks get their answer at once.
        stack.listingDelay = look.runtime == Runtime::Checking ? 1h : 0ms;
        if (look.runtime == Runtime::Ready)
            stack.listings = {stackdetect::ContainerResult{true, {}}};
        // Both pauses are far longer than the two-second waits below, so neither runs out while a
        // look is being drawn.
        demochip::Timing slow;
        slow.enginePause = 1h;
        slow.runtimeRound = 1h;
        auto check = std::make_unique<DemoRuntimeCheck>(stack, DemoRuntimeCheck::hooksFor(state), slow);

        // "Applying" is the look with the engine not running; the others need it running.
        state.setDaemonRunning(look.runtime != Runtime::Applying);
        state.setPhoneConnected(look.phone);
        state.setDemoPhase(look.phase);
        // The offer is pending just for the idle phase. Later phases mean the demo has already
        // been taken up or skipped.
        state.setDemoOfferPending(look.phase.kind == DemoBreakPhase::Kind::Idle);

        QWidget host;
        host.resize(760, 560);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new DashboardView(state, {}, &host));
        // A child of the host but not in its layout, so it floats. Created after the dashboard, it
        // is stacked above it.
        auto *chip = new DemoBreakChip(state, check.get(), &host);
        host.show();
        settleEvents();
        // Starting begins from the same runtime-off card as Off, so both wait for that card first.
        if (look.runtime == Runtime::Off || look.runtime == Runtime::Starting)
            ok &= settleUntil([&] { return chip->content().kind == demochip::Content::Kind::RuntimeOff; });
        // The click is what moves the card from "off" to "starting". It has to follow the wait,
        // because the button belongs to the runtime-off card.
        if (look.runtime == Runtime::Starting && chip->primaryButton())
            chip->primaryButton()->click();
        if (look.runtime == Runtime::Ready)
            ok &= settleUntil([&] { return chip->content().kind == demochip::Content::Kind::Offer; });
        settleEvents();
        for (qreal scale : scales)
            ok &= saveScreenshot(host, dir, look.name, scale);
        delete chip; // before the check it points to
    }
    // Puts the phase and offer back before the coach card's dashboard is built from the same
    // state.
    state.setDemoPhase(DemoBreakPhase::idle());
    state.setDemoOfferPending(false);

    // The coach card, fully faded in.
    platform::settings::hasSeenFirstRunCoach.write(false);
    {
        DashboardView dashboard(state, {});
        dashboard.resize(760, 560);
        auto *coach = new DashboardFirstRunCoach(platform::settings::hasSeenFirstRunCoach, state);
        dashboard.setCoachCard(coach);
        dashboard.show();
        settleEvents();
        // Moves the frozen clock two seconds on so that the fade can finish; the wait then
        // confirms full opacity before the picture is taken.
        seam.clock = [] { return kNow.addSecs(2); };
        ok &= settleUntil([&] { return coach->opacity() >= 1.0; });
        for (qreal scale : scales)
            ok &= saveScreenshot(dashboard, dir, QStringLiteral("coach-card"), scale);
    }
    // The flag and the clock are put back for the code that runs next, after the dashboard that
    // used them is gone.
    platform::settings::hasSeenFirstRunCoach.write(true);
    seam.clock = nullptr;
    return ok;
}

} // namespace kestro
