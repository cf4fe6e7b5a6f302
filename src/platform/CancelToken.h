#pragma once

#include <QObject>

#include <memory>

namespace kestro::platform {

// Explicit, sticky cancellation shared by a unit of work and whoever may stop it.
class CancelToken : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return m_cancelled; }
    void cancel() {
        if (m_cancelled)
            return;
        m_cancelled = true;
        Q_EMIT cancelled();
    }
Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};
using CancelTokenPtr = std::shared_ptr<CancelToken>;

} // namespace kestro::platform
