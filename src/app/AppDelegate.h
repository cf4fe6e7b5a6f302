#pragma once

// The application's life cycle: what runs once launching has finished (launch notification,
// usage session, the previous run's crash report; the crash reporter itself is installed first
// thing in main(), before any of start-up), and the one terminate sequence
// that every way out goes through (the Quit command, Ctrl+Q, closing the window without a tray,
// SIGTERM and SIGINT, the desktop session ending): the last usage batch (bounded wait, the event
// loop keeps serving replies), the terminate notification, on which the state stops the poll and
// the engine, and half a second of event-loop time for that work before the process ends.

#include <QObject>

#include <functional>

namespace kestro::app {

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The outside calls of the two sequences; the application uses the real services, tests
    // record the calls.
    struct Hooks {
        std::function<void()> startUsageSession;
        std::function<void()> sendPendingCrashReport;
        std::function<void()> endUsageSession;
        std::function<void()> quitEventLoop;
        static Hooks application();
    };

    explicit AppDelegate(QObject *parent = nullptr);
    AppDelegate(Hooks hooks, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Launch sequence; the launch notification is posted on a later turn of the event loop.
    // Without an application identifier nothing runs.
    void applicationDidFinishLaunching();

    // Runs the terminate sequence (once) and then ends the event loop.
    void requestTerminate();
    // The terminate sequence alone; later calls do nothing.
    void terminateSequence();
    bool hasTerminated() const { return m_terminated; }

    // SIGTERM, SIGINT and SIGHUP end the event loop (handled on the loop, not in the signal
    // handler); the desktop session ending asks for termination; and however the event loop is
    // asked to end, the terminate sequence runs before it does.
    void installQuitHandlers();

Q_SIGNALS:
    void terminateStarted();

private:
    Hooks m_hooks;
    bool m_terminated = false;
    bool m_quitRequested = false;
};

} // namespace kestro::app
