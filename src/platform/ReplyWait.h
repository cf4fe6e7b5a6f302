#pragma once

#include "platform/TaskRunner.h"

#include <QNetworkReply>
#include <QPointer>

namespace kestro::platform {

// co_await replyFinished(reply): suspends until the reply has finished. A runner that stops
// aborts the reply and unwinds the task; a reply destroyed before it finished also ends the wait.
// Resumes inside the reply's finished signal, like QCoro's own wait.
class ReplyWait : public Suspension {
public:
    explicit ReplyWait(QNetworkReply *reply) : m_reply(reply) {}
    ReplyWait(ReplyWait &&other) noexcept : Suspension(std::move(other)), m_reply(std::move(other.m_reply)) {}
    ~ReplyWait() {
        QObject::disconnect(m_finished);
        QObject::disconnect(m_destroyed);
    }

    bool await_ready() const noexcept { return !m_reply || m_reply->isFinished(); }
    bool await_suspend(std::coroutine_handle<> handle) {
        if (!park(handle))
            return false;
        m_finished = QObject::connect(m_reply.data(), &QNetworkReply::finished, [this] { wake(); });
        m_destroyed = QObject::connect(m_reply.data(), &QObject::destroyed, [this] { wake(); });
        return true;
    }
    void await_resume() const { unwindIfInterrupted(); }

private:
    void onInterrupt() override {
        if (m_reply && !m_reply->isFinished())
            m_reply->abort();
    }

    QPointer<QNetworkReply> m_reply;
    QMetaObject::Connection m_finished;
    QMetaObject::Connection m_destroyed;
};

inline ReplyWait replyFinished(QNetworkReply *reply) { return ReplyWait(reply); }

} // namespace kestro::platform
