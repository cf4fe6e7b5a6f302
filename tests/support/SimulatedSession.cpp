/*
 * Puts a real AppState in front of the simulated engine over a loopback port that is chosen before
 * either exists. The constructor binds the port and points the platform seam at it, start() builds
 * the state object, and waitForEngine() loads the data and hands the bound socket to the fake
 * engine. Call them in that order: state() and diagnosis() dereference null before start().
 */
#include "SimulatedSession.h"

#include "FakeTools.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "state/EventActions.h"

#include <QSettings>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestro::state;

namespace kestro::test {

SimulatedSession::SimulatedSession(double speed, platform::Millis pollInterval) {
    env.setMode(std::nullopt); // beta: the state object starts its engine at once
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0, left by the zeroed address, lets the kernel pick a free one, which getsockname()
    // reads back. SOCK_CLOEXEC keeps launched processes from inheriting the socket and holding the
    // port.
    m_reserved = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_reserved < 0 || ::bind(m_reserved, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(m_reserved, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("no free loopback port");
    m_port = ntohs(address.sin_port);
    auto &seam = platform::testing::seam();
    seam.engineBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    seam.delays.firstRefresh = platform::Millis(50);
    seam.delays.pollInterval = pollInterval;
    seam.delays.approvalPoll = platform::Millis(100);
    seam.containerRuntimes.clear(); // nothing to open
    // exec keeps the shell's process id, so the pid recorded at launch still names the sleeping
    // process.
    writeScript(env.resources() + QStringLiteral("/dideraz-x86_64/dideraz"),
                recordLaunch(launches()) + "exec sleep 600\n");
    platform::userDefaults()->setValue(QStringLiteral("isOnboarded"), true);
    simulation.setSpeed(speed);
}

SimulatedSession::~SimulatedSession() {
    if (m_state)
        m_state->shutdown();
    m_state.reset();
    // Done after the state object is gone and before env, a member, deletes the folder holding the
    // launch records.
    if (const qint64 pid = enginePid())
        killQuietly(pid);
    if (m_reserved >= 0)
        ::close(m_reserved);
}

QString SimulatedSession::launches() const { return env.path(QStringLiteral("launches")); }

qint64 SimulatedSession::enginePid() const {
    return launchCount(launches()) > 0 ? launchFile(launches(), QStringLiteral("pid"), 1).toLongLong() : 0;
}

AppState &SimulatedSession::start() {
    m_state = std::make_unique<AppState>();
    AppState *state = m_state.get();
    m_diagnosis = new DiagnosisController(*state, [state](QString summary, std::optional<qint64> eventId) {
        return state->eventActions().createTaskFromEventSummary(std::move(summary), eventId);
    });
    return *state;
}

bool SimulatedSession::waitForEngine(QString *why, int timeoutMs) {
    // qWaitFor() runs the event loop meanwhile, so the state object's timers and process signals
    // keep working.
    if (!QTest::qWaitFor([this] { return launchCount(launches()) > 0; }, timeoutMs)) {
        *why = QStringLiteral("the state object did not launch its engine");
        return false;
    }
    // Loaded before listening: on bad data the port still refuses connections and the destructor
    // closes the socket.
    if (!simulation.load(simulatedDataDirectory(), why))
        return false;
    if (::listen(m_reserved, SOMAXCONN) != 0) {
        *why = qt_error_string(errno);
        return false;
    }
    if (!engine.listenOn(m_reserved)) {
        *why = engine.errorString();
        return false;
    }
    m_reserved = -1; // the engine's server owns it now
    simulation.start();
    return true;
}

} // namespace kestro::test
