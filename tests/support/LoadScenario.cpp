/*
 * Builds a fixed load of events and tasks from their index alone and scripts it into a FakeEngine.
 * serveLoad() calls loadEvents() and loadTasks() once and registers the results as fixed replies,
 * so repeated polls get the same data. There is no randomness and no clock in it.
 */
#include "LoadScenario.h"

#include "FakeEngine.h"

#include <QJsonObject>
#include <QString>

namespace kestro::test {

QJsonArray loadEvents(int count) {
    QJsonArray out;
    const char *kinds[] = {"CPU usage at 95%", "Memory usage at 91%", "Disk usage at 93%", "Container web exited"};
    for (int i = 0; i < count; ++i) {
        // The fields repeat with different periods. Event 34 is critical (34 % 17 is 0), about the
        // disk (34 % 4 is 2), on node-6 and in session s-34.
        out.append(QJsonObject{
            {"id", i},
            {"severity", i % 17 == 0 ? "critical" : "warning"},
            {"summary", QString::fromLatin1(kinds[i % 4])},
            {"machine", QString("node-%1").arg(i % 7)},
            {"session_id", QString("s-%1").arg(i % 250)},
            {"detail", R"({"spikes":[{"ts":"12:00","value":91.5},{"ts":"12:01","value":95}],"pattern":"spike"})"}});
    }
    return out;
}

QJsonArray loadTasks(int count) {
    QJsonArray out;
    const char *statuses[] = {"awaiting_approval", "planning", "failed", "complete"};
    for (int i = 0; i < count; ++i) {
        // Statuses take turns, so 8 tasks hold two of each; created_at grows by one second per
        // task, so a higher index is newer.
        out.append(
            QJsonObject{{"session_id", QString("s-%1").arg(i)},
                        {"status", QString::fromLatin1(statuses[i % 4])},
                        {"trigger_type", "event"},
                        {"trigger_detail", "CPU spike"},
                        {"diagnosis", "The web container is looping."},
                        {"steps", QJsonArray{QJsonObject{{"command", "docker restart web"}, {"why", "restart"}}}},
                        {"created_at", 1765000000.0 + i},
                        {"total_cost_usd", 0.01}});
    }
    return out;
}

void serveLoad(FakeEngine &engine, int events, int tasks, bool metrics) {
    QJsonArray cpu;
    QJsonArray memory;
    if (metrics) {
        for (int i = 0; i < 60; ++i) {
            // CPU stays from 30 to 54 and memory from 55 to 64; sample 5 gives 40 and 60.
            cpu.append(30 + (i * 7) % 25);
            memory.append(55 + (i * 3) % 10);
        }
    }
    // Without metrics both histories are sent as empty lists, while the current figures are still
    // there.
    const QJsonObject node{{"cpu_history", cpu}, {"memory_history", memory}, {"disk_percent", 61.5},
                           {"uptime", "3d 4h"},  {"cpu_current", 42.0},      {"memory_current", 58.0}};
    engine.setReply("GET", "/health", ScriptedReply::json(QJsonObject{{"status", "ok"}}));
    engine.setReply("GET", "/api/v1/machines/stats",
                    ScriptedReply::json(QJsonObject{{"machine_count", 1}, {"stats", QJsonObject{{"local", node}}}}));
    engine.setReply("GET", "/api/v1/relay/status", ScriptedReply::json(QJsonObject{}));
    engine.setReply("GET", "/api/v1/tasks", ScriptedReply::json(loadTasks(tasks)));
    engine.setReply("GET", "/api/v1/events", ScriptedReply::json(loadEvents(events)));
    engine.setReply("GET", "/api/v1/watched/status", ScriptedReply::json(QJsonObject{}));
    engine.setReply("GET", "/api/v1/costs/summary", ScriptedReply::json(QJsonObject{}));
    engine.setReply("GET", "/api/v1/config/watchers", ScriptedReply::json(QJsonObject{}));
}

} // namespace kestro::test
