#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace kestro::ui {

// Runs a view's refresh once per turn of the event loop however often it is asked for: a poll
// cycle sets many state properties in a row, and one redraw covers them all.
class CoalescedRefresh {
public:
    CoalescedRefresh(QObject *context, std::function<void()> refresh)
        : m_context(context), m_refresh(std::move(refresh)) {}

    void request() {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, m_context, [this] {
            if (m_pending) {
                m_pending = false;
                m_refresh();
            }
        });
    }
    // The view refreshed directly: a queued refresh has nothing left to do.
    void clear() { m_pending = false; }

private:
    QObject *m_context;
    std::function<void()> m_refresh;
    bool m_pending = false;
};

} // namespace kestro::ui
