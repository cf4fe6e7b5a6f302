#include "app/AppDelegate.h"

#include "platform/AppNotifications.h"
#include "platform/Platform.h"
#include "services/AppEventClient.h"
#include "services/CrashReporter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestro {

namespace {
// The self-pipe of the quit signals: the handler only writes one byte.
int g_signalFds[2] = {-1, -1};

void onQuitSignal(int signalNumber) {
    const char byte = char(signalNumber);
    if (g_signalFds[0] >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &byte, 1);
    }
}
} // namespace

AppDelegate::Hooks AppDelegate::Hooks::application() {
    Hooks h;
    h.installCrashReporter = [] { CrashReporter::install(); };
    h.startUsageSession = [] { AppEventClient::shared().start(); };
    h.sendPendingCrashReport = [] { CrashReporter::sendPendingReport(); };
    h.endUsageSession = [] { AppEventClient::shared().endSession(); };
    h.quitEventLoop = [] { QCoreApplication::quit(); };
    return h;
}

AppDelegate::AppDelegate(QObject *parent) : AppDelegate(Hooks::application(), parent) {}

AppDelegate::AppDelegate(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks)) {}

AppDelegate::~AppDelegate() { removeSignalHandlers(); }

void AppDelegate::applicationDidFinishLaunching() {
    if (m_hooks.installCrashReporter)
        m_hooks.installCrashReporter();
    if (platform::appIdentifier().isEmpty())
        return;
    // The single-instance rule ran in main(), before the state object existed.
    QTimer::singleShot(0, &AppNotifications::center(), [] { AppNotifications::center().postDidLaunch(); });
    if (m_hooks.startUsageSession)
        m_hooks.startUsageSession();
    if (m_hooks.sendPendingCrashReport)
        m_hooks.sendPendingCrashReport();
}

void AppDelegate::requestTerminate() {
    if (m_quitRequested)
        return;
    m_quitRequested = true;
    terminateSequence();
    if (m_hooks.quitEventLoop)
        m_hooks.quitEventLoop();
}

void AppDelegate::terminateSequence() {
    if (m_terminated)
        return;
    m_terminated = true;
    Q_EMIT terminateStarted();
    // 1. The last usage batch, while the engine still runs (its own wait is bounded).
    if (m_hooks.endUsageSession)
        m_hooks.endUsageSession();
    // 2. The state stops the poll and the engine on the next turn of the event loop.
    AppNotifications::center().postWillTerminate();
    // 3. Half a second of event-loop time for that work.
    QEventLoop loop;
    QTimer grace;
    grace.setSingleShot(true);
    grace.setTimerType(Qt::PreciseTimer);
    connect(&grace, &QTimer::timeout, &loop, &QEventLoop::quit);
    grace.start(platform::seam().delays.terminateGrace);
    loop.exec();
}

void AppDelegate::installQuitHandlers() {
    if (!m_signalNotifier && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) == 0) {
        // Neither end may block: the handler must never wait, and the reader drains until empty.
        for (int fd : g_signalFds)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        m_signalNotifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
        connect(m_signalNotifier, &QSocketNotifier::activated, this, &AppDelegate::onSignalPipe);
        struct sigaction action = {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // The desktop session is ending: shut down as for Quit (the engine must not outlive it).
        connect(
            gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { requestTerminate(); },
            Qt::DirectConnection);
    }
    // Any other way the event loop is asked to end still runs the sequence.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppDelegate::terminateSequence,
            Qt::DirectConnection);
}

void AppDelegate::removeSignalHandlers() {
    if (!m_signalNotifier)
        return;
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    delete m_signalNotifier;
    m_signalNotifier = nullptr;
    ::close(g_signalFds[0]);
    ::close(g_signalFds[1]);
    g_signalFds[0] = g_signalFds[1] = -1;
}

void AppDelegate::onSignalPipe() {
    char buffer[16];
    while (::read(g_signalFds[1], buffer, sizeof buffer) > 0) {
    }
    requestTerminate();
}

} // namespace kestro
