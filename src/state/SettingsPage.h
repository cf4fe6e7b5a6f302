#pragma once

// The settings page's rules that need no window: which tabs the run mode shows and which one a
// deep-link word opens, the watch-list edits of the monitoring tab, the thresholds' percent label,
// and the model catalogue with the recommended set of the LLM tab.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestro::state {

class AppState;

namespace settingspage {

// ---- tabs ---------------------------------------------------------------------------------------

enum class Tab { Llm, Monitoring, Infrastructure };

// One row per tab, in the order the page shows them: all the page knows of a tab but its content.
struct TabInfo {
    Tab tab;
    QString raw;               // "llm": the stored name, and a deep-link word too
    QString title;             // "LLM"
    QString icon;              // the glyph of the tab button
    QStringList deepLinkWords; // the other words that open it
    bool inBeta;               // beta fixes the models, so it hides their tab
};
const QList<TabInfo> &tabTable();

QList<Tab> allTabs();                             // declaration order
QString raw(Tab t);                               // "llm", "monitoring", "infrastructure"
QString title(Tab t);                             // "LLM", "Monitoring", "Infrastructure"
QString icon(Tab t);                              // the glyph of the tab button
std::optional<Tab> fromRaw(const QString &value); // exact, case-sensitive

// The words other screens write into AppState::pendingSettingsTab: the raw values and "provider",
// "watchers", "machines", "relay", "daemon". Exact: no trimming, case-sensitive.
std::optional<Tab> fromDeepLink(const QString &word);

// Production: LLM, Monitoring, Infrastructure; beta hides LLM (the models are fixed there).
QList<Tab> visibleTabs(bool production);
// The first visible tab, where a freshly built page starts.
Tab defaultTab(bool production);

// The tab a pending request selects: nothing when there is no request or the word names no tab
// (the request then stays pending); otherwise the named tab when the run mode shows it, else
// Infrastructure, and the page then clears the request.
std::optional<Tab> pendingTabSelection(const std::optional<QString> &word, bool production);

// ---- watch lists (containers and processes) -------------------------------------------------------

// Name comparison: case-sensitive, canonically equivalent Unicode forms counting as the same name.
bool sameName(const QString &a, const QString &b);
bool containsName(const QStringList &list, const QString &name);

// The "Add" button is enabled while the typed text holds more than blanks.
bool canAdd(const QString &typed);
// The name that adding the typed text appends: the text without leading and trailing spaces and
// tabs (line breaks stay); nothing when that is empty or already listed (the field then keeps
// what was typed; otherwise the field is cleared).
std::optional<QString> nameToAdd(const QStringList &list, const QString &typed);
// The list without every entry equal to the name; the others keep their order.
QStringList removingName(const QStringList &list, const QString &name);
// The detected names that a stack detection appends, in the order found: those neither listed
// nor found earlier in the same pass.
QStringList namesToAppend(const QStringList &list, const QStringList &detected);

// The budget of "Detect stack", in seconds.
inline constexpr double detectionTimeoutSeconds = 5.0;
// Appends the detected names that the lists do not hold yet, containers first, in the order found;
// each append is its own change of the list.
void mergeDetected(AppState &state, const QStringList &containers, const QStringList &processes);
// Detects the running stack and merges what it found into the state, then calls `done`. It does
// not end with the screen that started it: once the detection is back, the merge goes to the state
// if it still exists; `done` is the screen's own business (it checks that it is still there).
QCoro::Task<> detectAndMergeStack(AppState &state, std::function<void()> done);

// ---- thresholds ---------------------------------------------------------------------------------

// The sliders' range and step, in percent.
inline constexpr double thresholdMinimum = 50;
inline constexpr double thresholdMaximum = 99;
inline constexpr double thresholdStep = 5;

// The integer part followed by "%" (92.5 reads "92%"), for any finite value however large; "—"
// for a value that is not a number or infinite.
QString percentLabel(double value);
// The label is in the warning colour below 80 %, in the secondary text colour from 80 % up.
bool percentIsWarning(double value);

// ---- models -------------------------------------------------------------------------------------

struct ModelOption {
    QString id;   // what the engine configuration receives
    QString name; // what the picker shows
    bool operator==(const ModelOption &) const = default;
};
// The 25 models the tier pickers offer, in display order.
const QList<ModelOption> &modelCatalog();
// The picker entry of a tier's model; nothing for an id outside the catalogue (the picker then
// shows no selection and the tier keeps its id).
std::optional<qsizetype> catalogIndex(const QString &id);

struct TierRow {
    QString title;
    QString subtitle;
};
// Tier 1 to 4, in order.
const QList<TierRow> &tierRows();

struct ModelSet {
    QString tier1;
    QString tier2;
    QString tier3;
    QString tier4;
    QString embedding;
    bool operator==(const ModelSet &) const = default;
};
ModelSet recommendedModels();
// "Use Recommended": the four tiers in order, then the embedding model. Nothing is saved and the
// proxy settings stay as they are.
void applyRecommendedModels(AppState &state);

// ---- the infrastructure tab's engine log ------------------------------------------------------------

// How many of the newest engine lines the tab shows.
inline constexpr int engineLogLines = 200;
// The newest lines of the in-memory engine log (daemonLogs), oldest first.
QStringList engineLogTail(const QStringList &logs);
// How many lines at the end of `shown` are the first lines of `next`: the view keeps those, drops
// the lines above them and appends the rest, so it ends up showing exactly `next` while a
// selection in the kept lines survives. The longest such run counts (logs repeat lines).
qsizetype engineLogOverlap(const QStringList &shown, const QStringList &next);
// The engine's own log file, which the supervisor fills and the tab names for the user to open.
QString engineLogFilePath();

// ---- actions ------------------------------------------------------------------------------------

// "Log Out": stops the engine, deletes the stored session, rewrites the engine's files without the
// session's credential, then marks the state signed out (isAuthenticated false, accessToken
// empty), which brings back the sign-in screen. No confirmation, no request.
void logOut(AppState &state);
// "Start"/"Stop": stops a running engine, starts a stopped one.
void toggleDaemon(AppState &state);
// "Save & Restart Daemon" of the LLM tab: stores the settings and rewrites the engine
// configuration, then restarts the engine (the start a moment later belongs to the state).
void saveAndRestartDaemon(AppState &state);

} // namespace settingspage
} // namespace kestro::state
