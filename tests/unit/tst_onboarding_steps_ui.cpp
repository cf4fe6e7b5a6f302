// The first run's welcome and stack steps offscreen: the welcome's animated and static paths on a
// fake clock, the played-once flag stored by the state object even when the step is gone, Return
// as "Show me"; the stack step's phases against a scripted machine (a detector slower than the
// cap included), the typed rows, the runtime start, and the user's choices reaching the commit.

#include "platform/Platform.h"
#include "platform/SettingsKeys.h"
#include "state/AppState.h"
#include "state/EngineLifecycle.h"
#include "support/FakeLocalStack.h"
#include "support/TestEnv.h"
#include "support/Waits.h"
#include "ui/components/AnimatedText.h"
#include "ui/components/BrandMark.h"
#include "ui/components/TextLabel.h"
#include "ui/components/WidgetOpacity.h"
#include "ui/onboarding/StackRevealView.h"
#include "ui/onboarding/WelcomeStepView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QtTest>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::state;
using namespace kestro::ui;
using namespace std::chrono_literals;
using onboarding::MarkVariant;
using stackreveal::Phase;
using test::FakeLocalStack;

// stackPhases_data() has a column of this type, and QtTest stores column values through the
// metatype system.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The environment is declared before the state, so it is in place when AppState is built and is
// destroyed after it. Tests create this first and their views later, so a view goes before the
// state it refers to.
struct Fixture {
    test::TestEnv env;
    std::unique_ptr<AppState> state;
    explicit Fixture(bool reduceMotion) {
        env.setMode(QByteArray("production")); // no session: no engine is started
        // Set before AppState and the views exist, so that none of them starts under another
        // setting. cleanup() resets it for the next test.
        platform::testing::seam().reduceMotion = reduceMotion;
        state = std::make_unique<AppState>();
        // Keeps the engine's polling from running alongside the event loops of the tests.
        state->engine().stopPolling();
    }
};

// A short cap, so a detector slower than it runs in well under a second.
stackreveal::Timing quickTiming() {
    stackreveal::Timing t;
    // Detectors scripted at 900 ms exceed this cap, while those at 0 and 150 ms stay below it.
    // Tests that need a longer look raise it themselves.
    t.raceCap = 300ms;
    t.runtimeRound = 20ms;
    t.runtimeRounds = 3;
    return t;
}

stackdetect::StackResult found(bool dockerOK, QStringList containers, QStringList processes) {
    return {dockerOK, std::move(containers), std::move(processes)};
}

// At the flow's smallest size: the phase area scrolls when its content is taller.
void showAtFlowSize(QWidget &view) {
    view.resize(onboarding::minimumWidth, onboarding::minimumHeight);
    view.show();
}

// Searches the whole tree below the parent, hidden widgets included. It gives null unless both the
// object name and the type match, and the callers use the result directly, so the names used here
// have to follow those set in the views.
template <typename W> W *child(QWidget &parent, const char *name) { return parent.findChild<W *>(QLatin1String(name)); }

// What a committed step handed on.
struct Committed {
    // Counts the calls as well as keeping the last choice, so a test can tell no commit from an
    // empty one and notice a second.
    int count = 0;
    StackRevealModel::Choice choice;
    StackRevealView::Commit callback() {
        // The callback holds a pointer to this object, so a Committed must stay where it is and
        // outlive the view. The tests declare it before the view for that reason.
        return [this](const StackRevealModel::Choice &c) {
            ++count;
            choice = c;
        };
    }
};

} // namespace

// The welcome tests set the view's clock by hand, but the stored flag depends on a real timer and
// is awaited. The stack tests script a FakeLocalStack, show the view and wait for a phase; the
// phase decides which message and buttons are visible, and the commit callback shows what the step
// handed on.
class TstOnboardingStepsUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs when the test's own objects are already gone, so settling here deals with what they
    // left behind before the next test starts.
    void cleanup() {
        test::settle();
        platform::testing::seam().reduceMotion.reset();
    }

    // ---- welcome ----

    void welcomeAnimatedPathFollowsTheTimeline() {
        Fixture f(false);
        double clock = 0;
        int continued = 0;
        WelcomeStepView view(*f.state, [&continued] { ++continued; });
        // In seconds, and read by reference. The views' frames are computed in advance(), so
        // assigning the variable alone changes no opacity.
        view.setClock([&clock] { return clock; });
        QCOMPARE(view.variant(), MarkVariant::Animated);
        QVERIFY(qobject_cast<AnimatedKestroMark *>(view.mark()));
        view.show();
        // Hidden at first; the flag is written later, by the state object's timer.
        QCOMPARE(view.taglineOpacity(), 0.0);
        QCOMPARE(view.buttonOpacity(), 0.0);
        QCOMPARE(platform::settings::hasSeenBrandAnimation.read(), false);
        struct Frame {
            double at;
            bool taglineStarted, taglineFull, buttonStarted, buttonFull;
        };
        // The fades last 0.3 s. At 1.25 s the tagline is at (1.25 − 1.05) / 0.3 ≈ 0.67 and the
        // button at (1.25 − 1.2) / 0.3 ≈ 0.17: both have started and neither is full. The checks
        // ask for started and full only, not for exact values in between.
        const Frame frames[] = {
            {1.0, false, false, false, false}, // the mark is still drawing
            {1.2, true, false, false, false},  // the tagline fades in from 1.05 s
            {1.25, true, false, true, false},  // the button 0.15 s later
            {1.36, true, true, true, false},   // the tagline is in at 1.35 s
            {1.5, true, true, true, true},     // the button at 1.5 s
        };
        for (const Frame &frame : frames) {
            clock = frame.at;
            view.advance();
            // Passed as the failure message, because the line number alone would not tell which
            // frame of the loop failed.
            const QByteArray at = QByteArray::number(frame.at);
            QVERIFY2((view.taglineOpacity() > 0) == frame.taglineStarted, at);
            QVERIFY2((view.taglineOpacity() >= 1) == frame.taglineFull, at);
            QVERIFY2((view.buttonOpacity() > 0) == frame.buttonStarted, at);
            QVERIFY2((view.buttonOpacity() >= 1) == frame.buttonFull, at);
        }
        // The fake clock does not drive this write. It comes from a real timer, so the test has to
        // wait for it.
        QTRY_COMPARE(platform::settings::hasSeenBrandAnimation.read(), true);
        // Neither the end of the animation nor the stored flag moves the flow on; that takes a
        // press of the button.
        QCOMPARE(continued, 0);
        // Any welcome built afterwards shows the static mark.
        WelcomeStepView again(*f.state, {});
        // The variant is chosen on construction, so the flag stored a moment ago is enough. The
        // first view keeps its animated mark.
        QCOMPARE(again.variant(), MarkVariant::Static);
    }

    // Two separate reasons lead to the static mark. The second row has no stored flag, which lets
    // the test see that the static path does not write one.
    void welcomeStaticPathShowsEverythingAtOnce_data() {
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<bool>("flag");
        QTest::newRow("flag already stored") << false << true;
        QTest::newRow("reduced motion, first run") << true << false;
    }
    void welcomeStaticPathShowsEverythingAtOnce() {
        QFETCH(bool, reduceMotion);
        QFETCH(bool, flag);
        Fixture f(reduceMotion);
        // Written before the view is built, since the variant is settled in the constructor.
        if (flag)
            platform::settings::hasSeenBrandAnimation.write(true);
        WelcomeStepView view(*f.state, {});
        QCOMPARE(view.variant(), MarkVariant::Static);
        QVERIFY(qobject_cast<KestroMark *>(view.mark()));
        view.show();
        // No clock was set and advance() was not called: the static path needs no frame to become
        // opaque.
        QCOMPARE(view.taglineOpacity(), 1.0);
        QCOMPARE(view.buttonOpacity(), 1.0);
        QCOMPARE(child<TextLabel>(view, "welcomeTagline")->text(), QStringLiteral("Sleep through the next crash."));
        QCOMPARE(view.showMeButton()->text(), QStringLiteral("Show me"));
        // Only the animated path stores the flag.
        test::expectNothingFor(1300ms);
        // The 1300 ms wait goes past the 1.05 s at which the animated path would have stored the
        // flag. The value must still be the one the row began with: false with reduced motion,
        // true where it was written above.
        QCOMPARE(platform::settings::hasSeenBrandAnimation.read(), flag);
    }

    void welcomeFlagIsStoredWhenTheStepIsGone() {
        Fixture f(false);
        {
            WelcomeStepView view(*f.state, {});
            view.show();
        } // "Show me" before the mark finished: the flow replaced the step
        // The step lived far less than the mark's 1.05 s, so the write is still pending when the
        // view is destroyed.
        QCOMPARE(platform::settings::hasSeenBrandAnimation.read(), false);
        // The fixture's state is still alive and owns the pending write, so the view's destruction
        // does not cancel it.
        QTRY_COMPARE(platform::settings::hasSeenBrandAnimation.read(), true);
    }

    void welcomeReturnPressesShowMeBeforeItFadedIn() {
        Fixture f(false);
        int continued = 0;
        double clock = 0;
        WelcomeStepView view(*f.state, [&continued] { ++continued; });
        view.setClock([&clock] { return clock; });
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // The clock stays at 0, so the button is fully transparent. Opacity affects drawing alone:
        // the button still takes keys and clicks.
        QCOMPARE(view.buttonOpacity(), 0.0);
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(continued, 1);
        QTest::mouseClick(view.showMeButton(), Qt::LeftButton);
        // The welcome step passes on each press and does not count them, unlike the stack step,
        // which commits once.
        QCOMPARE(continued, 2);
    }

    // ---- stack ----

    void stackPhases_data() {
        // For the text columns an empty string means that the label or button is hidden.
        // stackPhases() turns a hidden widget into an empty string before comparing.
        QTest::addColumn<stackdetect::StackResult>("result");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<std::optional<QString>>("runtime");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("runtimeButton");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("primary");
        // These have the column's exact type, because the row operator checks each value against
        // its column; a bare nullopt or a string would not match.
        const std::optional<QString> none;
        const std::optional<QString> desktop = QStringLiteral("Docker Desktop");
        QTest::newRow("names found") << found(true, {"web"}, {"nginx"}) << 0 << none << int(Phase::Done) << ""
                                     << ""
                                     << "Customize"
                                     << "Watch these →";
        // The installed runtime supplies the name on the button. In the next row none is
        // installed, so the same message appears without a button to press.
        QTest::newRow("runtime off, one installed")
            << found(false, {}, {}) << 0 << desktop << int(Phase::EmptyDockerOff)
            << "Docker isn't running. Start it and Kestro will find your services."
            << "Start Docker Desktop"
            << ""
            << "Continue";
        QTest::newRow("runtime off, none installed")
            << found(false, {}, {}) << 0 << none << int(Phase::EmptyDockerOff)
            << "Docker isn't running. Start it and Kestro will find your services."
            << ""
            << ""
            << "Continue";
        // The detector does return names here, but neither the build container nor the process
        // counts as a service, so the phase is decided as if both lists were empty.
        QTest::newRow("runtime on, nothing found")
            << found(true, {"buildx_buildkit_x"}, {"Chrome"}) << 0 << desktop << int(Phase::EmptyDockerOn)
            << "No services detected. Start your containers, then add them with Detect in Settings."
            << "Detect again"
            << ""
            << "Continue";
        // 900 ms against the cap of 300 ms. The container it would have found must not appear, and
        // an installed runtime adds no button, since a timeout says nothing about Docker.
        QTest::newRow("detector slower than the cap")
            << found(true, {"web"}, {}) << 900 << desktop << int(Phase::Timeout)
            << "Detection timed out. Add services manually in Settings later."
            << ""
            << ""
            << "Continue";
    }
    void stackPhases() {
        QFETCH(stackdetect::StackResult, result);
        QFETCH(int, delayMs);
        QFETCH(std::optional<QString>, runtime);
        QFETCH(int, phase);
        QFETCH(QString, message);
        QFETCH(QString, runtimeButton);
        QFETCH(QString, link);
        QFETCH(QString, primary);
        Fixture f(true);
        FakeLocalStack stack;
        stack.detections = {{std::chrono::milliseconds(delayMs), result}};
        stack.runtime = runtime;
        Committed committed;
        StackRevealView view(stack, committed.callback(), nullptr, quickTiming());
        QCOMPARE(stack.detectCalls, 0); // detection starts when the step appears
        showAtFlowSize(view);
        // Showing the view starts exactly one detection, within the call to show().
        QCOMPARE(stack.detectCalls, 1);
        QTRY_COMPARE(int(view.model().phase()), phase);
        const auto *messageLabel = child<TextLabel>(view, "stackMessage");
        // Text left in a hidden label does not count, so one column covers both visibility and
        // wording.
        QCOMPARE(messageLabel->isVisible() ? messageLabel->text() : QString(), message);
        const auto *runtimeBtn = child<QAbstractButton>(view, "stackRuntimeButton");
        QCOMPARE(runtimeBtn->isVisible() ? runtimeBtn->text() : QString(), runtimeButton);
        const auto *linkBtn = child<QAbstractButton>(view, "stackLink");
        QCOMPARE(linkBtn->isVisible() ? linkBtn->text() : QString(), link);
        const auto *primaryBtn = child<QAbstractButton>(view, "stackPrimary");
        QCOMPARE(primaryBtn->isVisible() ? primaryBtn->text() : QString(), primary);
        QVERIFY(!view.dotShown());
        QVERIFY(!child<QWidget>(view, "detectingDot")->isVisible());
        if (delayMs > 0) {
            // The late result, when it comes, changes nothing.
            QTRY_COMPARE(stack.detectionsEnded, 1);
            // The fake has finished its detection by now; settling gives the late result time to
            // reach the model before the phase is checked again.
            test::settle();
            QCOMPARE(view.model().phase(), Phase::Timeout);
            QVERIFY(view.revealRows().isEmpty());
        }
        // Reaching a phase commits nothing by itself, even when names were found.
        QCOMPARE(committed.count, 0);
    }

    void stackMessageFadesInAsItAppears_data() {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("motion") << false;
        QTest::newRow("reduced motion: at once") << true;
    }
    void stackMessageFadesInAsItAppears() {
        QFETCH(bool, reduceMotion);
        Fixture f(reduceMotion);
        FakeLocalStack stack;
        // Slower than the 300 ms cap, so the step ends in the timeout phase, which has a message
        // to fade in.
        stack.detections = {{900ms, found(true, {"web"}, {})}};
        StackRevealView view(stack, {}, nullptr, quickTiming());
        showAtFlowSize(view);
        // The opacity is set on the widget around the label, not on the label itself.
        auto *message = child<TextLabel>(view, "stackMessage")->parentWidget();
        std::optional<double> whenShown;
        // Sampled inside the signal, at the first change that finds the message visible. Polling
        // from outside could look for the first time after the fade had begun and miss the 0.
        connect(&view.model(), &StackRevealModel::changed, this, [&] {
            if (!whenShown && message->isVisible())
                whenShown = widgetOpacity(message);
        });
        QTRY_VERIFY(whenShown.has_value());
        // With motion the message appears transparent and then fades in. With reduced motion it is
        // opaque from the first moment, and the wait below ends at once.
        QCOMPARE(*whenShown, reduceMotion ? 1.0 : 0.0);
        QTRY_COMPARE(widgetOpacity(message), 1.0);
    }

    void stackWhileLookingSkipCommitsNothing() {
        Fixture f(false);
        FakeLocalStack stack;
        stack.detections = {{2000ms, found(true, {"web"}, {"nginx"})}};
        Committed committed;
        stackreveal::Timing timing = quickTiming();
        // Both the cap of 5 s and the detector's 2 s are far longer than this test, so the step
        // stays in the looking phase throughout. The view is then destroyed with the detection
        // still running.
        timing.raceCap = 5000ms;
        StackRevealView view(stack, committed.callback(), nullptr, timing);
        showAtFlowSize(view);
        QCOMPARE(view.model().phase(), Phase::Looking);
        QVERIFY(view.dotShown());
        QVERIFY(child<QWidget>(view, "detectingDot")->isVisible());
        auto *link = child<QAbstractButton>(view, "stackLink");
        // The same button reads "Customize" once names are found; its text and effect follow the
        // phase.
        QCOMPARE(link->text(), QStringLiteral("Skip"));
        QVERIFY(!child<QAbstractButton>(view, "stackPrimary")->isVisible());
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(committed.count, 1);
        // A default choice, with no containers and no processes: skipping does not pass on names
        // that a detection might have found.
        QCOMPARE(committed.choice, (StackRevealModel::Choice{}));
        QTest::mouseClick(link, Qt::LeftButton); // the step commits once
        QCOMPARE(committed.count, 1);
    }

    void stackDotStillUnderReducedMotion() {
        Fixture f(true);
        FakeLocalStack stack;
        stack.detections = {{2000ms, found(true, {"web"}, {})}};
        stackreveal::Timing timing = quickTiming();
        timing.raceCap = 5000ms;
        StackRevealView view(stack, {}, nullptr, timing);
        showAtFlowSize(view);
        QVERIFY(view.dotShown());
        test::expectNothingFor(100ms);
        // A pulsing dot would have moved during the 100 ms; under reduced motion it is shown at a
        // fixed opacity instead.
        QCOMPARE(view.dotOpacity(), 0.6);
    }

    void stackTypesAtMostEightLinesAndOffersEveryName() {
        Fixture f(false);
        FakeLocalStack stack;
        // Ten names against eight lines: the containers come first, so c1 to c6 and then p1 and p2
        // are typed, while p3 and p4 turn up only under "Customize".
        const QStringList containers{"c1", "c2", "c3", "c4", "c5", "c6"};
        const QStringList processes{"p1", "p2", "p3", "p4"};
        stack.detections = {{0ms, found(true, containers, processes)}};
        Committed committed;
        StackRevealView view(stack, committed.callback(), nullptr, quickTiming());
        showAtFlowSize(view);
        // With motion allowed the names are typed in a phase of their own before Done.
        QTRY_COMPARE(view.model().phase(), Phase::Revealing);
        const QList<TypewriterText *> rows = view.revealRows();
        QCOMPARE(rows.size(), 8);
        QCOMPARE(rows.first()->text(), QStringLiteral("  · c1"));
        QCOMPARE(rows.last()->text(), QStringLiteral("  · p2"));
        // Typed, not shown whole: the last row starts 7 × 0.18 s in.
        QVERIFY(!rows.last()->isComplete());
        // Done is reached without a click, once the typing is over.
        QTRY_COMPARE(view.model().phase(), Phase::Done);
        QVERIFY(!view.dotShown());
        // The details exist but stay closed until the link is pressed, and the link then offers to
        // hide them again.
        QVERIFY(!child<QWidget>(view, "stackCustomize")->isVisible());
        QTest::mouseClick(child<QAbstractButton>(view, "stackLink"), Qt::LeftButton);
        QVERIFY(child<QWidget>(view, "stackCustomize")->isVisible());
        QCOMPARE(child<QAbstractButton>(view, "stackLink")->text(), QStringLiteral("Hide details"));
        // 6 + 4 boxes: the limit of eight applies to the typed lines, not to what can be chosen.
        QCOMPARE(view.containerBoxes().size(), 6);
        QCOMPARE(view.processBoxes().size(), 4);
        for (QCheckBox *box : view.containerBoxes() + view.processBoxes())
            QVERIFY2(box->isChecked(), qPrintable(box->text()));
        // With nothing unchecked, the commit carries all ten names in the detected order,
        // including the two that were not typed.
        QTest::mouseClick(child<QAbstractButton>(view, "stackPrimary"), Qt::LeftButton);
        QCOMPARE(committed.count, 1);
        QCOMPARE(committed.choice.containers, containers);
        QCOMPARE(committed.choice.processes, processes);
    }

    void stackChoicesReachTheCommit() {
        Fixture f(true);
        FakeLocalStack stack;
        stack.detections = {{0ms, found(true, {"web", "db"}, {"nginx", "db"})}};
        Committed committed;
        StackRevealView view(stack, committed.callback(), nullptr, quickTiming());
        showAtFlowSize(view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTRY_COMPARE(view.model().phase(), Phase::Done);
        QTest::mouseClick(child<QAbstractButton>(view, "stackLink"), Qt::LeftButton);
        // "db" is both a container and a process: one check state.
        QCheckBox *dbContainer = view.containerBoxes().at(1);
        QCOMPARE(dbContainer->text(), QStringLiteral("db"));
        dbContainer->click();
        // The selection is kept by name, so unchecking the container "db" unchecks the process
        // "db" as well.
        QVERIFY(!view.processBoxes().at(1)->isChecked());
        // Added by hand, trimmed and checked, after the detected names; a blank entry is refused.
        auto *containerField = child<QLineEdit>(view, "addContainerField");
        auto *addContainer = child<QAbstractButton>(view, "addContainerButton");
        containerField->setText(QStringLiteral(" \t "));
        // Spaces and a tab are nothing once trimmed, so the button stays disabled and no blank
        // name can be added.
        QVERIFY(!addContainer->isEnabled());
        containerField->setText(QStringLiteral("  cache "));
        QVERIFY(addContainer->isEnabled());
        QTest::mouseClick(addContainer, Qt::LeftButton);
        // The field is emptied after adding, ready for the next name.
        QCOMPARE(containerField->text(), QString());
        // The two detected containers plus "cache", which is appended and so has index 2.
        QCOMPARE(view.containerBoxes().size(), 3);
        QVERIFY(view.containerBoxes().at(2)->isChecked());
        // Return in a field adds the name; it does not commit the step.
        auto *processField = child<QLineEdit>(view, "addProcessField");
        // The field needs the focus, because Return means something else outside it.
        processField->setFocus();
        QTest::keyClicks(processField, QStringLiteral("redis"));
        QTest::keyClick(processField, Qt::Key_Return);
        QCOMPARE(committed.count, 0);
        QCOMPARE(view.model().allProcesses(), (QStringList{"nginx", "db", "redis"}));
        // Adding a listed name again checks it without a second entry.
        processField->setText(QStringLiteral("nginx"));
        // Unchecked first, so that adding the name again has a visible effect: the box is checked
        // once more while the list stays at three.
        view.processBoxes().at(0)->click();
        QVERIFY(!view.model().isSelected(QStringLiteral("nginx")));
        QTest::keyClick(processField, Qt::Key_Return);
        QCOMPARE(view.model().allProcesses().size(), 3);
        QVERIFY(view.processBoxes().at(0)->isChecked());
        view.processBoxes().at(0)->click(); // unchecked for good
        // Return outside a field is "Watch these →".
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(committed.count, 1);
        // "db" was unchecked and "cache" added by hand, which leaves "web" and "cache".
        QCOMPARE(committed.choice.containers, (QStringList{"web", "cache"}));
        // Of nginx, db and redis only the last is left: nginx was unchecked directly, and db
        // through the container of the same name.
        QCOMPARE(committed.choice.processes, QStringList{"redis"});
    }

    void stackOnlyProcessesHidesTheContainersBlock() {
        Fixture f(true);
        FakeLocalStack stack;
        stack.detections = {{0ms, found(true, {}, {"nginx"})}};
        StackRevealView view(stack, {}, nullptr, quickTiming());
        showAtFlowSize(view);
        QTRY_COMPARE(view.model().phase(), Phase::Done);
        QTest::mouseClick(child<QAbstractButton>(view, "stackLink"), Qt::LeftButton);
        // The field is still in the widget tree, only hidden, so it can be found and asked. With
        // no containers detected, the details offer processes alone.
        QVERIFY(!child<QLineEdit>(view, "addContainerField")->isVisible());
        QVERIFY(child<QLineEdit>(view, "addProcessField")->isVisible());
        QCOMPARE(view.processBoxes().size(), 1);
    }

    void stackRuntimeStartWaitsThenDetectsAgain() {
        Fixture f(true);
        FakeLocalStack stack;
        stack.runtime = QStringLiteral("Docker Desktop");
        // Used in order: the first detection finds the runtime off, the second runs after it has
        // been started.
        stack.detections = {{0ms, found(false, {}, {})}, {0ms, found(true, {"web"}, {})}};
        // The runtime answers on the second listing.
        stack.listings = {stackdetect::ContainerResult{}, stackdetect::ContainerResult{true, {"web"}}};
        stack.listingDelay = 100ms;
        StackRevealView view(stack, {}, nullptr, quickTiming());
        showAtFlowSize(view);
        QTRY_COMPARE(view.model().phase(), Phase::EmptyDockerOff);
        auto *start = child<QAbstractButton>(view, "stackRuntimeButton");
        QTest::mouseClick(start, Qt::LeftButton);
        // The button shows the progress itself, and being disabled it cannot start the runtime
        // twice.
        QCOMPARE(start->text(), QStringLiteral("Starting Docker Desktop…"));
        QVERIFY(!start->isEnabled());
        QCOMPARE(view.model().phase(), Phase::EmptyDockerOff); // the message stays meanwhile
        // Called on the model directly, since a click would not get through the disabled button.
        // The model must ignore the repeat on its own, so the runtime is opened once.
        view.model().startRuntime();                           // a second press does nothing
        QCOMPARE(stack.opens, 1);
        QTRY_COMPARE(view.model().phase(), Phase::Done);
        QCOMPARE(stack.graceRequests, 1);
        // The first listing fails and the second succeeds, which ends the waiting, so the third of
        // the three allowed rounds is not used.
        QCOMPARE(stack.listingCalls, 2);
        // One detection when the step appeared and one after the runtime answered, without another
        // press by the user.
        QCOMPARE(stack.detectCalls, 2);
    }

    void stackDetectAgainKeepsThePhaseUntilTheResult() {
        Fixture f(true);
        FakeLocalStack stack;
        // The first result has the runtime on and no names. The second takes 150 ms, which leaves
        // time to look at the view in between and is still below the 300 ms cap.
        stack.detections = {{0ms, found(true, {}, {})}, {150ms, found(true, {"web"}, {})}};
        StackRevealView view(stack, {}, nullptr, quickTiming());
        showAtFlowSize(view);
        QTRY_COMPARE(view.model().phase(), Phase::EmptyDockerOn);
        QTest::mouseClick(child<QAbstractButton>(view, "stackRuntimeButton"), Qt::LeftButton);
        QCOMPARE(stack.detectCalls, 2);
        // The step does not go back to the looking phase, so the message and the button stay in
        // place until the new result arrives.
        QCOMPARE(view.model().phase(), Phase::EmptyDockerOn);
        QVERIFY(child<QAbstractButton>(view, "stackRuntimeButton")->isVisible());
        QTRY_COMPARE(view.model().phase(), Phase::Done);
        // The same button serves "Start" and "Detect again", and it has no use once names are
        // found.
        QVERIFY(!child<QAbstractButton>(view, "stackRuntimeButton")->isVisible());
    }
};

// Real widgets are shown here, so this test needs the full application object rather than the one
// without a GUI.
QTEST_MAIN(TstOnboardingStepsUi)
#include "tst_onboarding_steps_ui.moc"
