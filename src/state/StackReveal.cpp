/*
 * Filters the names a stack detection finds, works out what each phase of the first-run step
 * shows, and drives that step. The stackreveal functions are pure and take all they need as
 * arguments; StackRevealModel holds the state and calls them. A detection races a time cap, fills
 * the lists and selection, then passes through the reveal to its final phase. Starting the runtime
 * ends in another detection. The model emits `changed` after it updates its state, and views read
 * the new values through its accessors.
 */
#include "state/StackReveal.h"

#include "platform/NextSignal.h"
#include "platform/Sleep.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kestro::state {
namespace stackreveal {

const QStringList &dockerInternalPrefixes() {
    static const QStringList prefixes{QStringLiteral("com.docker."), QStringLiteral("desktop-linux"),
                                      QStringLiteral("docker-desktop"), QStringLiteral("buildx_buildkit")};
    return prefixes;
}

const QSet<QString> &ignoredProcessNames() {
    static const QSet<QString> names{QStringLiteral("chrome"), QStringLiteral("electron"), QStringLiteral("slack"),
                                     QStringLiteral("discord"), QStringLiteral("vscode")};
    return names;
}

QStringList filterContainers(const QStringList &names) {
    QStringList kept;
    for (const QString &name : names) {
        const QString trimmed = platform::trimBlanks(name);
        if (trimmed.isEmpty())
            continue;
        // The prefix test runs on the trimmed name, so leading blanks cannot hide one of the
        // runtime's own containers.
        const bool internal = std::any_of(dockerInternalPrefixes().begin(), dockerInternalPrefixes().end(),
                                          [&](const QString &prefix) { return trimmed.startsWith(prefix); });
        if (!internal)
            kept.append(trimmed);
    }
    return kept;
}

QStringList filterProcesses(const QStringList &names) {
    QStringList kept;
    for (const QString &name : names) {
        // The whole name must match: "Chrome" is dropped, while "chrome-helper" is kept.
        if (!ignoredProcessNames().contains(name.toLower()))
            kept.append(name);
    }
    return kept;
}

QString linePrefix() { return QStringLiteral("  \u00B7 "); }

QStringList revealLines(const QStringList &containers, const QStringList &processes) {
    QStringList lines;
    // Containers come first and use up the limit first: with six containers and five processes,
    // all six containers and the first two processes are typed.
    for (const QString &name : containers + processes) {
        if (lines.size() == maxRevealLines)
            break;
        lines.append(linePrefix() + name);
    }
    return lines;
}

std::chrono::milliseconds revealWait(const QStringList &lines, bool reduceMotion) {
    if (reduceMotion)
        return std::chrono::milliseconds(200);
    qsizetype longest = 0;
    for (const QString &line : lines)
        longest = std::max(longest, line.size());
    // The length includes the four characters of the prefix. For "redis" and "postgres" the
    // longest line has 12 characters, giving 0.045 × 12 + 0.18 × 2 + 0.3 = 1.2 s, or 1200 ms.
    const double seconds = perCharDelay * double(longest) + lineStagger * double(lines.size()) + 0.3;
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

double lineStartDelay(int index) { return double(index) * lineStagger; }

QStringList selectedItems(const QStringList &list, const QSet<QString> &selected) {
    QStringList items;
    // Walks the list and not the set, because a QSet has no defined order.
    for (const QString &name : list) {
        if (selected.contains(name))
            items.append(name);
    }
    return items;
}

bool isEmpty(Phase phase) { return phase == Phase::EmptyDockerOn || phase == Phase::EmptyDockerOff; }

bool showsDetectingDot(Phase phase) { return phase == Phase::Looking || phase == Phase::Revealing; }

double detectingDotOpacity(bool reduceMotion, bool breathe) {
    if (reduceMotion)
        return 0.6;
    return breathe ? 1.0 : 0.25;
}

std::optional<QString> message(Phase phase) {
    switch (phase) {
    case Phase::EmptyDockerOff:
        return QStringLiteral("Docker isn't running. Start it and Kestro will find your services.");
    case Phase::EmptyDockerOn:
        return QStringLiteral("No services detected. Start your containers, then add them with Detect in Settings.");
    case Phase::Timeout:
        return QStringLiteral("Detection timed out. Add services manually in Settings later.");
    // The remaining phases are listed instead of using a default, so a compiler that warns about
    // unhandled enumerators points here when a phase is added.
    case Phase::Looking:
    case Phase::Revealing:
    case Phase::Done:
        break;
    }
    return std::nullopt;
}

std::optional<RuntimeButton> runtimeButton(Phase phase, const std::optional<QString> &installedRuntime,
                                           bool startingRuntime) {
    if (phase == Phase::EmptyDockerOn)
        return RuntimeButton{QStringLiteral("Detect again"), true, RuntimeButton::Action::DetectAgain};
    if (phase != Phase::EmptyDockerOff || !installedRuntime)
        return std::nullopt;
    // The button stays visible but disabled during the start, so the user sees progress and cannot
    // start twice.
    if (startingRuntime)
        return RuntimeButton{QStringLiteral("Starting ") + *installedRuntime + QStringLiteral("\u2026"), false,
                             RuntimeButton::Action::StartRuntime};
    return RuntimeButton{QStringLiteral("Start ") + *installedRuntime, true, RuntimeButton::Action::StartRuntime};
}

Footer footer(Phase phase, bool showCustomize) {
    switch (phase) {
    case Phase::Looking:
    case Phase::Revealing:
        return {QStringLiteral("Skip"), true, std::nullopt};
    case Phase::Done:
        return {showCustomize ? QStringLiteral("Hide details") : QStringLiteral("Customize"), false,
                QStringLiteral("Watch these \u2192")};
    case Phase::EmptyDockerOn:
    case Phase::EmptyDockerOff:
    case Phase::Timeout:
        break;
    }
    return {std::nullopt, false, QStringLiteral("Continue")};
}

} // namespace stackreveal

namespace {
// The detector's side of one race: its result once it has one. Held by shared pointer, so a
// detector that ends after the race was decided still has somewhere to write.
class DetectionRace : public QObject {
    Q_OBJECT
public:
    std::optional<engine::stackdetect::StackResult> result;
    void deliver(engine::stackdetect::StackResult r) {
        // The result is stored before the signal goes out, so a waiter woken by it finds the value
        // in place.
        result = std::move(r);
        Q_EMIT arrived();
    }
Q_SIGNALS:
    void arrived();
};

// The shared pointer is copied into the coroutine frame and keeps the race alive after
// runDetection has given up on it. `stack` is a plain pointer and must outlive the task.
QCoro::Task<> runDetector(LocalStack *stack, double budgetSeconds, std::shared_ptr<DetectionRace> race) {
    engine::stackdetect::StackResult result = co_await stack->detectStack(budgetSeconds);
    race->deliver(std::move(result));
}
} // namespace

using stackreveal::Phase;

StackRevealModel::StackRevealModel(LocalStack &stack, bool reduceMotion, stackreveal::Timing timing, QObject *parent)
    : QObject(parent), m_stack(stack), m_reduceMotion(reduceMotion), m_timing(timing) {}

StackRevealModel::~StackRevealModel() { m_tasks.stop(); }

// The name is not checked against the lists. A name in neither list can sit in the selection, but
// choice() leaves it out.
void StackRevealModel::setSelected(const QString &name, bool on) {
    if (on)
        m_selected.insert(name);
    else
        m_selected.remove(name);
    Q_EMIT changed();
}

void StackRevealModel::toggleCustomize() {
    m_showCustomize = !m_showCustomize;
    Q_EMIT changed();
}

// Each call adds a task and cancels none, so detections can overlap.
void StackRevealModel::detect() { m_tasks.start(&StackRevealModel::runDetection, this); }

QCoro::Task<> StackRevealModel::runDetection() {
    ++m_detections;
    // The detector races a sleeper: whatever the detector has not delivered by the cap counts as
    // a time-out. A detector that loses goes on to its own end in the runner, unobserved.
    auto race = std::make_shared<DetectionRace>();
    m_tasks.start(&runDetector, &m_stack, m_timing.detectorBudgetSeconds, race);
    // A detector that finished without suspending has already emitted `arrived`. Waiting for the
    // signal then would sit out the whole cap, so the stored result is tested first.
    if (!race->result) {
        const platform::Woken woken =
            co_await platform::nextSignal(race.get(), &DetectionRace::arrived, m_timing.raceCap);
        // What ended the wait is not needed: whether the race holds a result decides the outcome
        // below.
        Q_UNUSED(woken);
    }
    // The count drops here, before the reveal, so it covers only the time spent waiting for a
    // result.
    --m_detections;
    // A time-out changes only the phase; lists and selection keep what an earlier detection or the
    // user put there.
    if (!race->result) {
        m_phase = Phase::Timeout;
        Q_EMIT changed();
        co_return;
    }
    const engine::stackdetect::StackResult &found = *race->result;
    m_allContainers = stackreveal::filterContainers(found.containers);
    m_allProcesses = stackreveal::filterProcesses(found.processes);
    // Everything found starts checked. The selection and both lists are replaced, so earlier
    // unchecks and typed names do not survive a successful new detection. A name present in both
    // lists becomes one entry and shares one check.
    m_selected = QSet<QString>(m_allContainers.begin(), m_allContainers.end());
    m_selected.unite(QSet<QString>(m_allProcesses.begin(), m_allProcesses.end()));
    if (m_allContainers.isEmpty() && m_allProcesses.isEmpty()) {
        m_phase = found.dockerOK ? Phase::EmptyDockerOn : Phase::EmptyDockerOff;
        Q_EMIT changed();
        co_return;
    }
    m_revealLines = stackreveal::revealLines(m_allContainers, m_allProcesses);
    m_phase = Phase::Revealing;
    Q_EMIT changed();
    const bool slept = co_await platform::sleepFor(stackreveal::revealWait(m_revealLines, m_reduceMotion));
    Q_UNUSED(slept);
    // The phase is set without looking at its current value, so this also overrides what an
    // overlapping detection wrote during the wait.
    m_phase = Phase::Done;
    Q_EMIT changed();
}

void StackRevealModel::startRuntime() {
    if (!m_stack.installedRuntimeName() || m_startingRuntime)
        return;
    // Set before any task starts, so another call made while this start is waiting returns at the
    // check above.
    m_startingRuntime = true;
    Q_EMIT changed();
    // The grace period is requested before the runtime is opened.
    m_tasks.start(&LocalStack::requestContainerGrace, &m_stack);
    m_stack.openRuntime();
    m_tasks.start(&StackRevealModel::runRuntimeStart, this);
}

QCoro::Task<> StackRevealModel::runRuntimeStart() {
    const bool answered = co_await waitForRuntime(m_stack, m_timing.runtimeRound, m_timing.runtimeRounds);
    Q_UNUSED(answered); // the detection that follows says what there is
    // Cleared before detecting again, so the button is no longer in its waiting form while the new
    // detection runs.
    m_startingRuntime = false;
    Q_EMIT changed();
    detect();
}

bool StackRevealModel::add(QStringList &list, const QString &typed) {
    const QString name = platform::trimBlanks(typed);
    if (name.isEmpty())
        return false;
    // The comparison is exact, unlike the Unicode-aware one of the settings page. A name already
    // listed is not appended again but is still checked, and the call returns true so that the
    // field can be cleared.
    if (!list.contains(name))
        list.append(name);
    m_selected.insert(name);
    Q_EMIT changed();
    return true;
}

bool StackRevealModel::addContainer(const QString &typed) { return add(m_allContainers, typed); }
bool StackRevealModel::addProcess(const QString &typed) { return add(m_allProcesses, typed); }

// Both lists are filtered through the one selection, so a checked name that stands in both is
// returned in both.
StackRevealModel::Choice StackRevealModel::choice() const {
    return {stackreveal::selectedItems(m_allContainers, m_selected),
            stackreveal::selectedItems(m_allProcesses, m_selected)};
}

std::optional<stackreveal::RuntimeButton> StackRevealModel::runtimeButton() const {
    return stackreveal::runtimeButton(m_phase, m_stack.installedRuntimeName(), m_startingRuntime);
}

} // namespace kestro::state

#include "StackReveal.moc"
