#pragma once

// The decisions of the application shell that need no window: which screen the main window
// shows, which sidebar destinations are listed, which one stays selected, the badges, and which
// usage records the destinations produce. The views apply them; tests read them as tables.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kestro::model {
enum class MachinesTabPolicy;
}

namespace kestro::state {

// ---- window router --------------------------------------------------------------------------------

enum class Route { SignIn, Onboarding, Main };

// Production run mode without a signed-in user: the sign-in screen; otherwise the first-run flow
// until onboarding is done, then the main window shell.
Route route(bool production, bool authenticated, bool onboarded);
// The same with the run mode read from the environment now.
Route currentRoute(bool authenticated, bool onboarded);
QString routeName(Route r); // "signIn", "onboarding", "main"

// ---- sidebar ----------------------------------------------------------------------------------------

enum class SidebarDestination { Dashboard, Machines, Chat, Settings };

namespace sidebar {
QList<SidebarDestination> allDestinations(); // declaration order, which is the row order
QString raw(SidebarDestination d);           // "dashboard", "machines", "chat", "settings"; also the screen name
QString title(SidebarDestination d);         // "Dashboard", "Machines", "Chat", "Settings"
QString icon(SidebarDestination d);          // the glyph drawn in the row
std::optional<SidebarDestination> fromRaw(const QString &value); // exact, case-sensitive

bool isVisible(SidebarDestination d, model::MachinesTabPolicy policy, int machineCount);
QList<SidebarDestination> visibleDestinations(model::MachinesTabPolicy policy, int machineCount);
// The selection after the machine count or the policy changed: the dashboard when the current
// one is no longer listed.
SidebarDestination checkedSelection(SidebarDestination selection, model::MachinesTabPolicy policy, int machineCount);
// The number on a row: the pending tasks on Dashboard and Machines, nothing when there are none.
std::optional<int> badge(SidebarDestination d, int pendingTaskCount);
} // namespace sidebar

// ---- usage records of the destinations ----------------------------------------------------------------

struct UsageRecord {
    enum class Kind { ScreenView, UiAction };
    Kind kind;
    QString name; // ScreenView: the screen; UiAction: the action
    bool operator==(const UsageRecord &o) const { return kind == o.kind && name == o.name; }
};

namespace screenviews {
// When the shell's content is first shown: one screen view of the selection, once per content.
QList<UsageRecord> onAppear(bool &didLogInitialScreen, SidebarDestination selection);
// On every change of the selection: its screen view, and opening the settings as a UI action.
QList<UsageRecord> onSelectionChange(SidebarDestination newSelection);
} // namespace screenviews

} // namespace kestro::state
