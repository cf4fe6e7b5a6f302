#pragma once

#include "platform/CancelToken.h"
#include "platform/TaskRunner.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <chrono>
#include <memory>

namespace kestro::platform {

// The wait of sleepFor: a precise timer, restarted for what is left whenever it fires before the
// deadline (a timer's millisecond may end a little before the steady clock's).
class SleepWait : public Suspension {
public:
    SleepWait(std::chrono::milliseconds duration, CancelTokenPtr stop)
        : m_deadline(duration, Qt::PreciseTimer), m_stop(std::move(stop)) {}
    SleepWait(SleepWait &&other) noexcept
        : Suspension(std::move(other)), m_deadline(other.m_deadline), m_stop(std::move(other.m_stop)) {}
    ~SleepWait() { QObject::disconnect(m_stopped); }

    bool await_ready() const noexcept { return (m_stop && m_stop->isCancelled()) || m_deadline.hasExpired(); }
    bool await_suspend(std::coroutine_handle<> handle) {
        if (!park(handle))
            return false;
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
            if (m_deadline.hasExpired())
                wake();
            else
                startTimer();
        });
        // From the event loop: whoever cancels goes on to its end before the sleeper does.
        if (m_stop)
            m_stopped = QObject::connect(m_stop.get(), &CancelToken::cancelled, [this] { wakeLater(); });
        startTimer();
        return true;
    }
    // Whether the whole time has passed (false: `stop` was cancelled).
    bool await_resume() const {
        unwindIfInterrupted();
        return m_deadline.hasExpired();
    }

private:
    void startTimer() {
        const auto left = m_deadline.remainingTimeAsDuration();
        m_timer->start(std::chrono::ceil<std::chrono::milliseconds>(left));
    }

    QDeadlineTimer m_deadline;
    CancelTokenPtr m_stop;
    std::unique_ptr<QTimer> m_timer; // made when the wait begins
    QMetaObject::Connection m_stopped;
};

// Waits at least the given time on the event loop (never less, unlike a coarse timer). Ends
// early when `stop` is cancelled; true when the whole time passed. Unwinds the task when its
// runner stops.
inline SleepWait sleepFor(std::chrono::milliseconds duration, CancelTokenPtr stop = {}) {
    return SleepWait(duration, std::move(stop));
}

} // namespace kestro::platform
