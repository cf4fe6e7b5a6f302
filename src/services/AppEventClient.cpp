/*
 * Gathers usage events as JSON objects and posts them in batches. Every tracking method ends in
 * track(), which appends to m_buffer and trims it. flush(), run by the timer, and endSession()
 * each empty that buffer and pass its events through makeRequest() and send(). start() sets the
 * session start, without which endSession() tracks no app_session event. The last run version and
 * the settings snapshot live in user defaults, where each new value replaces the one it is
 * compared with.
 */
#include "services/AppEventClient.h"

#include "engine/APIClient.h"
#include "platform/Platform.h"
#include "platform/ReplyWait.h"
#include "platform/SettingsKeys.h"
#include "services/CrashReporter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>

namespace kestro::services {

namespace settings = platform::settings;

namespace {

constexpr int kRequestTimeoutMs = 10000;

// A missing or non-string type gives an empty string, which is not in the protected set, so such
// an event can be dropped like any ordinary one.
QString eventTypeOf(const QJsonObject &event) {
    const QJsonValue v = event.value(QStringLiteral("event_type"));
    return v.isString() ? v.toString() : QString();
}

// Sends one batch; the reply is only waited for, never read.
QNetworkReply *send(const AppEventClient::BatchRequest &batch) {
    return platform::network().sendCustomRequest(batch.request, "POST", batch.body);
}

} // namespace

AppEventClient &AppEventClient::shared() {
    // Allocated once and never deleted, so no destructor runs during static teardown, when the Qt
    // application object may already be gone.
    static AppEventClient *instance = new AppEventClient;
    return *instance;
}

const QSet<QString> &AppEventClient::protectedEventTypes() {
    static const QSet<QString> types{QStringLiteral("update_applied"), QStringLiteral("crash_report")};
    return types;
}

// The timestamp is taken here, so it tells when the event was tracked, not when its batch was
// sent.
void AppEventClient::track(const QString &eventType, QJsonObject data) {
    m_buffer.append(QJsonObject{{QStringLiteral("event_type"), eventType},
                                {QStringLiteral("ts"), platform::now().toMSecsSinceEpoch()},
                                {QStringLiteral("data"), data}});
    applyOverflowRule();
}

// Brings the buffer back to maxBuffer, keeping the order of what stays. With 501 events of which
// the oldest is a crash_report, excess is 1: the crash report is kept and the oldest unprotected
// event after it goes.
void AppEventClient::applyOverflowRule() {
    qsizetype excess = m_buffer.size() - maxBuffer;
    if (excess <= 0)
        return;
    // Oldest unprotected events go first; protected ones only when nothing else is left.
    QList<QJsonObject> kept;
    // This is the old size, since nothing is dropped when every event is protected.
    kept.reserve(maxBuffer + excess);
    for (const QJsonObject &event : std::as_const(m_buffer)) {
        if (excess > 0 && !protectedEventTypes().contains(eventTypeOf(event))) {
            --excess;
            continue;
        }
        kept.append(event);
    }
    // Still positive only when the unprotected events ran out; the oldest protected ones then make
    // up the rest.
    if (excess > 0)
        kept.remove(0, excess);
    m_buffer = std::move(kept);
}

void AppEventClient::trackUIAction(const QString &action, const std::optional<QString> &context) {
    QJsonObject data{{QStringLiteral("platform"), platformName()}, {QStringLiteral("action"), action}};
    // Without a context the key is left out altogether, while an empty context is still sent.
    if (context)
        data.insert(QStringLiteral("context"), *context);
    track(QStringLiteral("ui_action"), data);
}

void AppEventClient::trackScreen(const QString &name) {
    crashreport::recordBreadcrumb(QStringLiteral("screen:") + name);
    track(QStringLiteral("screen_view"),
          {{QStringLiteral("platform"), platformName()}, {QStringLiteral("screen"), name}});
}

void AppEventClient::trackSettingsChanged(const QMap<QString, QString> &snapshot) {
    auto defaults = platform::userDefaults();
    const QMap<QString, QString> baseline = settings::settingsBaseline.read(*defaults);
    // Stored before any comparison, so a change is reported once and the next call compares with
    // this snapshot.
    settings::settingsBaseline.write(*defaults, snapshot);
    // An empty baseline counts as none, even if an empty snapshot was what had been stored.
    if (baseline.isEmpty())
        return;

    QStringList changed;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const auto old = baseline.constFind(it.key());
        if (old == baseline.cend() || old.value() != it.value())
            changed.append(it.key());
    }
    // The first loop sees only keys of the new snapshot; this one adds the removed keys. From
    // {a:1, b:2} to {a:3, c:4} the loops give a, c and then b, which the sort turns into a, b, c.
    for (auto it = baseline.cbegin(); it != baseline.cend(); ++it) {
        if (!snapshot.contains(it.key()))
            changed.append(it.key());
    }
    if (changed.isEmpty())
        return;
    changed.sort(Qt::CaseSensitive);

    QJsonObject snapshotObject;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it)
        snapshotObject.insert(it.key(), it.value());
    track(QStringLiteral("settings_changed"), {{QStringLiteral("platform"), platformName()},
                                               {QStringLiteral("changed_keys"), QJsonArray::fromStringList(changed)},
                                               {QStringLiteral("snapshot"), snapshotObject}});
}

void AppEventClient::start() {
    if (m_started)
        return;
    m_started = true;
    m_sessionStart = platform::now();
    checkUpdateApplied();

    delete m_flushTimer;
    m_flushTimer = new QTimer(this); // dies with the client, so a tick never reaches a dead one
    m_flushTimer->setInterval(platform::seam().delays.appEventFlushInterval);
    connect(m_flushTimer, &QTimer::timeout, this, [this] { m_tasks.start(&AppEventClient::flush, this); });
    m_flushTimer->start();
}

// Any difference counts, so going back to an older version is reported too. A first run has no
// stored version and only writes the current one.
void AppEventClient::checkUpdateApplied() {
    auto defaults = platform::userDefaults();
    const std::optional<QString> previous = settings::lastRunVersion.stored(*defaults);
    const QString current = platform::appVersionString();
    settings::lastRunVersion.write(*defaults, current);
    if (!previous || *previous == current)
        return;
    track(QStringLiteral("update_applied"), {{QStringLiteral("platform"), platformName()},
                                             {QStringLiteral("from_version"), *previous},
                                             {QStringLiteral("to_version"), current}});
}

QCoro::Task<> AppEventClient::flush() {
    if (m_buffer.isEmpty())
        co_return;
    // Emptied before the wait below, so events tracked meanwhile collect in a fresh buffer and
    // cannot be sent twice.
    const QList<QJsonObject> batch = std::exchange(m_buffer, {});
    const std::optional<BatchRequest> request = makeRequest(batch);
    if (!request)
        co_return;
    // Becomes null if the reply is destroyed elsewhere during the wait, so the guard never touches
    // a dead object.
    const QPointer<QNetworkReply> reply = send(*request);
    // Also when the runner stops and the wait unwinds.
    const auto release = qScopeGuard([&reply] {
        if (reply)
            reply->deleteLater();
    });
    co_await platform::replyFinished(reply);
}

std::optional<AppEventClient::BatchRequest> AppEventClient::makeRequest(const QList<QJsonObject> &events) {
    // Built like every engine request (address, bearer token read afresh), but sent without the
    // API client's hooks: a 401 here is not part of the authorisation-failure streak.
    engine::api::Request r = engine::api::makeRequest(QStringLiteral("/api/v1/app-event"), "POST");
    if (!r.valid)
        return std::nullopt;
    BatchRequest batch;
    batch.request = r.request;
    // Qt aborts a transfer that moves no bytes for this long, which also finishes the reply and so
    // ends the wait in flush().
    batch.request.setTransferTimeout(kRequestTimeoutMs);
    batch.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QJsonArray array;
    for (const QJsonObject &event : events)
        array.append(event);
    batch.body = QJsonDocument(QJsonObject{{QStringLiteral("events"), array}}).toJson(QJsonDocument::Compact);
    return batch;
}

void AppEventClient::endSession() {
    // Tracked before the buffer is taken, so the session event travels in the final batch.
    if (m_sessionStart) {
        const qint64 elapsedMs = m_sessionStart->msecsTo(platform::now());
        track(QStringLiteral("app_session"), {{QStringLiteral("platform"), platformName()},
                                              {QStringLiteral("app_version"), platform::appVersionString()},
                                              {QStringLiteral("start_ts"), m_sessionStart->toMSecsSinceEpoch()},
                                              {QStringLiteral("duration_s"), roundedSeconds(elapsedMs)}});
    }
    if (m_buffer.isEmpty())
        return;
    const QList<QJsonObject> batch = std::exchange(m_buffer, {});
    const std::optional<BatchRequest> request = makeRequest(batch);
    if (!request)
        return;

    // A local event loop rather than a blocking wait: the network replies are delivered by this
    // very thread's event loop, so blocking it would starve the send it waits for.
    QNetworkReply *reply = send(*request);
    // The reply is its own context, so it still frees itself if it finishes after the deadline has
    // ended the wait.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // A reply that is already done would not quit the loop, which would then run until the
    // deadline.
    if (reply->isFinished())
        return;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5% early
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Whichever comes first ends the loop. Both connections go with the local loop object, so a
    // late reply cannot reach it.
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(platform::seam().delays.appEventFinalFlushWait);
    loop.exec();
}

QString platformName() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::productType();
#endif
}

// Integer division truncates toward zero, so half a second is added to the magnitude and the sign
// put back: 1499 gives 1, 1500 gives 2 and -1500 gives -2. A session length is negative when the
// clock was set back far enough meanwhile.
qint64 roundedSeconds(qint64 milliseconds) {
    if (milliseconds >= 0)
        return (milliseconds + 500) / 1000;
    return -((-milliseconds + 500) / 1000);
}

} // namespace kestro::services
