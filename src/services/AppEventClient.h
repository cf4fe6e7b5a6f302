#pragma once

// Collects usage events in memory and hands them to the local engine in batches.

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestro {

class AppEventClient : public QObject {
    Q_OBJECT
public:
    static AppEventClient &shared();

    void track(const QString &eventType, QJsonObject data);
    void trackUIAction(const QString &action, const std::optional<QString> &context = std::nullopt);
    void trackScreen(const QString &name);
    void trackSettingsChanged(const QMap<QString, QString> &snapshot);
    void start();
    void endSession();
    QCoro::Task<> flush();

    const QList<QJsonObject> &buffer() const { return m_buffer; }

private:
    AppEventClient() = default;
    QList<QJsonObject> m_buffer;
};

// "<short version> (<build>)", e.g. "2.3 (41)".
QString appVersionString();
// The operating system the application runs on, as the events report it ("linux" here).
QString platformName();

}  // namespace kestro
