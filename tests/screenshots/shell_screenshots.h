#pragma once

#include <QtGlobal>

#include <functional>

class QDir;
class QString;
class QWidget;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro {
// Lets posted events and deferred deletions run.
void settleEvents();
// Renders `w` at `scale` into dir/<name>@<scale>x.png and prints its path.
bool saveScreenshot(QWidget &w, const QDir &dir, const QString &name, qreal scale);
// Renders `w` at 1x and 2x.
bool saveBoth(QWidget &w, const QDir &dir, const QString &name);
// Runs the event loop until `done` holds or `ms` have passed; whether it holds.
bool runUntil(const std::function<bool()> &done, int ms);
// Writes the main window's destinations, the events sheet and the sign-in screen into `dir`,
// putting `state` (a quiet one) into the situations they show.
bool renderShellScreens(state::AppState &state, const QDir &dir);
// The settings page's tabs in the main window in both run modes (settings-<tab>-<mode>) and the
// pairing QR code (pairing-qr).
bool renderSettingsScreens(state::AppState &state, const QDir &dir);
// The main window of a real state object polling the simulated engine, once enough cycles have
// passed for the metrics to move and the first incident to wait for approval; then its plan
// approved in the chat. Builds a private test environment of its own: call it before any other.
bool renderSimulatedScreens(const QDir &dir);
// The chat screen in the main window: empty, streaming, a plan, executing, and finished with its
// summary card (chat-*.png).
bool renderChatScreens(state::AppState &state, const QDir &dir);
// The first run's welcome frames (welcome-*) and the stack step's phases (stack-*).
bool renderOnboardingScreens(state::AppState &state, const QDir &dir);
// The phone pairing screen in each state (phone-pair-<state>), the sidebar's reminder pill in the
// main window (phone-pair-pill) and the sheet it opens (phone-pair-sheet).
bool renderPairingScreens(state::AppState &state, const QDir &dir);
// The demo-break card over the dashboard in each of its looks (chip-*.png) and the first-run coach
// card (coach-card.png). Leaves the state's engine stopped: call it last.
bool renderDemoScreens(state::AppState &state, const QDir &dir);
// Every screen at the window's smallest size and at 900 x 600 (fit-*), and the stock controls in
// the dark theme (menu-dark, tooltip-dark, combo-popup-dark).
bool renderFitScreens(state::AppState &state, const QDir &dir);
} // namespace kestro
