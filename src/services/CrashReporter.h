#pragma once

// Records fatal signals and uncaught exceptions to a report file and hands the report of the
// previous run to the engine at the next start. It also keeps one breadcrumb, the last screen
// the user opened, so that a report says where the user was.
//
// The report is one compact JSON object in one of two forms:
//   signal form (written by the signal handler, fixed key order):
//     {"platform":"linux","version":"<sanitized>","signal_or_exc":"signal:SIGSEGV","stack_summary":"<breadcrumb>"}
//   exception form (written when an exception escapes): platform, version, signal_or_exc
//     ("<type>: <what>", at most 4000 characters), stack_summary (the call stack, at most 4000
//     characters), breadcrumb.

#include <QString>

namespace kestro::services {
class AppEventClient;
}

namespace kestro::services::crashreport {

// Installs the terminate hook and the handlers of SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL
// (on an alternate signal stack). Later calls do nothing.
void install();

// Replaces the breadcrumb (cut to 200 characters, sanitized). Nothing before install().
void recordBreadcrumb(const QString &breadcrumb);

// Reads, deletes and forwards as a "crash_report" event the report left by the previous run.
// Reads at most 64 KiB: a larger file is not a report and is deleted without an event.
void sendPendingReport(AppEventClient &client);
void sendPendingReport(); // to the shared client

// <app data directory>/crash_report.json
QString reportPath();

// Keeps the 70 characters a-z A-Z 0-9, space and . _ : ( ) - / and turns every other
// user-perceived character into one "?", so the result can sit between JSON quotes as it is.
QString sanitize(const QString &text);

// The first `count` user-perceived characters of the text.
QString firstCharacters(const QString &text, qsizetype count);

// "SIGSEGV", "SIGABRT", "SIGBUS", "SIGFPE", "SIGILL", else "UNKNOWN".
const char *signalName(int signalNumber);

} // namespace kestro::services::crashreport
