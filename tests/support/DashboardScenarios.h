#pragma once

// A quiet application state for view tests and screenshots: a private test environment (home,
// settings, keychain, notifications, an engine address nobody listens on), no poll, and named
// scenarios put the state into the situations the dashboard distinguishes.

#include "TestEnv.h"
#include "state/AppState.h"

#include <QStringList>

#include <memory>

namespace kestro::test {

class QuietState {
public:
    QuietState();
    ~QuietState();
    state::AppState &state() { return *m_state; }
    TestEnv &env() { return m_env; }

private:
    TestEnv m_env;
    std::unique_ptr<state::AppState> m_state;
};

enum class Scenario {
    Launch,       // before the first health reply
    Stopped,      // engine stopped after having reported health
    AuthFailed,   // engine running, token rejected
    Collecting,   // engine running, first metrics not in
    Calm,         // all clear, five watched names, CPU history
    Warning,      // one pending task with a ready plan
    Critical,     // one critical pending task
    Incident,     // no pending task, three critical events
    DockerOff,    // Docker not running
    MultiIssue,   // three pending tasks
    EngineFailed, // the supervisor gave up on the engine
};

QStringList scenarioNames(); // "launch", "stopped", ... in declaration order
Scenario scenarioFromName(const QString &name);
QString scenarioName(Scenario s);
QList<Scenario> allScenarios();

// Resets every property the dashboard reads, then sets the scenario's values.
void applyScenario(state::AppState &state, Scenario scenario);

model::KestroEvent makeEvent(const QString &severity, const QString &summary,
                             std::optional<qint64> eventId = std::nullopt);
model::PendingTask makeTask(const QString &id, const QString &trigger, const QString &diagnosis, int steps,
                            const QString &severity);

} // namespace kestro::test
