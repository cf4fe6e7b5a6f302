// kestro_crash_helper --dir DIR [--version SHORT BUILD] [--early-breadcrumb TEXT] [--screen NAME]...
//                     [--install-twice] MODE
//
// Installs the crash reporter with its report in DIR, shows the given screens (each records a
// breadcrumb), then ends by MODE: segv, overflow, abort, bus, fpe, ill, throw, throw-long (a
// reason of 100,000 characters), throw-int, terminate, or exit (a normal end).

#include "platform/Platform.h"
#include "services/AppEventClient.h"
#include "services/CrashReporter.h"

#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <sys/resource.h>

using namespace kestro;
using namespace kestro::services;

namespace {

volatile int g_depth = 0;
volatile bool g_forever = true;

int recurse(int n) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(n);
    g_depth = n;
    if (!g_forever)
        return frame[0];
    return recurse(n + 1) + frame[0];
}

// A real write through a null pointer. The sanitizer builds would otherwise report the write
// themselves and exit before the fault the crash reporter is there to see.
__attribute__((no_sanitize("address", "undefined"), noinline)) void writeThroughNull() {
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

[[noreturn]] void throwRuntimeError() { throw std::runtime_error("disk on fire"); }
[[noreturn]] void throwLongRuntimeError() { throw std::runtime_error(std::string(100000, 'x')); }

int usage() {
    std::fputs("usage: kestro_crash_helper --dir DIR [--version SHORT BUILD] [--early-breadcrumb TEXT] "
               "[--screen NAME]... [--install-twice] MODE\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    // A crash test must not leave core files behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    QString mode;
    QStringList screens;
    QString earlyBreadcrumb;
    bool installTwice = false;
    auto &seam = platform::testing::seam();
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromUtf8(argv[i]);
        if (arg == QLatin1String("--dir") && i + 1 < argc) {
            seam.appDataOverride = QString::fromUtf8(argv[++i]);
        } else if (arg == QLatin1String("--version") && i + 2 < argc) {
            seam.shortVersion = QString::fromUtf8(argv[++i]);
            seam.buildNumber = QString::fromUtf8(argv[++i]);
        } else if (arg == QLatin1String("--early-breadcrumb") && i + 1 < argc) {
            earlyBreadcrumb = QString::fromUtf8(argv[++i]);
        } else if (arg == QLatin1String("--screen") && i + 1 < argc) {
            screens.append(QString::fromUtf8(argv[++i]));
        } else if (arg == QLatin1String("--install-twice")) {
            installTwice = true;
        } else if (mode.isEmpty() && !arg.startsWith(QLatin1String("--"))) {
            mode = arg;
        } else {
            return usage();
        }
    }
    if (mode.isEmpty() || seam.appDataOverride.isEmpty())
        return usage();

    if (!earlyBreadcrumb.isEmpty())
        crashreport::recordBreadcrumb(earlyBreadcrumb); // before install: must leave no trace
    crashreport::install();
    for (const QString &screen : std::as_const(screens))
        AppEventClient::shared().trackScreen(screen);
    if (installTwice) {
        // A second install must keep the breadcrumb and everything prepared by the first.
        seam.shortVersion = QStringLiteral("9.9");
        crashreport::install();
    }

    if (mode == QLatin1String("segv")) {
        writeThroughNull();
    } else if (mode == QLatin1String("overflow")) {
        return recurse(0);
    } else if (mode == QLatin1String("abort")) {
        std::abort();
    } else if (mode == QLatin1String("bus")) {
        std::raise(SIGBUS);
    } else if (mode == QLatin1String("fpe")) {
        std::raise(SIGFPE);
    } else if (mode == QLatin1String("ill")) {
        std::raise(SIGILL);
    } else if (mode == QLatin1String("throw")) {
        throwRuntimeError();
    } else if (mode == QLatin1String("throw-long")) {
        throwLongRuntimeError();
    } else if (mode == QLatin1String("throw-int")) {
        throw 42;
    } else if (mode == QLatin1String("terminate")) {
        std::terminate();
    } else if (mode == QLatin1String("exit")) {
        return 0;
    }
    return usage();
}
