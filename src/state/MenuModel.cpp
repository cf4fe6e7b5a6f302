/*
 * Builds a menu as a plain list of items from a snapshot of inputs, from the status line down to
 * the quit entry. The status wording and the event summaries pass through escapeMenuText on their
 * way into an item, while the fixed labels go in as they are.
 */
#include "state/MenuModel.h"

namespace kestro::state::menumodel {

QString statusText(const Inputs &in) {
    // This narrower case must stay ahead of the next one, or a daemon whose health is not yet
    // known would be shown as stopped.
    if (!in.daemonRunning && in.health == model::HealthStatus::Unknown && !in.daemonGone)
        return QStringLiteral("Starting…");
    if (!in.daemonRunning)
        return QStringLiteral("Daemon stopped");
    if (in.pendingTaskCount == 0)
        return QStringLiteral("All clear");
    // Reached only with a nonzero pending count, which this text then replaces.
    if (in.anyCriticalRecentEvent)
        return QStringLiteral("Critical incident");
    return QString::number(in.pendingTaskCount) + QStringLiteral(" pending approval") +
           (in.pendingTaskCount == 1 ? QString() : QStringLiteral("s"));
}

// Four decimals keep small amounts visible: 0.0312 gives "Today: $0.0312".
QString costText(double cost) { return QStringLiteral("Today: $") + QString::asprintf("%.4f", cost); }

// Qt menus take a single ampersand as a shortcut marker and hide it; doubled, it shows as one, so
// "R&D" must be passed as "R&&D".
QString escapeMenuText(const QString &text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

QList<Item> items(const Inputs &in) {
    QList<Item> out;
    out.append({ItemKind::Status, escapeMenuText(statusText(in)), false});
    out.append({ItemKind::Separator, {}, false});
    if (in.groupedEventSummaries.isEmpty()) {
        out.append({ItemKind::NoEvents, QStringLiteral("No recent events"), false});
    } else {
        // mid stops at the end of a shorter list, so no length check is needed.
        for (const QString &summary : in.groupedEventSummaries.mid(0, maxEvents))
            out.append({ItemKind::Event, QStringLiteral("• ") + escapeMenuText(summary), false});
    }
    // The separator is added together with the cost, so leaving the cost out does not put two
    // separators in a row.
    if (in.production && in.todayCost > 0) {
        out.append({ItemKind::Separator, {}, false});
        out.append({ItemKind::Cost, costText(in.todayCost), false});
    }
    out.append({ItemKind::Separator, {}, false});
    out.append({ItemKind::Open, QStringLiteral("Open Kestro"), true});
    out.append({ItemKind::ToggleMonitoring,
                in.monitoringPaused ? QStringLiteral("Resume Monitoring") : QStringLiteral("Pause Monitoring"), true});
    out.append({ItemKind::Separator, {}, false});
    out.append({ItemKind::Quit, QStringLiteral("Quit Kestro"), true});
    return out;
}

// Names the action that leaves the current state, matching the label items gives the toggle:
// paused yields resume.
QString toggleAction(bool monitoringPaused) {
    return monitoringPaused ? QStringLiteral("resume_monitoring") : QStringLiteral("pause_monitoring");
}

} // namespace kestro::state::menumodel
