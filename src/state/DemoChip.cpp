/*
 * Turns the state of the demo into the text and buttons of one card, and runs the
 * container-runtime check which that card depends on. content() works only from the Inputs it is
 * given and keeps nothing between calls, so equal inputs give equal cards; the check's state
 * reaches it as Inputs::check and matters only while the phase is Idle. DemoRuntimeCheck moves
 * that state from Unknown through Probing to Ready or Off, and through Starting once the user
 * opens the runtime. Its waits are coroutines that carry the generation they began with, and
 * reset() raises the number so that an older wait can no longer change the state.
 */
#include "state/DemoChip.h"

#include "platform/Sleep.h"
#include "state/AppState.h"

#include <algorithm>
#include <cmath>

namespace kestro::state {
namespace demochip {

// A phase other than Idle keeps the card up after the offer is gone, and that includes Skipped and
// Resolved, which still have something to say.
bool isVisible(bool offerPending, const model::DemoBreakPhase &phase) {
    return offerPending || phase.kind != model::DemoBreakPhase::Kind::Idle;
}

int remainingSeconds(const QDateTime &breaksAt, const QDateTime &now) {
    if (!breaksAt.isValid() || !now.isValid())
        return 0;
    // Fractions are kept until the rounding: 12400 ms gives 12, 12500 ms gives 13 and 499 ms gives
    // 0. A break already past gives a negative number, which the test below turns into 0.
    const double seconds = double(now.msecsTo(breaksAt)) / 1000.0;
    const double rounded = std::round(seconds); // halves away from zero
    if (rounded < 1)
        return 0;
    // A break days away is not a countdown anyone watches; keep the number in range.
    return int(std::min(rounded, 1.0e9));
}

QString countdownText(const QDateTime &breaksAt, const QDateTime &now) {
    const int seconds = remainingSeconds(breaksAt, now);
    // Zero stands for an invalid time, a break already past and less than half a second to go, so
    // 500 ms still reads as 1s and 499 ms does not.
    if (seconds == 0)
        return QStringLiteral("Any moment now\u2026");
    return QStringLiteral("Breaking it in ") + QString::number(seconds) + QStringLiteral("s");
}

QString runtimeDisplayName(const std::optional<QString> &installedRuntime) {
    return installedRuntime.value_or(QStringLiteral("Docker"));
}

namespace {
// Leaves both button fields unset, so a card built here offers nothing to press while its work
// goes on.
Content progress(Content::Kind kind, const QString &title, const QString &subtitle) {
    Content c;
    c.kind = kind;
    c.spinner = true;
    c.title = title;
    c.subtitle = subtitle;
    return c;
}

Content idleContent(const Inputs &in) {
    const QString name = runtimeDisplayName(in.installedRuntime);
    Content c;
    switch (in.check) {
    // Both states give the same card, so nothing flickers when probe() moves from one to the
    // other. The title follows the engine because runProbe first waits for it and only then asks
    // the runtime.
    case RuntimeCheck::Unknown:
    case RuntimeCheck::Probing:
        c.kind = Content::Kind::Checking;
        c.spinner = true;
        c.title = in.daemonRunning ? QStringLiteral("Checking your container runtime\u2026")
                                   : QStringLiteral("Applying your setup\u2026");
        return c;
    case RuntimeCheck::Off:
        c.kind = Content::Kind::RuntimeOff;
        c.title = name + QStringLiteral(" is off.");
        c.subtitle = QStringLiteral("The demo breaks a disposable container and fixes it while you watch. That needs "
                                    "your container runtime running.");
        c.quietLink = QStringLiteral("Not now");
        c.quietLinkAction = Content::Button::NotNow;
        c.primary = QStringLiteral("Start ") + name;
        c.primaryAction = Content::Button::StartRuntime;
        return c;
    case RuntimeCheck::Starting:
        return progress(Content::Kind::StartingRuntime, QStringLiteral("Starting ") + name + QStringLiteral("\u2026"),
                        QStringLiteral("Usually 10 to 20 seconds."));
    case RuntimeCheck::Ready:
        // Ready is the one state that leaves the switch, so the button that breaks the container
        // appears only after the runtime has answered.
        break;
    }
    c.kind = Content::Kind::Offer;
    c.title = QStringLiteral("Want to see it catch something?");
    c.subtitle = QStringLiteral("Kestro will break a disposable demo container on purpose, and you'll watch this "
                                "dashboard handle it for real. Your own containers are never touched.");
    c.quietLink = QStringLiteral("Not now");
    c.quietLinkAction = Content::Button::NotNow;
    c.primary = QStringLiteral("Break it");
    c.primaryAction = Content::Button::BreakIt;
    return c;
}

Content incidentContent(const Inputs &in) {
    using Kind = model::TaskStatus::Kind;
    const model::TaskStatus &status = in.phase.status;
    if (status.is(Kind::AwaitingApproval)) {
        Content c;
        c.kind = Content::Kind::FixReady;
        c.title = in.phoneConnected
                      ? QStringLiteral("The fix is ready. Approve it on your phone, or hit Review & approve above.")
                      : QStringLiteral("The fix is ready. Hit Review & approve on the card above.");
        return c;
    }
    if (status.is(Kind::Executing))
        return progress(Content::Kind::FixRunning, QStringLiteral("Fix running\u2026"),
                        QStringLiteral("Restarting the container with more memory, then verifying."));
    // Every status other than the two above ends here, so a new kind of status would read as
    // diagnosing until it gets a branch of its own.
    return progress(Content::Kind::Diagnosing, QStringLiteral("There it is. Kestro caught it."),
                    in.phoneConnected ? QStringLiteral("Diagnosing now. Check your phone.")
                                      : QStringLiteral("Diagnosing now."));
}
} // namespace

Content content(const Inputs &in) {
    using Kind = model::DemoBreakPhase::Kind;
    Content c;
    switch (in.phase.kind) {
    case Kind::Idle:
        return idleContent(in);
    case Kind::Arming:
        return progress(Content::Kind::Arming, QStringLiteral("Setting up the demo\u2026"),
                        QStringLiteral("First run pulls a tiny image, up to a minute."));
    case Kind::Armed:
        c.kind = Content::Kind::Armed;
        // The countdown is worked out from the given time and not from a clock, so the caller has
        // to build the content again with a fresh `now` for the number to move.
        c.title = countdownText(in.phase.breaksAt, in.now);
        c.subtitle = QStringLiteral("Watch the dashboard.");
        c.quietLink = QStringLiteral("Skip");
        c.quietLinkAction = Content::Button::Skip;
        return c;
    case Kind::Incident:
        return incidentContent(in);
    case Kind::Skipped:
        c.kind = Content::Kind::Skipped;
        c.title = in.phase.message.value_or(QStringLiteral("Demo skipped."));
        return c;
    case Kind::Resolved:
        break;
    }
    c.kind = Content::Kind::Resolved;
    c.title = QStringLiteral("Fixed and verified. That's the loop.");
    // With a phone connected the hint stays unset, which differs from an empty text for whoever
    // draws the card.
    if (!in.phoneConnected)
        c.hint = QStringLiteral("This would have buzzed your iPhone. Pair it and next time it reaches you anywhere.");
    c.primary = QStringLiteral("Done");
    c.primaryAction = Content::Button::Done;
    return c;
}

} // namespace demochip

using demochip::RuntimeCheck;

// The stack is held by reference and must outlive this object, since the waits go on using it.
DemoRuntimeCheck::DemoRuntimeCheck(LocalStack &stack, Hooks hooks, demochip::Timing timing, QObject *parent)
    : QObject(parent), m_stack(stack), m_hooks(std::move(hooks)), m_timing(timing) {}

// The waits use this object's members, so the runner is stopped before any of them is destroyed.
DemoRuntimeCheck::~DemoRuntimeCheck() { m_tasks.stop(); }

DemoRuntimeCheck::Hooks DemoRuntimeCheck::hooksFor(AppState &state) {
    return {[&state] { return state.daemonRunning(); }, [&state] { state.setDemoOfferPending(false); }};
}

// Emits even when the state is the same as before, as when reset() is called at Unknown, so
// listeners must cope with a repeated signal.
void DemoRuntimeCheck::setState(RuntimeCheck state) {
    m_state = state;
    Q_EMIT changed();
}

void DemoRuntimeCheck::reset() {
    // Raised before the signal goes out, so a probe that a listener starts in answer to it already
    // carries the new number.
    ++m_generation;
    setState(RuntimeCheck::Unknown);
}

void DemoRuntimeCheck::giveUp(quint64 generation) {
    // Done before changed() is emitted, so a listener that looks at the offer then sees it
    // withdrawn. The hook may be empty, and calling an empty std::function would throw.
    if (m_hooks.withdrawOffer)
        m_hooks.withdrawOffer();
    // Back to the start, so that a later offer checks again rather than showing a check that
    // nothing drives any more.
    if (generation == m_generation)
        setState(RuntimeCheck::Unknown);
}

void DemoRuntimeCheck::probe() {
    if (m_state != RuntimeCheck::Unknown)
        return;
    // Set before the task starts, so a second call finds the state no longer Unknown and returns.
    setState(RuntimeCheck::Probing);
    m_tasks.start(&DemoRuntimeCheck::runProbe, this, m_generation);
}

QCoro::Task<> DemoRuntimeCheck::runProbe(quint64 generation) {
    // The engine applies the first-run setup before the runtime is worth asking about; after the
    // last check the probe goes on regardless.
    for (int check = 0; check < m_timing.engineChecks; ++check) {
        // A missing hook counts as an engine that is not running, so every pause is then sat
        // through. With the default timing that is 60 checks with 1000 ms after each, about a
        // minute.
        if (m_hooks.daemonRunning && m_hooks.daemonRunning())
            break;
        const bool slept = co_await platform::sleepFor(m_timing.enginePause);
        Q_UNUSED(slept);
    }
    const engine::stackdetect::ContainerResult listing = co_await m_stack.containerNames();
    if (listing.ok) {
        // A reset() during the waits makes the numbers differ: a probe begun at generation 0 that
        // ends at generation 1 drops its result.
        if (generation == m_generation)
            setState(RuntimeCheck::Ready);
    } else if (m_stack.installedRuntimeName()) {
        if (generation == m_generation)
            setState(RuntimeCheck::Off);
    } else {
        // Nothing answered and no runtime is installed that could be opened, so there is no button
        // worth showing and the offer goes.
        giveUp(generation);
    }
}

void DemoRuntimeCheck::startRuntime() {
    if (m_state == RuntimeCheck::Starting)
        return; // one opening and one wait at a time
    if (!m_stack.installedRuntimeName()) {
        // Passes the current generation, so besides withdrawing the offer this always returns the
        // state to Unknown.
        giveUp(m_generation);
        return;
    }
    // Comes before the opening, so that a second press is turned away by the test at the top.
    setState(RuntimeCheck::Starting);
    // Runs as a task of its own; this method returns without waiting for it or for the runtime.
    m_tasks.start(&LocalStack::requestContainerGrace, &m_stack);
    m_stack.openRuntime();
    m_tasks.start(&DemoRuntimeCheck::runStartWait, this, m_generation);
}

QCoro::Task<> DemoRuntimeCheck::runStartWait(quint64 generation) {
    // By default 15 rounds with a 3000 ms pause each, so about 45 seconds of pauses plus the time
    // the listings take.
    const bool answered = co_await waitForRuntime(m_stack, m_timing.runtimeRound, m_timing.runtimeRounds);
    if (!answered)
        giveUp(generation);
    else if (generation == m_generation)
        setState(RuntimeCheck::Ready);
}

} // namespace kestro::state
