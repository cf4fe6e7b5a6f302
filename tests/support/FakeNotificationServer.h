#pragma once

// A desktop notification server for tests: it takes the well-known name
// org.freedesktop.Notifications on the session bus (on a connection of its own, so calls really
// travel through the bus), records every Notify call and answers with increasing ids. Use it
// only on a private bus (scripts/test runs the tests under dbus-run-session); start() refuses
// when another server already owns the name, so no real notification is ever shown.

#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kestro::test {

class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0; // the id the server answered with
    };

    explicit FakeNotificationServer(QObject *parent = nullptr);
    ~FakeNotificationServer() override;

    // Whether a session bus is reachable at all.
    static bool sessionBusAvailable();
    // Takes the name; false (with the reason in `why`) when there is no bus or the name is taken.
    bool start(QString *why = nullptr);
    void stop();

    // Sends ActionInvoked as the server does when the user clicks a notification (the action key
    // "default") or one of its buttons.
    void invokeAction(uint id, const QString &actionKey);

    QList<Notification> received;
    int serverInformationCalls = 0;
    // When set, every call is answered with an org.freedesktop.DBus.Error.Failed carrying it.
    QString failWith;

public Q_SLOTS:
    uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expire_timeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &spec_version);
    void CloseNotification(uint id);

private:
    bool failIfAsked();

    QString m_connectionName;
    bool m_registered = false;
    uint m_nextId = 1;
};

} // namespace kestro::test
