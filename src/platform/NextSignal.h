#pragma once

#include "platform/TaskRunner.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

namespace kestro::platform {

enum class Woken {
    Signalled, // the object emitted the signal
    TimedOut,  // the time limit passed first
    Gone,      // the object was destroyed first
};

// co_await nextSignal(object, &Class::signal): suspends until the object emits the signal once.
// The task goes on from the event loop (queued), never inside the emitter's own signal, where it
// might delete the emitter. Callers check their condition before waiting, so an emission is never
// missed (one thread). Unwinds the task when its runner stops.
template <typename T, typename Signal> class NextSignal : public Suspension {
public:
    NextSignal(T *object, Signal signal, std::optional<std::chrono::milliseconds> limit)
        : m_object(object), m_signal(signal), m_limit(limit) {}
    NextSignal(NextSignal &&other) noexcept
        : Suspension(std::move(other)), m_object(other.m_object), m_signal(other.m_signal), m_limit(other.m_limit) {}
    ~NextSignal() { disconnectAll(); }

    bool await_ready() const noexcept { return m_object.isNull(); }
    bool await_suspend(std::coroutine_handle<> handle) {
        if (!park(handle))
            return false;
        T *object = m_object.data();
        m_emitted = QObject::connect(object, m_signal, [this] { end(Woken::Signalled); });
        m_destroyed = QObject::connect(object, &QObject::destroyed, [this] { end(Woken::Gone); });
        if (m_limit) {
            m_timer = std::make_unique<QTimer>();
            m_timer->setSingleShot(true);
            m_timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(m_timer.get(), &QTimer::timeout, [this] { end(Woken::TimedOut); });
            m_timer->start(*m_limit);
        }
        return true;
    }
    Woken await_resume() const {
        unwindIfInterrupted();
        return m_object.isNull() ? Woken::Gone : m_woken;
    }

private:
    void end(Woken woken) {
        m_woken = woken;
        disconnectAll();
        wakeLater();
    }
    void disconnectAll() {
        QObject::disconnect(m_emitted);
        QObject::disconnect(m_destroyed);
        if (m_timer)
            m_timer->stop();
    }

    QPointer<T> m_object;
    Signal m_signal;
    std::optional<std::chrono::milliseconds> m_limit;
    std::unique_ptr<QTimer> m_timer; // made when the wait begins, with a time limit only
    QMetaObject::Connection m_emitted;
    QMetaObject::Connection m_destroyed;
    Woken m_woken = Woken::Gone;
};

template <typename T, typename Signal> NextSignal<T, Signal> nextSignal(T *object, Signal signal) {
    return {object, signal, std::nullopt};
}

// The same with a time limit: Woken::TimedOut when it passes before the signal.
template <typename T, typename Signal>
NextSignal<T, Signal> nextSignal(T *object, Signal signal, std::chrono::milliseconds limit) {
    return {object, signal, limit};
}

} // namespace kestro::platform
