#include "SimulatedSession.h"

#include "FakeTools.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "state/EventActions.h"

#include <QSettings>
#include <QTcpServer>
#include <QTest>

using namespace kestro::state;

namespace kestro::test {

SimulatedSession::SimulatedSession(double speed, platform::Millis pollInterval) {
    env.setMode(std::nullopt); // beta: the state object starts its engine at once
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        qFatal("no free loopback port");
    m_port = probe.serverPort();
    probe.close();
    auto &seam = platform::testing::seam();
    seam.engineBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    seam.delays.firstRefresh = platform::Millis(50);
    seam.delays.pollInterval = pollInterval;
    seam.delays.approvalPoll = platform::Millis(100);
    seam.containerRuntimes.clear(); // nothing to open
    writeScript(env.resources() + QStringLiteral("/dideraz-x86_64/dideraz"),
                recordLaunch(launches()) + "exec sleep 600\n");
    platform::userDefaults()->setValue(QStringLiteral("isOnboarded"), true);
    simulation.setSpeed(speed);
}

SimulatedSession::~SimulatedSession() {
    if (m_state)
        m_state->shutdown();
    m_state.reset();
    if (const qint64 pid = enginePid())
        killQuietly(pid);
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
    if (!QTest::qWaitFor([this] { return launchCount(launches()) > 0; }, timeoutMs)) {
        *why = QStringLiteral("the state object did not launch its engine");
        return false;
    }
    if (!simulation.load(simulatedDataDirectory(), why))
        return false;
    if (!engine.listen(QHostAddress::LocalHost, m_port)) {
        *why = engine.errorString();
        return false;
    }
    simulation.start();
    return true;
}

} // namespace kestro::test
