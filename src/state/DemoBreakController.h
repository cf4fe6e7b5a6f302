#pragma once

// The guided demo break: the engine breaks a disposable container, the user watches the incident
// being diagnosed and fixed, and the container is cleaned up afterwards. The machine itself is a
// pure function from (phase, event) to (next phase, effect); the controller feeds it the user's
// actions and every poll cycle's task list, publishes the phase through the state object and runs
// the effects. It lives as long as the state object, so clean-ups go on when a window closes.

#include "engine/APIClient.h"
#include "model/Models.h"
#include "model/TaskStatus.h"
#include "platform/TaskRunner.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

namespace kestro::state {

class AppState;

namespace demo {

// The user asks for the demo.
struct Start {};
// The engine answered the request to break the container.
struct BreakAnswered {
    engine::api::DemoBreakResult result;
    QDateTime now;
};
// The user skips the demo, whatever its phase.
struct Skip {};
// The user closes the outcome of a finished demo.
struct Dismiss {};
// A poll cycle read the engine's task list.
struct Poll {
    QList<QJsonObject> tasks;
    QDateTime now;
};
using Event = std::variant<Start, BreakAnswered, Skip, Dismiss, Poll>;

enum class Effect {
    None,
    RunBreak,       // ask the engine to break the container
    MarkActive,     // remember (across runs) that a demo may be left on the engine
    RecordApproval, // the fix started running now
    ForgetApproval,
    CleanUp,             // remove the demo container
    CleanUpAfterFix,     // remove it, then close the demo's events
    CleanUpAfterFailure, // close the demo's events, then remove it
    TurnDownAndCleanUp,  // reject the waiting task of the left incident, close its events, remove it
};

struct Step {
    std::optional<model::DemoBreakPhase> next; // absent: the phase is not assigned at all
    Effect effect = Effect::None;
    bool operator==(const Step &) const = default;
};

// How long past its announced break an armed demo waits for its task, and how long a fix may run.
inline constexpr qint64 graceSeconds = 60;
inline constexpr qint64 executingLimitSeconds = 180;

// The transition of the machine. `approvedAt` is when the demo's fix was first seen running.
Step transition(const model::DemoBreakPhase &phase, const std::optional<QDateTime> &approvedAt, const Event &event);

struct DemoTask {
    QString sessionId;
    model::TaskStatus status;
};
// The first unfinished task whose trigger names the demo container.
std::optional<DemoTask> findDemoTask(const QList<QJsonObject> &tasks);
// The status of the task with that session id, when the list has it.
std::optional<model::TaskStatus> statusForSession(const QString &sessionId, const QList<QJsonObject> &tasks);

} // namespace demo

class DemoBreakController : public QObject {
    Q_OBJECT
public:
    explicit DemoBreakController(AppState &state);

    void start();
    void skip();
    void dismiss();
    // One poll cycle's task list; the first call also cleans up a demo an earlier run left.
    void tick(const QList<QJsonObject> &tasks);

    // Whether the once-per-process sweep for a left-over demo has run.
    bool sweepDone() const { return m_sweepDone; }
    void setSweepDone(bool done) { m_sweepDone = done; }
    const std::optional<QDateTime> &approvedAt() const { return m_approvedAt; }
    void setApprovedAt(const std::optional<QDateTime> &at) { m_approvedAt = at; }

    // The owner of the break request and the clean-ups.
    const platform::TaskRunner &tasks() const { return m_tasks; }

private:
    void apply(const demo::Event &event);
    QCoro::Task<> runBreak();
    QCoro::Task<> cleanUp(demo::Effect effect, QString sessionId);

    AppState &m_state;
    bool m_sweepDone = false;
    std::optional<QDateTime> m_approvedAt;
    // Last, so it goes first: work still running ends while the rest is intact.
    platform::TaskRunner m_tasks;
};

} // namespace kestro::state
