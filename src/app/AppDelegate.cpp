#include "app/AppDelegate.h"

#include "platform/AppNotifications.h"
#include "platform/Platform.h"
#include "platform/QuitSignals.h"
#include "services/AppEventClient.h"
#include "services/CrashReporter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

namespace kestro::app {

AppDelegate::Hooks AppDelegate::Hooks::application() {
    Hooks h;
    h.startUsageSession = [] { services::AppEventClient::shared().start(); };
    h.sendPendingCrashReport = [] { services::crashreport::sendPendingReport(); };
    h.endUsageSession = [] { services::AppEventClient::shared().endSession(); };
    h.quitEventLoop = [] { QCoreApplication::quit(); };
    return h;
}

AppDelegate::AppDelegate(QObject *parent) : AppDelegate(Hooks::application(), parent) {}

AppDelegate::AppDelegate(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    if (platform::appIdentifier().isEmpty())
        return;
    // The single-instance rule ran in main(), before the state object existed.
    QTimer::singleShot(0, &platform::AppNotifications::center(),
                       [] { platform::AppNotifications::center().postDidLaunch(); });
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
    platform::AppNotifications::center().postWillTerminate();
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
    // The signals end the event loop; the sequence then runs from aboutToQuit below.
    platform::quitOnTerminationSignals();
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // The desktop session is ending: shut down as for Quit (the engine must not outlive it).
        connect(
            gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { requestTerminate(); },
            Qt::DirectConnection);
    }
    // However the event loop is asked to end, the sequence runs first (its own event loops still
    // turn at this point).
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppDelegate::terminateSequence,
            Qt::DirectConnection);
}

} // namespace kestro::app
