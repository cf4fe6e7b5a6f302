#pragma once

// Owned coroutines. A TaskRunner starts tasks that nobody awaits and owns them: when it is
// destroyed (with the object that holds it as a member), every wait its tasks are suspended in
// is interrupted, and an interrupted wait unwinds its task instead of returning: it throws
// WaitInterrupted, which passes up through every coroutine that awaits the one that waited,
// destructors of their locals included, and ends at the runner. No code after a wait runs once
// the runner stops, so a task never touches its gone owner there. Nothing stays suspended.
//
// QCoro cannot destroy a task that is suspended inside another task (the inner one would later
// resume a freed frame), so tasks are ended by waking them, never by destroying frames. For that
// every suspension on something outside the coroutine machinery (a reply, a timer, a signal, a
// process) goes through a Suspension, which registers with the runner whose task it serves. The
// runner is found without passing it around: while a task of a runner runs, that runner is the
// current one, and a Suspension makes its runner current again when it resumes its task.

#include <QList>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>

namespace kestro::platform {

class TaskRunner;

// Makes a runner current for the code that runs inside one scope, then restores the one before
// (unless that one has been destroyed meanwhile).
class CurrentRunner {
public:
    explicit CurrentRunner(TaskRunner *runner);
    ~CurrentRunner();
    CurrentRunner(const CurrentRunner &) = delete;
    CurrentRunner &operator=(const CurrentRunner &) = delete;

private:
    QPointer<TaskRunner> m_previous;
};

// True while the runner that handed it out is alive and not stopping. A wait need not be followed
// by a check of it (an interrupted wait unwinds); it is for code that may run outside the owner's
// runner, such as a loop that a caller's task drives. Unlike a QPointer to the owner, which stays
// set until QObject's own destructor, it turns false as soon as the runner stops: with the runner
// as the owner's last member, before any other member is gone.
class Alive {
public:
    Alive() = default;
    explicit operator bool() const { return !m_flag.expired(); }

private:
    friend class TaskRunner;
    explicit Alive(std::weak_ptr<const bool> flag) : m_flag(std::move(flag)) {}
    std::weak_ptr<const bool> m_flag;
};

// What an interrupted wait throws: the task's runner stopped. Only the runner catches it (a task
// must never catch it, nor catch everything); it is no std::exception, so that handlers for
// errors do not take it for one.
struct WaitInterrupted {};

// One suspension of a task on something outside the coroutine machinery. Derived awaitables call
// park() from await_suspend and wake() or wakeLater() from their event; interrupt() is the runner's.
// Await one as a statement or bind its result to a name: g++ 12 resumes an awaiter with a
// destructor at the wrong place when the co_await sits inside a condition or a ?: operand.
class Suspension {
public:
    Suspension();
    ~Suspension();
    // Moved only before it is awaited (the compiler may move an awaitable into place).
    Suspension(Suspension &&other) noexcept : m_runner(other.m_runner) {}
    Suspension(const Suspension &) = delete;
    Suspension &operator=(const Suspension &) = delete;
    Suspension &operator=(Suspension &&) = delete;

protected:
    // First thing in every await_resume: a wait that the runner ended goes no further.
    void unwindIfInterrupted() const {
        if (m_interrupted)
            throw WaitInterrupted{};
    }
    // Registers the waiting task. False when the runner is already stopping: the wait is then
    // interrupted at once and the task goes on without suspending (return it from await_suspend).
    bool park(std::coroutine_handle<> handle);
    // Resumes the task now, once; later calls do nothing. `this` may be gone when it returns.
    void wake();
    // Resumes the task from the event loop, never inside the caller (for example a signal's
    // emitter that the task might delete).
    void wakeLater();
    // Ends the wait early: the runner stops, or the awaited object is being destroyed.
    void interrupt();
    // What interrupting does to the awaited operation (abort a reply, for example). It may resume
    // the task itself; interrupt() then does nothing more.
    virtual void onInterrupt() {}

private:
    friend class TaskRunner;
    TaskRunner *m_runner;
    std::coroutine_handle<> m_handle;
    bool m_interrupted = false;
    // Lets queued wake-ups and interrupt() see whether this object still exists.
    std::shared_ptr<Suspension *> m_self = std::make_shared<Suspension *>(this);
};

class TaskRunner : public QObject {
    Q_OBJECT
public:
    explicit TaskRunner(QObject *parent = nullptr);
    // Stops: see stop().
    ~TaskRunner() override;

    // Starts a task and keeps it until it ends: start(&Owner::work, this, arguments...). The runner
    // calls the coroutine itself, so that the task's waits up to its first suspension are its own.
    template <typename F, typename... Args> void start(F &&coroutine, Args &&...args) {
        QCoro::Task<> task;
        {
            const CurrentRunner scope(this);
            task = std::invoke(std::forward<F>(coroutine), std::forward<Args>(args)...);
        }
        adopt(std::move(task));
    }

    // Interrupts every wait of the runner's tasks, so they run to their ends now; waits begun from
    // then on are interrupted at once, and start() runs new tasks the same way. Guards turn false.
    // Called by the destructor; an owner may call it first thing in its own destructor.
    void stop();

    Alive guard() const { return Alive(m_alive); }
    // Tasks started and not yet ended.
    int running() const { return static_cast<int>(m_tasks.size()); }

    // The runner whose task is running now, if any.
    static TaskRunner *current();

Q_SIGNALS:
    // A task ended (not emitted once the runner stops).
    void taskFinished();

private:
    friend class Suspension;
    friend class CurrentRunner;
    static TaskRunner *&currentSlot();
    void adopt(QCoro::Task<> &&task);
    QCoro::Task<> track(QCoro::Task<> task, quint64 id);
    void ended(quint64 id);

    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    bool m_stopping = false;
    quint64 m_nextId = 0;
    std::map<quint64, QCoro::Task<>> m_tasks;
    QList<Suspension *> m_waits;
};

} // namespace kestro::platform
