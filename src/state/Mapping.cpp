#include "state/Mapping.h"
namespace kestro::mapping {
bool isEventTask(const QJsonObject &, const QString &) { return false; }
QList<PendingTask> parseTasks(const QList<QJsonObject> &, const QList<QJsonObject> &) { return {}; }
std::optional<PendingTask> pendingTaskFromJson(const QJsonObject &, const QList<QJsonObject> &) { return {}; }
QList<PendingTask> filterFailedTasks(const QList<PendingTask> &, const QList<QJsonObject> &) { return {}; }
KestroEvent eventFromJson(const QJsonObject &) { return {}; }
std::optional<qint64> parseEventId(const QJsonObject &) { return {}; }
std::optional<QString> resourceKind(const KestroEvent &) { return {}; }
QList<KestroEvent> unhandledEvents(const QList<KestroEvent> &r, const QList<PendingTask> &) { return r; }
QList<KestroEvent> groupedEvents(const QList<KestroEvent> &r) { return r; }
}
