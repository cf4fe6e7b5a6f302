#pragma once

// Whether the desktop asks for reduced motion. Read from the desktop portal's settings
// ("org.gnome.desktop.interface" "enable-animations") when the portal answers, and followed
// when it announces a change; without a portal, motion stays on.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include <optional>

namespace kestro::platform {

class MotionPreference : public QObject {
    Q_OBJECT
public:
    // The process-wide preference on the session bus; its first use starts the portal read.
    static MotionPreference &shared();

    explicit MotionPreference(const QDBusConnection &bus, QObject *parent = nullptr);

    // The seam's override when a test set one; otherwise the desktop's answer (false until it
    // arrives, and when there is no portal).
    bool reduceMotion() const;

    // Asks the portal once and subscribes to its change signal. Later calls do nothing.
    void watchDesktop();

    // The portal wraps the value in one or more variants; yields the boolean inside, or nothing
    // when the reply holds something else.
    static std::optional<bool> enableAnimationsFrom(const QVariant &reply);

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void apply(std::optional<bool> enableAnimations);

    QDBusConnection m_bus;
    bool m_watching = false;
    bool m_reduceMotion = false;
};

// Shorthand for views: the shared preference (with the seam's override).
bool reduceMotion();

} // namespace kestro::platform
