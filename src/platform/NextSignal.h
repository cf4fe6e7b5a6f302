#pragma once

#include <QObject>

#include <coroutine>

namespace kestro::platform {

// co_await nextSignal(object, &Class::signal): suspends until the object emits the signal once.
// The coroutine goes on from the event loop (queued), never inside the emitter's own signal,
// where it might delete the emitter; the wake-up is dropped if the object dies first. Callers
// check their condition before waiting, so an emission is never missed (one thread).
template <typename T, typename Signal>
struct NextSignal {
    T *object;
    Signal signal;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        QObject::connect(object, signal, object, [handle] { handle.resume(); },
                         static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}
};

template <typename T, typename Signal>
NextSignal<T, Signal> nextSignal(T *object, Signal signal) {
    return {object, signal};
}

}  // namespace kestro::platform
