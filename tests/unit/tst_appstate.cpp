// Construction of the state object: defaults, user defaults, the configuration file, run mode and
// the stored session; the property observers.

#include "state/AppState.h"
#include "state/EngineLifecycle.h"
#include "support/TestEnv.h"
#include "support/Waits.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using namespace std::chrono_literals;
using kestro::test::TestEnv;

// Builds AppState objects in a TestEnv and checks what construction and the setters leave behind.
// The inputs (run mode, user defaults, keychain items, home files) are put in place before the
// state object is created, because construction is what reads them. Engine launch and session
// refresh finish later in the event loop, so tests that expect them poll with the QTRY macros, and
// tests that expect nothing let a quiet period pass before they look.
class TstAppState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The run mode, and with it what construction starts: the engine always in beta mode, in
    // production mode only for a stored session; notification permission is asked only when the
    // engine was started and the user is onboarded.
    void runModeFromEnvironment_data() {
        // This column keeps a missing variable apart from an empty one: the "unset" row hands
        // setMode() a nullopt, the "empty" row an empty byte array. Both must end in beta mode.
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("production");
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<bool>("storedSession");
        QTest::addColumn<bool>("engineStarts");
        QTest::addColumn<bool>("asksForNotifications");
        QTest::newRow("unset") << false << QByteArray() << false << true << false << true << true;
        QTest::newRow("production") << true << QByteArray("production") << true << true << false << false << false;
        QTest::newRow("production with a stored session")
            << true << QByteArray("production") << true << true << true << true << true;
        // Compared with the row above, only the onboarded flag differs: the engine still starts,
        // but permission is not asked for.
        QTest::newRow("production with a stored session, not onboarded")
            << true << QByteArray("production") << true << false << true << true << false;
        // The mode is matched exactly. A capital letter or a blank on either side already makes it
        // beta, so these rows start the engine without any stored session.
        QTest::newRow("capitalised") << true << QByteArray("Production") << false << true << false << true << true;
        QTest::newRow("leading blank") << true << QByteArray(" production") << false << false << false << true << false;
        QTest::newRow("trailing blank") << true << QByteArray("production ") << false << true << false << true << true;
        QTest::newRow("beta") << true << QByteArray("beta") << false << false << false << true << false;
        QTest::newRow("empty") << true << QByteArray("") << false << true << false << true << true;
    }
    void runModeFromEnvironment() {
        QFETCH(bool, set);
        QFETCH(QByteArray, value);
        QFETCH(bool, production);
        QFETCH(bool, onboarded);
        QFETCH(bool, storedSession);
        QFETCH(bool, engineStarts);
        QFETCH(bool, asksForNotifications);
        TestEnv env;
        env.setMode(set ? std::optional<QByteArray>(value) : std::nullopt);
        // The mode is checked before an AppState exists, so a wrong reading of the variable shows
        // up here and not as a puzzling engine result further down.
        QCOMPARE(appmode::isProduction(), production);
        QCOMPARE(appmode::current(), production ? AppMode::Production : AppMode::Beta);

        platform::userDefaults()->setValue("isOnboarded", onboarded);
        // A stored session is made of four keychain items; incompleteStoredSessionStaysSignedOut()
        // shows that the access token and user id alone do not count. save() takes the value first
        // and the item name second.
        if (storedSession) {
            env.keychain->save("acc", "supabase_access_token");
            env.keychain->save("ref", "supabase_refresh_token");
            env.keychain->save("uid", "supabase_user_id");
            env.keychain->save("me@example.com", "supabase_email");
        }
        AppState s;
        // Compared before the event loop runs again, so the request has to be made during
        // construction itself.
        QCOMPARE(*env.notificationAuthorizationRequests, asksForNotifications ? 1 : 0);
        if (engineStarts) {
            // The daemon appears only after the launch has gone through the event loop, so it is
            // polled for.
            QTRY_VERIFY(s.engine().daemon());
        } else {
            QCOMPARE(s.runningWork(), 0); // nothing was started that could launch it later
            QVERIFY(!s.engine().daemon());
        }
        // The same count once more after the wait: the finished launch must not have asked a
        // second time.
        QCOMPARE(*env.notificationAuthorizationRequests, asksForNotifications ? 1 : 0);
    }

    // Plants a tier 1 model, a proxy address and a proxy key, then expects none of them back: in
    // beta mode "stored-model" gives way to the built-in "deepseek-v4-flash", and the key stays
    // empty although the keychain holds one.
    void betaIgnoresStoredModels() {
        TestEnv env;
        env.setMode(std::nullopt);
        {
            auto d = platform::userDefaults();
            d->setValue("tier1Model", "stored-model");
            d->setValue("proxyURL", "https://elsewhere.example/v1");
        }
        env.keychain->save("secret", "proxyApiKey");
        AppState s;
        QCOMPARE(s.tier1Model(), QStringLiteral("deepseek-v4-flash"));
        QCOMPARE(s.tier2Model(), QStringLiteral("claude-sonnet-4-5-20250929"));
        QCOMPARE(s.tier3Model(), QStringLiteral("deepseek-v4-pro-thinking"));
        QCOMPARE(s.tier4Model(), QStringLiteral("deepseek-v4-flash"));
        QCOMPARE(s.embeddingModel(), QStringLiteral("text-embedding-3-small"));
        QCOMPARE(s.proxyURL(), AppState::hostedProxyURL());
        QCOMPARE(s.proxyApiKey(), QString());
        QVERIFY(!s.isAuthenticated());
    }

    // Uses two state objects in one environment. The first sees nothing stored and shows the
    // production defaults; it is gone before the values are planted that the second one has to
    // pick up.
    void productionDefaultsAndStoredValues() {
        TestEnv env;
        env.setMode(QByteArray("production"));
        {
            AppState s;
            QCOMPARE(s.tier1Model(), QStringLiteral("claude-haiku-4-5-20251001"));
            QCOMPARE(s.tier2Model(), QStringLiteral("claude-sonnet-4-6"));
            QCOMPARE(s.tier3Model(), QStringLiteral("claude-opus-4-6"));
            QCOMPARE(s.tier4Model(), QStringLiteral("gpt-5.4-mini"));
            QCOMPARE(s.embeddingModel(), QStringLiteral("text-embedding-3-small"));
            QCOMPARE(s.proxyURL(), AppState::hostedProxyURL());
            QCOMPARE(s.proxyApiKey(), QString());
            // No stored session: signed out, and the engine is not started.
            QVERIFY(!s.isAuthenticated());
            test::expectNothingFor(100ms); // a started launch would have probed the port and launched by now
            QVERIFY(!s.engine().daemon());
            // The poll timer is the other trace a started engine leaves, so both it and the daemon
            // must be missing.
            QVERIFY(!s.engine().pollTimer());
        }
        {
            auto d = platform::userDefaults();
            d->setValue("tier3Model", "custom-3");
            // A stored empty address counts as a value. It replaces the hosted address and does
            // not fall back to it, as the check of proxyURL() below expects.
            d->setValue("proxyURL", "");
        }
        env.keychain->save("key-1", "proxyApiKey");
        AppState s;
        QCOMPARE(s.tier3Model(), QStringLiteral("custom-3"));
        QCOMPARE(s.proxyURL(), QString());
        QCOMPARE(s.proxyApiKey(), QStringLiteral("key-1"));
    }

    void storedDefaults() {
        TestEnv env;
        {
            auto d = platform::userDefaults();
            d->setValue("isOnboarded", true);
            d->setValue("phonePairDeferred", true);
            // The policy is stored as text and turned into the enum at construction;
            // unknownTabPolicyIsAuto() covers texts that match no policy.
            d->setValue("machinesTabPolicy", "alwaysHide");
        }
        AppState s;
        QVERIFY(s.isOnboarded());
        QVERIFY(s.phonePairDeferred());
        QCOMPARE(s.machinesTabPolicy(), MachinesTabPolicy::AlwaysHide);
    }

    void unknownTabPolicyIsAuto_data() {
        QTest::addColumn<QString>("raw");
        // Spelling counts here too: stored names begin in lower case, like "alwaysHide" in
        // storedDefaults(), so this one falls back to Auto.
        QTest::newRow("capitalised") << "AlwaysShow";
        QTest::newRow("unknown") << "never";
        QTest::newRow("empty") << "";
    }
    void unknownTabPolicyIsAuto() {
        QFETCH(QString, raw);
        TestEnv env;
        platform::userDefaults()->setValue("machinesTabPolicy", raw);
        AppState s;
        QCOMPARE(s.machinesTabPolicy(), MachinesTabPolicy::Auto);
    }

    void relayChannel() {
        TestEnv env;
        // The anchors rule out anything before or after the name: "kestro-" and exactly 12
        // lower-case hex digits, for example "kestro-0a1b2c3d4e5f", 19 characters in all.
        const QRegularExpression form(QStringLiteral("^kestro-[0-9a-f]{12}$"));
        QString first;
        {
            AppState a;
            first = a.relayChannel();
            QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
        }
        // With nothing stored, a second state makes up a name of its own. That the two differ
        // rests on chance, but twelve hex digits allow about 2.8 * 10^14 names.
        AppState b;
        QVERIFY(form.match(b.relayChannel()).hasMatch());
        QVERIFY(b.relayChannel() != first); // not stored by construction
        QVERIFY(!platform::userDefaults()->contains("relayChannel"));

        // A key that exists with an empty value is taken as it is; a name is generated when the
        // key is missing.
        platform::userDefaults()->setValue("relayChannel", QString());
        AppState c;
        QCOMPARE(c.relayChannel(), QString());
    }

    void watchListsFromConfigurationFile() {
        TestEnv env;
        {
            AppState s;
            QVERIFY(s.watchedContainers().isEmpty());
            QVERIFY(s.watchedProcesses().isEmpty());
            QCOMPARE(s.cpuThreshold(), 90.0);
            QCOMPARE(s.diskThreshold(), 90.0);
        }
        // Uses both list notations, inline with a quoted item and one item per line, between
        // sections that have nothing to do with the watchers. The memory threshold is left out on
        // purpose of the check below: it must stay at 90 while the CPU threshold moves to 75.
        env.writeHomeFile(".config/kestro/config.yaml", "machine_name: box\n"
                                                        "watchers:\n"
                                                        "  containers: [web, \"db\"]\n"
                                                        "  processes:\n"
                                                        "    - nginx\n"
                                                        "  resource_thresholds:\n"
                                                        "    cpu_percent: 75\n"
                                                        "relay:\n"
                                                        "  channel: x\n");
        AppState s;
        QCOMPARE(s.watchedContainers(), (QStringList{"web", "db"}));
        QCOMPARE(s.watchedProcesses(), QStringList{"nginx"});
        QCOMPARE(s.cpuThreshold(), 75.0);
        QCOMPARE(s.memoryThreshold(), 90.0);
    }

    void settersAnnounceEveryAssignment() {
        TestEnv env;
        AppState s;
        QSignalSpy own(&s, &AppState::machineCountChanged);
        QSignalSpy any(&s, &AppState::changed);
        // The count is already 1, so a setter that skipped equal values would leave both spies at
        // 0. Each of the two assignments must emit the specific signal and the general one, which
        // gives 2 and 2.
        s.setMachineCount(1); // unchanged value
        s.setMachineCount(1);
        QCOMPARE(own.count(), 2);
        QCOMPARE(any.count(), 2);
    }

    // The notifier looks at the step from one status to the next, not at the status alone. Of the
    // five assignments here only the step from Healthy to Critical may produce a notification.
    void healthChangesReachTheNotifier() {
        TestEnv env;
        AppState s;
        s.setHealth(HealthStatus::Healthy); // from unknown: nothing
        QVERIFY(env.notifications->isEmpty());
        s.setHealth(HealthStatus::Critical); // healthy to critical: once
        QCOMPARE(*env.notifications, QStringList{"kestro.health.critical"});
        s.setHealth(HealthStatus::Critical); // unchanged: nothing
        // Going through Unknown forgets that the status was critical, yet the Critical that
        // follows must stay silent because it does not come from Healthy.
        s.setHealth(HealthStatus::Unknown);
        s.setHealth(HealthStatus::Critical); // from unknown: nothing
        QCOMPARE(env.notifications->size(), 1);
    }

    void phonePairDeferredIsStoredOnEveryAssignment() {
        TestEnv env;
        AppState s;
        s.setPhonePairDeferred(true);
        QCOMPARE(platform::userDefaults()->value("phonePairDeferred").toBool(), true);
        // The value is already true, so a repeated write could not be seen. With the key removed,
        // its return proves that the setter wrote again.
        platform::userDefaults()->remove("phonePairDeferred");
        s.setPhonePairDeferred(true); // unchanged, still written
        QVERIFY(platform::userDefaults()->contains("phonePairDeferred"));
        s.setPhonePairDeferred(false);
        QCOMPARE(platform::userDefaults()->value("phonePairDeferred").toBool(), false);
    }

    void storedSessionWhoseRefreshFailsSignsOut() {
        TestEnv env;
        env.setMode(QByteArray("production"));
        env.keychain->save("acc", "supabase_access_token");
        env.keychain->save("ref", "supabase_refresh_token");
        env.keychain->save("uid", "supabase_user_id");
        env.keychain->save("me@example.com", "supabase_email");
        // The proxy key is not part of the session. It is stored beside the four session items to
        // show that signing out leaves it alone.
        env.keychain->save("proxy", "proxyApiKey");
        // No authentication service is configured in tests, so the launch refresh fails.
        AppState s;
        QTRY_VERIFY(s.engine().daemon()); // the engine was started for the stored session
        QVERIFY(s.engine().pollTimer());
        // The refresh fails in the event loop after construction, so the user counts as signed in
        // at first and is signed out later.
        QTRY_VERIFY(!s.isAuthenticated());
        QCOMPARE(s.accessToken(), QString());
        // The session items must leave the keychain too, or the next launch would find the same
        // session and try it again.
        for (const char *item :
             {"supabase_access_token", "supabase_refresh_token", "supabase_user_id", "supabase_email"})
            QVERIFY2(!env.keychain->items.contains(item), item);
        QVERIFY(env.keychain->items.contains("proxyApiKey"));
        QVERIFY(s.engine().pollTimer()); // the engine keeps running
    }

    void incompleteStoredSessionStaysSignedOut() {
        TestEnv env;
        env.setMode(QByteArray("production"));
        // The refresh token and the e-mail are missing, so the two remaining items must not be
        // taken for a session.
        env.keychain->save("acc", "supabase_access_token");
        env.keychain->save("uid", "supabase_user_id");
        AppState s;
        QVERIFY(!s.isAuthenticated());
        // A launch started by mistake would need the event loop to show itself, so it gets time to
        // do so before the checks.
        test::expectNothingFor(100ms);
        QVERIFY(!s.engine().daemon());
        QVERIFY(!s.engine().pollTimer());
    }
};

// These tests use no widgets, so a core application is enough; it supplies the event loop that the
// waits depend on.
QTEST_GUILESS_MAIN(TstAppState)
#include "tst_appstate.moc"
