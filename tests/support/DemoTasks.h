#pragma once

// Task objects as the engine lists them, for the demo-break tests: one whose trigger names the
// demo container, one about another container.

#include <QJsonObject>
#include <QString>

namespace kestro::test {

inline QJsonObject demoTask(const QString &sessionId, const QString &status) {
    return {{QStringLiteral("session_id"), sessionId},
            {QStringLiteral("status"), status},
            {QStringLiteral("trigger_detail"), QStringLiteral("Container 'kestro-demo' exited (code 137)")}};
}

inline QJsonObject otherTask(const QString &sessionId, const QString &status) {
    return {{QStringLiteral("session_id"), sessionId},
            {QStringLiteral("status"), status},
            {QStringLiteral("trigger_detail"), QStringLiteral("Container 'web' exited")}};
}

} // namespace kestro::test
