/*
 * Gives view tests an application state that does nothing by itself and can be put into named
 * situations. QuietState prepares the environment and the delays, builds the AppState on top of
 * them and then silences its engine. applyScenario first writes a common baseline through the
 * setters, then lets one switch branch override what its situation needs, with makeEvent and
 * makeTask filling the lists. scenarioNames and scenarioFromName both walk allScenarios, so its
 * order and contents decide what can be listed and looked up.
 */
#include "DashboardScenarios.h"

#include "platform/Platform.h"
#include "state/EngineLifecycle.h"

#include <cmath>

using namespace kestro::model;
using namespace kestro::state;

namespace kestro::test {

// The mode and the delays have to be set before the AppState is constructed, because construction
// already starts a launch and reads its surroundings.
QuietState::QuietState() {
    m_env.setMode(std::nullopt); // beta: no sign-in needed to start
    auto &seam = platform::testing::seam();
    // An hour outlasts a test run, so neither the first refresh nor a poll fires in the middle of
    // one.
    seam.delays.firstRefresh = std::chrono::hours(1);
    seam.delays.pollInterval = std::chrono::hours(1);
    m_state = std::make_unique<AppState>();
    // The launch beta mode began ends here: no engine is set up, and no report of one that could
    // not start arrives later to change what a test set.
    m_state->engine().stop();
    m_state->engine().stopPolling();
}

// Destroys the state while the environment it was built on still exists; m_env is declared first
// and therefore goes last.
QuietState::~QuietState() { m_state.reset(); }

// Kept by hand in the order of the enum. An enumerator left out here would have no entry in
// scenarioNames and could not be found by scenarioFromName.
QList<Scenario> allScenarios() {
    return {Scenario::Launch,    Scenario::Stopped,    Scenario::AuthFailed,  Scenario::Collecting,
            Scenario::Calm,      Scenario::Warning,    Scenario::Critical,    Scenario::Incident,
            Scenario::DockerOff, Scenario::MultiIssue, Scenario::EngineFailed};
}

QStringList scenarioNames() {
    QStringList names;
    for (Scenario s : allScenarios())
        names.append(scenarioName(s));
    return names;
}

// The switch has no default, so compilers that check enum switches can report a missing
// enumerator.
QString scenarioName(Scenario s) {
    switch (s) {
    case Scenario::Launch:
        return QStringLiteral("launch");
    case Scenario::Stopped:
        return QStringLiteral("stopped");
    case Scenario::AuthFailed:
        return QStringLiteral("auth-failed");
    case Scenario::Collecting:
        return QStringLiteral("collecting");
    case Scenario::Calm:
        return QStringLiteral("calm");
    case Scenario::Warning:
        return QStringLiteral("warning");
    case Scenario::Critical:
        return QStringLiteral("critical");
    case Scenario::Incident:
        return QStringLiteral("incident");
    case Scenario::DockerOff:
        return QStringLiteral("docker-off");
    case Scenario::MultiIssue:
        return QStringLiteral("multi-issue");
    case Scenario::EngineFailed:
        return QStringLiteral("engine-failed");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

// Compares exactly and with case: "docker-off" gives DockerOff, while "Docker-Off", an empty text
// or any other unknown name gives Launch.
Scenario scenarioFromName(const QString &name) {
    for (Scenario s : allScenarios()) {
        if (scenarioName(s) == name)
            return s;
    }
    return Scenario::Launch;
}

// Each call draws a fresh random id, so two events with the same text stay distinct; eventId stays
// empty unless the caller passes one.
KestroEvent makeEvent(const QString &severity, const QString &summary, std::optional<qint64> eventId) {
    KestroEvent e;
    e.id = QUuid::createUuid();
    e.severity = severity;
    e.summary = summary;
    e.machine = QStringLiteral("local");
    e.eventId = eventId;
    return e;
}

PendingTask makeTask(const QString &id, const QString &trigger, const QString &diagnosis, int steps,
                     const QString &severity) {
    PendingTask t;
    t.id = id;
    t.trigger = trigger;
    t.diagnosis = diagnosis;
    // Numbers the steps from 1: steps = 3 gives "step 1" to "step 3", and 0 gives a task without
    // steps.
    for (int i = 0; i < steps; ++i)
        t.steps.append({{QStringLiteral("command"), QStringLiteral("step %1").arg(i + 1)}});
    t.severity = severity;
    // A constant instead of the current time, so the same arguments give the same creation time in
    // every run.
    t.createdAt = 1700000000;
    return t;
}

// Can be applied repeatedly to one state, since the baseline overwrites what the previous scenario
// set. Health is treated differently: only an Unknown value is raised to Healthy, and Launch keeps
// whatever health the state already has.
void applyScenario(AppState &s, Scenario scenario) {
    // A healthy, running engine with nothing open; each scenario changes what it needs.
    if (s.health() == HealthStatus::Unknown && scenario != Scenario::Launch)
        s.setHealth(HealthStatus::Healthy);
    s.setDaemonRunning(true);
    s.setDaemonFailure(std::nullopt);
    s.setApiAuthFailed(false);
    s.setMetricsReady(true);
    s.setPendingTasks({});
    s.setPlanningTasks({});
    s.setDiagnosingInProgress(false);
    s.setDockerAvailable(true);
    s.setWatcherErrors({});
    s.setWatchedProcesses({QStringLiteral("nginx"), QStringLiteral("postgres")});
    s.setWatchedContainers({QStringLiteral("api"), QStringLiteral("web"), QStringLiteral("db")});
    s.setRecentEvents({});
    s.setMachineCount(1);
    QList<double> cpu;
    // A repeatable curve: a sine between 15 and 55 plus a small sawtooth of 0 to 9, so values stay
    // between 15 and 64. For i = 9 it is 35 + 19.9 + 3, about 58.
    for (int i = 0; i < 60; ++i)
        cpu.append(35 + 20 * std::sin(i / 6.0) + (i % 7) * 1.5);
    s.setCpuHistory(cpu);

    switch (scenario) {
    case Scenario::Launch:
        s.setDaemonRunning(false);
        s.setMetricsReady(false);
        break;
    case Scenario::Stopped:
        s.setDaemonRunning(false);
        break;
    case Scenario::EngineFailed:
        s.setDaemonRunning(false);
        s.setMetricsReady(false);
        // The baseline has just turned an unknown health into Healthy, so it has to be put back
        // here, after that step.
        s.setHealth(HealthStatus::Unknown);
        s.setDaemonFailure(QStringLiteral("Daemon crashed 3 times — giving up. Check logs at "
                                          "/home/you/.local/share/kestro/daemon.log"));
        break;
    case Scenario::AuthFailed:
        // The engine keeps running from the baseline; only the rejected token differs.
        s.setApiAuthFailed(true);
        break;
    case Scenario::Collecting:
        s.setMetricsReady(false);
        break;
    case Scenario::Calm:
        s.setRecentEvents({makeEvent(QStringLiteral("info"), QStringLiteral("Container api restarted"), 7)});
        break;
    case Scenario::Warning:
        s.setPendingTasks({makeTask(QStringLiteral("sess-warn"), QStringLiteral("Memory usage at 91% on api"),
                                    QStringLiteral("The api container leaks memory after each deploy; a restart "
                                                   "frees it and a limit keeps it bounded."),
                                    3, QStringLiteral("warning"))});
        break;
    case Scenario::Critical:
        s.setPendingTasks({makeTask(QStringLiteral("sess-crit"), QStringLiteral("Container 'db' exited with code 137"),
                                    QStringLiteral("The database was killed for running out of memory."), 2,
                                    QStringLiteral("critical"))});
        break;
    case Scenario::Incident:
        // The task list stays empty from the baseline, so these events are the only sign of
        // trouble.
        s.setRecentEvents({makeEvent(QStringLiteral("critical"), QStringLiteral("Disk usage at 97% on /"), 41),
                           makeEvent(QStringLiteral("critical"), QStringLiteral("Container 'web' is unhealthy"), 42),
                           makeEvent(QStringLiteral("critical"), QStringLiteral("Process postgres stopped"), 43)});
        break;
    case Scenario::DockerOff:
        s.setDockerAvailable(false);
        break;
    case Scenario::MultiIssue:
        // Mixes severities, and the second task has an empty diagnosis although it has a step, so
        // the list also covers a task without an explanation.
        s.setPendingTasks(
            {makeTask(QStringLiteral("sess-1"), QStringLiteral("Memory usage at 91% on api"),
                      QStringLiteral("The api container leaks memory after each deploy."), 3,
                      QStringLiteral("warning")),
             makeTask(QStringLiteral("sess-2"), QStringLiteral("Container 'web' is unhealthy"), QString(), 1,
                      QStringLiteral("critical")),
             makeTask(QStringLiteral("sess-3"), QStringLiteral("Disk usage at 88% on /var"),
                      QStringLiteral("Old images and build caches fill the disk; pruning them frees 14 GB."), 2,
                      QStringLiteral("warning"))});
        break;
    }
}

} // namespace kestro::test
