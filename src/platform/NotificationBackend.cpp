/*
 * Posts desktop notifications over the session bus and routes clicks on them back to the
 * application. Requests are asynchronous calls whose watchers turn the reply, or its error, into
 * the caller's callback. A table from identifier to server id, shared by the backend, its pending
 * replies and the click listener, ties this together: a successful post fills it, the next post
 * reads it to replace the earlier notification, and a click is looked up in it backwards. Clicks
 * are heard only after a handler has been set.
 */
#include "platform/NotificationBackend.h"

#include "platform/Log.h"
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

// Falls from the message to the error's name to a fixed text, so the description handed to callers
// is never empty.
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
    // The zero timer keeps the callback from running inside the caller's own call, just as with a
    // real reply. A true result means the failure is already on its way and the caller must stop.
    QTimer::singleShot(0, QCoreApplication::instance(), [then = std::move(then), message] { then(message); });
    return true;
}

} // namespace

// Hears the server's ActionInvoked signal and hands a default action on one of our notifications
// to the handler; clicks on other applications' notifications pass by.
class NotificationActionListener : public QObject {
    Q_OBJECT
public:
    NotificationActionListener(std::shared_ptr<QHash<QString, uint>> ids,
                               NotificationBackend::ActivationHandler handler)
        : m_ids(std::move(ids)), m_handler(std::move(handler)) {}
    void setHandler(NotificationBackend::ActivationHandler handler) { m_handler = std::move(handler); }

public Q_SLOTS:
    void actionInvoked(uint id, const QString &actionKey) {
        if (actionKey != name(DBusNotificationBackend::defaultActionKey) || !m_handler)
            return;
        // A reverse search through the table's values. An id that was never recorded yields an
        // empty identifier, which is how other applications' clicks drop out.
        const QString identifier = m_ids->key(id);
        if (!identifier.isEmpty() && id != 0)
            m_handler(identifier);
    }

private:
    std::shared_ptr<QHash<QString, uint>> m_ids;
    NotificationBackend::ActivationHandler m_handler;
};

DBusNotificationBackend::DBusNotificationBackend() : m_ids(std::make_shared<QHash<QString, uint>>()) {}
DBusNotificationBackend::~DBusNotificationBackend() {
    if (m_listener)
        QDBusConnection::sessionBus().disconnect(name(service), name(path), name(interface),
                                                 QStringLiteral("ActionInvoked"), m_listener.get(),
                                                 SLOT(actionInvoked(uint, QString)));
}

void DBusNotificationBackend::setActivationHandler(const ActivationHandler &handler) {
    // Only the handler is swapped when a listener exists; a second subscription would report each
    // click twice. The cast holds because m_listener is only ever assigned a
    // NotificationActionListener, below.
    if (m_listener) {
        static_cast<NotificationActionListener *>(m_listener.get())->setHandler(handler);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return; // nothing can be posted either
    auto listener = std::make_unique<NotificationActionListener>(m_ids, handler);
    // Matched on the well-known name: whichever server owns it when the click comes.
    if (!bus.connect(name(service), name(path), name(interface), QStringLiteral("ActionInvoked"), listener.get(),
                     SLOT(actionInvoked(uint, QString)))) {
        logLine(QStringLiteral("[Kestro] Notification clicks cannot be heard: ") + describe(bus.lastError()));
        return;
    }
    // Kept only after the subscription succeeded, so after a failure the next call starts afresh.
    m_listener = std::move(listener);
}

uint DBusNotificationBackend::notificationId(const QString &identifier) const { return m_ids->value(identifier, 0); }

void DBusNotificationBackend::requestAuthorization(AuthorizationDone done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (failWithoutBus(bus, [done](const QString &message) { done(false, message); }))
        return;
    // The watcher has no parent and deletes itself when finished, so the callback still runs if
    // the backend is destroyed first.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(methodCall("GetServerInformation")));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // Any reply of four strings counts as granted, and their content is not used; a reply of
        // another shape is reported as an error too.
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
    // The C++ types of these arguments form the D-Bus signature susssasa{sv}i, which the server
    // expects exactly: the id must stay unsigned and the timeout a signed 32-bit number.
    call << QStringLiteral("Kestro")   // app_name
         << notificationId(identifier) // replaces_id: 0 for a new notification
         << QString()                  // app_icon
         << title << body              // a click on the notification opens the application:
         << QStringList{name(defaultActionKey), QStringLiteral("Open Kestro")} // actions, key and label
         << hints << qint32(-1);                                               // expire_timeout: the server's default
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done, ids = m_ids, identifier](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         const QDBusPendingReply<uint> reply = *w;
                         if (reply.isError()) {
                             done(describe(reply.error()));
                             return;
                         }
                         // Recorded only now, since the server chooses the id. If a first post
                         // sends 0 and the answer is 17, the next post under that identifier sends
                         // 17 and replaces it. A failed post leaves the earlier id in place.
                         ids->insert(identifier, reply.value());
                         done(std::nullopt);
                     });
}

} // namespace kestro::platform

#include "NotificationBackend.moc"
