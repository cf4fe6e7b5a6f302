#pragma once

// The load scenario's engine on a thread of its own, for the benchmarks.

#include <QThread>

#include <ctime>
#include <functional>

namespace kestro::test {

class FakeEngine;

// A fake engine serving the load scenario (LoadScenario.h) from a thread of its own, its address
// set through the seam. A benchmark counts its own thread's CPU time, and the engine's side of
// each exchange is not the application's cost; a real engine is another process anyway.
class ThreadedLoadEngine {
public:
    ThreadedLoadEngine(int events, int tasks);
    ~ThreadedLoadEngine();
    ThreadedLoadEngine(const ThreadedLoadEngine &) = delete;
    ThreadedLoadEngine &operator=(const ThreadedLoadEngine &) = delete;

    // Runs `f` on the engine's thread and waits for it; the engine is touched only there.
    void inEngineThread(const std::function<void()> &f);
    FakeEngine &engine() { return *m_engine; }

    // CPU time the engine's thread has used so far, in milliseconds: what a benchmark subtracts
    // from the process's CPU time to leave the application's own.
    double cpuMs() const;

private:
    QThread m_thread;
    FakeEngine *m_engine;
    clockid_t m_clock{};
};

} // namespace kestro::test
