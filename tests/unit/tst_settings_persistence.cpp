// Saving the settings and reading them back in a new state object, per run mode: user
// defaults, the proxy key in the keychain, the engine configuration file, and the settings
// snapshot handed to the usage-event client.

#include "engine/ConfigFile.h"
#include "services/AppEventClient.h"
#include "state/AppState.h"
#include "state/ConfigController.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QSettings>
#include <QtTest>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::model;
using namespace kestro::services;
using namespace kestro::state;
using kestro::test::TestEnv;

namespace {

// Each test builds a TestEnv, lets one AppState save through its ConfigController, and then looks
// at what came out: the fields of a fresh AppState, the raw user defaults, the fake keychain with
// its operation log, the engine's file, or the buffered events. The TestEnv is declared before the
// states, so it outlives them and every state of a test reads the same stores. The run mode is set
// on the TestEnv ahead of the state that should see it; without a mode the state runs as beta.
const QByteArray kProduction = "production";

// The buffer belongs to the shared client and not to a test's TestEnv, so callers compare against
// a count taken beforehand instead of expecting it to start at zero.
QList<QJsonObject> settingsEvents() {
    QList<QJsonObject> out;
    for (const QJsonObject &e : AppEventClient::shared().buffer()) {
        if (e.value(QLatin1String("event_type")).toString() == QLatin1String("settings_changed"))
            out.append(e);
    }
    return out;
}

// Fills the state without saving it. The texts all differ from one another, so two settings stored
// under each other's key would show up when read back.
void setChoices(AppState &s) {
    s.setIsOnboarded(true);
    s.setMachinesTabPolicy(MachinesTabPolicy::AlwaysHide);
    s.setRelayChannel(QStringLiteral("kestro-0123456789ab"));
    s.setTier1Model(QStringLiteral("model-one"));
    s.setTier2Model(QStringLiteral("model-two"));
    s.setTier3Model(QStringLiteral("model-three"));
    s.setTier4Model(QStringLiteral("model-four"));
    s.setEmbeddingModel(QStringLiteral("embed-x"));
    s.setProxyURL(QStringLiteral("https://proxy.example/v1"));
    s.setProxyApiKey(QStringLiteral("sk-proxy-secret"));
}

} // namespace

class SettingsPersistenceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTripPerRunMode_data() {
        QTest::addColumn<bool>("production");
        QTest::newRow("production") << true;
        QTest::newRow("beta") << false;
    }

    void roundTripPerRunMode() {
        QFETCH(bool, production);
        TestEnv env;
        // An absent mode selects beta. It has to be in place before the first state is built, and
        // it stays the same for the save and the read.
        env.setMode(production ? std::optional<QByteArray>(kProduction) : std::nullopt);
        {
            // This state is gone before the next one is built, so what the second one returns can
            // only have come from storage.
            AppState s;
            setChoices(s);
            s.config().saveSettings();
        }
        AppState again;
        // These three settings come back in both modes; the branches below cover those that depend
        // on the mode.
        QVERIFY(again.isOnboarded());
        QCOMPARE(again.machinesTabPolicy(), MachinesTabPolicy::AlwaysHide);
        QCOMPARE(again.relayChannel(), QStringLiteral("kestro-0123456789ab"));
        if (production) {
            QCOMPARE(again.tier1Model(), QStringLiteral("model-one"));
            QCOMPARE(again.tier2Model(), QStringLiteral("model-two"));
            QCOMPARE(again.tier3Model(), QStringLiteral("model-three"));
            QCOMPARE(again.tier4Model(), QStringLiteral("model-four"));
            QCOMPARE(again.embeddingModel(), QStringLiteral("embed-x"));
            QCOMPARE(again.proxyURL(), QStringLiteral("https://proxy.example/v1"));
            QCOMPARE(again.proxyApiKey(), QStringLiteral("sk-proxy-secret"));
        } else {
            // Beta mode ignores stored models and proxy.
            QCOMPARE(again.tier1Model(), QStringLiteral("deepseek-v4-flash"));
            // The save was given embed-x and its own proxy address, yet a new beta state shows its
            // built-in values, and an empty proxy key.
            QCOMPARE(again.embeddingModel(), QStringLiteral("text-embedding-3-small"));
            QCOMPARE(again.proxyURL(), AppState::hostedProxyURL());
            QCOMPARE(again.proxyApiKey(), QString());
            // The proxy key never reaches the keychain in beta mode.
            QVERIFY(!env.keychain->items.contains(QStringLiteral("proxyApiKey")));
        }
    }

    // The contains() loop carries this test: reading a missing key as text also gives an empty
    // string, so the value checks alone could not tell an unwritten setting from an empty one.
    void everyKeyIsWrittenEvenWhenEmpty() {
        TestEnv env;
        env.setMode(kProduction);
        AppState s;
        s.setRelayChannel(QString());
        s.setTier3Model(QString());
        s.setProxyURL(QString());
        s.config().saveSettings();
        auto d = platform::userDefaults();
        // The key doubles as the failure message, which names the setting that was not written.
        for (const char *key : {"isOnboarded", "relayChannel", "machinesTabPolicy", "tier1Model", "tier2Model",
                                "tier3Model", "tier4Model", "embeddingModel", "proxyURL"})
            QVERIFY2(d->contains(QLatin1String(key)), key);
        QCOMPARE(d->value("isOnboarded").toBool(), false);
        QCOMPARE(d->value("machinesTabPolicy").toString(), QStringLiteral("auto"));
        QCOMPARE(d->value("tier3Model").toString(), QString());
        // An empty stored text is a stored value: it comes back empty, not as the default.
        AppState again;
        // A state that finds no stored channel generates one, so an empty channel here shows that
        // the stored empty text was taken as it is.
        QCOMPARE(again.relayChannel(), QString());
        QCOMPARE(again.tier3Model(), QString());
        QCOMPARE(again.proxyURL(), QString());
    }

    void proxyKeyGoesToTheKeychainInProduction() {
        TestEnv env;
        env.setMode(kProduction);
        env.keychain->items.insert(QStringLiteral("proxyApiKey"), QStringLiteral("old-key"));
        AppState s;
        // The item was put in before the state was built, so this read shows that the state takes
        // its key from the keychain.
        QCOMPARE(s.proxyApiKey(), QStringLiteral("old-key"));
        s.setProxyApiKey(QString());
        // Drops whatever was recorded up to here, so the list compared below holds the operations
        // of the save alone.
        env.keychain->operations.clear();
        s.config().saveSettings();
        // Deleted, then added empty; no other keychain item is touched.
        QCOMPARE(env.keychain->operations,
                 (QStringList{QStringLiteral("remove:proxyApiKey"), QStringLiteral("save:proxyApiKey")}));
        QCOMPARE(env.keychain->items.value(QStringLiteral("proxyApiKey"), QStringLiteral("<none>")), QString());
    }

    // Both run modes share one set of user defaults and one keychain here, so a beta save can
    // affect a later production launch.
    void betaSaveLeavesTheKeychainAlone() {
        TestEnv env;
        env.keychain->items.insert(QStringLiteral("proxyApiKey"), QStringLiteral("production-key"));
        AppState s; // beta
        env.keychain->operations.clear();
        s.config().saveSettings();
        QCOMPARE(env.keychain->operations, QStringList());
        // A later production launch finds its key and the models beta saved.
        env.setMode(kProduction);
        AppState production;
        QCOMPARE(production.proxyApiKey(), QStringLiteral("production-key"));
        // The production default for this tier is claude-haiku-4-5-20251001, as the snapshot in
        // settingsChangedEvents shows, so this id can only come from what the beta save wrote.
        QCOMPARE(production.tier1Model(), QStringLiteral("deepseek-v4-flash"));
        QCOMPARE(production.tier2Model(), QStringLiteral("claude-sonnet-4-5-20250929"));
        QCOMPARE(production.proxyURL(), AppState::hostedProxyURL());
    }

    // With nothing stored, a state makes up its own channel. Two later states are compared because
    // a channel generated anew on each launch would differ between them as well as from the first.
    void generatedRelayChannelIsKeptByTheFirstSave() {
        TestEnv env;
        QString channel;
        {
            AppState first;
            channel = first.relayChannel();
            // The form is the prefix and exactly twelve lowercase hex digits, such as
            // kestro-0123456789ab.
            QVERIFY(QRegularExpression(QStringLiteral("^kestro-[0-9a-f]{12}$")).match(channel).hasMatch());
            first.config().saveSettings();
        }
        AppState second;
        AppState third;
        QCOMPARE(second.relayChannel(), channel);
        QCOMPARE(third.relayChannel(), channel);
    }

    void configurationFileIsWritten() {
        TestEnv env;
        env.setMode(kProduction);
        env.writeHomeFile(QStringLiteral(".config/kestro/.env"), "OPENAI_API_KEY=older\n");
        AppState s;
        setChoices(s);
        // Overrides the key that setChoices() has just set, so the save runs without any
        // credential.
        s.setProxyApiKey(QString());
        s.config().saveSettings();
        const std::optional<QString> text = config::readUtf8File(env.configPath());
        // A failed QVERIFY returns from the test, so the optional is not dereferenced below when
        // the file could not be read.
        QVERIFY(text.has_value());
        QVERIFY(text->contains(QLatin1String("model-two")));
        QVERIFY(text->contains(QLatin1String("https://proxy.example/v1")));
        QVERIFY(text->contains(QLatin1String("kestro-0123456789ab")));
        // No credential: no key lines, and the older environment file is left as it was.
        QVERIFY(!text->contains(QLatin1String("api_key")));
        QCOMPARE(config::readUtf8File(env.home() + QStringLiteral("/.config/kestro/.env")),
                 std::optional<QString>(QStringLiteral("OPENAI_API_KEY=older\n")));
    }

    // The first save only sets the baseline; later saves report what changed.
    void settingsChangedEvents() {
        TestEnv env;
        env.setMode(kProduction);
        const qsizetype before = settingsEvents().size();
        AppState s;
        s.config().saveSettings();
        QCOMPARE(settingsEvents().size(), before);
        // The baseline is kept in the user defaults, beside the settings themselves.
        QVERIFY(platform::userDefaults()->contains(QLatin1String(AppEventClient::settingsBaselineKey)));

        // Neither of these two settings is part of the snapshot, so a save that changes only them
        // reports nothing.
        s.setProxyURL(QStringLiteral("https://not-in-the-snapshot.example"));
        s.setIsOnboarded(true);
        s.config().saveSettings();
        QCOMPARE(settingsEvents().size(), before);

        // Tier 3 already holds this same id by default; only tier 2 is reported, because each key
        // is compared with its own earlier value.
        s.setTier2Model(QStringLiteral("claude-opus-4-6"));
        s.config().saveSettings();
        QCOMPARE(settingsEvents().size(), before + 1);
        const QJsonObject data = settingsEvents().last().value(QLatin1String("data")).toObject();
        QCOMPARE(data.value(QLatin1String("changed_keys")).toArray(), QJsonArray{QStringLiteral("tier2_model")});
        // The whole object is compared, so a setting that slipped into the snapshot, such as the
        // proxy address or the relay channel, would fail here.
        QCOMPARE(data.value(QLatin1String("snapshot")).toObject(),
                 (QJsonObject{{"machines_tab_policy", "auto"},
                              {"tier1_model", "claude-haiku-4-5-20251001"},
                              {"tier2_model", "claude-opus-4-6"},
                              {"tier3_model", "claude-opus-4-6"},
                              {"tier4_model", "gpt-5.4-mini"},
                              {"embedding_model", "text-embedding-3-small"}}));

        // Two changes in one save make one event. The keys come in alphabetical order although the
        // setters ran the other way round, and tier2_model is absent because the previous save
        // moved the baseline forward.
        s.setMachinesTabPolicy(MachinesTabPolicy::AlwaysShow);
        s.setEmbeddingModel(QStringLiteral("embed-2"));
        s.config().saveSettings();
        QCOMPARE(settingsEvents().size(), before + 2);
        QCOMPARE(settingsEvents()
                     .last()
                     .value(QLatin1String("data"))
                     .toObject()
                     .value(QLatin1String("changed_keys"))
                     .toArray(),
                 (QJsonArray{QStringLiteral("embedding_model"), QStringLiteral("machines_tab_policy")}));
    }
};

// Runs on a QCoreApplication, as no test here creates a widget.
QTEST_GUILESS_MAIN(SettingsPersistenceTest)
#include "tst_settings_persistence.moc"
