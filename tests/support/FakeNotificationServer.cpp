/*
 * Plays the desktop notification service on the session bus for tests. start() opens a bus
 * connection of its own, exports this object and claims the service name; from then on D-Bus calls
 * arrive at slots such as Notify, which keeps its arguments in `received`. invokeAction() sends a
 * signal the other way. A non-empty failWith makes the slots answer with an error instead.
 */
#include "support/FakeNotificationServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>

namespace kestro::test {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

// The object's address makes the connection name unique, since QtDBus looks connections up by name
// within the process.
FakeNotificationServer::FakeNotificationServer(QObject *parent)
    : QObject(parent), m_connectionName(QStringLiteral("kestro-fake-notifications-%1").arg(quintptr(this))) {}

FakeNotificationServer::~FakeNotificationServer() { stop(); }

bool FakeNotificationServer::sessionBusAvailable() { return QDBusConnection::sessionBus().isConnected(); }

bool FakeNotificationServer::start(QString *why) {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected()) {
        if (why)
            *why = QStringLiteral("no session bus: ") + bus.lastError().message();
        QDBusConnection::disconnectFromBus(m_connectionName);
        return false;
    }
    // Exported before the name is claimed, so a client that sees the name appear finds the object
    // already there.
    if (!bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots)) {
        if (why)
            *why = QStringLiteral("could not export the server object");
        QDBusConnection::disconnectFromBus(m_connectionName);
        return false;
    }
    // With DontQueueService a taken name is refused at once instead of waiting behind its owner. A
    // valid reply can still carry that refusal, hence both checks below.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        kService, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        if (why)
            *why = QStringLiteral("another notification server owns %1 on this bus").arg(kService);
        bus.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(m_connectionName);
        return false;
    }
    m_registered = true;
    return true;
}

void FakeNotificationServer::stop() {
    if (!m_registered)
        return;
    m_registered = false;
    // Looks up the connection start() opened; it does not open another.
    QDBusConnection bus(m_connectionName);
    bus.interface()->unregisterService(kService);
    bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void FakeNotificationServer::invokeAction(uint id, const QString &actionKey) {
    if (!m_registered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    QDBusConnection(m_connectionName).send(signal);
}

bool FakeNotificationServer::failIfAsked() {
    if (failWith.isEmpty())
        return false;
    // QtDBus ignores the slot's return value once an error reply is sent, so callers return a
    // placeholder.
    sendErrorReply(QDBusError::Failed, failWith);
    return true;
}

uint FakeNotificationServer::Notify(const QString &app_name, uint replaces_id, const QString &app_icon,
                                    const QString &summary, const QString &body, const QStringList &actions,
                                    const QVariantMap &hints, int expire_timeout) {
    if (failIfAsked())
        return 0;
    // With m_nextId at 3, a call with replaces_id 0 gets 3; replacing 3 returns 3 again, adds a
    // second entry and leaves the counter at 4.
    const uint id = replaces_id != 0 ? replaces_id : m_nextId++;
    received.append({app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, id});
    return id;
}

QStringList FakeNotificationServer::GetCapabilities() {
    if (failIfAsked())
        return {};
    return {QStringLiteral("body"), QStringLiteral("sound")};
}

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version, QString &spec_version) {
    // Counted before the failure check, so refused calls count too.
    ++serverInformationCalls;
    if (failIfAsked())
        return {};
    // Reference parameters travel as further reply values after the returned name.
    vendor = QStringLiteral("Kestro tests");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

void FakeNotificationServer::CloseNotification(uint) { failIfAsked(); }

} // namespace kestro::test
