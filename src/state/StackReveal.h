#pragma once

// The first-run stack step without its window: which detected names are offered, the typed
// reveal's lines and wait, what each phase shows, and the model that runs the detection (capped
// by a race against a sleeper), the container-runtime start and the user's choices.

#include "platform/TaskRunner.h"
#include "state/LocalStack.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace kestro::state {
namespace stackreveal {

// Container names beginning with one of these (case-sensitive) belong to the runtime itself.
const QStringList &dockerInternalPrefixes();
// Desktop programs whose names look like servers to a process listing; compared lower-cased.
const QSet<QString> &ignoredProcessNames();

// Each name trimmed of spaces and tabs (line breaks stay); empty names and the runtime's own
// containers dropped; order kept.
QStringList filterContainers(const QStringList &names);
// Names whose lower-cased form is an ignored program dropped; the others kept as they are.
QStringList filterProcesses(const QStringList &names);

inline constexpr int maxRevealLines = 8;
inline constexpr double perCharDelay = 0.045; // seconds per typed character
inline constexpr double lineStagger = 0.18;   // seconds between the starts of two lines
// "  · " before each revealed name.
QString linePrefix();
// The typed lines: the first eight names of the containers followed by the processes, each
// prefixed. Names beyond the eighth are offered and committed but not typed.
QStringList revealLines(const QStringList &containers, const QStringList &processes);
// How long the reveal runs before the step is done: 0.2 s under reduced motion, else
// perCharDelay × the longest line's length + lineStagger × the number of lines + 0.3 s.
std::chrono::milliseconds revealWait(const QStringList &lines, bool reduceMotion);
// When line `index` starts typing, in seconds after the reveal begins.
double lineStartDelay(int index);

// The names of the list that the selection holds, in the list's order.
QStringList selectedItems(const QStringList &list, const QSet<QString> &selected);

enum class Phase {
    EmptyDockerOn,  // the runtime answered but nothing was found
    EmptyDockerOff, // the runtime did not answer and nothing was found
    Looking,
    Revealing,
    Done,
    Timeout,
};
bool isEmpty(Phase phase);

// The detecting dot beside the header: shown while looking or revealing.
bool showsDetectingDot(Phase phase);
// 0.6 under reduced motion; otherwise 1 breathed in and 0.25 breathed out.
double detectingDotOpacity(bool reduceMotion, bool breathe);

// The message under the reveal, if the phase has one.
std::optional<QString> message(Phase phase);

// The button under an empty result's message.
struct RuntimeButton {
    enum class Action { StartRuntime, DetectAgain };
    QString text;
    bool enabled = true;
    Action action = Action::DetectAgain;
    bool operator==(const RuntimeButton &) const = default;
};
// Nothing runtime-related unless the phase is empty. With the runtime off, "Start <name>" (or,
// while a start waits, the disabled "Starting <name>…") when a runtime application is installed,
// else nothing; with the runtime on, "Detect again".
std::optional<RuntimeButton> runtimeButton(Phase phase, const std::optional<QString> &installedRuntime,
                                           bool startingRuntime);

// The footer row. Every primary or skip action commits the choices and moves on.
struct Footer {
    std::optional<QString> link;    // the quiet link on the leading side
    bool linkCommits = false;       // "Skip" commits; "Customize"/"Hide details" toggle the panel
    std::optional<QString> primary; // the primary button on the trailing side (Return)
    bool operator==(const Footer &) const = default;
};
Footer footer(Phase phase, bool showCustomize);

// The timings of a detection and of a runtime start. Tests shorten them.
struct Timing {
    std::chrono::milliseconds raceCap{7000}; // the sleeper that caps a detection
    double detectorBudgetSeconds = 5;        // the detector's own time-out
    std::chrono::milliseconds runtimeRound{3000};
    int runtimeRounds = 15;
};

} // namespace stackreveal

// The stack step's state: the phase, the typed lines, the names on offer and which of them are
// checked (one check state per name across both lists), and the runtime start in progress.
// Detections and runtime starts run in the model's own task runner; a detection that ends writes
// its result whatever the current phase, so the last to end wins.
class StackRevealModel : public QObject {
    Q_OBJECT
public:
    using Phase = stackreveal::Phase;

    StackRevealModel(LocalStack &stack, bool reduceMotion, stackreveal::Timing timing = {}, QObject *parent = nullptr);
    ~StackRevealModel() override;

    Phase phase() const { return m_phase; }
    const QStringList &revealLines() const { return m_revealLines; }
    const QStringList &allContainers() const { return m_allContainers; }
    const QStringList &allProcesses() const { return m_allProcesses; }
    bool isSelected(const QString &name) const { return m_selected.contains(name); }
    void setSelected(const QString &name, bool on);
    bool startingRuntime() const { return m_startingRuntime; }
    bool showCustomize() const { return m_showCustomize; }
    void toggleCustomize();
    // How many detections are under way.
    int detectionsRunning() const { return m_detections; }

    // The step appeared, or "Detect again": runs one detection; the phase stays until it ends.
    void detect();
    // The start button: asks the engine for a grace period, opens the installed runtime and waits
    // for it to answer (at most the timing's rounds), then detects again whatever came of it.
    // Does nothing without an installed runtime or while a start is waiting.
    void startRuntime();

    // The add fields: the trimmed text is appended (unless already listed, exactly) and checked.
    // False when the text is blank: nothing changes and the field keeps its text.
    bool addContainer(const QString &typed);
    bool addProcess(const QString &typed);

    struct Choice {
        QStringList containers;
        QStringList processes;
        bool operator==(const Choice &) const = default;
    };
    // What "Skip", "Watch these →" and "Continue" commit: the checked names of each list.
    Choice choice() const;

    // The runtime button for the current state (looked up afresh).
    std::optional<stackreveal::RuntimeButton> runtimeButton() const;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> runDetection();
    QCoro::Task<> runRuntimeStart();
    bool add(QStringList &list, const QString &typed);

    LocalStack &m_stack;
    bool m_reduceMotion;
    stackreveal::Timing m_timing;
    Phase m_phase = Phase::Looking;
    QStringList m_revealLines;
    QSet<QString> m_selected;
    QStringList m_allContainers;
    QStringList m_allProcesses;
    bool m_showCustomize = false;
    bool m_startingRuntime = false;
    int m_detections = 0;
    // Last, so it stops first: tasks still waiting end while the rest is intact.
    platform::TaskRunner m_tasks;
};

} // namespace kestro::state
