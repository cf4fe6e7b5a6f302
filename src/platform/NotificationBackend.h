#pragma once

// Desktop notifications: a small interface the health notifier posts through, and its
// implementation over the freedesktop notification service on the session bus.

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestro::platform {

class NotificationBackend {
public:
    // `error` is set when the request failed; it is a readable description.
    using AuthorizationDone = std::function<void(bool granted, const std::optional<QString> &error)>;
    using PostDone = std::function<void(const std::optional<QString> &error)>;
    // The user clicked a notification (its default action); runs on the main thread with the
    // identifier the notification was posted under.
    using ActivationHandler = std::function<void(const QString &identifier)>;

    virtual ~NotificationBackend() = default;
    // Whether notifications can be shown at all. `done` runs later, on the main thread.
    virtual void requestAuthorization(AuthorizationDone done) = 0;
    // Shows a notification at once with the default sound. A later post with the same
    // identifier replaces the earlier notification. `done` runs later, on the main thread.
    virtual void post(const QString &identifier, const QString &title, const QString &body, PostDone done) = 0;
    // Who hears of clicks from now on. A backend whose notifications cannot be clicked ignores it.
    virtual void setActivationHandler(const ActivationHandler &handler) { (void)handler; }
};

// org.freedesktop.Notifications on the session bus. Authorisation is granted when a
// notification server answers; each identifier keeps the id the server returned for it and
// passes it as replaces_id next time. Every notification carries the "default" action, which the
// server invokes when the notification itself is clicked; the server's ActionInvoked signal for
// one of ours reaches the activation handler.
class DBusNotificationBackend : public NotificationBackend {
public:
    static constexpr const char *service = "org.freedesktop.Notifications";
    static constexpr const char *path = "/org/freedesktop/Notifications";
    static constexpr const char *interface = "org.freedesktop.Notifications";
    // The freedesktop sound theme's name for an ordinary incoming notification.
    static constexpr const char *defaultSoundName = "message-new-instant";
    // The action a server invokes for a click on the notification itself.
    static constexpr const char *defaultActionKey = "default";

    DBusNotificationBackend();
    ~DBusNotificationBackend() override;

    void requestAuthorization(AuthorizationDone done) override;
    void post(const QString &identifier, const QString &title, const QString &body, PostDone done) override;
    void setActivationHandler(const ActivationHandler &handler) override;

    // The server's id of the last notification posted under the identifier; 0 when none.
    uint notificationId(const QString &identifier) const;

private:
    // Shared with pending replies, which may outlive the backend.
    std::shared_ptr<QHash<QString, uint>> m_ids;
    // Receives the server's ActionInvoked signal once a handler is set.
    std::unique_ptr<QObject> m_listener;
};

} // namespace kestro::platform
