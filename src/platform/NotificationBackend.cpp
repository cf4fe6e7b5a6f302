#include "platform/NotificationBackend.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace kestro::platform {

namespace {

QString name(const char *text) { return QString::fromLatin1(text); }

QDBusMessage methodCall(const char *method) {
    return QDBusMessage::createMethodCall(name(DBusNotificationBackend::service), name(DBusNotificationBackend::path),
                                          name(DBusNotificationBackend::interface), name(method));
}

QString describe(const QDBusError &error) {
    if (!error.message().isEmpty())
        return error.message();
    if (!error.name().isEmpty())
        return error.name();
    return QStringLiteral("no answer from the notification server");
}

// Runs `then` with the error of a bus that is not there, on a later turn of the event loop.
template <typename Then> bool failWithoutBus(const QDBusConnection &bus, Then then) {
    if (bus.isConnected())
        return false;
    const QString message = QStringLiteral("no session bus: ") + describe(bus.lastError());
    QTimer::singleShot(0, QCoreApplication::instance(), [then = std::move(then), message] { then(message); });
    return true;
}

} // namespace

DBusNotificationBackend::DBusNotificationBackend() : m_ids(std::make_shared<QHash<QString, uint>>()) {}
DBusNotificationBackend::~DBusNotificationBackend() = default;

uint DBusNotificationBackend::notificationId(const QString &identifier) const { return m_ids->value(identifier, 0); }

void DBusNotificationBackend::requestAuthorization(AuthorizationDone done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (failWithoutBus(bus, [done](const QString &message) { done(false, message); }))
        return;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(methodCall("GetServerInformation")));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QString, QString, QString, QString> reply = *w;
        if (reply.isError())
            done(false, describe(reply.error()));
        else
            done(true, std::nullopt);
    });
}

void DBusNotificationBackend::post(const QString &identifier, const QString &title, const QString &body,
                                   PostDone done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (failWithoutBus(bus, [done](const QString &message) { done(message); }))
        return;
    QDBusMessage call = methodCall("Notify");
    // The desktop entry lets the server show the application's name and icon and group its
    // notifications.
    const QVariantMap hints{{QStringLiteral("sound-name"), name(defaultSoundName)},
                            {QStringLiteral("desktop-entry"), appIdentifier()}};
    call << QStringLiteral("Kestro")       // app_name
         << notificationId(identifier)     // replaces_id: 0 for a new notification
         << QString()                      // app_icon
         << title << body << QStringList() // actions
         << hints << qint32(-1);           // expire_timeout: the server's default
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done, ids = m_ids, identifier](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         const QDBusPendingReply<uint> reply = *w;
                         if (reply.isError()) {
                             done(describe(reply.error()));
                             return;
                         }
                         ids->insert(identifier, reply.value());
                         done(std::nullopt);
                     });
}

} // namespace kestro::platform
