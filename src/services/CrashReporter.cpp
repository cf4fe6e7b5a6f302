#include "services/CrashReporter.h"

namespace kestro::CrashReporter {

// Signal handlers and the report file come with the crash reporter.
void install() {}
void recordBreadcrumb(const QString &) {}
void sendPendingReport() {}

}  // namespace kestro::CrashReporter
