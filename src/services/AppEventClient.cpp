#include "services/AppEventClient.h"

#include <QDateTime>

namespace kestro {

AppEventClient &AppEventClient::shared() {
    static AppEventClient *instance = new AppEventClient;
    return *instance;
}

// Buffering and delivery come with the usage-event client; until then events are kept in memory.
void AppEventClient::track(const QString &eventType, QJsonObject data) {
    m_buffer.append(QJsonObject{{QStringLiteral("event_type"), eventType},
                                {QStringLiteral("ts"), QDateTime::currentMSecsSinceEpoch()},
                                {QStringLiteral("data"), data}});
}
void AppEventClient::trackUIAction(const QString &action, const std::optional<QString> &context) {
    QJsonObject data{{QStringLiteral("platform"), platformName()}, {QStringLiteral("action"), action}};
    if (context)
        data.insert(QStringLiteral("context"), *context);
    track(QStringLiteral("ui_action"), data);
}
void AppEventClient::trackScreen(const QString &name) {
    track(QStringLiteral("screen_view"), {{QStringLiteral("platform"), platformName()}, {QStringLiteral("screen"), name}});
}
void AppEventClient::trackSettingsChanged(const QMap<QString, QString> &) {}
void AppEventClient::start() {}
void AppEventClient::endSession() {}
QCoro::Task<> AppEventClient::flush() { co_return; }

QString appVersionString() { return QStringLiteral(KESTRO_VERSION " (" KESTRO_BUILD ")"); }
QString platformName() { return QStringLiteral("linux"); }

}  // namespace kestro
