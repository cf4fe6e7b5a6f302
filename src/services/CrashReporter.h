#pragma once

// Records fatal signals and uncaught exceptions to a report file and hands the report of the
// previous run to the engine at the next start.

#include <QString>

namespace kestro::CrashReporter {

void install();
void recordBreadcrumb(const QString &breadcrumb);
void sendPendingReport();

}  // namespace kestro::CrashReporter
