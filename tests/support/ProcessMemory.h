#pragma once

// What this process holds in memory, for the benchmarks that report it.

#include <QtGlobal>

namespace kestro::test {

// The resident set (VmRSS) in KiB, or -1 when it cannot be read.
qint64 residentKiB();

} // namespace kestro::test
