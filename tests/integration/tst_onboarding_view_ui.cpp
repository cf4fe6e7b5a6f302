// The first-run flow's window against the fake engine: the three steps in order, forward only,
// each built by the flow; the stack step's choices become the watch lists; "Proceed" and
// "Pair later" finish the same way and hand exactly the committed lists to the engine, even when
// a watcher hydration replaced the state's lists while the user was pairing.

#include "platform/Platform.h"
#include "platform/SettingsKeys.h"
#include "state/AppState.h"
#include "support/EngineHarness.h"
#include "support/FakeLocalStack.h"
#include "support/Waits.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/PhonePairingView.h"
#include "ui/onboarding/StackRevealView.h"
#include "ui/onboarding/WelcomeStepView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace kestro;
using namespace kestro::state;
using namespace kestro::ui;
using namespace std::chrono_literals;
using kestro::test::EngineHarness;
using Step = OnboardingView::Step;

namespace {
const QString kWatchers = QStringLiteral("/api/v1/config/watchers");

template <typename W> W *stepAs(OnboardingView &view) { return qobject_cast<W *>(view.stepView()); }

QAbstractButton *button(QWidget *in, const char *name) { return in->findChild<QAbstractButton *>(QLatin1String(name)); }
} // namespace

class TstOnboardingViewUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() {
        test::settle();
        platform::testing::seam().reduceMotion.reset();
    }

    void walksTheStepsAndHandsTheCommittedListsToTheEngine_data() {
        QTest::addColumn<bool>("pairLater");
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("proceed") << false << true;
        QTest::newRow("pair later, with step transitions") << true << false;
    }
    void walksTheStepsAndHandsTheCommittedListsToTheEngine() {
        QFETCH(bool, pairLater);
        QFETCH(bool, reduceMotion);
        EngineHarness h;
        h.serveHealthyEngine();
        platform::testing::seam().reduceMotion = reduceMotion;
        AppState state;
        state.setWatchersHydrated(true);
        test::FakeLocalStack stack;
        stack.detections = {{0ms, {true, {"web", "db"}, {"nginx"}}}};
        stackreveal::Timing timing;
        timing.raceCap = 2000ms;
        OnboardingView view(state, stack, timing);
        view.resize(800, 600);
        view.show();
        QVERIFY(view.minimumSizeHint().width() >= onboarding::minimumWidth);
        QVERIFY(view.minimumSizeHint().height() >= onboarding::minimumHeight);

        QCOMPARE(view.step(), Step::Welcome);
        auto *welcome = stepAs<WelcomeStepView>(view);
        QVERIFY(welcome);
        QTest::mouseClick(welcome->showMeButton(), Qt::LeftButton);
        QCOMPARE(view.step(), Step::Stack);
        auto *stackStep = stepAs<StackRevealView>(view);
        QVERIFY(stackStep);
        QCOMPARE(stack.detectCalls, 1);
        QTRY_COMPARE(stackStep->model().phase(), stackreveal::Phase::Done);
        QTest::mouseClick(button(stackStep, "stackLink"), Qt::LeftButton); // Customize
        QCheckBox *db = stackStep->containerBoxes().at(1);
        QCOMPARE(db->text(), QStringLiteral("db"));
        db->click();
        QTest::mouseClick(button(stackStep, "stackPrimary"), Qt::LeftButton);
        QCOMPARE(view.step(), Step::PhonePair);
        QCOMPARE(state.watchedContainers(), QStringList{"web"});
        QCOMPARE(state.watchedProcesses(), QStringList{"nginx"});
        auto *pairing = stepAs<PhonePairingView>(view);
        QVERIFY(pairing);
        // The old step goes away (after its transition, if any); the flow never goes back.
        QPointer<StackRevealView> gone(stackStep);
        QTRY_VERIFY(!gone);
        view.flow().goToStack();
        QCOMPARE(view.step(), Step::PhonePair);

        // A hydration lands while the user pairs the phone.
        state.setWatchedContainers({"hydrated"});
        QVERIFY(!state.isOnboarded());
        // One button: "Pair later" until a phone is online, then "Proceed".
        if (!pairLater)
            state.setPhoneConnected(true);
        QCOMPARE(pairing->actionButton()->text(), pairLater ? QStringLiteral("Pair later") : QStringLiteral("Proceed"));
        QTest::mouseClick(pairing->actionButton(), Qt::LeftButton);
        QVERIFY(state.isOnboarded());
        QCOMPARE(platform::settings::isOnboarded.read(), true);
        QCOMPARE(state.phonePairDeferred(), pairLater);
        QTRY_COMPARE_WITH_TIMEOUT(h.engine.requests(QStringLiteral("POST"), kWatchers).size(), 1, 15000);
        const QJsonObject pushed = h.engine.requests(QStringLiteral("POST"), kWatchers).first().jsonBody().object();
        QCOMPARE(pushed.value("containers").toArray(), QJsonArray{"web"});
        QCOMPARE(pushed.value("processes").toArray(), QJsonArray{"nginx"});
        QTRY_VERIFY_WITH_TIMEOUT(state.demoOfferPending(), 15000);
    }

    // The pairing step reached by Return on the steps before it, with no widget left holding the
    // focus: Return still takes its default action.
    void returnActsOnThePairingStepHoweverItWasReached() {
        EngineHarness h;
        h.serveHealthyEngine();
        platform::testing::seam().reduceMotion = false;
        AppState state;
        state.setWatchersHydrated(true);
        test::FakeLocalStack stack;
        stack.detections = {{0ms, {true, {"web"}, {}}}};
        OnboardingView view(state, stack, stackreveal::Timing{});
        view.resize(800, 600);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(view.step(), Step::Stack);
        QTRY_COMPARE(stepAs<StackRevealView>(view)->model().phase(), stackreveal::Phase::Done);
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(view.step(), Step::PhonePair);
        QPointer<QWidget> pairing = view.stepView();
        QTRY_VERIFY(view.findChildren<StackRevealView *>().isEmpty()); // the transition is over
        QVERIFY(!QApplication::focusWidget() || !pairing->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view, Qt::Key_Return);
        QVERIFY(state.isOnboarded());
        QVERIFY(state.phonePairDeferred());
    }
};

QTEST_MAIN(TstOnboardingViewUi)
#include "tst_onboarding_view_ui.moc"
