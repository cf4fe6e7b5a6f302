#pragma once

// The load scenario's engine on a thread of its own, for the benchmarks.

#include <QThread>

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

private:
    QThread m_thread;
    FakeEngine *m_engine;
};

} // namespace kestro::test
