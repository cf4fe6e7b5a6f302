#pragma once

// Collects usage events in memory and hands them to the local engine in batches: every 30
// seconds, and once more at quit with a bounded wait. Nothing is stored on disk except the two
// user-defaults keys below; a batch that cannot be delivered is dropped.

#include "platform/SettingsKeys.h"
#include "platform/TaskRunner.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QTimer;

namespace kestro::services {

class AppEventClient : public QObject {
    Q_OBJECT
public:
    // The application uses the one shared instance; tests make their own.
    AppEventClient() = default;
    static AppEventClient &shared();

    static constexpr int maxBuffer = 500;
    // Overflow drops these last: a crash report or an applied update outweighs any click.
    static const QSet<QString> &protectedEventTypes();

    static constexpr const char *lastRunVersionKey = platform::settings::lastRunVersion.name;
    static constexpr const char *settingsBaselineKey = platform::settings::settingsBaseline.name;

    // Appends {"event_type", "ts" (ms since the epoch), "data"}; never sends.
    void track(const QString &eventType, QJsonObject data);
    void trackUIAction(const QString &action, const std::optional<QString> &context = std::nullopt);
    // Also records the crash reporter's breadcrumb "screen:<name>".
    void trackScreen(const QString &name);
    // Compares with the previous snapshot kept in user defaults; the first call only stores it.
    void trackSettingsChanged(const QMap<QString, QString> &snapshot);

    // Once per process: starts the session, notes an applied update, starts the flush timer.
    void start();
    // At quit: tracks the session's length and sends what is buffered, waiting at most
    // Delays::appEventFinalFlushWait while the event loop keeps running.
    void endSession();
    // Sends the whole buffer; the reply is not read and a failed batch is not put back.
    QCoro::Task<> flush();

    struct BatchRequest {
        QNetworkRequest request;
        QByteArray body;
    };
    // The POST of one batch; nothing when the engine address does not form a URL.
    static std::optional<BatchRequest> makeRequest(const QList<QJsonObject> &events);

    const QList<QJsonObject> &buffer() const { return m_buffer; }
    std::optional<QDateTime> sessionStart() const { return m_sessionStart; }
    bool isStarted() const { return m_started; }

private:
    void checkUpdateApplied();
    void applyOverflowRule();

    QList<QJsonObject> m_buffer;
    QTimer *m_flushTimer = nullptr;
    std::optional<QDateTime> m_sessionStart;
    bool m_started = false;
    // Last, so it goes first: a flush still in flight ends with the client.
    platform::TaskRunner m_tasks;
};

// The operating system the application runs on, as the events report it.
QString platformName();
// Seconds rounded to the nearest whole number, halves away from zero.
qint64 roundedSeconds(qint64 milliseconds);

} // namespace kestro::services
