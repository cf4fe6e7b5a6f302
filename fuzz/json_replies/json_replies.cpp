// The mappers of the engine's JSON replies. The input is a task-list body and an event-list body,
// cut at a NUL byte; both are also read as objects (summary, Coolify instance, task reply).
//
// Properties: pending tasks come only from tasks with a string session id, in order; failed tasks
// are pending tasks without steps; grouping keeps one event per key, in order, and counts each
// dropped event on the kept one; the unhandled events leave out every pending task's events; an
// event id read from text is the same number Qt reads; the chat and the poll read a task list alike; a Coolify instance
// survives its request object; a task summary never offers to resolve or close.

#include "model/Json.h"

#include "FuzzCheck.h"
#include "engine/APIClient.h"
#include "state/Mapping.h"
#include "state/chat/ChatTypes.h"
#include "state/chat/TaskService.h"

#include <QRegularExpression>
#include <QSet>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::model;
using namespace kestro::state;

namespace {

qint64 spikeTotal(const QList<KestroEvent> &events) {
    qint64 total = 0;
    for (const KestroEvent &e : events)
        total += e.spikeCount;
    return total;
}

QString groupKey(const KestroEvent &e) {
    const std::optional<QString> kind = mapping::resourceKind(e);
    return e.machine + QLatin1Char(':') + kind.value_or(e.summary);
}

void checkGrouping(const QList<KestroEvent> &recent, const QList<KestroEvent> &grouped, const QSet<QString> &skipped) {
    QList<KestroEvent> considered;
    for (const KestroEvent &e : recent) {
        if (!e.sessionId || !skipped.contains(*e.sessionId))
            considered.append(e);
    }
    KESTRO_FUZZ_CHECK(grouped.size() <= considered.size(), "grouping added events");
    QSet<QString> keys;
    QList<KestroEvent> firsts;
    for (const KestroEvent &e : considered) {
        if (!keys.contains(groupKey(e))) {
            keys.insert(groupKey(e));
            firsts.append(e);
        }
    }
    KESTRO_FUZZ_CHECK(grouped.size() == firsts.size(), "one event per key expected");
    for (qsizetype i = 0; i < grouped.size(); ++i) {
        KESTRO_FUZZ_CHECK(grouped.at(i).id == firsts.at(i).id, "grouping changed the order");
        KESTRO_FUZZ_CHECK(!grouped.at(i).sessionId || !skipped.contains(*grouped.at(i).sessionId),
                          "a pending task's event stayed");
    }
    KESTRO_FUZZ_CHECK(spikeTotal(grouped) == spikeTotal(firsts) + (considered.size() - firsts.size()),
                      "dropped events not counted");
}

void checkEventId(const QJsonObject &event) {
    const std::optional<qint64> id = mapping::parseEventId(event);
    const QJsonValue raw = event.value(QLatin1String("id"));
    if (!raw.isString())
        return;
    // Anchored at the very end: a plain `$` would also accept a trailing newline.
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    bool ok = false;
    const qint64 qt = raw.toString().toLongLong(&ok, 10);
    const bool plain = decimal.match(raw.toString()).hasMatch();
    KESTRO_FUZZ_CHECK(id.has_value() == (plain && ok), "id" << raw.toString() << "read as" << id);
    if (id)
        KESTRO_FUZZ_CHECK(*id == qt, "id" << raw.toString() << "read as" << *id << "Qt reads" << qt);
}

void checkObjectReaders(const QByteArray &body) {
    const api::Result<QJsonObject> object = api::decodeObject(body);
    (void)chat::tasks::readTaskObject(body);
    // The chat's reader of task lists and the poll's agree.
    if (const auto parsed = chat::tasks::parseBody(body)) {
        const api::Result<QList<QJsonObject>> list = api::decodeArray(body);
        KESTRO_FUZZ_CHECK(list && list.value() == chat::tasks::taskList(parsed.value()), "task lists differ");
    }
    if (!object)
        return;
    if (const std::optional<chat::TaskSummary> summary = chat::TaskSummary::fromJson(object.value())) {
        for (const auto &action : summary->nextActions)
            KESTRO_FUZZ_CHECK(action.action != QLatin1String("resolve") && action.action != QLatin1String("close"),
                              "offers" << action.action);
    }
    const CoolifyInstance coolify = api::coolifyFromDictionary(object.value());
    CoolifyInstance again = api::coolifyFromDictionary(api::coolifyDictionary(coolify));
    again.id = coolify.id;
    KESTRO_FUZZ_CHECK(again == coolify, "a Coolify instance changed through its request object");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QList<QByteArray> f = fuzz::fields(fuzz::bytesOf(data, size), 2);
    checkObjectReaders(f.at(0));
    checkObjectReaders(f.at(1));

    const api::Result<QList<QJsonObject>> taskBody = api::decodeArray(f.at(0));
    const api::Result<QList<QJsonObject>> eventBody = api::decodeArray(f.at(1));
    const QList<QJsonObject> tasks = taskBody ? taskBody.value() : QList<QJsonObject>();
    const QList<QJsonObject> events = eventBody ? eventBody.value() : QList<QJsonObject>();

    const QList<PendingTask> pending = mapping::parseTasks(tasks, events);
    qsizetype next = 0;
    for (const PendingTask &task : pending) {
        while (next < tasks.size() && json::string(tasks.at(next), QLatin1String("session_id")) != task.id)
            ++next;
        KESTRO_FUZZ_CHECK(next < tasks.size(), "pending task" << task.id << "has no task in order");
        const std::optional<PendingTask> single = mapping::pendingTaskFromJson(tasks.at(next), events);
        KESTRO_FUZZ_CHECK(single && single->id == task.id && single->severity == task.severity &&
                              single->steps == task.steps && single->trigger == task.trigger,
                          "one task maps differently from the list");
        ++next;
    }

    for (const PendingTask &task : mapping::filterFailedTasks(pending, events))
        KESTRO_FUZZ_CHECK(task.steps.isEmpty(), "a failed task with steps");

    QList<KestroEvent> recent;
    for (const QJsonObject &event : events) {
        checkEventId(event);
        recent.append(mapping::eventFromJson(event));
        KESTRO_FUZZ_CHECK(recent.back().spikeCount >= 1, "spike count below one");
    }
    checkGrouping(recent, mapping::groupedEvents(recent), {});
    QSet<QString> pendingIds;
    for (const PendingTask &task : pending)
        pendingIds.insert(task.id);
    checkGrouping(recent, mapping::unhandledEvents(recent, pending), pendingIds);
    return 0;
}
