// The settings page's rules as tables: tabs by run mode and deep-link words, the pending-tab
// request, the version text, the watch-list edits, the thresholds' percent label, and the model
// catalogue with the recommended set.

#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/SettingsPage.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QtTest>

#include <limits>

using namespace kestro;
using namespace kestro::state;
using kestro::test::TestEnv;
using settingspage::Tab;

// These types are columns in the data tables below. The optional ones let a row say "no result"
// apart from any real value, such as an empty string or index 0.
Q_DECLARE_METATYPE(kestro::state::settingspage::Tab)
Q_DECLARE_METATYPE(std::optional<kestro::state::settingspage::Tab>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qsizetype>)

namespace {
// Precomposed and decomposed forms of the same name.
const QString kCafeComposed = QStringLiteral("caf\u00e9");
// The two strings look alike but hold 4 and 5 UTF-16 units, so QString's == calls them different.
// The watch-list tests expect them to count as one name.
const QString kCafeDecomposed = QStringLiteral("cafe\u0301");
} // namespace

// Most tests here are pairs: a _data function lists inputs with expected results, and its partner
// passes each row to a settingspage function that works on plain values. The version,
// production-default and recommended-set tests build a TestEnv first, because they go through
// platform or application state.
class TestSettingsPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void engineLogTail() {
        QStringList logs;
        for (int i = 0; i < 300; ++i)
            logs << QString::number(i);
        // The tail is the last 200 lines: of "0" to "299" it keeps "100" to "299". A shorter log
        // comes back whole, and an empty one stays empty.
        QCOMPARE(settingspage::engineLogTail(logs), logs.mid(100));
        QCOMPARE(settingspage::engineLogTail(logs.mid(0, 3)), logs.mid(0, 3));
        QCOMPARE(settingspage::engineLogTail({}), QStringList{});
    }

    // The overlap is the length of the longest run that both ends `shown` and begins `next`. Lines
    // of `next` after that run are the new ones: from a, b, c to b, c, d the run is b, c, so 2
    // lines are kept and d is new.
    void engineLogOverlap_data() {
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("next");
        QTest::addColumn<int>("kept");
        QTest::newRow("first lines") << QStringList{} << QStringList{"a"} << 0;
        QTest::newRow("a line appended") << QStringList{"a", "b"} << QStringList{"a", "b", "c"} << 2;
        QTest::newRow("oldest dropped") << QStringList{"a", "b", "c"} << QStringList{"b", "c", "d"} << 2;
        // Repeated lines: the longest run counts, so one new "x" is one appended line.
        QTest::newRow("repeats") << QStringList{"x", "x", "x"} << QStringList{"x", "x", "x", "x"} << 3;
        QTest::newRow("nothing in common") << QStringList{"a", "b"} << QStringList{"c"} << 0;
        // `next` may be shorter than `shown`; the run c, d then covers all of it and nothing is
        // left to append.
        QTest::newRow("the log cut to fewer lines") << QStringList{"a", "b", "c", "d"} << QStringList{"c", "d"} << 2;
    }
    void engineLogOverlap() {
        QFETCH(QStringList, shown);
        QFETCH(QStringList, next);
        QFETCH(int, kept);
        QCOMPARE(int(settingspage::engineLogOverlap(shown, next)), kept);
    }

    void tabs() {
        // The order matters, since the lists of raw words, titles and icons below are collected in
        // it. The parentheses around the braced list keep its commas from splitting the macro's
        // arguments.
        QCOMPARE(settingspage::allTabs(), (QList<Tab>{Tab::Llm, Tab::Monitoring, Tab::Infrastructure}));
        QStringList raws, titles, icons;
        for (Tab t : settingspage::allTabs()) {
            raws.append(settingspage::raw(t));
            titles.append(settingspage::title(t));
            icons.append(settingspage::icon(t));
            // raw() and fromRaw() must stay inverse for each tab, so a new tab needs both
            // directions.
            QCOMPARE(settingspage::fromRaw(settingspage::raw(t)), std::optional<Tab>(t));
        }
        QCOMPARE(raws, (QStringList{"llm", "monitoring", "infrastructure"}));
        QCOMPARE(titles, (QStringList{"LLM", "Monitoring", "Infrastructure"}));
        QCOMPARE(icons, (QStringList{"brain", "eye", "radio-tower"}));
        // fromRaw takes the exact raw word: neither the title "LLM" nor the alias "provider" is
        // accepted. Aliases belong to fromDeepLink.
        QCOMPARE(settingspage::fromRaw("LLM"), std::nullopt);
        QCOMPARE(settingspage::fromRaw("provider"), std::nullopt);

        QCOMPARE(settingspage::visibleTabs(true), (QList<Tab>{Tab::Llm, Tab::Monitoring, Tab::Infrastructure}));
        // Outside production the LLM tab is hidden, so the default moves on to Monitoring. In both
        // modes the default is the first visible tab.
        QCOMPARE(settingspage::visibleTabs(false), (QList<Tab>{Tab::Monitoring, Tab::Infrastructure}));
        QCOMPARE(settingspage::defaultTab(true), Tab::Llm);
        QCOMPARE(settingspage::defaultTab(false), Tab::Monitoring);
    }

    // Several words can lead to one tab, but matching is exact: another letter case, a blank or
    // line break at either end, or a plural gives no tab. The run mode plays no part at this
    // stage.
    void deepLinks_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<std::optional<Tab>>("tab");
        QTest::newRow("llm") << "llm" << std::optional(Tab::Llm);
        QTest::newRow("provider") << "provider" << std::optional(Tab::Llm);
        QTest::newRow("monitoring") << "monitoring" << std::optional(Tab::Monitoring);
        QTest::newRow("watchers") << "watchers" << std::optional(Tab::Monitoring);
        QTest::newRow("infrastructure") << "infrastructure" << std::optional(Tab::Infrastructure);
        QTest::newRow("machines") << "machines" << std::optional(Tab::Infrastructure);
        QTest::newRow("relay") << "relay" << std::optional(Tab::Infrastructure);
        QTest::newRow("daemon") << "daemon" << std::optional(Tab::Infrastructure);
        QTest::newRow("the title LLM") << "LLM" << std::optional<Tab>();
        QTest::newRow("Provider") << "Provider" << std::optional<Tab>();
        QTest::newRow("blank before") << " relay" << std::optional<Tab>();
        QTest::newRow("blank after") << "relay " << std::optional<Tab>();
        QTest::newRow("line break after") << "daemon\n" << std::optional<Tab>();
        QTest::newRow("empty") << "" << std::optional<Tab>();
        QTest::newRow("another destination") << "settings" << std::optional<Tab>();
        QTest::newRow("plural") << "relays" << std::optional<Tab>();
    }
    void deepLinks() {
        QFETCH(QString, word);
        QFETCH(std::optional<Tab>, tab);
        QCOMPARE(settingspage::fromDeepLink(word), tab);
    }

    // What a pending request selects in each run mode; nothing means the request stays pending.
    void pendingRequest_data() {
        QTest::addColumn<std::optional<QString>>("word");
        QTest::addColumn<bool>("production");
        QTest::addColumn<std::optional<Tab>>("selected");
        const std::optional<Tab> none;
        QTest::newRow("no request, production") << std::optional<QString>() << true << none;
        QTest::newRow("no request, beta") << std::optional<QString>() << false << none;
        QTest::newRow("llm, production") << std::optional<QString>("llm") << true << std::optional(Tab::Llm);
        QTest::newRow("provider, production") << std::optional<QString>("provider") << true << std::optional(Tab::Llm);
        // In beta the LLM tab is hidden, and a request for it lands on Infrastructure, not on
        // Monitoring, which is the default tab. Replacing this fallback with defaultTab() would
        // break this row and the next.
        QTest::newRow("llm, beta") << std::optional<QString>("llm") << false << std::optional(Tab::Infrastructure);
        QTest::newRow("provider, beta") << std::optional<QString>("provider") << false
                                        << std::optional(Tab::Infrastructure);
        QTest::newRow("watchers, beta") << std::optional<QString>("watchers") << false
                                        << std::optional(Tab::Monitoring);
        QTest::newRow("watchers, production")
            << std::optional<QString>("watchers") << true << std::optional(Tab::Monitoring);
        // These four words select the same tab in both modes, so each gets a production row and a
        // beta row.
        for (const char *word : {"relay", "daemon", "machines", "infrastructure"}) {
            QTest::addRow("%s, production", word)
                << std::optional<QString>(word) << true << std::optional(Tab::Infrastructure);
            QTest::addRow("%s, beta", word)
                << std::optional<QString>(word) << false << std::optional(Tab::Infrastructure);
        }
        // An unknown word selects nothing, even in beta. The Infrastructure fallback is for a
        // known tab that is hidden, not for a word that names no tab.
        QTest::newRow("LLM, production") << std::optional<QString>("LLM") << true << none;
        QTest::newRow("LLM, beta") << std::optional<QString>("LLM") << false << none;
        QTest::newRow("blank relay, beta") << std::optional<QString>(" relay") << false << none;
        QTest::newRow("empty word") << std::optional<QString>("") << true << none;
    }
    void pendingRequest() {
        QFETCH(std::optional<QString>, word);
        QFETCH(bool, production);
        QFETCH(std::optional<Tab>, selected);
        QCOMPARE(settingspage::pendingTabSelection(word, production), selected);
        // Whatever the table expects, a selected tab must also be one the run mode shows; this
        // catches a row that names a hidden tab.
        if (selected)
            QVERIFY(settingspage::visibleTabs(production).contains(*selected));
    }

    // Each half has its own fallback: an empty version becomes 1.0 and an empty build becomes 1,
    // so a missing version with build 41 reads "1.0 (41)".
    void versionText_data() {
        QTest::addColumn<QString>("shortVersion");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("text");
        QTest::newRow("both given") << "2.3"
                                    << "41"
                                    << "2.3 (41)";
        QTest::newRow("both missing") << ""
                                      << ""
                                      << "1.0 (1)";
        QTest::newRow("version missing") << ""
                                         << "41"
                                         << "1.0 (41)";
        QTest::newRow("build missing") << "2.3"
                                       << ""
                                       << "2.3 (1)";
        // Nothing is trimmed, so the version's trailing space and the separator give two spaces
        // before the bracket. A build of "0" is a given value, not a missing one.
        QTest::newRow("taken as it is") << " 2.3-beta "
                                        << "0"
                                        << " 2.3-beta  (0)";
    }
    void versionText() {
        QFETCH(QString, shortVersion);
        QFETCH(QString, build);
        QFETCH(QString, text);
        TestEnv env;
        // appVersionString() takes no arguments, so the row's values reach it through the testing
        // seam.
        platform::testing::seam().shortVersion = shortVersion;
        platform::testing::seam().buildNumber = build;
        QCOMPARE(platform::appVersionString(), text);
    }

    // Two answers are checked for the same text. canAdd asks whether anything is left after
    // trimming, while nameToAdd also refuses a name already listed. So "web" enables the button
    // and yet adds nothing.
    void addName_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");                 // the "Add" button
        QTest::addColumn<std::optional<QString>>("added"); // nothing: the list and the field stay
        const QStringList list{"web", "db", kCafeComposed};
        QTest::newRow("new name") << list << "cache" << true << std::optional<QString>("cache");
        QTest::newRow("spaces around") << list << "  cache  " << true << std::optional<QString>("cache");
        QTest::newRow("tabs around") << list << "\tcache\t" << true << std::optional<QString>("cache");
        // Trimming covers Unicode spaces too, here U+00A0 in front and U+3000 behind.
        QTest::newRow("no-break and ideographic spaces")
            << list << QStringLiteral("\u00a0cache\u3000") << true << std::optional<QString>("cache");
        // A line break is not trimmed, and further down a lone "\n" even counts as a name.
        // QString::trimmed() would strip both, so it cannot stand in for the trimming expected
        // here.
        QTest::newRow("line break stays") << list << "cache\n" << true << std::optional<QString>("cache\n");
        QTest::newRow("inner space stays") << list << " my app " << true << std::optional<QString>("my app");
        QTest::newRow("empty") << list << "" << false << std::optional<QString>();
        QTest::newRow("only spaces") << list << "   " << false << std::optional<QString>();
        QTest::newRow("only tabs and spaces") << list << " \t " << false << std::optional<QString>();
        QTest::newRow("only a line break") << list << "\n" << true << std::optional<QString>("\n");
        QTest::newRow("already listed") << list << "web" << true << std::optional<QString>();
        // The duplicate check looks at the trimmed text: " db\t" becomes "db", which is listed.
        QTest::newRow("listed after trimming") << list << " db\t" << true << std::optional<QString>();
        QTest::newRow("letter case differs") << list << "Web" << true << std::optional<QString>("Web");
        // The list holds the composed form, so the decomposed one is a duplicate; letter case, in
        // contrast, makes a different name.
        QTest::newRow("canonically equivalent") << list << kCafeDecomposed << true << std::optional<QString>();
        QTest::newRow("first name") << QStringList{} << "web" << true << std::optional<QString>("web");
    }
    void addName() {
        QFETCH(QStringList, list);
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        QFETCH(std::optional<QString>, added);
        QCOMPARE(settingspage::canAdd(typed), enabled);
        QCOMPARE(settingspage::nameToAdd(list, typed), added);
    }

    // Removal takes out all entries equal to the name and keeps the order of the rest. An absent
    // name leaves the list as it was.
    void removeName_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("one entry") << QStringList{"a", "b", "c"} << "b" << QStringList{"a", "c"};
        QTest::newRow("every duplicate") << QStringList{"b", "a", "b", "c", "b"} << "b" << QStringList{"a", "c"};
        QTest::newRow("absent") << QStringList{"a", "c"} << "b" << QStringList{"a", "c"};
        QTest::newRow("letter case differs") << QStringList{"a", "B"} << "b" << QStringList{"a", "B"};
        // Either spelling removes both, leaving only "x". Plain string equality would leave the
        // decomposed entry behind.
        QTest::newRow("canonically equivalent")
            << QStringList{kCafeComposed, "x", kCafeDecomposed} << kCafeComposed << QStringList{"x"};
        QTest::newRow("last entry") << QStringList{"a"} << "a" << QStringList{};
    }
    void removeName() {
        QFETCH(QStringList, list);
        QFETCH(QString, name);
        QFETCH(QStringList, after);
        QCOMPARE(settingspage::removingName(list, name), after);
    }

    // The result holds just the names to add, not the merged list, in the order they were
    // detected.
    void mergeDetected_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QStringList>("detected");
        QTest::addColumn<QStringList>("appended");
        QTest::newRow("only listed names") << QStringList{"web", "db"} << QStringList{"db", "web"} << QStringList{};
        // "redis" and "api" are new and keep their order; "web" between them is listed already and
        // drops out.
        QTest::newRow("new names in the order found")
            << QStringList{"web"} << QStringList{"redis", "web", "api"} << QStringList{"redis", "api"};
        // A detected name is compared with the names already picked as well as with the list, so
        // the second "nginx" is dropped even though the list is empty.
        QTest::newRow("found twice, added once")
            << QStringList{} << QStringList{"nginx", "nginx"} << QStringList{"nginx"};
        QTest::newRow("letter case differs") << QStringList{"Web"} << QStringList{"web"} << QStringList{"web"};
        QTest::newRow("canonically equivalent")
            << QStringList{kCafeComposed} << QStringList{kCafeDecomposed} << QStringList{};
        QTest::newRow("nothing found") << QStringList{"web"} << QStringList{} << QStringList{};
        QTest::newRow("listed duplicates stay out of it")
            << QStringList{"a", "a"} << QStringList{"a", "b"} << QStringList{"b"};
    }
    void mergeDetected() {
        QFETCH(QStringList, list);
        QFETCH(QStringList, detected);
        QFETCH(QStringList, appended);
        QCOMPARE(settingspage::namesToAppend(list, detected), appended);
    }

    // The label cuts the fraction off towards zero, while the warning tests the uncut value
    // against 80. So 79.99 reads "79%" and warns, and 80 itself does not.
    void percentLabel_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("warning");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("75") << 75.0 << "75%" << true;
        QTest::newRow("80") << 80.0 << "80%" << false;
        QTest::newRow("92.5") << 92.5 << "92%" << false;
        QTest::newRow("42") << 42.0 << "42%" << true;
        QTest::newRow("97.5") << 97.5 << "97%" << false;
        QTest::newRow("85") << 85.0 << "85%" << false;
        QTest::newRow("just below 80") << 79.99 << "79%" << true;
        // Rounding to the nearest whole number would show 100% here.
        QTest::newRow("99.999") << 99.999 << "99%" << false;
        // Values that are not finite get a dash for a label. The warning still follows the
        // comparison with 80: false for NaN, which compares false with everything, false for
        // infinity and true for minus infinity.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "—" << false;
        QTest::newRow("inf") << inf << "—" << false;
        QTest::newRow("-inf") << -inf << "—" << true;
        // 1e20 is above the 64-bit integer limit of about 9.2e18, so the label cannot be made
        // through a cast to such an integer.
        QTest::newRow("beyond 64 bits") << 1e20 << "100000000000000000000%" << false;
        // Cutting -0.5 leaves zero, and the label must not carry the minus sign as "-0%".
        QTest::newRow("small negative") << -0.5 << "0%" << true;
        QTest::newRow("negative") << -12.7 << "-12%" << true;
    }
    void percentLabel() {
        QFETCH(double, value);
        QFETCH(QString, label);
        QFETCH(bool, warning);
        QCOMPARE(settingspage::percentLabel(value), label);
        QCOMPARE(settingspage::percentIsWarning(value), warning);
    }

    void catalogue() {
        QStringList rows;
        // Joining id and name into one string lets a single comparison check both, along with the
        // order and the number of entries.
        for (const settingspage::ModelOption &m : settingspage::modelCatalog())
            rows.append(m.id + QLatin1Char('|') + m.name);
        // Positions count: catalogIndex_data expects indexes 0, 11 and 24 from this list, so
        // inserting or moving a model means changing those rows too.
        const QStringList expected{
            "claude-opus-4-6|Claude Opus 4.6",
            "claude-opus-4-5-20251101|Claude Opus 4.5",
            "claude-opus-4-1-20250805|Claude Opus 4.1",
            "claude-opus-4-20250514|Claude Opus 4",
            "claude-sonnet-4-6|Claude Sonnet 4.6",
            "claude-sonnet-4-5-20250929|Claude Sonnet 4.5",
            "claude-sonnet-4-20250514|Claude Sonnet 4",
            "claude-3-7-sonnet-20250219|Claude 3.7 Sonnet",
            "claude-haiku-4-5-20251001|Claude Haiku 4.5",
            "claude-3-5-haiku-20241022|Claude 3.5 Haiku",
            "gpt-5.4|GPT-5.4",
            "gpt-5.4-mini|GPT-5.4 Mini",
            "gpt-5.3-codex|GPT-5.3 Codex",
            "gpt-5.3-codex-spark|GPT-5.3 Codex Spark",
            "gpt-5.2|GPT-5.2",
            "gpt-5.2-codex|GPT-5.2 Codex",
            "gpt-5.1|GPT-5.1",
            "gpt-5.1-codex|GPT-5.1 Codex",
            "gpt-5.1-codex-max|GPT-5.1 Codex Max",
            "gpt-5.1-codex-mini|GPT-5.1 Codex Mini",
            "gpt-5|GPT-5",
            "gpt-5-codex|GPT-5 Codex",
            "gpt-5-codex-mini|GPT-5 Codex Mini",
            "deepseek-v3|DeepSeek V3",
            "deepseek-r1|DeepSeek R1",
        };
        QCOMPARE(rows, expected);

        QStringList tiers;
        for (const settingspage::TierRow &t : settingspage::tierRows())
            tiers.append(t.title + QLatin1Char('|') + t.subtitle);
        QCOMPARE(tiers, (QStringList{QStringLiteral("Tier 1 \u2014 Fast|Parsing, classification"),
                                     QStringLiteral("Tier 2 \u2014 Workhorse|Planning, execution"),
                                     QStringLiteral("Tier 3 \u2014 Reasoning|Complex debugging"),
                                     QStringLiteral("Tier 4 \u2014 Background|Summaries, compaction")}));
    }

    // The lookup matches a whole id exactly. A shortened id, another letter case or a display name
    // finds nothing, and the absent result stays distinct from index 0.
    void catalogIndex_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<std::optional<qsizetype>>("index");
        QTest::newRow("first") << "claude-opus-4-6" << std::optional<qsizetype>(0);
        QTest::newRow("middle") << "gpt-5.4-mini" << std::optional<qsizetype>(11);
        QTest::newRow("last") << "deepseek-r1" << std::optional<qsizetype>(24);
        QTest::newRow("prefix of an id") << "gpt-5.4-min" << std::optional<qsizetype>();
        QTest::newRow("letter case") << "GPT-5.4" << std::optional<qsizetype>();
        QTest::newRow("a name, not an id") << "DeepSeek R1" << std::optional<qsizetype>();
        // This id is what beta mode holds for tiers 1 and 4, and the catalogue does not list it.
        QTest::newRow("beta's fixed model") << "deepseek-v4-flash" << std::optional<qsizetype>();
        QTest::newRow("empty") << "" << std::optional<qsizetype>();
    }
    void catalogIndex() {
        QFETCH(QString, id);
        QFETCH(std::optional<qsizetype>, index);
        QCOMPARE(settingspage::catalogIndex(id), index);
    }

    // Every built-in production model is in the catalogue, so each picker shows a name.
    void productionDefaultsAreInTheCatalogue() {
        TestEnv env;
        // The mode is set before AppState is built, so that the state starts with the production
        // models and not with beta's fixed ones.
        env.setMode(QByteArray("production"));
        AppState state;
        for (const QString &id : {state.tier1Model(), state.tier2Model(), state.tier3Model(), state.tier4Model()})
            QVERIFY2(settingspage::catalogIndex(id), qPrintable(id));
    }

    void recommendedSet() {
        TestEnv env;
        env.setMode(QByteArray("production"));
        AppState state;
        // Tier 1 and the embedding model start away from the recommended values, so the final
        // comparison shows that they were replaced. Tiers 2 to 4 are not set, although the
        // settings-key table gives them production defaults equal to the recommended models; their
        // signals are expected below all the same.
        state.setTier1Model("deepseek-r1");
        state.setEmbeddingModel("");
        // The blanks around the address are deliberate: the check at the end would notice even a
        // trim of the proxy setting.
        state.setProxyURL(" https://proxy.example/v1 ");
        state.setProxyApiKey("key");

        QStringList order;
        // Makes a slot that appends its label to the shared list, so the list shows the order in
        // which the signals arrived and not just that they did. `name` can be kept as a pointer
        // because the callers pass string literals.
        auto record = [&](const char *name) { return [&order, name] { order.append(QLatin1String(name)); }; };
        connect(&state, &AppState::tier1ModelChanged, this, record("tier1"));
        connect(&state, &AppState::tier2ModelChanged, this, record("tier2"));
        connect(&state, &AppState::tier3ModelChanged, this, record("tier3"));
        connect(&state, &AppState::tier4ModelChanged, this, record("tier4"));
        connect(&state, &AppState::embeddingModelChanged, this, record("embedding"));
        // The spies start after the proxy values were set above, so those changes are not counted
        // and both counts must stay 0.
        QSignalSpy proxy(&state, &AppState::proxyURLChanged);
        QSignalSpy proxyKey(&state, &AppState::proxyApiKeyChanged);

        settingspage::applyRecommendedModels(state);
        QCOMPARE(order, (QStringList{"tier1", "tier2", "tier3", "tier4", "embedding"}));
        const settingspage::ModelSet expected{"gpt-5.4", "claude-sonnet-4-6", "claude-opus-4-6", "gpt-5.4-mini",
                                              "text-embedding-3-small"};
        QCOMPARE(settingspage::recommendedModels(), expected);
        QCOMPARE((settingspage::ModelSet{state.tier1Model(), state.tier2Model(), state.tier3Model(), state.tier4Model(),
                                         state.embeddingModel()}),
                 expected);
        // The embedding model is left out of this check because the catalogue has no entry for it.
        for (const QString &id : {expected.tier1, expected.tier2, expected.tier3, expected.tier4})
            QVERIFY2(settingspage::catalogIndex(id), qPrintable(id));
        // The proxy is left alone and nothing is stored.
        QCOMPARE(proxy.count(), 0);
        QCOMPARE(proxyKey.count(), 0);
        QCOMPARE(state.proxyURL(), QStringLiteral(" https://proxy.example/v1 "));
        // Applying the set changes the state in memory only. These checks also cover the setters
        // called at the start: neither their models nor the proxy key may have been saved.
        QVERIFY(!platform::userDefaults()->contains("tier1Model"));
        QVERIFY(!platform::userDefaults()->contains("embeddingModel"));
        QVERIFY(!env.keychain->operations.contains("save:proxyApiKey"));
    }
};

// No widgets are created here, so a QCoreApplication without a GUI is enough.
QTEST_GUILESS_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
