// The phone pairing screen in each of its states, the sidebar's reminder pill in the main window
// and the pairing sheet it opens.

#include "app/WindowRouter.h"
#include "shell_screenshots.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "ui/onboarding/PhonePairingView.h"
#include "ui/shell/MainWindowView.h"
#include "ui/shell/SidebarPhonePairPill.h"

#include <QDir>

using namespace kestro::app;
using namespace kestro::state;
using namespace kestro::ui;

namespace kestro {

namespace {

// Gives the controller a task function that finishes with a default result and contacts nothing.
QCoro::Task<CreateTaskResult> noTask(QString, std::optional<qint64>) { co_return CreateTaskResult{}; }

// The pairing code needs the channel and the key together; the states below set both or neither.
const QString kChannel = QStringLiteral("kestro-3f9a61c0d2b7");
const QString kSigningKey = QStringLiteral("9c1e44b0a7d35f2e81c6b09a4d7e3f10");

// One state of the screen: what the engine has delivered so far, how many seconds have passed, and
// what the user or the phone did at the end.
struct PairingState {
    QString name;
    bool daemonRunning;
    bool hasCode;
    bool phone;
    int seconds;
    bool copied;
};

} // namespace

// Draws the pairing view in seven states, then with a failed engine, then the sidebar's pill and
// its sheet. All of them use the same state object, so each part first sets the fields it depends
// on.
bool renderPairingScreens(AppState &state, const QDir &dir) {
    bool ok = true;
    const QList<qreal> scales{1.0, 2.0};
    const QList<PairingState> states{
        {QStringLiteral("starting"), false, false, false, 0, false},
        {QStringLiteral("preparing"), true, false, false, 0, false},
        {QStringLiteral("warm-up"), true, false, false, 20, false},
        {QStringLiteral("code"), true, true, false, 0, false},
        {QStringLiteral("still-nothing"), true, true, false, 60, false},
        {QStringLiteral("copied"), true, true, false, 5, true},
        {QStringLiteral("paired"), true, true, true, 12, false},
    };
    for (const PairingState &s : states) {
        state.setDaemonRunning(s.daemonRunning);
        state.setRelayChannel(s.hasCode ? kChannel : QString());
        state.setRelaySigningKeyHex(s.hasCode ? kSigningKey : QString());
        // Starts disconnected even for the "paired" state, so the open view sees the phone connect
        // as it would in use.
        state.setPhoneConnected(false);
        PhonePairingView view(state, [] {});
        view.resize(520, 560);
        view.show();
        settleEvents();
        // The view's own timer is stopped so that time passes just through the calls below, and a
        // slow machine cannot add a second.
        view.ticker().stop();
        // One call stands for one second: "warm-up" makes 20 and "still-nothing" 60, without any
        // real waiting.
        for (int i = 0; i < s.seconds; ++i)
            view.tick();
        if (s.copied)
            view.copyPairingCode();
        // Comes after the ticks, so "paired" connects 12 seconds in.
        if (s.phone)
            state.setPhoneConnected(true);
        settleEvents();
        for (qreal scale : scales)
            ok &= saveScreenshot(view, dir, QStringLiteral("phone-pair-") + s.name, scale);
    }

    // The engine gone for good: the supervisor's line instead of the warm-up hints, a minute in.
    {
        // Clears what the last state above left behind: a running engine, a code and a connected
        // phone.
        state.setDaemonRunning(false);
        state.setRelayChannel(QString());
        state.setRelaySigningKeyHex(QString());
        state.setPhoneConnected(false);
        state.setDaemonFailure(QStringLiteral("Daemon crashed 3 times — giving up. Check logs at "
                                              "/home/you/.local/share/kestro/daemon.log"));
        PhonePairingView view(state, [] {});
        view.resize(520, 560);
        view.show();
        settleEvents();
        view.ticker().stop();
        // Seventy seconds, past the 60 of "still-nothing", to show that the failure text is still
        // what stands there.
        for (int i = 0; i < 70; ++i)
            view.tick();
        settleEvents();
        for (qreal scale : scales)
            ok &= saveScreenshot(view, dir, QStringLiteral("pairing-engine-failed"), scale);
        // Removed again, or the failure would carry over to the window below.
        state.setDaemonFailure(std::nullopt);
    }

    // The reminder in the main window's sidebar, then the sheet it opens.
    auto *diagnosis = new DiagnosisController(state, noTask);
    // The main view needs onboarding done; the reminder is set up with a running engine, a code
    // ready, no phone, and pairing put off.
    state.setIsOnboarded(true);
    state.setDaemonRunning(true);
    state.setPhoneConnected(false);
    state.setRelayChannel(kChannel);
    state.setRelaySigningKeyHex(kSigningKey);
    state.setPhonePairDeferred(true);
    {
        MainWindow window(state, *diagnosis, {});
        window.resize(1000, 680);
        window.show();
        settleEvents();
        auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
        // Stays null when either the shell or the pill is missing, so the one check below covers
        // both.
        auto *pill = shell ? qobject_cast<SidebarPhonePairPill *>(shell->phonePairPill()) : nullptr;
        if (!pill)
            return false;
        for (qreal scale : scales)
            ok &= saveScreenshot(window, dir, QStringLiteral("phone-pair-pill"), scale);
        pill->openSheet();
        settleEvents();
        // Fetched after the events are settled, once the pill has had the chance to open it.
        SidebarPhonePairSheet *sheet = pill->sheet();
        if (!sheet)
            return false;
        for (qreal scale : scales)
            ok &= saveScreenshot(*sheet, dir, QStringLiteral("phone-pair-sheet"), scale);
        // Closes the sheet while its window still exists.
        sheet->reject();
        settleEvents();
    }
    // The reminder is part of the shared state and would otherwise show in the screens drawn next.
    state.setPhonePairDeferred(false);
    // The window holds a reference to the controller, so it is deleted after the block that
    // destroys the window.
    delete diagnosis;
    return ok;
}

} // namespace kestro
