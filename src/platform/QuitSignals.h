#pragma once

// Termination requests from outside (SIGTERM from the session at log-out or from `kill`,
// SIGINT from a terminal, SIGHUP when the terminal goes away) end the event loop normally, so
// the quit path runs: the engine is stopped instead of being left behind as an orphan.

namespace kestro::platform {

// Installs the handlers once; later calls do nothing. Needs a QCoreApplication.
void quitOnTerminationSignals();

} // namespace kestro::platform
