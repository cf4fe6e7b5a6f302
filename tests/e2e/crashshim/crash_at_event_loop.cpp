// Preloaded (LD_PRELOAD) into the real application by the end-to-end crash test. It takes the
// place of QApplication::exec(), which main() calls once start-up is done: the state object is
// built, the engine start is queued, the first window is shown, and nothing of the event loop
// has run yet. There the application dies from a segmentation fault, as a crash during start-up
// would.

#include <QApplication>

#include <csignal>

int QApplication::exec() {
    std::raise(SIGSEGV);
    return 1; // not reached: the default action of SIGSEGV ends the process
}
