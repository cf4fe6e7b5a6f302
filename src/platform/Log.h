#pragma once

#include <QString>

namespace kestro::platform {

// A diagnostic line for the system log (the journal via stderr). Callers include their tag,
// e.g. "[Kestro] ". Never pass secrets.
void logLine(const QString &line);

// A diagnostic line for standard output (theme registration, the chat's approval trace).
void stdoutLine(const QString &line);

} // namespace kestro::platform
