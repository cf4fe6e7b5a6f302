#pragma once

class QDir;

namespace kestro {
class AppState;
// Writes the main window's destinations, the events sheet and the sign-in screen into `dir`,
// putting `state` (a quiet one) into the situations they show.
bool renderShellScreens(AppState &state, const QDir &dir);
} // namespace kestro
