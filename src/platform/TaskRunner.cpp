#include "platform/TaskRunner.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace kestro::platform {

TaskRunner *&TaskRunner::currentSlot() {
    thread_local TaskRunner *current = nullptr;
    return current;
}

CurrentRunner::CurrentRunner(TaskRunner *runner) : m_previous(TaskRunner::currentSlot()) {
    TaskRunner::currentSlot() = runner;
}

CurrentRunner::~CurrentRunner() { TaskRunner::currentSlot() = m_previous.data(); }

// ---- Suspension -------------------------------------------------------------------------------

Suspension::Suspension() : m_runner(TaskRunner::currentSlot()) {}

Suspension::~Suspension() {
    if (m_handle && m_runner)
        m_runner->m_waits.removeOne(this);
}

bool Suspension::park(std::coroutine_handle<> handle) {
    if (m_runner && m_runner->m_stopping) {
        m_interrupted = true;
        onInterrupt();
        return false;
    }
    m_handle = handle;
    if (m_runner)
        m_runner->m_waits.append(this);
    return true;
}

void Suspension::wake() {
    if (!m_handle)
        return;
    const std::coroutine_handle<> handle = std::exchange(m_handle, {});
    TaskRunner *runner = m_runner;
    if (runner)
        runner->m_waits.removeOne(this);
    const CurrentRunner scope(runner);
    handle.resume(); // may end the task and with it this object
}

void Suspension::wakeLater() {
    const std::weak_ptr<Suspension *> self = m_self;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
            if (const std::shared_ptr<Suspension *> alive = self.lock())
                (*alive)->wake();
        },
        Qt::QueuedConnection);
}

void Suspension::interrupt() {
    m_interrupted = true;
    const std::weak_ptr<Suspension *> self = m_self;
    onInterrupt();
    if (!self.expired())
        wake();
}

// ---- TaskRunner --------------------------------------------------------------------------------

TaskRunner::TaskRunner(QObject *parent) : QObject(parent) {}

TaskRunner::~TaskRunner() {
    stop();
    if (currentSlot() == this)
        currentSlot() = nullptr;
}

TaskRunner *TaskRunner::current() { return currentSlot(); }

void TaskRunner::adopt(QCoro::Task<> &&task) {
    if (task.isReady()) {
        // Ended before its first suspension: nothing to keep.
        if (!m_stopping)
            Q_EMIT taskFinished();
        return;
    }
    const quint64 id = m_nextId++;
    // track() suspends at once on the unfinished task, so it is stored before it can end.
    m_tasks.emplace(id, track(std::move(task), id));
}

QCoro::Task<> TaskRunner::track(QCoro::Task<> task, quint64 id) {
    const Alive alive = guard();
    try {
        co_await task;
    } catch (const WaitInterrupted &) {
        // The runner stopped: the task has unwound, and the runner drops its frame itself.
        co_return;
    }
    // A task that was waiting on something no runner interrupts may end after its runner.
    if (alive)
        ended(id);
}

void TaskRunner::ended(quint64 id) {
    // Drops the handle of the tracking task from inside it: QCoro then frees the frame when it
    // reaches its end, right after this returns.
    m_tasks.erase(id);
    Q_EMIT taskFinished();
}

void TaskRunner::stop() {
    if (m_stopping)
        return;
    m_stopping = true;
    m_alive.reset();
    // Each interrupted task runs on until it ends or waits again; a new wait is interrupted at
    // once, so the list empties.
    while (!m_waits.isEmpty())
        m_waits.constFirst()->interrupt();
    // Frees the frames of the tasks that ended just now; a task still waiting on something that
    // no runner can interrupt is let go and frees itself when it ends.
    auto tasks = std::move(m_tasks);
    m_tasks.clear();
    tasks.clear();
}

} // namespace kestro::platform
