#pragma once

// What the tray menu shows, as a list of items computed from the state. The tray widget keeps one
// action per slot and copies these items onto them, so the menu follows the state without being
// rebuilt.

#include "model/Models.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kestro::state::menumodel {

struct Inputs {
    bool daemonRunning = false;
    bool daemonGone = false; // the supervisor reported the engine gone for good: not starting
    model::HealthStatus health = model::HealthStatus::Unknown;
    int pendingTaskCount = 0;
    bool anyCriticalRecentEvent = false; // severity exactly "critical" among the recent events
    QStringList groupedEventSummaries;   // in the grouped list's order
    double todayCost = 0;
    bool production = false;
    bool monitoringPaused = false;
};

enum class ItemKind { Status, Separator, Event, NoEvents, Cost, Open, ToggleMonitoring, Quit };

struct Item {
    ItemKind kind;
    QString text;         // as the menu shows it; "&" already escaped where the text comes from outside
    bool enabled = false; // only the commands are
    bool operator==(const Item &o) const = default;
};

inline constexpr int maxEvents = 3;

// "Starting…", "Daemon stopped", "All clear", "Critical incident", "N pending approval(s)".
QString statusText(const Inputs &in);
// "Today: $0.0123".
QString costText(double cost);
// A text from outside made safe for a menu item: "&" would otherwise mark a mnemonic.
QString escapeMenuText(const QString &text);
// The items top to bottom.
QList<Item> items(const Inputs &in);

// The usage actions recorded by the commands.
QString toggleAction(bool monitoringPaused); // "resume_monitoring" / "pause_monitoring"

} // namespace kestro::state::menumodel
