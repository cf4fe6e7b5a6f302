#pragma once

// The real state object with the simulated engine as its engine, as the application runs it:
// the state object launches its bundled engine (a stand-in process here) and polls the engine's
// address, where the simulated engine starts answering once that process runs. Until then the
// application shows "Starting daemon…". A private test environment (home, settings, resources),
// beta run mode, onboarded, and a poll faster than the application's own.

#include "support/FakeEngine.h"
#include "support/SimulatedEngine.h"
#include "support/TestEnv.h"

#include <QString>

#include <memory>

namespace kestro::state {
class AppState;
class DiagnosisController;
} // namespace kestro::state

namespace kestro {} // namespace kestro

namespace kestro::test {

class SimulatedSession {
public:
    // `speed`: simulated seconds per real second.
    explicit SimulatedSession(double speed, platform::Millis pollInterval = platform::Millis(150));
    ~SimulatedSession();
    SimulatedSession(const SimulatedSession &) = delete;
    SimulatedSession &operator=(const SimulatedSession &) = delete;

    // Builds the state object (which launches the stand-in engine at once) and its diagnosis
    // controller, owned by the state object as in the application.
    state::AppState &start();
    // Waits for the launch, then lets the simulated engine answer. False (with `why`) when the
    // launch did not happen in time or the data does not load.
    bool waitForEngine(QString *why, int timeoutMs = 10000);

    state::AppState &state() { return *m_state; }
    state::DiagnosisController &diagnosis() { return *m_diagnosis; }
    // The stand-in engine's process id once launched, else 0.
    qint64 enginePid() const;

    TestEnv env;
    FakeEngine engine;
    SimulatedEngine simulation{engine};

private:
    QString launches() const;

    // The engine's port is held from the start by a socket bound to it that does not listen yet:
    // connections are refused, as by an engine that has not started, and no other process can
    // take the port before the simulated engine listens on that same socket.
    int m_reserved = -1;
    quint16 m_port = 0;
    std::unique_ptr<state::AppState> m_state;
    state::DiagnosisController *m_diagnosis = nullptr;
};

} // namespace kestro::test
