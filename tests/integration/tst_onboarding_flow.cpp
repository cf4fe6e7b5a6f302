// The first-run flow against the fake engine: steps only go forward, the stack step's commit sets
// the watch lists, and finishing marks the user as onboarded, asks for notifications and hands the
// committed lists (not whatever the state holds by then) to the engine.

#include "platform/SettingsKeys.h"
#include "state/AppState.h"
#include "state/Onboarding.h"
#include "support/EngineHarness.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace kestro;
using namespace kestro::state;
using kestro::test::EngineHarness;
using onboarding::Step;

namespace {
const QString kWatchers = QStringLiteral("/api/v1/config/watchers");

// Takes the flow through the stack step, which commits the lists.
void commitThroughStack(OnboardingFlow &flow, const QStringList &containers, const QStringList &processes) {
    flow.goToStack();
    flow.commitStack(containers, processes);
}
} // namespace

class TstOnboardingFlow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stepsGoForwardOnly() {
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        OnboardingFlow flow(state);
        QSignalSpy changed(&flow, &OnboardingFlow::stepChanged);
        QCOMPARE(flow.step(), Step::Welcome);
        flow.commitStack({"web"}, {}); // no stack step on screen: nothing is committed
        QCOMPARE(flow.step(), Step::Welcome);
        QVERIFY(flow.committedContainers().isEmpty());
        flow.goToStack();
        QCOMPARE(flow.step(), Step::Stack);
        flow.goToStack();
        QCOMPARE(changed.size(), 1);
        flow.commitStack({"web", "db"}, {"nginx"});
        QCOMPARE(flow.step(), Step::PhonePair);
        QCOMPARE(state.watchedContainers(), (QStringList{"web", "db"}));
        QCOMPARE(state.watchedProcesses(), QStringList{"nginx"});
        flow.goToStack(); // no way back
        QCOMPARE(flow.step(), Step::PhonePair);
        QCOMPARE(changed.size(), 2);
        QVERIFY(!state.isOnboarded());
    }

    void finishRunsOnceAndHandsTheCommittedListsToTheEngine() {
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        state.setWatchersHydrated(true);
        const int askedBefore = *h.env.notificationAuthorizationRequests;
        OnboardingFlow flow(state);
        commitThroughStack(flow, {"web", "db"}, {"nginx"});
        // A watcher hydration lands while the user pairs the phone.
        state.setWatchedContainers({"hydrated"});
        state.setWatchedProcesses({});
        flow.finish();
        flow.finish(); // runs once
        QVERIFY(flow.finished());
        QVERIFY(state.isOnboarded());
        QCOMPARE(platform::settings::isOnboarded.read(), true);
        QCOMPARE(*h.env.notificationAuthorizationRequests, askedBefore + 1);
        QTRY_COMPARE_WITH_TIMEOUT(h.engine.requests(QStringLiteral("POST"), kWatchers).size(), 1, 15000);
        const QJsonObject pushed = h.engine.requests(QStringLiteral("POST"), kWatchers).first().jsonBody().object();
        QCOMPARE(pushed.value("containers").toArray(), (QJsonArray{"web", "db"}));
        QCOMPARE(pushed.value("processes").toArray(), QJsonArray{"nginx"});
        // The hand-over ends by offering the demo.
        QTRY_VERIFY_WITH_TIMEOUT(state.demoOfferPending(), 15000);
        QCOMPARE(state.watchedContainers(), (QStringList{"web", "db"}));
        QCOMPARE(h.engine.requests(QStringLiteral("POST"), kWatchers).size(), 1);
    }

    void handOverOutlivesTheFlow() {
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        state.setWatchersHydrated(true);
        {
            OnboardingFlow flow(state);
            commitThroughStack(flow, {"web"}, {"caddy"});
            flow.finish();
        } // the router replaced the flow by the main window
        QTRY_COMPARE_WITH_TIMEOUT(h.engine.requests(QStringLiteral("POST"), kWatchers).size(), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(state.demoOfferPending(), 15000);
    }
};

QTEST_GUILESS_MAIN(TstOnboardingFlow)
#include "tst_onboarding_flow.moc"
