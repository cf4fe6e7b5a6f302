/*
 * Tracks the desktop's animation setting over D-Bus and turns it into a reduced-motion flag. The
 * first use of the shared object subscribes to changes and sends one asynchronous read; both paths
 * unwrap the value and end in the same step, which stores it and signals real changes. The flag is
 * the inverse of the setting, so animations switched off means reduced motion on.
 */
#include "platform/MotionPreference.h"

#include "platform/Platform.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace kestro::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString kKey = QStringLiteral("enable-animations");
} // namespace

MotionPreference &MotionPreference::shared() {
    static MotionPreference *instance = [] {
        auto *p = new MotionPreference(QDBusConnection::sessionBus());
        p->watchDesktop();
        return p;
    }();
    return *instance;
}

MotionPreference::MotionPreference(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus) {}

bool MotionPreference::reduceMotion() const {
    if (const auto forced = seam().reduceMotion)
        return *forced;
    return m_reduceMotion;
}

void MotionPreference::watchDesktop() {
    // The flag is set only once the bus is connected, so a call made without a bus leaves a later
    // one free to try again.
    if (m_watching || !m_bus.isConnected())
        return;
    m_watching = true;
    // Subscribing before the read leaves no gap in which a change could go unheard.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    // "Read" is understood by every portal version (newer ones also have "ReadOne").
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kNamespace << kKey;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusMessage reply = w->reply();
        w->deleteLater();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return; // no portal, or it does not know the key: motion stays on
        apply(enableAnimationsFrom(reply.arguments().constFirst()));
    });
}

std::optional<bool> MotionPreference::enableAnimationsFrom(const QVariant &reply) {
    QVariant v = reply;
    // A reply holding variant(variant(false)) takes two passes to reach false; the limit of 8
    // bounds the work on deeper nesting.
    for (int depth = 0; depth < 8 && v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        v = qvariant_cast<QDBusVariant>(v).variant();
    if (v.typeId() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

void MotionPreference::onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value) {
    // The portal announces changes of all its settings through this one signal.
    if (nameSpace != kNamespace || key != kKey)
        return;
    apply(enableAnimationsFrom(value.variant()));
}

// An unreadable value keeps the last known state rather than resetting it.
void MotionPreference::apply(std::optional<bool> enableAnimations) {
    if (!enableAnimations)
        return;
    const bool reduce = !*enableAnimations;
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    Q_EMIT changed();
}

bool reduceMotion() { return MotionPreference::shared().reduceMotion(); }

} // namespace kestro::platform
