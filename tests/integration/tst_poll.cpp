// Refresh cycles against the fake engine: request order, the mapping of every reply, failures
// of each step, the health rule and the poll's schedule.

#include "engine/APIClient.h"
#include "platform/TaskRunner.h"
#include "state/AppState.h"
#include "state/EngineLifecycle.h"
#include "support/EngineHarness.h"
#include "support/FakeEngine.h"
#include "support/LoadScenario.h"
#include "support/NotifierCounts.h"
#include "support/TestEnv.h"
#include "support/Waits.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using namespace std::chrono_literals;
using kestro::test::FakeEngine;
using kestro::test::ScriptedReply;
using kestro::test::TestEnv;

namespace {

// Runs refresh cycles of a state object against a scripted HTTP engine and checks the requests
// sent and the values published. Each test gets its own environment and engine from init(), which
// scripts a healthy engine; a test then overrides single replies, runs refresh() and reads the
// state. Most tests run cycles by hand on a state without a poll timer, so the requests can be
// counted exactly, while the schedule tests start polling with shortened delays. Several tests run
// more than one cycle on the same state, and there the values left by one cycle are the starting
// point of the next, so their steps cannot be reordered.
QJsonObject task(const QString &sid, const QString &status, double cost = 0, const QString &trigger = "event") {
    QJsonObject t{
        {"session_id", sid}, {"status", status}, {"trigger_type", trigger}, {"trigger_detail", "CPU spike on web"}};
    // A cost of 0 leaves the key out, so tasks built without a cost also cover a reply that has
    // none.
    if (cost > 0)
        t.insert("total_cost_usd", cost);
    return t;
}

// Builds one entry of the event list. The session id, when given, ties the event to the task with
// the same id; without it the key is absent rather than empty.
QJsonObject engineEvent(const QString &severity, const QString &summary = "CPU usage at 95%", const QString &sid = {}) {
    QJsonObject e{{"id", 1}, {"severity", severity}, {"summary", summary}, {"machine", "local"}};
    if (!sid.isEmpty())
        e.insert("session_id", sid);
    return e;
}

// Everything a cycle publishes from the task and event lists, as text (event ids aside: they are
// fresh whenever an event is mapped).
QString published(const AppState &s) {
    // One line per task or event, in list order, so a single comparison covers contents, order and
    // counts, and a failed one prints readable text.
    QStringList out;
    // The name in front of each line keeps the three lists apart: a task that moves from planning
    // to pending changes the text even if its fields stay the same.
    auto tasks = [&](const char *name, const QList<PendingTask> &list) {
        for (const PendingTask &t : list) {
            QStringList steps;
            for (const TaskStep &step : t.steps)
                steps << QStringList(step.keys()).join('+') + '=' + QStringList(step.values()).join('+');
            out << QStringLiteral("%1 %2|%3|%4|%5|%6|%7")
                       .arg(name, t.id, t.trigger, t.diagnosis, steps.join(';'), t.severity)
                       .arg(t.createdAt);
        }
    };
    tasks("pending", s.pendingTasks());
    tasks("planning", s.planningTasks());
    tasks("failed", s.failedTasks());
    for (const KestroEvent &e : s.recentEvents()) {
        // Spikes are written out one by one, since the spike count alone would not show a changed
        // time or value.
        QStringList spikes;
        for (const SpikeEntry &spike : e.spikes)
            spikes << spike.ts + '=' + QString::number(spike.value);
        // Absent optional values appear as "-" or -1. The eventId here is the engine's own id,
        // which is the same on every mapping, unlike the fresh ids left out of this text.
        out << QStringLiteral("event %1|%2|%3|%4|%5|%6|%7|%8")
                   .arg(e.severity, e.summary, e.machine)
                   .arg(e.spikeCount)
                   .arg(spikes.join(';'), e.pattern.value_or("-"), e.sessionId.value_or("-"))
                   .arg(e.eventId.value_or(-1));
    }
    out << QStringLiteral("issues %1 cost %2 health %3").arg(s.issueCount()).arg(s.todayCost()).arg(int(s.health()));
    return out.join('\n');
}

// Seconds since the epoch with a fraction, the unit of last_seen in the relay status: 1500 ms
// gives 1.5.
double nowSeconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

} // namespace

// Each test function works on its own TestEnv and FakeEngine, held here, while the states are
// locals of the test and so are gone before cleanup() runs.
class TstPoll : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> env;
    // Listens from init() on. cleanup() destroys it before the environment.
    std::unique_ptr<FakeEngine> engine;

    // A state object that has not started the engine: production mode without a session.
    std::unique_ptr<AppState> makeState() {
        // The mode is set before the state is constructed. The assertion holds the point of this
        // helper: with no poll timer running, the cycles a test counts are those it starts itself.
        env->setMode(QByteArray("production"));
        auto s = std::make_unique<AppState>();
        Q_ASSERT(!s->engine().pollTimer());
        return s;
    }

    // Adds machine stats with known values to the shared healthy replies. cycleRequestsInOrder()
    // and the malformed reply test compare against these numbers, so they change together.
    void scriptHealthyEngine() {
        test::serveHealthyEngine(*engine);
        // A reply set later for the same method and path takes the place of this one, which is how
        // the tests change single endpoints.
        engine->setReply("GET", "/api/v1/machines/stats",
                         ScriptedReply::json(QJsonObject{
                             {"machine_count", 1},
                             {"stats", QJsonObject{{"local", QJsonObject{{"cpu_history", QJsonArray{1, 2, 3}},
                                                                         {"memory_history", QJsonArray{4, 5}},
                                                                         {"disk_percent", 42.5},
                                                                         {"uptime", "3d 4h"},
                                                                         {"cpu_current", 3},
                                                                         {"memory_current", 5.5}}}}}}));
    }

    // Runs the event loop until the cycle has ended, so the state can be compared right after it
    // without waiting.
    void refresh(AppState &s) { QCoro::waitFor(s.refresh()); }

private Q_SLOTS:
    // The environment comes first, then the engine. The base URL is read only once the engine
    // listens, and it must be in the seam before a test starts a cycle.
    void init() {
        env = std::make_unique<TestEnv>();
        engine = std::make_unique<FakeEngine>();
        QVERIFY(engine->listen());
        platform::testing::seam().engineBaseUrl = engine->baseUrl();
        scriptHealthyEngine();
    }
    void cleanup() {
        engine.reset();
        env.reset();
    }

    // Compares the text of published() over several cycles: the same bytes, the same data in other
    // bytes, changed data, the changed data again, and last a second state that has no earlier
    // replies to reuse.
    void unchangedRepliesPublishWhatChangedOnesDo() {
        // A cycle whose replies are byte for byte the previous ones reuses what they mapped to; it
        // must publish exactly what mapping them afresh publishes, and still assign everything.
        QJsonArray tasks = test::loadTasks(40);
        QJsonArray events = test::loadEvents(120);
        engine->setReply("GET", "/api/v1/tasks", ScriptedReply::json(tasks));
        engine->setReply("GET", "/api/v1/events", ScriptedReply::json(events));
        auto s = makeState();
        refresh(*s);
        const QString first = published(*s);
        // Without tasks, events and spikes in the first cycle the comparisons below would hold for
        // empty lists and show nothing.
        QVERIFY(!s->pendingTasks().isEmpty() && !s->recentEvents().isEmpty());
        QVERIFY(!s->recentEvents().constFirst().spikes.isEmpty());

        // The spies are created after the first cycle, so a count of 1 is the one announcement of
        // the second cycle, made although no value changed.
        QSignalSpy pending(s.get(), &AppState::pendingTasksChanged);
        QSignalSpy recent(s.get(), &AppState::recentEventsChanged);
        QSignalSpy cost(s.get(), &AppState::todayCostChanged);
        refresh(*s);
        QCOMPARE(published(*s), first);
        QCOMPARE(pending.count(), 1);
        QCOMPARE(recent.count(), 1);
        QCOMPARE(cost.count(), 1);

        // The same lists in other bytes (pretty-printed) are mapped afresh, to the same values.
        engine->setReply("GET", "/api/v1/events",
                         ScriptedReply::raw(QJsonDocument(events).toJson(QJsonDocument::Indented)));
        refresh(*s);
        QCOMPARE(published(*s), first);

        // A new event and a task that moved on show at once, and the next unchanged cycle keeps them.
        QJsonObject moved = tasks.at(1).toObject();
        // Only the status of the second task changes. All other tasks keep their contents, but the
        // reply as a whole has other bytes and so has to be mapped again.
        moved.insert("status", "awaiting_approval");
        tasks.replace(1, moved);
        // Put in front because the recent events are the first ten of the reply; at the end of 120
        // events it would not show. Its detail is JSON text inside a JSON string, from which the
        // pattern is read.
        events.prepend(QJsonObject{{"id", 999},
                                   {"severity", "critical"},
                                   {"summary", "Disk usage at 99%"},
                                   {"machine", "node-9"},
                                   {"detail", R"({"pattern":"sustained"})"}});
        engine->setReply("GET", "/api/v1/tasks", ScriptedReply::json(tasks));
        engine->setReply("GET", "/api/v1/events", ScriptedReply::json(events));
        refresh(*s);
        const QString changed = published(*s);
        QVERIFY(changed != first);
        QCOMPARE(s->recentEvents().constFirst().eventId, std::optional<qint64>(999));
        QCOMPARE(s->recentEvents().constFirst().pattern, std::optional<QString>("sustained"));
        // This number depends on how loadTasks(40) spreads its statuses, plus the task moved
        // above, so a change to that scenario can change it.
        QVERIFY(s->pendingTasks().size() == 11);
        refresh(*s);
        QCOMPARE(published(*s), changed);

        // A state of its own, mapping the same replies, publishes the same.
        auto other = makeState();
        refresh(*other);
        QCOMPARE(published(*other), changed);
    }

    void cycleRequestsInOrder() {
        auto s = makeState();
        refresh(*s);
        QStringList paths;
        for (const auto &r : engine->requests()) {
            // Requests for the watcher configuration are left out, so that the list holds just the
            // seven requests of the cycle, in order.
            if (r.path != "/api/v1/config/watchers")
                paths << r.method + " " + r.path;
        }
        QCOMPARE(paths, (QStringList{"GET /health", "GET /api/v1/machines/stats", "GET /api/v1/relay/status",
                                     "GET /api/v1/tasks", "GET /api/v1/events", "GET /api/v1/watched/status",
                                     "GET /api/v1/costs/summary"}));
        QVERIFY(s->daemonRunning());
        QCOMPARE(s->health(), HealthStatus::Healthy);
        QVERIFY(s->isWatchersHydrated());
        // These values are the ones scripted in scriptHealthyEngine() for the "local" node.
        QCOMPARE(s->cpuHistory(), (QList<double>{1, 2, 3}));
        QCOMPARE(s->memoryHistory(), (QList<double>{4, 5}));
        QCOMPARE(s->diskPercent(), 42.5);
        QCOMPARE(s->uptime(), QStringLiteral("3d 4h"));
        QCOMPARE(s->cpuCurrent(), 3.0);
        QCOMPARE(s->memoryCurrent(), 5.5);
        QVERIFY(s->metricsReady());
    }

    void eachCycleSendsTheTokenItFindsAtItsStart() {
        // One read of the token per cycle serves all seven requests; the next cycle reads it again.
        auto s = makeState();
        // Collects the authorization headers of all requests since the test began. The request
        // list is not cleared between cycles, so the second call returns fourteen headers: seven
        // of the first cycle, then seven of the second.
        auto pollRequests = [&] {
            QList<QByteArray> headers;
            for (const auto &r : engine->requests()) {
                if (r.path != "/api/v1/config/watchers")
                    headers << r.header("authorization");
            }
            return headers;
        };
        env->writeHomeFile(".config/kestro/config.yaml", "api:\n  auth_token: one\n");
        refresh(*s);
        QCOMPARE(pollRequests(), QList<QByteArray>(7, "Bearer one"));
        // The file is rewritten between two cycles of the same state. A token kept from the first
        // cycle would show up as "Bearer one" in the last seven headers.
        env->writeHomeFile(".config/kestro/config.yaml", "api:\n  auth_token: two\n");
        refresh(*s);
        QCOMPARE(pollRequests(), QList<QByteArray>(7, "Bearer one") + QList<QByteArray>(7, "Bearer two"));
    }

    // The first cycle fills the state with good values, so that the second one, with the engine
    // closed, can show which are reset and which stay.
    void engineDownEndsTheCycleAfterHealth() {
        auto s = makeState();
        refresh(*s);
        QCOMPARE(s->health(), HealthStatus::Healthy);
        // Three samples, from the scripted history 1, 2, 3.
        const int cpuSamples = int(s->cpuHistory().size());
        engine->close();
        refresh(*s);
        QVERIFY(!s->daemonRunning());
        QCOMPARE(s->health(), HealthStatus::Unknown);
        QCOMPARE(s->cpuHistory().size(), cpuSamples); // the rest keeps its last values
    }

    // The rows fix how the health reply is read. An object or a list as the body counts as a
    // running engine even with status 503, while 401 does not. Docker counts as available unless
    // the reply holds a real false.
    void healthReplies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("docker");
        QTest::addColumn<int>("watcherErrors");
        QTest::newRow("plain") << 200 << QByteArray("{}") << true << true << 0;
        QTest::newRow("docker off") << 200 << QByteArray(R"({"docker_available":false})") << true << false << 0;
        // "no" is text, not a boolean, so it is ignored and Docker stays available.
        QTest::newRow("docker as text") << 200 << QByteArray(R"({"docker_available":"no"})") << true << true << 0;
        QTest::newRow("watcher errors") << 200 << QByteArray(R"({"watcher_errors":{"docker":"down","ps":"x"}})") << true
                                        << true << 2;
        // One value that is not text drops the whole map, so the expected count is 0 and not 1 for
        // the valid "docker" entry.
        QTest::newRow("watcher errors with a number")
            << 200 << QByteArray(R"({"watcher_errors":{"docker":"down","n":1}})") << true << true << 0;
        // The body is still read with an error status: Docker is reported as off here.
        QTest::newRow("error status with an object")
            << 503 << QByteArray(R"({"docker_available":false})") << true << false << 0;
        QTest::newRow("array body") << 200 << QByteArray("[1,2]") << true << true << 0;
        QTest::newRow("not json") << 200 << QByteArray("OK") << false << true << 0;
        QTest::newRow("401") << 401 << QByteArray("{}") << false << true << 0;
    }
    void healthReplies() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, running);
        QFETCH(bool, docker);
        QFETCH(int, watcherErrors);
        auto s = makeState();
        // An old error is planted so that the rows expecting 0 show that a good reply clears it,
        // not just that none was ever there.
        s->setWatcherErrors({{"old", "error"}});
        // Created before the cycle, so that its count of unauthorized reports covers the request
        // below.
        const test::NotifierCounts reports;
        engine->setReply("GET", "/health", ScriptedReply::raw(body, status));
        refresh(*s);
        QCOMPARE(s->daemonRunning(), running);
        QCOMPARE(s->dockerAvailable(), docker);
        if (running) {
            QCOMPARE(s->watcherErrors().size(), watcherErrors);
            // The cost summary is the last request of a cycle, so its arrival shows that the cycle
            // went through to the end.
            QCOMPARE(engine->requests("GET", "/api/v1/costs/summary").size(), 1);
        } else {
            QCOMPARE(s->health(), HealthStatus::Unknown);
            QCOMPARE(engine->requests().size(), 1); // nothing after the failed health request
        }
        // Only the 401 row reports a missing authorization; other failures leave the count at 0.
        QCOMPARE(reports.unauthorized, status == 401 ? 1 : 0);
    }

    // The machine count is taken only from a whole number of at least 1 that fits; everything else
    // gives 1. So 2.5 becomes 1 and is not cut to 2, while 3.0 is a whole number and gives 3.
    void machineStats_data() {
        QTest::addColumn<QJsonValue>("count");
        QTest::addColumn<int>("expected");
        QTest::newRow("0") << QJsonValue(0) << 1;
        QTest::newRow("1") << QJsonValue(1) << 1;
        QTest::newRow("2.5") << QJsonValue(2.5) << 1;
        // Undefined marks the row in which the key is left out of the reply altogether.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 1;
        QTest::newRow("text") << QJsonValue("3") << 1;
        QTest::newRow("2") << QJsonValue(2) << 2;
        QTest::newRow("3") << QJsonValue(3) << 3;
        QTest::newRow("3.0") << QJsonValue(3.0) << 3;
        // 1e30 is a whole number but far beyond the range of an int, so it falls back to 1.
        QTest::newRow("huge") << QJsonValue(1e30) << 1;
    }
    void machineStats() {
        QFETCH(QJsonValue, count);
        QFETCH(int, expected);
        auto s = makeState();
        QJsonObject stats;
        if (!count.isUndefined())
            stats.insert("machine_count", count);
        engine->setReply("GET", "/api/v1/machines/stats", ScriptedReply::json(stats));
        refresh(*s);
        QCOMPARE(s->machineCount(), expected);
    }

    // One state goes through four replies, and each step is checked against what the step before
    // left behind: the disk value 7 of the first reply has to survive the second.
    void machineStatsNodes() {
        auto s = makeState();
        // No "local" node: the one other node is used.
        engine->setReply(
            "GET", "/api/v1/machines/stats",
            ScriptedReply::json(QJsonObject{
                {"stats", QJsonObject{{"box", QJsonObject{{"cpu_history", QJsonArray{}}, {"disk_percent", 7}}}}}}));
        refresh(*s);
        QCOMPARE(s->diskPercent(), 7.0);
        // The history key is present but holds no sample, which is what decides here.
        QVERIFY(!s->metricsReady()); // an empty history does not make the metrics ready

        // A non-object node leaves every metric as it was.
        engine->setReply("GET", "/api/v1/machines/stats",
                         ScriptedReply::json(QJsonObject{
                             {"machine_count", 4},
                             {"stats", QJsonObject{{"local", QJsonObject{{"disk_percent", 99}}}, {"bad", 1}}}}));
        // The "local" node is well formed and would give 99, but the node "bad" spoils the whole
        // map. The machine count sits outside that map and is still taken.
        refresh(*s);
        QCOMPARE(s->machineCount(), 4);
        QCOMPARE(s->diskPercent(), 7.0);

        // Ill-typed values fall back to their defaults.
        engine->setReply("GET", "/api/v1/machines/stats",
                         ScriptedReply::json(QJsonObject{
                             {"stats", QJsonObject{{"local", QJsonObject{{"cpu_history", QJsonArray{1, "2"}},
                                                                         {"uptime", 5},
                                                                         {"disk_percent", "NaN"}}}}}}));
        refresh(*s);
        // A single text entry makes the whole history unusable, so it is emptied and not shortened
        // to the valid 1.
        QVERIFY(s->cpuHistory().isEmpty());
        QCOMPARE(s->uptime(), QString());
        QCOMPARE(s->diskPercent(), 0.0);

        // A failed stats request resets the machine count only.
        s->setMachineCount(5);
        engine->setReply("GET", "/api/v1/machines/stats", ScriptedReply::raw("not json"));
        refresh(*s);
        // The 5 set by hand falls back to 1, while the disk value stays at what the previous cycle
        // left.
        QCOMPARE(s->machineCount(), 1);
        QCOMPARE(s->diskPercent(), 0.0);
    }

    // Once a cycle has delivered samples, the flag stays set even if a later reply empties the
    // history. An empty history on a fresh state, as in machineStatsNodes(), does not set it.
    void metricsReadyStaysTrue() {
        auto s = makeState();
        refresh(*s);
        QVERIFY(s->metricsReady());
        engine->setReply("GET", "/api/v1/machines/stats",
                         ScriptedReply::json(QJsonObject{
                             {"stats", QJsonObject{{"local", QJsonObject{{"cpu_history", QJsonArray{}}}}}}}));
        refresh(*s);
        QVERIFY(s->cpuHistory().isEmpty());
        QVERIFY(s->metricsReady());
    }

    void relayStatus() {
        auto s = makeState();
        // The channel the state starts with. The first reply sends an empty channel, which must
        // not replace it and must not be written to the settings either.
        const QString before = s->relayChannel();
        // A phone counts as connected by the age of its last_seen. 29 seconds is still recent
        // enough, with about a second to spare for the request itself; the 30.5 seconds of the
        // next reply is too old.
        engine->setReply("GET", "/api/v1/relay/status",
                         ScriptedReply::json(
                             QJsonObject{{"phones_online", QJsonArray{QJsonObject{{"last_seen", nowSeconds() - 29.0}}}},
                                         {"signing_key", "abcd"},
                                         {"channel", ""}}));
        refresh(*s);
        QVERIFY(s->phoneConnected());
        QCOMPARE(s->relaySigningKeyHex(), QStringLiteral("abcd"));
        QCOMPARE(s->relayChannel(), before);
        QVERIFY(!platform::userDefaults()->contains("relayChannel"));

        // The entry without last_seen does not count as a phone online. An empty signing key does
        // clear the stored one, unlike an empty channel, which is ignored.
        engine->setReply("GET", "/api/v1/relay/status",
                         ScriptedReply::json(
                             QJsonObject{{"phones_online", QJsonArray{QJsonObject{{"last_seen", nowSeconds() - 30.5}},
                                                                      QJsonObject{{"name", "no last_seen"}}}},
                                         {"signing_key", ""},
                                         {"channel", "kestro-engine"}}));
        refresh(*s);
        QVERIFY(!s->phoneConnected());
        QCOMPARE(s->relaySigningKeyHex(), QString());
        QCOMPARE(s->relayChannel(), QStringLiteral("kestro-engine"));
        // A channel sent by the engine is also saved in the settings.
        QCOMPARE(platform::userDefaults()->value("relayChannel").toString(), QStringLiteral("kestro-engine"));

        // A failed relay request changes nothing.
        s->setPhoneConnected(true);
        // The flag was set by hand just before, since the last good reply had left it false.
        // Staying true shows that the failed request did not touch it.
        engine->setReply("GET", "/api/v1/relay/status", ScriptedReply::raw("<html>"));
        refresh(*s);
        QVERIFY(s->phoneConnected());
        QCOMPARE(s->relayChannel(), QStringLiteral("kestro-engine"));
    }

    void tasksEventsAndCosts() {
        auto s = makeState();
        // Five tasks for five cases: p1 waits for approval, pl is planning, f1 failed and has an
        // event, f2 failed without one, and "chat" waits for approval but was started from a chat
        // and so is not listed as pending.
        engine->setReply("GET", "/api/v1/tasks",
                         ScriptedReply::json(QJsonArray{
                             task("p1", "awaiting_approval", 0.25), task("pl", "planning", 0.5), task("f1", "failed"),
                             task("f2", "failed"), task("chat", "awaiting_approval", 1.0, "chat")}));
        // The events refer to p1 and f1 by session id. That link gives p1 its severity "warning"
        // and keeps f1 among the failed tasks.
        engine->setReply("GET", "/api/v1/events",
                         ScriptedReply::json(QJsonArray{engineEvent("warning", "CPU usage at 91%", "p1"),
                                                        engineEvent("info", "Disk usage at 90%", "f1")}));
        // "db" is listed twice; the process entry is applied after the container entry, so
        // "exited" becomes "running". The entry whose name is a number is dropped.
        engine->setReply("GET", "/api/v1/watched/status",
                         ScriptedReply::json(
                             QJsonObject{{"containers", QJsonArray{QJsonObject{{"name", "web"}, {"state", "running"}},
                                                                   QJsonObject{{"name", "db"}, {"state", "exited"}}}},
                                         {"processes", QJsonArray{QJsonObject{{"name", "db"}, {"state", "running"}},
                                                                  QJsonObject{{"name", 3}, {"state", "x"}}}}}));
        // Days are shown without the year, so "2026-12-16" becomes "12-16", while "x" stays as it
        // is. The third day has no total and is left out.
        engine->setReply(
            "GET", "/api/v1/costs/summary",
            ScriptedReply::json(QJsonObject{
                {"days", QJsonArray{QJsonObject{{"day", "2026-12-16"}, {"total", 1.5}},
                                    QJsonObject{{"day", "x"}, {"total", 2}}, QJsonObject{{"day", "2026-12-17"}}}},
                {"total", 3.5}}));
        // Set by hand so that the check below shows the cycle clearing it.
        s->setDiagnosingInProgress(true);
        refresh(*s);
        QCOMPARE(s->pendingTasks().size(), 1);
        QCOMPARE(s->pendingTasks().first().id, QStringLiteral("p1"));
        QCOMPARE(s->pendingTasks().first().severity, QStringLiteral("warning"));
        QCOMPARE(s->planningTasks().size(), 1);
        QCOMPARE(s->failedTasks().size(), 1); // only the failed task an event refers to
        QCOMPARE(s->failedTasks().first().id, QStringLiteral("f1"));
        // The planning and the failed task are listed but not counted as issues; counting them
        // would give 3.
        QCOMPARE(s->issueCount(), 1);
        QVERIFY(!s->diagnosingInProgress());
        QCOMPARE(s->recentEvents().size(), 2);
        // 0.25 + 0.5 + 1.0 = 1.75: the chat task counts here although it appears in none of the
        // lists, and the failed tasks carry no cost.
        QCOMPARE(s->todayCost(), 1.75); // every task, whatever its status or trigger
        QCOMPARE(s->watchedStatus(), (StringMap{{"web", "running"}, {"db", "running"}}));
        QCOMPARE(s->dailyCosts(), (QList<DailyCost>{{"12-16", 1.5}, {"x", 2.0}}));
        QCOMPARE(s->weeklyTotal(), 3.5);
        // p1 waits for approval, which is enough for a warning.
        QCOMPARE(s->health(), HealthStatus::Warning);

        // A summary without "days" keeps the cost lists; a failed watched status keeps its map.
        engine->setReply("GET", "/api/v1/costs/summary", ScriptedReply::json(QJsonObject{{"total", 9}}));
        engine->setReply("GET", "/api/v1/watched/status", ScriptedReply::raw("oops", 500));
        engine->setReply("GET", "/api/v1/tasks", ScriptedReply::json(QJsonArray{}));
        refresh(*s);
        // The new total of 9 is ignored along with the missing days, so the total and the daily
        // list always come from the same reply.
        QCOMPARE(s->weeklyTotal(), 3.5);
        QCOMPARE(s->dailyCosts().size(), 2);
        QCOMPARE(s->watchedStatus().size(), 2);
        QVERIFY(s->pendingTasks().isEmpty());
    }

    // The events are kept in the order of the reply and cut after ten: of events 0 to 14, numbers
    // 10 to 14 are dropped.
    void recentEventsKeepTheFirstTen() {
        auto s = makeState();
        QJsonArray events;
        for (int i = 0; i < 15; ++i)
            events.append(engineEvent("info", QString("event %1").arg(i)));
        engine->setReply("GET", "/api/v1/events", ScriptedReply::json(events));
        refresh(*s);
        QCOMPARE(s->recentEvents().size(), 10);
        QCOMPARE(s->recentEvents().first().summary, QStringLiteral("event 0"));
        QCOMPARE(s->recentEvents().last().summary, QStringLiteral("event 9"));
    }

    void failedTasksOrEventsKeepEverything_data() {
        QTest::addColumn<QString>("failing");
        QTest::newRow("tasks") << "/api/v1/tasks";
        QTest::newRow("events") << "/api/v1/events";
    }
    // Tasks and events are applied together or not at all. If either reply cannot be read, the
    // cycle ends there and the other list is not used by itself.
    void failedTasksOrEventsKeepEverything() {
        QFETCH(QString, failing);
        auto s = makeState();
        engine->setReply("GET", "/api/v1/tasks", ScriptedReply::json(QJsonArray{task("p1", "awaiting_approval", 2)}));
        engine->setReply("GET", "/api/v1/events", ScriptedReply::json(QJsonArray{engineEvent("critical")}));
        refresh(*s);
        QCOMPARE(s->pendingTasks().size(), 1);
        // The critical event does not win here, because the pending task decides first.
        QCOMPARE(s->health(), HealthStatus::Warning);

        // Both lists are emptied before one of them is broken. If the readable one were applied
        // alone, its list would now be empty and a check below would fail.
        engine->setReply("GET", "/api/v1/tasks", ScriptedReply::json(QJsonArray{}));
        engine->setReply("GET", "/api/v1/events", ScriptedReply::json(QJsonArray{}));
        engine->setReply("GET", failing, ScriptedReply::raw("{bad"));
        // Forgets the first cycle, so the two checks for missing requests at the end concern the
        // second cycle only.
        engine->clearRequests();
        refresh(*s);
        QCOMPARE(s->pendingTasks().size(), 1);
        QCOMPARE(s->recentEvents().size(), 1);
        QCOMPARE(s->todayCost(), 2.0);
        QCOMPARE(s->health(), HealthStatus::Warning);
        // The watched status and the costs come after tasks and events in a cycle, so neither is
        // requested once one of those two fails.
        QVERIFY(engine->requests("GET", "/api/v1/watched/status").isEmpty());
        QVERIFY(engine->requests("GET", "/api/v1/costs/summary").isEmpty());
    }

    // The rows fix the order of the health rule: a pending task gives Warning; without one, a
    // critical event gives Critical; otherwise the state is Healthy.
    void healthRule_data() {
        QTest::addColumn<QJsonArray>("tasks");
        QTest::addColumn<QJsonArray>("events");
        QTest::addColumn<int>("health");
        // The one critical event has index 11 and so is the twelfth, outside the ten that are kept
        // as recent. The rule therefore has to look at the full reply.
        QJsonArray fifteen;
        for (int i = 0; i < 15; ++i)
            fifteen.append(engineEvent(i == 11 ? "critical" : "warning"));
        QTest::newRow("pending task and critical event")
            << QJsonArray{task("p", "awaiting_approval")} << QJsonArray{engineEvent("critical")}
            << int(HealthStatus::Warning);
        QTest::newRow("pending task alone")
            << QJsonArray{task("p", "awaiting_approval")} << QJsonArray{} << int(HealthStatus::Warning);
        QTest::newRow("critical 12th of 15") << QJsonArray{} << fifteen << int(HealthStatus::Critical);
        // The task is in planning and so does not count as waiting for approval. That leaves the
        // critical event to decide, even though it belongs to a task.
        QTest::newRow("critical event of a pending task counts too")
            << QJsonArray{task("p", "planning")} << QJsonArray{engineEvent("critical", "x", "p")}
            << int(HealthStatus::Critical);
        // The severity is compared with its case, so only the lower-case word counts.
        QTest::newRow("Critical is not critical")
            << QJsonArray{} << QJsonArray{engineEvent("Critical")} << int(HealthStatus::Healthy);
        // A chat task waiting for approval is not a pending task, and an event of severity
        // "warning" does not change the health.
        QTest::newRow("nothing") << QJsonArray{task("c", "awaiting_approval", 0, "chat")}
                                 << QJsonArray{engineEvent("warning")} << int(HealthStatus::Healthy);
    }
    void healthRule() {
        QFETCH(QJsonArray, tasks);
        QFETCH(QJsonArray, events);
        QFETCH(int, health);
        auto s = makeState();
        engine->setReply("GET", "/api/v1/tasks", ScriptedReply::json(tasks));
        engine->setReply("GET", "/api/v1/events", ScriptedReply::json(events));
        // The costs step failing does not stop the health rule.
        engine->setReply("GET", "/api/v1/costs/summary", ScriptedReply::raw("down", 500));
        refresh(*s);
        // Compared as int because the data column holds the enum value as a number.
        QCOMPARE(int(s->health()), health);
    }

    void healthIsAnnouncedOnEveryCycle() {
        auto s = makeState();
        // Attached before the first cycle, so both cycles are counted.
        QSignalSpy spy(s.get(), &AppState::healthChanged);
        refresh(*s);
        refresh(*s);
        QCOMPARE(spy.count(), 2); // healthy twice: assigned, and announced, each time
    }

    // Every body is sent for each endpoint in turn, so one row covers objects, lists and plain
    // values where another type is expected.
    void malformedRepliesKeepTheLastGoodState_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not json") << QByteArray("<<<");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("string") << QByteArray(R"("text")");
        QTest::newRow("list of non-objects") << QByteArray("[1,2,3]");
        QTest::newRow("nulls") << QByteArray(R"({"stats":null,"days":null,"containers":null,"phones_online":null})");
        QTest::newRow("wrong types") << QByteArray(
            R"({"machine_count":"3","stats":[],"days":{},"total":"1","phones_online":{}})");
        QTest::newRow("huge numbers") << QByteArray(R"({"machine_count":1e308,"total":-1e308})");
        // The outer list and its object are well formed; only the values are unusable. The cost is
        // text and adds nothing to today's cost, and the unknown status puts the task in no list
        // that affects the health.
        QTest::newRow("NaN-like strings")
            << QByteArray(R"([{"session_id":"NaN","status":"Infinity","total_cost_usd":"NaN"}])");
    }
    void malformedRepliesKeepTheLastGoodState() {
        QFETCH(QByteArray, body);
        auto s = makeState();
        // A good cycle comes first, so there is something to keep. The machine history 1, 2, 3
        // checked below comes from it.
        refresh(*s);
        // The health endpoint keeps its good reply at first; otherwise the cycle would end there
        // and none of these six would be read.
        for (const char *path : {"/api/v1/machines/stats", "/api/v1/relay/status", "/api/v1/tasks", "/api/v1/events",
                                 "/api/v1/watched/status", "/api/v1/costs/summary"})
            engine->setReply("GET", path, ScriptedReply::raw(body));
        refresh(*s);
        QVERIFY(s->daemonRunning());
        QCOMPARE(s->machineCount(), 1);
        QCOMPARE(s->cpuHistory(), (QList<double>{1, 2, 3})); // no usable stats: metrics untouched
        QCOMPARE(s->todayCost(), 0.0);
        QCOMPARE(s->health(), HealthStatus::Healthy);
        // Now the health request gets the same body. The rows starting with a brace or a bracket
        // are valid JSON, so their first character is enough to tell the expected result: "<<<",
        // the empty body and the plain string mean that the engine is not running.
        engine->setReply("GET", "/health", ScriptedReply::raw(body));
        refresh(*s);
        // A health body whose top level is an object or a list still counts as an answer.
        QCOMPARE(s->daemonRunning(), body.startsWith('{') || body.startsWith('['));
    }

    // Checks the times at which the health requests arrive, as each cycle begins with one. With a
    // first delay of 300 ms and an interval of 400 ms the cycles are due at about 300, 400 and 800
    // ms after the start.
    void pollSchedule() {
        auto &delays = platform::testing::seam().delays;
        // Set before polling starts. The first delay has to stay shorter than the interval for the
        // order checked below.
        delays.firstRefresh = std::chrono::milliseconds(300);
        delays.pollInterval = std::chrono::milliseconds(400);
        auto s = makeState();
        QElapsedTimer clock;
        clock.start();
        s->engine().startPolling();
        QVERIFY(s->engine().pollTimer());
        QCOMPARE(s->engine().pollTimer()->interval(), 400);
        QVERIFY(engine->waitForRequests("GET", "/health", 3, 5000));
        const auto health = engine->requests("GET", "/health");
        // The moment clock was started, just before startPolling(), and not the current time. It
        // is compared with the arrival times the engine recorded on the monotonic clock.
        const qint64 start = clock.msecsSinceReference();
        // The delayed first cycle comes before the timer's first tick, which comes a full
        // interval after the start.
        QVERIFY2(health.at(0).monotonicMs - start >= 300,
                 qPrintable(QString::number(health.at(0).monotonicMs - start)));
        QVERIFY(health.at(0).monotonicMs - start < 400);
        // The second request comes from the timer's first tick, which is counted from the start
        // and not from the end of the first cycle.
        QVERIFY(health.at(1).monotonicMs - start >= 400);
        // Due 400 ms apart; the lower limit of 300 allows for a second request that arrived late.
        QVERIFY(health.at(2).monotonicMs - health.at(1).monotonicMs >= 300);

        // A new start replaces the timer; a stop ends polling.
        QPointer<QTimer> first = s->engine().pollTimer();
        s->engine().startPolling();
        // If the old timer has already been deleted, the QPointer reads null. Either a different
        // timer or a deleted old one counts as replaced.
        QVERIFY(s->engine().pollTimer() != first.data() || !first);
        s->engine().stopPolling();
        QVERIFY(!s->engine().pollTimer());
        // Lets a request that was already on its way arrive before the count is taken.
        test::expectNothingFor(100ms);
        const auto count = engine->requests("GET", "/health").size();
        // Long enough for the 300 ms first delay and for two intervals of 400 ms, so a run that
        // was still alive would show.
        test::expectNothingFor(900ms);
        // Not even the last start's delayed first cycle runs after a stop.
        QCOMPARE(engine->requests("GET", "/health").size(), count);
    }

    // Stopping the engine ends its poll run: the timer stays, stopped, and the delayed first
    // cycle that was still waiting never runs.
    void engineStopEndsThePollRun() {
        // The same short delays as in pollSchedule(), so that the wait below covers both the
        // delayed first cycle and a timer tick.
        auto &delays = platform::testing::seam().delays;
        delays.firstRefresh = std::chrono::milliseconds(300);
        delays.pollInterval = std::chrono::milliseconds(400);
        auto s = makeState();
        const auto before = engine->requests("GET", "/health").size();
        s->engine().startPolling();
        // Called right after the start, while the first cycle is still waiting out its 300 ms.
        // Unlike stopPolling(), this keeps the timer object, so the checks below look at whether
        // it is active.
        s->engine().stop();
        QVERIFY(s->engine().pollTimer());
        QVERIFY(!s->engine().pollTimer()->isActive());
        test::expectNothingFor(800ms);
        QCOMPARE(engine->requests("GET", "/health").size(), before);
        // The waiting first cycle must have ended as well and not merely have sent nothing.
        QCOMPARE(s->runningWork(), 0);
    }

    void stateGoneMidCycleDoesNothing() {
        auto s = makeState();
        engine->setReply("GET", "/api/v1/machines/stats", ScriptedReply::json(QJsonObject{}).withDelay(200));
        // A QCoro task runs at once up to its first wait, so the cycle is already under way when
        // the state is destroyed on the next line.
        auto task = s->refresh();
        s.reset();
        QCoro::waitFor(std::move(task)); // resumes after the state is gone without touching it
        // The relay status comes after the machine stats in a cycle. No request for it means that
        // the cycle did not go on without its state.
        QVERIFY(engine->requests("GET", "/api/v1/relay/status").isEmpty());
    }

    // An endpoint that hangs holds one request, however many cycles start meanwhile: each later
    // cycle skips it and still reads the endpoints it can. The first cycle waits at the hanging
    // endpoint, so those after it are read by the later cycles only.
    void hangingEndpointHoldsOneRequest_data() {
        // stillRead names endpoints that later cycles must go on reading. In the health row it is
        // empty, as every other request comes after that one.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("stillRead");
        QTest::addColumn<int>("readByFirstCycle"); // 1: the endpoints come before the hanging one
        QTest::newRow("health") << "/health" << QStringList{} << 0;
        QTest::newRow("machine stats") << "/api/v1/machines/stats"
                                       << QStringList{"/api/v1/relay/status", "/api/v1/costs/summary"} << 0;
        QTest::newRow("tasks") << "/api/v1/tasks" << QStringList{"/health", "/api/v1/relay/status"} << 1;
        QTest::newRow("costs") << "/api/v1/costs/summary" << QStringList{"/api/v1/events", "/api/v1/watched/status"}
                               << 1;
    }
    void hangingEndpointHoldsOneRequest() {
        QFETCH(QString, path);
        QFETCH(QStringList, stillRead);
        QFETCH(int, readByFirstCycle);
        scriptHealthyEngine();
        // Replaces the healthy reply for this one endpoint; the others still answer.
        engine->setReply("GET", path, ScriptedReply::hanging());
        auto s = makeState();
        constexpr int cycles = 4;
        for (int i = 1; i <= cycles; ++i) {
            // Started without waiting for its end, since the first cycle stays at the hanging
            // request and a blocking refresh() would not return.
            s->tasks().start(&AppState::refresh, s.get());
            if (i == 1) // the first cycle has come to the endpoint that hangs
                QTRY_COMPARE(engine->requests("GET", path).size(), 1);
            // After cycle i an endpoint before the hanging one has been read i times, one after it
            // i - 1 times, because the first cycle never got there. In the third round that is 3
            // for "/health" in the tasks row and 2 for the relay status in the machine stats row.
            for (const QString &read : stillRead)
                QTRY_COMPARE(engine->requests("GET", read).size(), i - 1 + readByFirstCycle);
        }
        test::expectNothingFor(300ms);
        // Still the single request of the first cycle, after four cycles and a pause in which a
        // late second one could have arrived.
        QCOMPARE(engine->requests("GET", path).size(), 1);
    }
};

// Runs with a core application only: the cycles need an event loop but no window.
QTEST_GUILESS_MAIN(TstPoll)
#include "tst_poll.moc"
