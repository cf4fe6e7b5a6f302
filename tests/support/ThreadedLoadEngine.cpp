/*
 * Builds the engine on the calling thread, then starts, serves and deletes it on the worker thread
 * through inEngineThread, which holds its caller until each step is done.
 */
#include "ThreadedLoadEngine.h"

#include "FakeEngine.h"
#include "LoadScenario.h"
#include "platform/Platform.h"

#include <pthread.h>

namespace kestro::test {

ThreadedLoadEngine::ThreadedLoadEngine(int events, int tasks) : m_engine(new FakeEngine) {
    m_thread.start();
    m_engine->moveToThread(&m_thread);
    inEngineThread([this, events, tasks] {
        pthread_getcpuclockid(pthread_self(), &m_clock);
        m_engine->listen();
        serveLoad(*m_engine, events, tasks);
    });
    platform::testing::seam().engineBaseUrl = m_engine->baseUrl();
}

ThreadedLoadEngine::~ThreadedLoadEngine() {
    inEngineThread([this] { delete m_engine; });
    m_thread.quit();
    m_thread.wait();
}

double ThreadedLoadEngine::cpuMs() const {
    timespec ts{};
    clock_gettime(m_clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void ThreadedLoadEngine::inEngineThread(const std::function<void()> &f) {
    // The blocking connection makes it fine for callers to capture locals by reference, but
    // calling this from the engine's own thread would deadlock.
    QMetaObject::invokeMethod(m_engine, f, Qt::BlockingQueuedConnection);
}

} // namespace kestro::test
