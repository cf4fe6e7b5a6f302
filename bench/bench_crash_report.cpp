// The hand-over of the previous run's crash report at launch runs on the main thread before the
// first window answers: what it costs for a real report, for the largest file it still reads
// (64 KiB, a long breadcrumb that is not in a long stack) and for a 240 KB file it leaves unread.

#include "platform/Platform.h"
#include "services/AppEventClient.h"
#include "services/CrashReporter.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestro;
using namespace kestro::services;

namespace {

// An exception-form report of `size` bytes: a breadcrumb of `breadcrumbLength` characters that
// is not in the stack but matches it almost everywhere ("baaa…", the slowest needle for a
// substring search), and a stack of "a" filling the rest.
QByteArray report(qsizetype size, qsizetype breadcrumbLength) {
    const QByteArray head = "{\"version\":\"1 (1)\",\"signal_or_exc\":\"std::runtime_error: x\",\"breadcrumb\":\"b" +
                            QByteArray(breadcrumbLength - 1, 'a') + "\",\"stack_summary\":\"";
    const QByteArray tail = "\"}";
    return head + QByteArray(size - head.size() - tail.size(), 'a') + tail;
}

void BM_SendPendingReport(benchmark::State &state) {
    QTemporaryDir dir;
    platform::testing::seam().appDataOverride = dir.path();
    const qsizetype size = state.range(0);
    // A breadcrumb of a third of the file leaves the most places to look for it in the stack.
    const QByteArray bytes = size == 0 ? report(6000, 20) : report(size, size / 3);
    qint64 forwarded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile f(crashreport::reportPath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
            state.SkipWithError("cannot write the report");
            break;
        }
        f.close();
        AppEventClient client;
        state.ResumeTiming();
        crashreport::sendPendingReport(client);
        state.PauseTiming();
        forwarded += client.buffer().size();
        state.ResumeTiming();
    }
    state.counters["forwarded"] = benchmark::Counter(double(forwarded), benchmark::Counter::kAvgIterations);
    platform::testing::reset();
}
// 0: a real exception report of about 6 KB; then the read limit and a file over it.
BENCHMARK(BM_SendPendingReport)->Arg(0)->Arg(64 * 1024)->Arg(240 * 1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
