#pragma once

// The demo-break card without its window: when it shows, what it says for the demo's phase, the
// container-runtime check and the phone, the countdown to the break, and the check itself (probe,
// runtime start and their giving up), run against a machine that tests can script.

#include "model/Models.h"
#include "platform/TaskRunner.h"
#include "state/LocalStack.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace kestro::state {

class AppState;

namespace demochip {

using Millis = std::chrono::milliseconds;

// Where the container-runtime check stands.
enum class RuntimeCheck {
    Unknown,  // not checked yet
    Probing,  // the check has begun
    Off,      // the runtime did not answer and a runtime application is installed
    Starting, // the runtime application was opened; waiting for the runtime
    Ready,    // the runtime answered
};

inline constexpr Millis tickInterval{1000};
// A skipped demo's card closes itself this long after it shows the skip.
inline constexpr Millis skippedAutoClose{2000};

// The card shows while the demo is offered or under way.
bool isVisible(bool offerPending, const model::DemoBreakPhase &phase);

// Whole seconds until the break, rounded to the nearest (halves away from zero); anything below
// 1 counts as 0.
int remainingSeconds(const QDateTime &breaksAt, const QDateTime &now);
// "Breaking it in 12s", or "Any moment now…" at 0.
QString countdownText(const QDateTime &breaksAt, const QDateTime &now);

// The installed runtime's name, else "Docker".
QString runtimeDisplayName(const std::optional<QString> &installedRuntime);

struct Inputs {
    model::DemoBreakPhase phase;
    RuntimeCheck check = RuntimeCheck::Unknown;
    bool phoneConnected = false;
    bool daemonRunning = false;
    std::optional<QString> installedRuntime;
    QDateTime now;
};

// What the card holds.
struct Content {
    enum class Kind {
        Checking,        // spinner and one line; the runtime probe runs while it shows
        RuntimeOff,      // title, body, "Not now" and "Start <runtime>"
        StartingRuntime, // progress row
        Offer,           // title, body, "Not now" and "Break it"
        Arming,          // progress row
        Armed,           // countdown, "Watch the dashboard.", "Skip"
        FixReady,        // arrow symbol and text
        FixRunning,      // progress row
        Diagnosing,      // progress row
        Skipped,         // text; the card closes itself after a moment
        Resolved,        // check symbol, headline, optional pairing hint, "Done"
    };
    enum class Button { None, NotNow, BreakIt, StartRuntime, Skip, Done };

    Kind kind = Kind::Checking;
    bool spinner = false;
    QString title;    // the headline, progress title, countdown, fix or skip text
    QString subtitle; // the body, progress subtitle or "Watch the dashboard." (may be empty)
    std::optional<QString> hint;
    std::optional<QString> quietLink;
    Button quietLinkAction = Button::None;
    std::optional<QString> primary;
    Button primaryAction = Button::None;
    bool operator==(const Content &) const = default;
};
Content content(const Inputs &in);

// The timings of the runtime check. Tests shorten them.
struct Timing {
    int engineChecks = 60;     // how often the probe looks for a running engine
    Millis enginePause{1000};  // after each check that finds none
    Millis runtimeRound{3000}; // a runtime start's pause before each listing
    int runtimeRounds = 15;
};

} // namespace demochip

// The card's container-runtime check. The probe runs when the idle card first shows; the start
// button opens the installed runtime and waits for it. When either gives up it withdraws the offer
// and the check goes back to Unknown, so a later offer probes afresh instead of showing a check
// with nothing behind it. The waits run in this object's runner, so whoever keeps it (not the
// card's widget) decides how long they may outlive the card.
class DemoRuntimeCheck : public QObject {
    Q_OBJECT
public:
    using RuntimeCheck = demochip::RuntimeCheck;
    struct Hooks {
        std::function<bool()> daemonRunning;
        std::function<void()> withdrawOffer; // sets the state's offer to false
    };
    // The application's hooks: the state's engine flag, and its demo offer set to false. The state
    // must outlive the check (make the check its child, or a member of something it outlives).
    static Hooks hooksFor(AppState &state);

    DemoRuntimeCheck(LocalStack &stack, Hooks hooks, demochip::Timing timing = {}, QObject *parent = nullptr);
    ~DemoRuntimeCheck() override;

    RuntimeCheck state() const { return m_state; }
    // The machine it checks (the card names the installed runtime from it).
    LocalStack &stack() const { return m_stack; }
    // The idle card shows its checking row: probes unless a check has already begun or ended.
    void probe();
    // The start button.
    void startRuntime();
    // The card was built afresh (the dashboard came back): the check starts over at Unknown.
    // Waits still running go on and may withdraw the offer, but no longer move this check.
    void reset();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> runProbe(quint64 generation);
    QCoro::Task<> runStartWait(quint64 generation);
    void setState(RuntimeCheck state);
    void giveUp(quint64 generation);

    LocalStack &m_stack;
    Hooks m_hooks;
    demochip::Timing m_timing;
    RuntimeCheck m_state = RuntimeCheck::Unknown;
    quint64 m_generation = 0;
    platform::TaskRunner m_tasks;
};

} // namespace kestro::state
