/*
 * Filters health states and posts the ones worth showing through a replaceable backend. A state
 * given to notify passes three gates in turn: its severity, the active predicate and the repeat
 * interval. Only a state that passes them all is remembered as the last one notified. The
 * activation handler is kept here as well as in the backend, so it survives a change of backend.
 */
#include "services/NotificationManager.h"

#include "platform/Log.h"
#include "platform/Platform.h"

namespace kestro::services {

NotificationManager::NotificationManager(std::unique_ptr<platform::NotificationBackend> backend)
    : m_backend(std::move(backend)) {}

NotificationManager &NotificationManager::shared() {
    // Allocated once and never deleted, so the reference stays valid even while static objects are
    // destroyed at exit.
    static NotificationManager *instance =
        new NotificationManager(std::make_unique<platform::DBusNotificationBackend>());
    return *instance;
}

void NotificationManager::setBackend(std::unique_ptr<platform::NotificationBackend> backend) {
    m_backend = std::move(backend);
    // The new backend knows nothing of a handler set earlier, so clicks would be lost without
    // passing it on again.
    if (m_backend && m_onActivated)
        m_backend->setActivationHandler(m_onActivated);
}

void NotificationManager::setActivationHandler(platform::NotificationBackend::ActivationHandler handler) {
    m_onActivated = std::move(handler);
    if (m_backend)
        m_backend->setActivationHandler(m_onActivated);
}

void NotificationManager::setActivePredicate(ActivePredicate isActive) { m_isActive = std::move(isActive); }

QString NotificationManager::identifier(model::HealthStatus state) {
    return QStringLiteral("kestro.health.") + model::healthStatusName(state);
}

void NotificationManager::requestAuthorization() {
    m_backend->requestAuthorization([](bool granted, const std::optional<QString> &error) {
        if (error)
            platform::logLine(QStringLiteral("[Kestro] Notification authorization error: ") + *error);
        // Written after an error too, so a failed request leaves two lines.
        platform::logLine(QStringLiteral("[Kestro] Notification authorization granted: ") +
                          (granted ? QStringLiteral("true") : QStringLiteral("false")));
    });
}

void NotificationManager::notify(model::HealthStatus state) {
    // Other states return without touching the last notified state: a warning, a recovery and a
    // second warning 30 seconds after the first still give one notification.
    if (state != model::HealthStatus::Warning && state != model::HealthStatus::Critical)
        return;
    if (m_isActive && m_isActive())
        return;
    const QDateTime now = platform::now();
    // Only a repeat of the same state is held back: warning at 0 s, critical at 10 s and warning
    // at 20 s all post. A repeat after exactly 60 s posts as well.
    if (state == m_lastNotifiedState && m_lastNotifiedAt.isValid() &&
        m_lastNotifiedAt.msecsTo(now) < std::chrono::milliseconds(debounceInterval).count())
        return;
    m_lastNotifiedState = state;
    m_lastNotifiedAt = now;

    const bool critical = state == model::HealthStatus::Critical;
    const QString title =
        critical ? QStringLiteral("Kestro — Critical incident") : QStringLiteral("Kestro — Watcher attention needed");
    const QString body = critical ? QStringLiteral("Production needs your attention. Tap to review.")
                                  : QStringLiteral("A watcher fired. Tap to review.");
    m_backend->post(identifier(state), title, body, [](const std::optional<QString> &error) {
        if (error)
            platform::logLine(QStringLiteral("[Kestro] Notification deliver error: ") + *error);
    });
}

} // namespace kestro::services
