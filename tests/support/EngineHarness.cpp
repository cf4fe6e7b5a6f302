/*
 * Surrounds a state object under test with a fake engine, a clock the test moves and a captured
 * log. The constructor starts the listener first, because its address is passed on through the
 * seam, and then sets the delays, the run mode and the configuration file; build the state object
 * only after that. Requests that reach the fake engine can be read back as short text lines
 * through requestLines and postLines.
 */
#include "EngineHarness.h"

#include "platform/Platform.h"

#include <QJsonArray>
#include <QJsonObject>

namespace kestro::test {

namespace {
// Takes messages of every type and does not pass them on, so they are missing from the test output
// while a harness lives.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message) {
    EngineHarness::logLines().append(message);
}
} // namespace

// Static because a Qt message handler is a plain function without an object. The list outlives
// each harness, which is why the constructor clears it.
QStringList &EngineHarness::logLines() {
    static QStringList lines;
    return lines;
}

EngineHarness::EngineHarness() : now(QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC)) {
    engine.listen();
    auto &seam = platform::testing::seam();
    seam.engineBaseUrl = engine.baseUrl();
    // Reads the member on each call, so advance() takes effect at once; whatever uses this clock
    // must be gone before the harness is.
    seam.clock = [this] { return now; };
    // The state object's own poll stays out of the way; tests call refresh() themselves.
    seam.delays.firstRefresh = std::chrono::hours(1);
    seam.delays.pollInterval = std::chrono::hours(1);
    seam.delays.engineProbeInterval = platform::Millis(1);
    seam.delays.engineProbeTimeout = platform::Millis(500);
    seam.delays.watcherPushRetry = platform::Millis(1);
    seam.delays.engineRestartPause = platform::Millis(1);
    seam.delays.watcherRehydrate = platform::Millis(30);
    // Production mode without a stored session: building the state object starts no engine, so
    // the fake engine sees only what the test itself causes.
    env.setMode(QByteArray("production"));
    // The two-space indents matter: they nest host, port and auth_token under api.
    env.writeHomeFile(QStringLiteral(".config/kestro/config.yaml"),
                      QByteArray("api:\n  host: 127.0.0.1\n  port: 8420\n  auth_token: ") + token + "\n");
    logLines().clear();
    m_previousHandler = qInstallMessageHandler(captureLog);
}

// Runs before the members are destroyed, so messages from tearing down the engine and the
// environment already reach the previous handler.
EngineHarness::~EngineHarness() { qInstallMessageHandler(m_previousHandler); }

// The qualifier is needed: a plain call would find this member function instead of the free one.
void EngineHarness::serveHealthyEngine() { test::serveHealthyEngine(engine); }

// These are standing replies, so a test can call setReply afterwards to replace a single one.
void serveHealthyEngine(FakeEngine &engine) {
    engine.setReply(QStringLiteral("GET"), QStringLiteral("/health"),
                    ScriptedReply::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}));
    for (const char *path : {"/api/v1/machines/stats", "/api/v1/relay/status", "/api/v1/watched/status",
                             "/api/v1/costs/summary", "/api/v1/config/watchers"})
        engine.setReply(QStringLiteral("GET"), QString::fromLatin1(path), ScriptedReply::json(QJsonObject()));
    // Tasks and events are lists, so their empty reply is an array and not an object.
    for (const char *path : {"/api/v1/tasks", "/api/v1/events"})
        engine.setReply(QStringLiteral("GET"), QString::fromLatin1(path), ScriptedReply::json(QJsonArray()));
    for (const char *path :
         {"/api/v1/events/resolve", "/api/v1/approve", "/api/v1/demo/cleanup", "/api/v1/config/watchers"})
        engine.setReply(QStringLiteral("POST"), QString::fromLatin1(path),
                        ScriptedReply::json(QJsonObject{{QStringLiteral("ok"), true}}));
}

// The path is compared whole and carries no query, so ignoring "/health" also drops "GET
// /health?x=1".
QStringList EngineHarness::requestLines(const QStringList &ignoredPaths) const {
    QStringList out;
    for (const RecordedRequest &r : engine.requests()) {
        if (!ignoredPaths.contains(r.path))
            out.append(r.method + QLatin1Char(' ') + r.path);
    }
    return out;
}

QStringList EngineHarness::postLines() const {
    QStringList out;
    for (const RecordedRequest &r : engine.requests()) {
        if (r.method == QLatin1String("POST"))
            out.append(r.method + QLatin1Char(' ') + r.path);
    }
    return out;
}

} // namespace kestro::test
