// The entry point of the benchmarks that measure views: an application that needs no display
// unless one is asked for, with the theme's fonts, so that text is laid out as in the real window.

#include "ui/components/KestroTheme.h"

#include <QApplication>
#include <benchmark/benchmark.h>

using namespace kestro;
using namespace kestro::ui;

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theme::registerFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
