/*
 * Pure decisions for the application shell, taken from arguments and returned as values for the
 * caller to apply. The route comes from the run mode, sign-in and onboarding flags. In the sidebar
 * part, both the listed rows and the kept selection go through isVisible, so the two cannot
 * disagree about a destination. The usage records take their screen names from sidebar::raw, which
 * ties the recorded names to the strings that fromRaw accepts. Nothing is remembered here: the one
 * piece of lasting state is the flag that the caller passes to onAppear by reference.
 */
#include "state/Navigation.h"

#include "model/Models.h"

namespace kestro::state {

Route route(bool production, bool authenticated, bool onboarded) {
    // Sign-in is tested before onboarding, so an onboarded user who is signed out in production
    // still gets SignIn. Outside production the sign-in state is ignored: route(false, false,
    // true) gives Main.
    if (production && !authenticated)
        return Route::SignIn;
    return onboarded ? Route::Main : Route::Onboarding;
}

Route currentRoute(bool authenticated, bool onboarded) {
    return route(model::appmode::isProduction(), authenticated, onboarded);
}

QString routeName(Route r) {
    switch (r) {
    case Route::SignIn:
        return QStringLiteral("signIn");
    case Route::Onboarding:
        return QStringLiteral("onboarding");
    case Route::Main:
        return QStringLiteral("main");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new route lacks a name.
    return {};
}

namespace sidebar {

QList<SidebarDestination> allDestinations() {
    return {SidebarDestination::Dashboard, SidebarDestination::Machines, SidebarDestination::Chat,
            SidebarDestination::Settings};
}

QString raw(SidebarDestination d) {
    switch (d) {
    case SidebarDestination::Dashboard:
        return QStringLiteral("dashboard");
    case SidebarDestination::Machines:
        return QStringLiteral("machines");
    case SidebarDestination::Chat:
        return QStringLiteral("chat");
    case SidebarDestination::Settings:
        return QStringLiteral("settings");
    }
    return {};
}

QString title(SidebarDestination d) {
    switch (d) {
    case SidebarDestination::Dashboard:
        return QStringLiteral("Dashboard");
    case SidebarDestination::Machines:
        return QStringLiteral("Machines");
    case SidebarDestination::Chat:
        return QStringLiteral("Chat");
    case SidebarDestination::Settings:
        return QStringLiteral("Settings");
    }
    return {};
}

QString icon(SidebarDestination d) {
    // A speedometer, a desktop computer, two speech bubbles and a gear.
    switch (d) {
    case SidebarDestination::Dashboard:
        return QStringLiteral("gauge");
    case SidebarDestination::Machines:
        return QStringLiteral("monitor");
    case SidebarDestination::Chat:
        return QStringLiteral("messages-square");
    case SidebarDestination::Settings:
        return QStringLiteral("settings");
    }
    return {};
}

// Searches allDestinations and compares raw names, so a destination left out of that list could
// not be read back. "Chat" with a capital gives nothing.
std::optional<SidebarDestination> fromRaw(const QString &value) {
    for (SidebarDestination d : allDestinations())
        if (raw(d) == value)
            return d;
    return std::nullopt;
}

bool isVisible(SidebarDestination d, model::MachinesTabPolicy policy, int machineCount) {
    if (d != SidebarDestination::Machines)
        return true;
    switch (policy) {
    case model::MachinesTabPolicy::AlwaysShow:
        return true;
    case model::MachinesTabPolicy::AlwaysHide:
        return false;
    case model::MachinesTabPolicy::Auto:
        // One machine hides the row under Auto, two show it.
        return machineCount >= 2;
    }
    return false;
}

QList<SidebarDestination> visibleDestinations(model::MachinesTabPolicy policy, int machineCount) {
    QList<SidebarDestination> out;
    for (SidebarDestination d : allDestinations())
        if (isVisible(d, policy, machineCount))
            out.append(d);
    return out;
}

SidebarDestination checkedSelection(SidebarDestination selection, model::MachinesTabPolicy policy, int machineCount) {
    // Dashboard can serve as the fallback because isVisible accepts it under every policy. Under
    // Auto, a drop from 2 machines to 1 moves a Machines selection to Dashboard and leaves Chat
    // alone.
    return isVisible(selection, policy, machineCount) ? selection : SidebarDestination::Dashboard;
}

std::optional<int> badge(SidebarDestination d, int pendingTaskCount) {
    if (d != SidebarDestination::Dashboard && d != SidebarDestination::Machines)
        return std::nullopt;
    if (pendingTaskCount == 0)
        return std::nullopt;
    return pendingTaskCount;
}

} // namespace sidebar

namespace screenviews {

QList<UsageRecord> onAppear(bool &didLogInitialScreen, SidebarDestination selection) {
    if (didLogInitialScreen)
        return {};
    // The caller must keep this flag for as long as its content lives; a fresh flag would record
    // the initial screen again.
    didLogInitialScreen = true;
    return {{UsageRecord::Kind::ScreenView, sidebar::raw(selection)}};
}

QList<UsageRecord> onSelectionChange(SidebarDestination newSelection) {
    QList<UsageRecord> out{{UsageRecord::Kind::ScreenView, sidebar::raw(newSelection)}};
    // Settings gives two records, the screen view first. onAppear adds no such action when
    // Settings is the initial selection.
    if (newSelection == SidebarDestination::Settings)
        out.append({UsageRecord::Kind::UiAction, QStringLiteral("open_settings")});
    return out;
}

} // namespace screenviews

} // namespace kestro::state
