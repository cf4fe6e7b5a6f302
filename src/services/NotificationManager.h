#pragma once

// Turns changes of the overall health into desktop notifications: only for warning and
// critical, never while the application is active, and not twice for the same state within
// 60 seconds.

#include "model/Models.h"
#include "platform/NotificationBackend.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace kestro::services {

class NotificationManager {
public:
    // The application uses the one shared instance (on the session bus); tests make their own.
    explicit NotificationManager(std::unique_ptr<platform::NotificationBackend> backend);
    static NotificationManager &shared();

    // Replaces how notifications reach the desktop (tests install a fake one).
    void setBackend(std::unique_ptr<platform::NotificationBackend> backend);

    static constexpr std::chrono::seconds debounceInterval{60};

    // Whether the application counts as active (one of its windows is). The views install it;
    // without views nothing is active.
    using ActivePredicate = std::function<bool()>;
    void setActivePredicate(ActivePredicate isActive);

    // What a click on one of its notifications does (the views install it: show the dashboard).
    void setActivationHandler(platform::NotificationBackend::ActivationHandler handler);

    // Asks whether notifications can be shown and logs the answer.
    void requestAuthorization();
    // Posts a notification for the new health when the rules allow it.
    void notify(model::HealthStatus state);

    model::HealthStatus lastNotifiedState() const { return m_lastNotifiedState; }
    QDateTime lastNotifiedAt() const { return m_lastNotifiedAt; }

    // "kestro.health." followed by the state's name.
    static QString identifier(model::HealthStatus state);

private:
    std::unique_ptr<platform::NotificationBackend> m_backend;
    ActivePredicate m_isActive;
    platform::NotificationBackend::ActivationHandler m_onActivated;
    model::HealthStatus m_lastNotifiedState = model::HealthStatus::Unknown;
    QDateTime m_lastNotifiedAt; // invalid: never
};

} // namespace kestro::services
