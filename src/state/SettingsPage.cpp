/*
 * Answers the settings page's questions with free functions and constant tables, and carries out
 * its actions on an AppState passed in by the caller. The tab lookups all read one table, so its
 * row order sets both the display order and the default tab. The watch-list functions share one
 * name comparison, so adding, removing and merging agree on what a duplicate is. Stack detection
 * is a coroutine that ends by merging its result through the state's setters. Beyond the constant
 * tables nothing is kept between calls.
 */
#include "state/SettingsPage.h"

#include "engine/EngineEnvironment.h"
#include "engine/StackDetector.h"
#include "platform/TaskRunner.h"
#include "platform/Text.h"
#include "state/AppState.h"
#include "state/ConfigController.h"
#include "state/EngineLifecycle.h"

#include <QScopeGuard>

#include <algorithm>
#include <cmath>

namespace kestro::state::settingspage {

const QList<TabInfo> &tabTable() {
    // A brain, an eye, and a mast sending waves to both sides.
    static const QList<TabInfo> table{
        {Tab::Llm,
         QStringLiteral("llm"),
         QStringLiteral("LLM"),
         QStringLiteral("brain"),
         {QStringLiteral("provider")},
         false},
        {Tab::Monitoring,
         QStringLiteral("monitoring"),
         QStringLiteral("Monitoring"),
         QStringLiteral("eye"),
         {QStringLiteral("watchers")},
         true},
        {Tab::Infrastructure,
         QStringLiteral("infrastructure"),
         QStringLiteral("Infrastructure"),
         QStringLiteral("radio-tower"),
         {QStringLiteral("machines"), QStringLiteral("relay"), QStringLiteral("daemon")},
         true},
    };
    return table;
}

namespace {
// The search result is dereferenced without a check, so each enumerator of Tab must have a row in
// tabTable; add the row together with the enumerator.
const TabInfo &infoOf(Tab t) {
    const QList<TabInfo> &table = tabTable();
    return *std::ranges::find(table, t, &TabInfo::tab);
}
} // namespace

QList<Tab> allTabs() {
    QList<Tab> tabs;
    for (const TabInfo &info : tabTable())
        tabs.append(info.tab);
    return tabs;
}

QString raw(Tab t) { return infoOf(t).raw; }

QString title(Tab t) { return infoOf(t).title; }

QString icon(Tab t) { return infoOf(t).icon; }

std::optional<Tab> fromRaw(const QString &value) {
    for (const TabInfo &info : tabTable())
        if (info.raw == value)
            return info.tab;
    return std::nullopt;
}

std::optional<Tab> fromDeepLink(const QString &word) {
    // The first matching row wins, so a word must not appear in two rows. "relay" is found among
    // the extra words of Infrastructure, "monitoring" through the row's raw value.
    for (const TabInfo &info : tabTable())
        if (info.raw == word || info.deepLinkWords.contains(word))
            return info.tab;
    return std::nullopt;
}

QList<Tab> visibleTabs(bool production) {
    QList<Tab> tabs;
    for (const TabInfo &info : tabTable())
        if (production || info.inBeta)
            tabs.append(info.tab);
    return tabs;
}

// constFirst needs a non-empty list, so at least one row must keep inBeta true. With the present
// table production starts on Llm and beta on Monitoring.
Tab defaultTab(bool production) { return visibleTabs(production).constFirst(); }

std::optional<Tab> pendingTabSelection(const std::optional<QString> &word, bool production) {
    if (!word)
        return std::nullopt;
    const std::optional<Tab> tab = fromDeepLink(*word);
    if (!tab)
        return std::nullopt;
    // In beta "provider" still resolves to Llm, which is not visible there, so the request lands
    // on Infrastructure instead of selecting a hidden tab.
    return visibleTabs(production).contains(*tab) ? *tab : Tab::Infrastructure;
}

bool sameName(const QString &a, const QString &b) {
    // The plain comparison settles identical strings without normalizing. Otherwise both sides are
    // composed first, so "é" stored as one code point equals "e" followed by a combining accent.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool containsName(const QStringList &list, const QString &name) {
    return std::any_of(list.cbegin(), list.cend(), [&](const QString &entry) { return sameName(entry, name); });
}

bool canAdd(const QString &typed) { return !platform::trimBlanks(typed).isEmpty(); }

std::optional<QString> nameToAdd(const QStringList &list, const QString &typed) {
    const QString name = platform::trimBlanks(typed);
    // The check uses the trimmed name, so typing " redis " when "redis" is listed adds nothing.
    if (name.isEmpty() || containsName(list, name))
        return std::nullopt;
    return name;
}

QStringList removingName(const QStringList &list, const QString &name) {
    QStringList out;
    for (const QString &entry : list)
        if (!sameName(entry, name))
            out.append(entry);
    return out;
}

QStringList namesToAppend(const QStringList &list, const QStringList &detected) {
    // `seen` starts as the current list and grows with each accepted name, which also catches
    // repeats within `detected`: list [a] with detected [b, a, b] gives [b].
    QStringList seen = list;
    QStringList out;
    for (const QString &name : detected) {
        if (containsName(seen, name))
            continue;
        seen.append(name);
        out.append(name);
    }
    return out;
}

void mergeDetected(AppState &state, const QStringList &containers, const QStringList &processes) {
    // The list is read from the state again for each name, so every append builds on the one
    // before it and a name repeated in the input is compared with the entry just added.
    for (const QString &name : containers) {
        if (!containsName(state.watchedContainers(), name))
            state.setWatchedContainers(state.watchedContainers() + QStringList{name});
    }
    for (const QString &name : processes) {
        if (!containsName(state.watchedProcesses(), name))
            state.setWatchedProcesses(state.watchedProcesses() + QStringList{name});
    }
}

// `done` is taken by value and so lives in the coroutine frame, which outlasts the guard that
// refers to it. `state` is only a reference: the coroutine must not be resumed after the state is
// gone.
QCoro::Task<> detectAndMergeStack(AppState &state, std::function<void()> done) {
    // The caller hears of the end however it comes, the state's runner stopping included.
    const auto finished = qScopeGuard([&done] {
        if (done)
            done();
    });
    // Whether Docker answered does not matter here: without it only processes are found.
    const engine::stackdetect::StackResult found = co_await engine::stackdetect::detectStack(detectionTimeoutSeconds);
    // The merge comes before the guard runs at the end of the scope, so on a normal finish `done`
    // already sees the merged lists.
    mergeDetected(state, found.containers, found.processes);
}

// Truncates instead of rounding, so 79.9 reads "79%" and matches the warning colour that
// percentIsWarning gives it; rounding would show a warning-coloured "80%". Formatting the double
// directly avoids an integer conversion that could overflow for large values.
QString percentLabel(double value) {
    if (!std::isfinite(value))
        return QStringLiteral("—");
    // Adding zero turns the negative zero of a small negative value into "0".
    return QString::number(std::trunc(value) + 0.0, 'f', 0) + QLatin1Char('%');
}

// The untruncated value is compared. NaN compares false, so its dash is not in the warning colour.
bool percentIsWarning(double value) { return value < 80; }

// The position in this list is the index that catalogIndex returns, so reordering rows moves the
// picker entries. Ids must stay unique, because the lookup stops at the first match.
const QList<ModelOption> &modelCatalog() {
    static const QList<ModelOption> catalog{
        {QStringLiteral("claude-opus-4-6"), QStringLiteral("Claude Opus 4.6")},
        {QStringLiteral("claude-opus-4-5-20251101"), QStringLiteral("Claude Opus 4.5")},
        {QStringLiteral("claude-opus-4-1-20250805"), QStringLiteral("Claude Opus 4.1")},
        {QStringLiteral("claude-opus-4-20250514"), QStringLiteral("Claude Opus 4")},
        {QStringLiteral("claude-sonnet-4-6"), QStringLiteral("Claude Sonnet 4.6")},
        {QStringLiteral("claude-sonnet-4-5-20250929"), QStringLiteral("Claude Sonnet 4.5")},
        {QStringLiteral("claude-sonnet-4-20250514"), QStringLiteral("Claude Sonnet 4")},
        {QStringLiteral("claude-3-7-sonnet-20250219"), QStringLiteral("Claude 3.7 Sonnet")},
        {QStringLiteral("claude-haiku-4-5-20251001"), QStringLiteral("Claude Haiku 4.5")},
        {QStringLiteral("claude-3-5-haiku-20241022"), QStringLiteral("Claude 3.5 Haiku")},
        {QStringLiteral("gpt-5.4"), QStringLiteral("GPT-5.4")},
        {QStringLiteral("gpt-5.4-mini"), QStringLiteral("GPT-5.4 Mini")},
        {QStringLiteral("gpt-5.3-codex"), QStringLiteral("GPT-5.3 Codex")},
        {QStringLiteral("gpt-5.3-codex-spark"), QStringLiteral("GPT-5.3 Codex Spark")},
        {QStringLiteral("gpt-5.2"), QStringLiteral("GPT-5.2")},
        {QStringLiteral("gpt-5.2-codex"), QStringLiteral("GPT-5.2 Codex")},
        {QStringLiteral("gpt-5.1"), QStringLiteral("GPT-5.1")},
        {QStringLiteral("gpt-5.1-codex"), QStringLiteral("GPT-5.1 Codex")},
        {QStringLiteral("gpt-5.1-codex-max"), QStringLiteral("GPT-5.1 Codex Max")},
        {QStringLiteral("gpt-5.1-codex-mini"), QStringLiteral("GPT-5.1 Codex Mini")},
        {QStringLiteral("gpt-5"), QStringLiteral("GPT-5")},
        {QStringLiteral("gpt-5-codex"), QStringLiteral("GPT-5 Codex")},
        {QStringLiteral("gpt-5-codex-mini"), QStringLiteral("GPT-5 Codex Mini")},
        {QStringLiteral("deepseek-v3"), QStringLiteral("DeepSeek V3")},
        {QStringLiteral("deepseek-r1"), QStringLiteral("DeepSeek R1")},
    };
    return catalog;
}

// Ids are compared whole, so an id lacking its date suffix is not matched to the dated entry.
// Index 0 is a valid answer: callers must test whether the optional holds a value, not whether the
// number is zero.
std::optional<qsizetype> catalogIndex(const QString &id) {
    const QList<ModelOption> &catalog = modelCatalog();
    for (qsizetype i = 0; i < catalog.size(); ++i)
        if (catalog.at(i).id == id)
            return i;
    return std::nullopt;
}

const QList<TierRow> &tierRows() {
    static const QList<TierRow> rows{
        {QStringLiteral("Tier 1 — Fast"), QStringLiteral("Parsing, classification")},
        {QStringLiteral("Tier 2 — Workhorse"), QStringLiteral("Planning, execution")},
        {QStringLiteral("Tier 3 — Reasoning"), QStringLiteral("Complex debugging")},
        {QStringLiteral("Tier 4 — Background"), QStringLiteral("Summaries, compaction")},
    };
    return rows;
}

// The values are assigned by position, following the field order of ModelSet. The four tier ids
// also stand in modelCatalog, which lets the pickers show them as selected; the embedding id does
// not.
ModelSet recommendedModels() {
    return {QStringLiteral("gpt-5.4"), QStringLiteral("claude-sonnet-4-6"), QStringLiteral("claude-opus-4-6"),
            QStringLiteral("gpt-5.4-mini"), QStringLiteral("text-embedding-3-small")};
}

void applyRecommendedModels(AppState &state) {
    const ModelSet set = recommendedModels();
    state.setTier1Model(set.tier1);
    state.setTier2Model(set.tier2);
    state.setTier3Model(set.tier3);
    state.setTier4Model(set.tier4);
    state.setEmbeddingModel(set.embedding);
}

QStringList engineLogTail(const QStringList &logs) {
    // With 250 lines the slice starts at 50 and keeps 200. With 30 lines the difference is
    // negative, and the clamp to 0 keeps them all.
    return logs.mid(std::max<qsizetype>(0, logs.size() - engineLogLines));
}

qsizetype engineLogOverlap(const QStringList &shown, const QStringList &next) {
    // Lengths are tried from the longest down, so the first match is the answer: shown [a, b, b]
    // and next [b, b, c] fail at 3 and match at 2. Starting from the shorter size keeps both
    // ranges inside their lists, and an empty list skips the loop.
    for (qsizetype k = std::min(shown.size(), next.size()); k > 0; --k) {
        if (std::equal(shown.cend() - k, shown.cend(), next.cbegin()))
            return k;
    }
    return 0;
}

QString engineLogFilePath() { return engine::logFilePath(); }

void logOut(AppState &state) {
    // The engine is stopped first, so nothing reads its files while they are rewritten.
    state.engine().stop();
    state.signOut();
}

void toggleDaemon(AppState &state) {
    if (state.daemonRunning())
        state.engine().stop();
    else
        state.startDaemon();
}

void saveAndRestartDaemon(AppState &state) {
    // The settings are saved first so that the restarted engine finds the new configuration.
    state.config().saveSettings();
    state.restartDaemonSoon();
}

} // namespace kestro::state::settingspage
