// The reader of the crash report the previous run left. The input is the report file's bytes.
//
// Properties: the file is gone after the read, whatever it held; at most one "crash_report" event
// is tracked, only for a JSON object of at most 64 KiB (the most the reader takes of a file), with the platform of this
// build, the report's version and signal (or "unknown") as they were, and a stack summary of at most 4,000 characters
// that names the breadcrumb when the report has one.

#include "FuzzCheck.h"
#include "platform/Platform.h"
#include "services/AppEventClient.h"
#include "services/CrashReporter.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace kestro;
using namespace kestro::services;

namespace {

// A larger file was not written by the crash reporter and is dropped unread.
constexpr qsizetype kReadCap = qsizetype{64} * 1024;

QTemporaryDir *g_dir = nullptr;

QString stringOr(const QJsonObject &o, const char *key, const QString &fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/kestro-fuzz-XXXXXX"));
    platform::testing::seam().appDataOverride = g_dir->path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString path = crashreport::reportPath();
    {
        QFile file(path);
        KESTRO_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
                          "cannot write" << path);
    }

    AppEventClient client;
    crashreport::sendPendingReport(client);
    KESTRO_FUZZ_CHECK(!QFile::exists(path), "the report is still there");

    if (bytes.size() > kReadCap) {
        KESTRO_FUZZ_CHECK(client.buffer().isEmpty(), "an event for a file of" << bytes.size() << "bytes");
        return 0;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject()) {
        KESTRO_FUZZ_CHECK(client.buffer().isEmpty(), "an event for a report that is not a JSON object");
        return 0;
    }
    KESTRO_FUZZ_CHECK(client.buffer().size() == 1, "tracked" << client.buffer().size() << "events");
    const QJsonObject event = client.buffer().at(0);
    KESTRO_FUZZ_CHECK(event.value(QLatin1String("event_type")) == QLatin1String("crash_report"), "wrong event type");
    const QJsonObject sent = event.value(QLatin1String("data")).toObject();
    const QJsonObject report = doc.object();
    KESTRO_FUZZ_CHECK(sent.value(QLatin1String("platform")) == platformName(), "platform taken from the report");
    KESTRO_FUZZ_CHECK(sent.value(QLatin1String("version")) == stringOr(report, "version", QStringLiteral("unknown")),
                      "version changed");
    KESTRO_FUZZ_CHECK(sent.value(QLatin1String("signal_or_exc")) ==
                          stringOr(report, "signal_or_exc", QStringLiteral("unknown")),
                      "signal changed");
    const QString stack = sent.value(QLatin1String("stack_summary")).toString();
    KESTRO_FUZZ_CHECK(fuzz::graphemeCount(stack) <= 4000,
                      "stack summary of" << fuzz::graphemeCount(stack) << "characters");
    const QString breadcrumb = stringOr(report, "breadcrumb", QString());
    const QString reportStack = stringOr(report, "stack_summary", QString());
    if (!breadcrumb.isEmpty() && !reportStack.contains(breadcrumb)) {
        const QString last = QStringLiteral("[last: ") + breadcrumb + QLatin1Char(']');
        KESTRO_FUZZ_CHECK(stack.startsWith(crashreport::firstCharacters(last, 4000)),
                          "the breadcrumb is not named first:" << stack);
    }
    return 0;
}
