// Cost of the task and event mapping: the two grouped event lists (computed on every read by the
// views) over a large event list, and the per-cycle mapping of engine objects.

#include "state/Mapping.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;

namespace {

// The sizes work together: sessionFor() spreads events over twice kTaskObjects sessions, so
// changing that count also changes how many events match a task.
constexpr int kRecentEvents = 10'000;
constexpr int kEventObjects = 1'000;
constexpr int kTaskObjects = 200;
constexpr int kMachines = 12;

// Twelve names in all: index 0 gives "local", 1 to 11 give "web-1" to "web-11", and 12 is "local"
// again.
QString machineName(int i) {
    return i % kMachines == 0 ? QStringLiteral("local") : QStringLiteral("web-%1").arg(i % kMachines);
}

// Roughly a third resource summaries (which group per machine whatever the percentage), the rest
// service summaries with a few hundred distinct texts.
QString summaryFor(int i) {
    // The index picks both the kind of text and its number. For the CPU case, indexes 0, 9 and 18
    // give 85%, 94% and 88%.
    switch (i % 9) {
    case 0:
        return QStringLiteral("CPU usage at %1%").arg(85 + i % 15);
    case 1:
        // The same digit feeds both parts: index 1 gives 89.1%, index 19 gives 97.9%.
        return QStringLiteral("Memory usage at %1.%2%").arg(88 + i % 10).arg(i % 10);
    case 2:
        return QStringLiteral("Disk usage at %1% on /var").arg(90 + i % 9);
    case 3:
        return QStringLiteral("Container api-%1 exited with code 137").arg(i % 40);
    case 4:
        return QStringLiteral("Process nginx restarted %1 times").arg(i % 25);
    case 5:
        return QStringLiteral("Health check failed for https://svc-%1.internal/health").arg(i % 60);
    case 6:
        return QStringLiteral("Coolify application app-%1 is unhealthy").arg(i % 30);
    case 7:
        return QStringLiteral("Container db-%1 restarted").arg(i % 20);
    default:
        return QStringLiteral("Load average %1 above threshold").arg(i % 50);
    }
}

// About a third of the events belong to a task; half of those to one of the pending tasks.
std::optional<QString> sessionFor(int i) {
    if (i % 3 != 0)
        return std::nullopt;
    // Index 3 gives "sess-1", and index 1,200 wraps round to "sess-0".
    return QStringLiteral("sess-%1").arg((i / 3) % (2 * kTaskObjects));
}

QList<KestroEvent> recentEvents() {
    QList<KestroEvent> out;
    out.reserve(kRecentEvents);
    for (int i = 0; i < kRecentEvents; ++i) {
        KestroEvent e;
        e.id = QUuid::createUuid();
        // Seven shares no factor with the nine summary kinds, so every kind gets critical events
        // as well as warnings.
        e.severity = i % 7 == 0 ? QStringLiteral("critical") : QStringLiteral("warning");
        e.summary = summaryFor(i);
        // Three neighbouring events share a machine. The CPU, memory and disk texts therefore fall
        // on the same four machines: indexes 0, 9, 18 and 27 give "local", "web-3", "web-6" and
        // "web-9".
        e.machine = machineName(i / 3);
        e.spikeCount = 1 + i % 4;
        e.sessionId = sessionFor(i);
        e.eventId = i;
        out.append(e);
    }
    return out;
}

// Covers "sess-0" to "sess-199", the lower half of the sessions that recentEvents() uses. Of its
// 3,334 events with a session, 1,734 match one of these tasks.
QList<PendingTask> pendingTasks() {
    QList<PendingTask> out;
    for (int i = 0; i < kTaskObjects; ++i) {
        PendingTask t;
        t.id = QStringLiteral("sess-%1").arg(i);
        t.severity = QStringLiteral("warning");
        out.append(t);
    }
    return out;
}

// Built as text and read back, so every value has the type the JSON reader gives it.
QList<QJsonObject> parsed(const QJsonArray &array) {
    const QJsonArray back = QJsonDocument::fromJson(QJsonDocument(array).toJson(QJsonDocument::Compact)).array();
    QList<QJsonObject> out;
    out.reserve(back.size());
    for (const QJsonValue &v : back)
        out.append(v.toObject());
    return out;
}

QList<QJsonObject> eventObjects() {
    QJsonArray array;
    for (int i = 0; i < kEventObjects; ++i) {
        QJsonArray spikes;
        // The minute is padded to two digits, so the times run from 10:00 to 10:04. For event 8,
        // the third spike has the value 80 + 7 + 1 = 88.
        for (int s = 0; s < 5; ++s)
            spikes.append(QJsonObject{{"ts", QStringLiteral("2024-06-10T10:%1:00Z").arg(s, 2, 10, QLatin1Char('0'))},
                                      {"value", 80.0 + s * 3.5 + i % 7}});
        // The detail goes into the event as a string of serialised JSON, not as a nested object,
        // so reading the spikes takes a second parse.
        const QJsonObject detail{{"spikes", spikes}, {"pattern", i % 2 ? "sustained" : "burst"}};
        // Every fifth id is a string and the others are numbers: event 5 has "1005", event 6 has
        // 1006. Both branches are wrapped in QJsonValue because the conditional needs a common
        // type.
        QJsonObject o{{"id", i % 5 == 0 ? QJsonValue(QString::number(1000 + i)) : QJsonValue(1000 + i)},
                      {"severity", i % 7 == 0 ? "critical" : "warning"},
                      {"summary", summaryFor(i)},
                      {"machine", machineName(i)},
                      {"detail", QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact))},
                      {"created_at", 1718000000.0 + i}};
        // Without a session the key is absent, not null. The 334 events that have one carry
        // "sess-0" to "sess-333", one event for each session.
        if (const std::optional<QString> sid = sessionFor(i))
            o.insert(QLatin1String("session_id"), *sid);
        array.append(o);
    }
    return parsed(array);
}

// Tasks take the even sessions from "sess-0" to "sess-398". The events reach only "sess-333", so
// 167 tasks have a matching event and 33 have none. By status, 50 are failed and 150 await
// approval.
QList<QJsonObject> taskObjects() {
    QJsonArray array;
    for (int i = 0; i < kTaskObjects; ++i) {
        QJsonArray steps;
        for (int s = 0; s < 3; ++s)
            steps.append(QJsonObject{{"command", QStringLiteral("docker restart api-%1").arg(s)},
                                     {"description", QStringLiteral("Restart replica %1").arg(s)}});
        // Every fourth task is a failed one without steps.
        array.append(QJsonObject{{"session_id", QStringLiteral("sess-%1").arg(i * 2)},
                                 {"status", i % 4 == 0 ? "failed" : "awaiting_approval"},
                                 {"trigger_type", "event"},
                                 {"trigger_detail", summaryFor(i)},
                                 {"diagnosis", QStringLiteral("The worker pool of api-%1 ran out of memory.").arg(i)},
                                 {"steps", i % 4 == 0 ? QJsonArray() : steps},
                                 {"created_at", 1718000000.0 + i}});
    }
    return parsed(array);
}

void BM_GroupedEvents(benchmark::State &state) {
    // Built once outside the loop, so only the grouping is timed. Items are counted per input
    // event, not per resulting group.
    const QList<KestroEvent> recent = recentEvents();
    for (auto _ : state)
        benchmark::DoNotOptimize(mapping::groupedEvents(recent));
    state.SetItemsProcessed(state.iterations() * recent.size());
}
BENCHMARK(BM_GroupedEvents)->Unit(benchmark::kMicrosecond);

void BM_UnhandledEvents(benchmark::State &state) {
    const QList<KestroEvent> recent = recentEvents();
    const QList<PendingTask> pending = pendingTasks();
    for (auto _ : state)
        benchmark::DoNotOptimize(mapping::unhandledEvents(recent, pending));
    // The rate counts events only; the 200 pending tasks are part of the cost but not of the
    // count.
    state.SetItemsProcessed(state.iterations() * recent.size());
}
BENCHMARK(BM_UnhandledEvents)->Unit(benchmark::kMicrosecond);

void BM_EventFromJson(benchmark::State &state) {
    const QList<QJsonObject> events = eventObjects();
    for (auto _ : state) {
        // The result list is created and destroyed inside the timed loop, so that cost is
        // included. Reserving keeps regrowth of the list out of it.
        QList<KestroEvent> mapped;
        mapped.reserve(events.size());
        for (const QJsonObject &o : events)
            mapped.append(mapping::eventFromJson(o));
        benchmark::DoNotOptimize(mapped);
    }
    state.SetItemsProcessed(state.iterations() * events.size());
}
BENCHMARK(BM_EventFromJson)->Unit(benchmark::kMicrosecond);

void BM_ParseTasks(benchmark::State &state) {
    const QList<QJsonObject> events = eventObjects();
    const QList<QJsonObject> tasks = taskObjects();
    for (auto _ : state)
        benchmark::DoNotOptimize(mapping::parseTasks(tasks, events));
    // Each pass also receives all 1,000 event objects, but the rate is per task.
    state.SetItemsProcessed(state.iterations() * tasks.size());
}
BENCHMARK(BM_ParseTasks)->Unit(benchmark::kMicrosecond);

void BM_FilterFailedTasks(benchmark::State &state) {
    const QList<QJsonObject> events = eventObjects();
    // Parsing happens once, before the timing. All 200 tasks go into the filter here, whatever
    // their status, while BM_MapCycle filters only those it sorted as failed.
    const QList<PendingTask> tasks = mapping::parseTasks(taskObjects(), events);
    for (auto _ : state)
        benchmark::DoNotOptimize(mapping::filterFailedTasks(tasks, events));
    state.SetItemsProcessed(state.iterations() * tasks.size());
}
BENCHMARK(BM_FilterFailedTasks)->Unit(benchmark::kMicrosecond);

// One cycle's worth: the three task lists and the mapped events, as the poll loop does it.
void BM_MapCycle(benchmark::State &state) {
    const QList<QJsonObject> events = eventObjects();
    const QList<QJsonObject> tasks = taskObjects();
    for (auto _ : state) {
        const TaskStatus awaitingStatus = TaskStatus::of(TaskStatus::Kind::AwaitingApproval);
        const TaskStatus planningStatus = TaskStatus::of(TaskStatus::Kind::Planning);
        const TaskStatus failedStatus = TaskStatus::of(TaskStatus::Kind::Failed);
        QList<QJsonObject> awaiting, planning, failed;
        // Each task lands in at most one list, and one that matches no status is dropped. The
        // order affects the cost: a failed task is tested three times, an awaiting one once.
        for (const QJsonObject &t : tasks) {
            if (mapping::isEventTask(t, awaitingStatus))
                awaiting.append(t);
            else if (mapping::isEventTask(t, planningStatus))
                planning.append(t);
            else if (mapping::isEventTask(t, failedStatus))
                failed.append(t);
        }
        benchmark::DoNotOptimize(mapping::parseTasks(awaiting, events));
        benchmark::DoNotOptimize(mapping::parseTasks(planning, events));
        // Only the failed list takes this second step after parsing, and it needs the same events
        // again.
        benchmark::DoNotOptimize(mapping::filterFailedTasks(mapping::parseTasks(failed, events), events));
        QList<KestroEvent> mapped;
        mapped.reserve(events.size());
        for (const QJsonObject &o : events)
            mapped.append(mapping::eventFromJson(o));
        benchmark::DoNotOptimize(mapped);
    }
    // One pass counts as 1,200 items: 1,000 events and 200 tasks.
    state.SetItemsProcessed(state.iterations() * (events.size() + tasks.size()));
}
BENCHMARK(BM_MapCycle)->Unit(benchmark::kMicrosecond);

} // namespace

// Defines main(), so it stands outside the unnamed namespace; inside it the function would not be
// the program's entry point.
BENCHMARK_MAIN();
