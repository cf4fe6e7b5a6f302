#include "state/Mapping.h"

#include "model/Json.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <QStringView>

#include <limits>

namespace kestro::state::mapping {

namespace {

const QString kInfo = QStringLiteral("info");

// The severity of the first event (in list order) that carries the session id; an event whose
// severity is not a string still counts as the first one and gives "info".
QString severityFor(const QString &sessionId, const QList<QJsonObject> &events) {
    for (const QJsonObject &event : events) {
        if (model::json::string(event, QLatin1String("session_id")) == sessionId)
            return model::json::string(event, QLatin1String("severity")).value_or(kInfo);
    }
    return kInfo;
}

model::PendingTask taskFromJson(const QJsonObject &task, const QString &id, const QString &severity) {
    model::PendingTask out;
    out.id = id;
    out.trigger = model::json::string(task, QLatin1String("trigger_detail")).value_or(QStringLiteral("Unknown issue"));
    out.diagnosis = model::json::string(task, QLatin1String("diagnosis")).value_or(QString());
    out.steps = model::json::stringMapList(task.value(QLatin1String("steps"))).value_or(QList<model::TaskStep>());
    out.severity = severity;
    out.createdAt = model::json::number(task, QLatin1String("created_at")).value_or(0.0);
    return out;
}

// A decimal integer: an optional sign, then at least one ASCII digit and nothing else, in range.
std::optional<qint64> decimalInteger(QStringView text) {
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulate the magnitude unsigned; the negative side reaches one further than the positive.
    const quint64 limit =
        negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const quint64 digit = quint64(c.unicode() - u'0');
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative)
        return qint64(magnitude);
    // -2^63 has no positive counterpart; build it without overflowing.
    return magnitude == 0 ? qint64(0) : -qint64(magnitude - 1) - 1;
}

std::optional<model::SpikeEntry> spikeFromJson(const QJsonValue &value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const std::optional<QString> ts = model::json::string(o, QLatin1String("ts"));
    const std::optional<double> v = model::json::number(o, QLatin1String("value"));
    if (!ts || !v)
        return std::nullopt;
    return model::SpikeEntry{*ts, *v};
}

// What one "detail" text holds.
struct Detail {
    std::optional<int> spikeCount;
    QList<model::SpikeEntry> spikes;
    std::optional<QString> pattern;
};

// "detail" is JSON text holding an object; anything else (or a parse failure) means no detail.
Detail parseDetail(const QString &text) {
    Detail out;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return out;
    const QJsonObject o = doc.object();
    const QJsonValue spikes = o.value(QLatin1String("spikes"));
    if (spikes.isArray()) {
        const QJsonArray list = spikes.toArray();
        // The count stands for every spike the engine saw, even one whose sample is malformed.
        if (!list.isEmpty())
            out.spikeCount = int(list.size());
        for (const auto &element : list) {
            if (std::optional<model::SpikeEntry> spike = spikeFromJson(element))
                out.spikes.append(std::move(*spike));
        }
    }
    out.pattern = model::json::string(o, QLatin1String("pattern"));
    return out;
}

void applyDetail(const QJsonValue &detail, model::KestroEvent &event) {
    if (!detail.isString())
        return;
    // The same events come back on every poll: each detail text is parsed once. The bound only
    // keeps a long session's stream of events from growing the cache without end.
    static QHash<QString, Detail> parsed;
    constexpr qsizetype kMaxCached = 4096;
    const QString text = detail.toString();
    auto it = parsed.constFind(text);
    if (it == parsed.cend()) {
        if (parsed.size() >= kMaxCached)
            parsed.clear();
        it = parsed.insert(text, parseDetail(text));
    }
    if (it->spikeCount)
        event.spikeCount = *it->spikeCount;
    event.spikes = it->spikes;
    event.pattern = it->pattern;
}

QString groupingKey(const model::KestroEvent &event) {
    const std::optional<QString> kind = resourceKind(event);
    return event.machine + QLatin1Char(':') + (kind ? *kind : event.summary);
}

// Keeps the first event of every grouping key, in order of first occurrence; each later event with
// that key raises the kept copy's spike count by one. Events whose session id is in `skip` are left
// out before grouping.
QList<model::KestroEvent> group(const QList<model::KestroEvent> &recent, const QSet<QString> &skip) {
    QList<model::KestroEvent> kept;
    kept.reserve(recent.size());
    QHash<QString, qsizetype> positions;
    positions.reserve(recent.size());
    for (const model::KestroEvent &event : recent) {
        if (event.sessionId && skip.contains(*event.sessionId))
            continue;
        const QString key = groupingKey(event);
        const auto it = positions.constFind(key);
        if (it != positions.cend()) {
            ++kept[*it].spikeCount;
            continue;
        }
        positions.insert(key, kept.size());
        kept.append(event);
    }
    return kept;
}

} // namespace

bool isEventTask(const QJsonObject &task, const model::TaskStatus &status) {
    // Compared by word without parsing: the poll asks this three times of every task.
    return model::json::string(task, QLatin1String("status")) == status.word &&
           model::json::string(task, QLatin1String("trigger_type")) == QLatin1String("event");
}

SeverityIndex severityIndex(const QList<QJsonObject> &events) {
    SeverityIndex index;
    index.reserve(events.size());
    for (const QJsonObject &event : events) {
        const std::optional<QString> sid = model::json::string(event, QLatin1String("session_id"));
        if (sid && !index.contains(*sid))
            index.insert(*sid, model::json::string(event, QLatin1String("severity")).value_or(kInfo));
    }
    return index;
}

QList<model::PendingTask> parseTasks(const QList<QJsonObject> &tasks, const QList<QJsonObject> &events) {
    return tasks.isEmpty() ? QList<model::PendingTask>() : parseTasks(tasks, severityIndex(events));
}

QList<model::PendingTask> parseTasks(const QList<QJsonObject> &tasks, const SeverityIndex &severities) {
    QList<model::PendingTask> out;
    if (tasks.isEmpty())
        return out;
    out.reserve(tasks.size());
    for (const QJsonObject &task : tasks) {
        const std::optional<QString> id = model::json::string(task, QLatin1String("session_id"));
        if (id)
            out.append(taskFromJson(task, *id, severities.value(*id, kInfo)));
    }
    return out;
}

QList<model::PendingTask> parseTasks(const QList<QJsonObject> &tasks, const SeverityIndex &severities,
                                     const MappedTasks &before, MappedTasks &now) {
    QList<model::PendingTask> out;
    out.reserve(tasks.size());
    for (const QJsonObject &task : tasks) {
        const std::optional<QString> id = model::json::string(task, QLatin1String("session_id"));
        if (!id)
            continue;
        const QString severity = severities.value(*id, kInfo);
        const auto known = before.constFind(*id);
        if (known != before.cend() && known->task.severity == severity && known->source == task)
            out.append(known->task);
        else
            out.append(taskFromJson(task, *id, severity));
        now.insert(*id, MappedTask{task, out.constLast()});
    }
    return out;
}

std::optional<model::PendingTask> pendingTaskFromJson(const QJsonObject &task, const QList<QJsonObject> &events) {
    const std::optional<QString> id = model::json::string(task, QLatin1String("session_id"));
    if (!id)
        return std::nullopt;
    return taskFromJson(task, *id, severityFor(*id, events));
}

QList<model::PendingTask> filterFailedTasks(const QList<model::PendingTask> &tasks, const QList<QJsonObject> &events) {
    return tasks.isEmpty() ? QList<model::PendingTask>() : filterFailedTasks(tasks, severityIndex(events));
}

QList<model::PendingTask> filterFailedTasks(const QList<model::PendingTask> &tasks, const SeverityIndex &severities) {
    // The index holds every session id that some event carries.
    QList<model::PendingTask> out;
    for (const model::PendingTask &task : tasks) {
        if (task.steps.isEmpty() && severities.contains(task.id))
            out.append(task);
    }
    return out;
}

model::KestroEvent eventFromJson(const QJsonObject &event) {
    model::KestroEvent out;
    out.id = QUuid::createUuid();
    out.severity = model::json::string(event, QLatin1String("severity")).value_or(kInfo);
    out.summary = model::json::string(event, QLatin1String("summary")).value_or(QString());
    out.machine = model::json::string(event, QLatin1String("machine")).value_or(QStringLiteral("local"));
    applyDetail(event.value(QLatin1String("detail")), out);
    out.sessionId = model::json::string(event, QLatin1String("session_id"));
    out.eventId = parseEventId(event);
    return out;
}

std::optional<qint64> parseEventId(const QJsonObject &event) {
    const QJsonValue id = event.value(QLatin1String("id"));
    if (id.isDouble())
        return model::json::truncated(id);
    if (id.isString())
        return decimalInteger(id.toString());
    return std::nullopt;
}

std::optional<QString> resourceKind(const model::KestroEvent &event) {
    const QString &summary = event.summary;
    if (summary.startsWith(QLatin1String("CPU usage at")))
        return QStringLiteral("CPU");
    if (summary.startsWith(QLatin1String("Memory usage at")))
        return QStringLiteral("Memory");
    if (summary.startsWith(QLatin1String("Disk usage at")))
        return QStringLiteral("Disk");
    return std::nullopt;
}

QList<model::KestroEvent> unhandledEvents(const QList<model::KestroEvent> &recent,
                                          const QList<model::PendingTask> &pending) {
    QSet<QString> pendingIds;
    pendingIds.reserve(pending.size());
    for (const model::PendingTask &task : pending)
        pendingIds.insert(task.id);
    return group(recent, pendingIds);
}

QList<model::KestroEvent> groupedEvents(const QList<model::KestroEvent> &recent) { return group(recent, {}); }

} // namespace kestro::state::mapping
