// The demo card's rules: when it shows, what it holds for each demo phase, runtime check and
// phone, the countdown's rounding, and the runtime check (probe, start, giving up) against a
// scripted machine.

#include "state/AppState.h"
#include "state/DemoChip.h"
#include "support/FakeLocalStack.h"
#include "support/TestEnv.h"
#include "support/Waits.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::model;
using namespace kestro::state;
using namespace std::chrono_literals;
using demochip::Content;
using demochip::RuntimeCheck;
using test::FakeLocalStack;

namespace {
// Covers the card in two halves. Visibility, countdown and content are plain functions of their
// inputs, checked by tables against a fixed time. DemoRuntimeCheck runs on the event loop against
// FakeLocalStack, whose scripted listings decide the outcome and whose counters show what was
// asked. A probe waits for the engine, lists containers, and settles as ready, as off, or back at
// unknown with the offer withdrawn; starting the runtime opens the app and then lists in rounds.
// States compared straight after a call are those set before any wait ends, and later ones are
// awaited with QTRY macros.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// Short waits keep the tests fast, but the counts are part of the expectations: an engine that
// never runs is asked 5 times, and a runtime that never answers gets 3 listings.
demochip::Timing quickTiming() {
    demochip::Timing t;
    t.engineChecks = 5;
    t.enginePause = 20ms;
    t.runtimeRound = 20ms;
    t.runtimeRounds = 3;
    return t;
}
} // namespace

Q_DECLARE_METATYPE(DemoBreakPhase)

class TstDemoChip : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The card shows when there is an offer or when the phase is anything but idle. The offer is
    // false in the later rows to prove that the phase alone is enough.
    void visibility_data() {
        QTest::addColumn<bool>("offer");
        QTest::addColumn<DemoBreakPhase>("phase");
        QTest::addColumn<bool>("visible");
        QTest::newRow("idle, no offer") << false << DemoBreakPhase::idle() << false;
        QTest::newRow("idle, offered") << true << DemoBreakPhase::idle() << true;
        QTest::newRow("arming") << false << DemoBreakPhase::arming() << true;
        QTest::newRow("armed") << false << DemoBreakPhase::armed(kNow) << true;
        QTest::newRow("incident") << false << DemoBreakPhase::incident("s", parseTaskStatus("planning")) << true;
        QTest::newRow("resolved") << false << DemoBreakPhase::resolved() << true;
        QTest::newRow("skipped") << false << DemoBreakPhase::skipped() << true;
    }
    void visibility() {
        QFETCH(bool, offer);
        QFETCH(DemoBreakPhase, phase);
        QFETCH(bool, visible);
        QCOMPARE(demochip::isVisible(offer, phase), visible);
    }

    // Seconds are rounded to the nearest whole, halves up, and never go below zero. The text
    // follows the rounded number, not the exact time left.
    void countdown_data() {
        QTest::addColumn<int>("msLeft");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("30 s") << 30000 << 30 << "Breaking it in 30s";
        QTest::newRow("29.4 s") << 29400 << 29 << "Breaking it in 29s";
        QTest::newRow("29.5 s rounds up") << 29500 << 30 << "Breaking it in 30s";
        QTest::newRow("1.4 s") << 1400 << 1 << "Breaking it in 1s";
        QTest::newRow("0.5 s rounds to 1") << 500 << 1 << "Breaking it in 1s";
        // The wording changes as soon as the count rounds to 0, here with 400 ms still to go, so
        // "0s" is never shown.
        QTest::newRow("0.4 s") << 400 << 0 << "Any moment now\u2026";
        QTest::newRow("now") << 0 << 0 << "Any moment now\u2026";
        QTest::newRow("passed") << -3000 << 0 << "Any moment now\u2026";
        // Half a second late is the edge where rounding could give -1; the result must still be 0.
        QTest::newRow("passed by a half") << -500 << 0 << "Any moment now\u2026";
    }
    void countdown() {
        QFETCH(int, msLeft);
        QFETCH(int, seconds);
        QFETCH(QString, text);
        const QDateTime breaksAt = kNow.addMSecs(msLeft);
        QCOMPARE(demochip::remainingSeconds(breaksAt, kNow), seconds);
        QCOMPARE(demochip::countdownText(breaksAt, kNow), text);
        // The same times then go through content(), so the card's title cannot drift from
        // countdownText. The armed card is checked here because its title depends on the clock.
        demochip::Inputs in;
        in.phase = DemoBreakPhase::armed(breaksAt);
        in.now = kNow;
        const Content c = demochip::content(in);
        QCOMPARE(c.kind, Content::Kind::Armed);
        QCOMPARE(c.title, text);
        QCOMPARE(c.subtitle, QStringLiteral("Watch the dashboard."));
        QCOMPARE(c.quietLink, std::optional<QString>(QStringLiteral("Skip")));
        QCOMPARE(c.quietLinkAction, Content::Button::Skip);
    }

    void countdownStepsWithTheClock() {
        const QDateTime breaksAt = kNow.addSecs(30);
        QStringList shown;
        // Each index in the list is the number of seconds passed: entry 29 has one second left,
        // entry 30 is the break itself and entry 31 is past it.
        for (int tick = 0; tick <= 31; ++tick)
            shown << demochip::countdownText(breaksAt, kNow.addSecs(tick));
        QCOMPARE(shown.first(), QStringLiteral("Breaking it in 30s"));
        QCOMPARE(shown.at(1), QStringLiteral("Breaking it in 29s"));
        QCOMPARE(shown.at(29), QStringLiteral("Breaking it in 1s"));
        QCOMPARE(shown.at(30), QStringLiteral("Any moment now\u2026"));
        QCOMPARE(shown.at(31), QStringLiteral("Any moment now\u2026"));
    }

    // An empty string in the runtime column means no app is installed; in the hint, link and
    // primary columns it means the card has no such part.
    void content_data() {
        QTest::addColumn<DemoBreakPhase>("phase");
        QTest::addColumn<RuntimeCheck>("check");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("daemon");
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<Content::Kind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<bool>("spinner");

        const QString offerBody = "Kestro will break a disposable demo container on purpose, and you'll watch this "
                                  "dashboard handle it for real. Your own containers are never touched.";
        const QString offBody = "The demo breaks a disposable container and fixes it while you watch. That needs "
                                "your container runtime running.";
        const auto idle = DemoBreakPhase::idle();
        // Unknown and Probing give the same kind of card. The title tells waiting for the engine
        // from waiting for the container runtime.
        QTest::newRow("checking, engine down") << idle << RuntimeCheck::Unknown << false << false << ""
                                               << Content::Kind::Checking << "Applying your setup\u2026"
                                               << ""
                                               << ""
                                               << ""
                                               << "" << true;
        QTest::newRow("checking, engine up") << idle << RuntimeCheck::Probing << false << true << ""
                                             << Content::Kind::Checking << "Checking your container runtime\u2026"
                                             << ""
                                             << ""
                                             << ""
                                             << "" << true;
        // The installed app's name appears in both the title and the button, so the user sees
        // which program will be started.
        QTest::newRow("runtime off, installed")
            << idle << RuntimeCheck::Off << false << true << "Docker Desktop" << Content::Kind::RuntimeOff
            << "Docker Desktop is off." << offBody << ""
            << "Not now"
            << "Start Docker Desktop" << false;
        // The app can be removed after the check found it off. With no name to show, both texts
        // fall back to "Docker" and the card keeps its buttons.
        QTest::newRow("runtime off, app gone since") << idle << RuntimeCheck::Off << false << true << ""
                                                     << Content::Kind::RuntimeOff << "Docker is off." << offBody << ""
                                                     << "Not now"
                                                     << "Start Docker" << false;
        // While the runtime starts, the card has a spinner and no buttons, so there is nothing to
        // press twice.
        QTest::newRow("starting") << idle << RuntimeCheck::Starting << false << true << "Docker Desktop"
                                  << Content::Kind::StartingRuntime << "Starting Docker Desktop\u2026"
                                  << "Usually 10 to 20 seconds."
                                  << ""
                                  << ""
                                  << "" << true;
        // With the runtime ready, the offer needs no installed app name, so an empty one is fine
        // here.
        QTest::newRow("offer") << idle << RuntimeCheck::Ready << false << true << "" << Content::Kind::Offer
                               << "Want to see it catch something?" << offerBody << ""
                               << "Not now"
                               << "Break it" << false;
        QTest::newRow("arming") << DemoBreakPhase::arming() << RuntimeCheck::Ready << false << true << ""
                                << Content::Kind::Arming << "Setting up the demo\u2026"
                                << "First run pulls a tiny image, up to a minute."
                                << ""
                                << ""
                                << "" << true;
        // With a phone connected the title names both ways to approve; without one, the next row
        // must not mention a phone.
        QTest::newRow("fix ready, phone")
            << DemoBreakPhase::incident("s1", parseTaskStatus("awaiting_approval")) << RuntimeCheck::Ready << true
            << true << "" << Content::Kind::FixReady
            << "The fix is ready. Approve it on your phone, or hit Review & approve above."
            << ""
            << ""
            << ""
            << "" << false;
        QTest::newRow("fix ready, no phone")
            << DemoBreakPhase::incident("s1", parseTaskStatus("awaiting_approval")) << RuntimeCheck::Ready << false
            << true << "" << Content::Kind::FixReady << "The fix is ready. Hit Review & approve on the card above."
            << ""
            << ""
            << ""
            << "" << false;
        QTest::newRow("fix running") << DemoBreakPhase::incident("s1", parseTaskStatus("executing"))
                                     << RuntimeCheck::Ready << true << true << "" << Content::Kind::FixRunning
                                     << "Fix running\u2026"
                                     << "Restarting the container with more memory, then verifying."
                                     << ""
                                     << ""
                                     << "" << true;
        // A connected phone changes just the subtitle here; the kind, title and spinner match the
        // row without a phone.
        QTest::newRow("diagnosing, phone")
            << DemoBreakPhase::incident("s1", parseTaskStatus("planning")) << RuntimeCheck::Ready << true << true << ""
            << Content::Kind::Diagnosing << "There it is. Kestro caught it."
            << "Diagnosing now. Check your phone."
            << ""
            << ""
            << "" << true;
        QTest::newRow("diagnosing, no phone")
            << DemoBreakPhase::incident("s1", parseTaskStatus("planning")) << RuntimeCheck::Ready << false << true << ""
            << Content::Kind::Diagnosing << "There it is. Kestro caught it."
            << "Diagnosing now."
            << ""
            << ""
            << "" << true;
        // Status words are case-sensitive. "Awaiting_Approval" is not taken for the approval
        // status, so the card must stay on diagnosing and not announce a fix.
        QTest::newRow("status compared exactly")
            << DemoBreakPhase::incident("s1", parseTaskStatus("Awaiting_Approval")) << RuntimeCheck::Ready << false
            << true << "" << Content::Kind::Diagnosing << "There it is. Kestro caught it."
            << "Diagnosing now."
            << ""
            << ""
            << "" << true;
        QTest::newRow("skipped") << DemoBreakPhase::skipped() << RuntimeCheck::Ready << false << true << ""
                                 << Content::Kind::Skipped << "Demo skipped."
                                 << ""
                                 << ""
                                 << ""
                                 << "" << false;
        // A message carried by the skipped phase replaces the default title instead of going into
        // the subtitle.
        QTest::newRow("skipped with a message")
            << DemoBreakPhase::skipped(QStringLiteral("Couldn't run the demo \u2014 skipping.")) << RuntimeCheck::Ready
            << false << true << "" << Content::Kind::Skipped << "Couldn't run the demo \u2014 skipping."
            << ""
            << ""
            << ""
            << "" << false;
        // The pairing hint belongs to users without a phone; the next row has one connected and
        // expects no hint.
        QTest::newRow("resolved, no phone")
            << DemoBreakPhase::resolved() << RuntimeCheck::Ready << false << true << "" << Content::Kind::Resolved
            << "Fixed and verified. That's the loop."
            << ""
            << "This would have buzzed your iPhone. Pair it and next time it reaches you anywhere."
            << ""
            << "Done" << false;
        QTest::newRow("resolved, phone") << DemoBreakPhase::resolved() << RuntimeCheck::Ready << true << true << ""
                                         << Content::Kind::Resolved << "Fixed and verified. That's the loop."
                                         << ""
                                         << ""
                                         << ""
                                         << "Done" << false;
        // With an idle phase the same check would give the runtime-off card. Once a demo is under
        // way the phase decides and the check is not consulted.
        QTest::newRow("a demo under way ignores the check")
            << DemoBreakPhase::arming() << RuntimeCheck::Off << false << true << "Docker Desktop"
            << Content::Kind::Arming << "Setting up the demo\u2026"
            << "First run pulls a tiny image, up to a minute."
            << ""
            << ""
            << "" << true;
    }
    void content() {
        QFETCH(DemoBreakPhase, phase);
        QFETCH(RuntimeCheck, check);
        QFETCH(bool, phone);
        QFETCH(bool, daemon);
        QFETCH(QString, runtime);
        QFETCH(Content::Kind, kind);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, hint);
        QFETCH(QString, link);
        QFETCH(QString, primary);
        QFETCH(bool, spinner);
        demochip::Inputs in;
        in.phase = phase;
        in.check = check;
        in.phoneConnected = phone;
        in.daemonRunning = daemon;
        // Turns the table's empty string into an unset optional, which is what makes the card fall
        // back to its generic name.
        in.installedRuntime = runtime.isEmpty() ? std::nullopt : std::optional<QString>(runtime);
        in.now = kNow;
        const Content c = demochip::content(in);
        QCOMPARE(c.kind, kind);
        QCOMPARE(c.title, title);
        QCOMPARE(c.subtitle, subtitle);
        // An unset field reads as an empty string, so one plain text column can express both
        // "absent" and the expected words.
        QCOMPARE(c.hint.value_or(QString()), hint);
        QCOMPARE(c.quietLink.value_or(QString()), link);
        QCOMPARE(c.primary.value_or(QString()), primary);
        QCOMPARE(c.spinner, spinner);
        // A label and its action must come together: a link or button without an action would do
        // nothing, and an action without a label could not be reached.
        QCOMPARE(c.quietLinkAction == Content::Button::None, link.isEmpty());
        QCOMPARE(c.primaryAction == Content::Button::None, primary.isEmpty());
    }

    // The table only checks whether an action exists; this test pins which one. The phase is left
    // at its default, and the offer card for a ready runtime shows that the default acts as idle.
    void buttonActions() {
        demochip::Inputs in;
        in.check = RuntimeCheck::Ready;
        QCOMPARE(demochip::content(in).primaryAction, Content::Button::BreakIt);
        QCOMPARE(demochip::content(in).quietLinkAction, Content::Button::NotNow);
        in.check = RuntimeCheck::Off;
        QCOMPARE(demochip::content(in).primaryAction, Content::Button::StartRuntime);
        QCOMPARE(demochip::content(in).quietLinkAction, Content::Button::NotNow);
        // The check is still Off at this point, so getting Done also shows that the resolved phase
        // wins over it.
        in.phase = DemoBreakPhase::resolved();
        QCOMPARE(demochip::content(in).primaryAction, Content::Button::Done);
    }

    // ---- the runtime check --------------------------------------------------------------------------

    void probeOutcomes_data() {
        // The outcome depends on two facts: whether the runtime answers the listing and, if it
        // does not, whether an app is installed that could be started.
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<RuntimeCheck>("settled");
        QTest::addColumn<bool>("withdrawn");
        QTest::newRow("runtime answers") << true << "" << RuntimeCheck::Ready << false;
        QTest::newRow("silent, app installed") << false << "Docker Desktop" << RuntimeCheck::Off << false;
        // Giving up withdraws the offer and starts the check over, so a later offer probes again.
        QTest::newRow("silent, no app") << false << "" << RuntimeCheck::Unknown << true;
    }
    void probeOutcomes() {
        QFETCH(bool, answers);
        QFETCH(QString, runtime);
        QFETCH(RuntimeCheck, settled);
        QFETCH(bool, withdrawn);
        FakeLocalStack stack;
        // A listing is a pair: whether the runtime answered, and the containers it reported. The
        // container list stays empty because the answer alone decides the outcome.
        stack.listings = {{answers, {}}};
        // The delayed answer keeps the probe pending, so Probing can be compared right after
        // probe() returns.
        stack.listingDelay = 30ms;
        if (!runtime.isEmpty())
            stack.runtime = runtime;
        int withdrawals = 0;
        // The first hook tells whether the engine is running, here at once, and the second is
        // called to withdraw the offer.
        DemoRuntimeCheck check(stack, {[] { return true; }, [&] { ++withdrawals; }}, quickTiming());
        check.probe();
        QCOMPARE(check.state(), RuntimeCheck::Probing);
        QTRY_COMPARE(stack.listingCalls, 1);
        QTRY_COMPARE(check.state(), settled);
        // Read without waiting, so the withdrawal must already have happened by the time the state
        // is back at unknown.
        QCOMPARE(withdrawals, withdrawn ? 1 : 0);
    }

    // A probe starts only from the unknown state. The second call meets a probe in progress and
    // the third a settled answer, so the three calls lead to one listing.
    void probeRunsOnceFromUnknown() {
        FakeLocalStack stack;
        stack.listings = {{true, {}}};
        DemoRuntimeCheck check(stack, {[] { return true; }, [] {}}, quickTiming());
        check.probe();
        check.probe();
        QTRY_COMPARE(check.state(), RuntimeCheck::Ready);
        check.probe(); // declined and offered again: the answer stands, no new probe
        // Gives an unwanted extra probe time to reach the stack; without this pause the count
        // could be read too early to notice it.
        test::expectNothingFor(30ms);
        QCOMPARE(stack.listingCalls, 1);
        QCOMPARE(check.state(), RuntimeCheck::Ready);
    }

    void probeWaitsForTheEngine() {
        FakeLocalStack stack;
        stack.listings = {{true, {}}};
        bool running = false;
        int asked = 0;
        DemoRuntimeCheck check(stack,
                               {[&] {
                                    ++asked;
                                    return running;
                                },
                                [] {}},
                               quickTiming());
        check.probe();
        // Two questions prove that the check keeps asking and did not stop at the first "no".
        // Until the engine runs, no listing may be made.
        QTRY_VERIFY(asked >= 2);
        QCOMPARE(stack.listingCalls, 0);
        running = true;
        QTRY_COMPARE(check.state(), RuntimeCheck::Ready);
        // Staying below the 5 allowed questions shows that the probe went on because the engine
        // came up, not because it ran out of attempts.
        QVERIFY(asked < 5);
    }

    // The wait for the engine is bounded. After 5 answers of "no" the probe lists containers
    // anyway, so a stopped engine cannot hold the card on checking for good.
    void probeGoesOnWhenTheEngineNeverRuns() {
        FakeLocalStack stack;
        stack.listings = {{true, {}}};
        int asked = 0;
        DemoRuntimeCheck check(stack,
                               {[&] {
                                    ++asked;
                                    return false;
                                },
                                [] {}},
                               quickTiming());
        check.probe();
        QTRY_COMPARE(check.state(), RuntimeCheck::Ready);
        QCOMPARE(asked, 5);
    }

    void startingTheRuntime_data() {
        // Rounds count from 1, so 0 matches no round and every scripted listing stays silent.
        QTest::addColumn<int>("answersInRound"); // 0: never
        QTest::addColumn<RuntimeCheck>("settled");
        QTest::addColumn<int>("listings");
        QTest::addColumn<bool>("withdrawn");
        QTest::newRow("first round") << 1 << RuntimeCheck::Ready << 1 << false;
        // The listings stop at the first answer: two silent rounds and one that answers make 3.
        // The row below also makes 3, but there the rounds have run out and the offer is
        // withdrawn.
        QTest::newRow("third round") << 3 << RuntimeCheck::Ready << 3 << false;
        QTest::newRow("never") << 0 << RuntimeCheck::Unknown << 3 << true;
    }
    void startingTheRuntime() {
        QFETCH(int, answersInRound);
        QFETCH(RuntimeCheck, settled);
        QFETCH(int, listings);
        QFETCH(bool, withdrawn);
        FakeLocalStack stack;
        stack.runtime = QStringLiteral("Docker Desktop");
        stack.listings = {{false, {}}};
        // This first check only shows that a silent runtime with an installed app settles as off.
        // The start itself is tested on a second object with its own hooks.
        DemoRuntimeCheck check(stack, {[] { return true; }, [] {}}, quickTiming());
        check.probe();
        QTRY_COMPARE(check.state(), RuntimeCheck::Off);
        // Clears the first probe's listing from the count, so the final comparison covers the
        // start rounds alone.
        stack.listingCalls = 0;
        stack.listings.clear();
        // Scripts one result per round. For answersInRound = 3 that is silent, silent, answered;
        // for 1 the first listing already ends the wait.
        for (int round = 1; round <= 3; ++round)
            stack.listings.append(stackdetect::ContainerResult{round == answersInRound, {}});
        int withdrawals = 0;
        DemoRuntimeCheck::Hooks hooks{[] { return true; }, [&] { ++withdrawals; }};
        DemoRuntimeCheck starter(stack, hooks, quickTiming());
        starter.startRuntime();
        QCOMPARE(starter.state(), RuntimeCheck::Starting);
        starter.startRuntime(); // a second press while waiting starts nothing more
        // Counted after two presses: the app is opened once and one grace period is requested,
        // because the second press finds the check already starting.
        QCOMPARE(stack.opens, 1);
        QCOMPARE(stack.graceRequests, 1);
        QTRY_COMPARE(starter.state(), settled);
        QTRY_COMPARE(withdrawals, withdrawn ? 1 : 0);
        QCOMPARE(stack.listingCalls, listings);
    }

    // No app is set on the stack, so there is nothing to open. The offer is withdrawn before
    // startRuntime() returns, which is why nothing here is awaited.
    void startWithoutAnAppWithdraws() {
        FakeLocalStack stack;
        int withdrawals = 0;
        DemoRuntimeCheck check(stack, {[] { return true; }, [&] { ++withdrawals; }}, quickTiming());
        check.startRuntime();
        QCOMPARE(withdrawals, 1);
        QCOMPARE(check.state(), RuntimeCheck::Unknown);
        QCOMPARE(stack.opens, 0);
        QCOMPARE(stack.graceRequests, 0);
    }

    void afterGivingUpALaterOfferProbesAgain() {
        FakeLocalStack stack;
        // The listings are used in order: the first probe gets silence and, with no app installed,
        // gives up; the second gets an answer. Returning to unknown is what lets the second probe
        // run at all.
        stack.listings = {{false, {}}, {true, {}}};
        int withdrawals = 0;
        DemoRuntimeCheck check(stack, {[] { return true; }, [&] { ++withdrawals; }}, quickTiming());
        check.probe();
        QTRY_COMPARE(withdrawals, 1);
        QCOMPARE(check.state(), RuntimeCheck::Unknown);
        check.probe(); // offered again: a fresh probe, which now finds the runtime
        QTRY_COMPARE(check.state(), RuntimeCheck::Ready);
        QCOMPARE(stack.listingCalls, 2);
    }

    void resetLeavesOldWaitsUnableToMoveTheCheck() {
        FakeLocalStack stack;
        stack.runtime = QStringLiteral("Docker Desktop");
        stack.listings = {{false, {}}};
        int withdrawals = 0;
        DemoRuntimeCheck check(stack, {[] { return true; }, [&] { ++withdrawals; }}, quickTiming());
        check.startRuntime();
        QCOMPARE(check.state(), RuntimeCheck::Starting);
        check.reset(); // the dashboard came back: a new card
        QCOMPARE(check.state(), RuntimeCheck::Unknown);
        // From here the old wait would find a running runtime, the one result that could wrongly
        // move the new card to ready.
        stack.listings = {{true, {}}};
        // Waits until the old round has really listed. Otherwise the test could pass before the
        // late answer it is about had arrived.
        QTRY_VERIFY(stack.listingCalls >= 1);
        // Longer than three rounds of 20 ms, so whatever remains of the old wait has time to run
        // out before the state is compared.
        test::expectNothingFor(100ms);
        // The old wait found the runtime but belongs to the old card.
        QCOMPARE(check.state(), RuntimeCheck::Unknown);
        QCOMPARE(withdrawals, 0);
    }

    void checkGoneMidWait() {
        FakeLocalStack stack;
        stack.runtime = QStringLiteral("Docker Desktop");
        // Declared outside the inner block because the hook holds it by reference and it is read
        // after the check is gone.
        int withdrawals = 0;
        {
            demochip::Timing slow = quickTiming();
            // Five seconds is far longer than the test takes, so the check is destroyed during its
            // first wait and before any listing.
            slow.runtimeRound = 5000ms;
            DemoRuntimeCheck check(stack, {[] { return true; }, [&] { ++withdrawals; }}, slow);
            check.startRuntime();
            test::settle(); // the first round's wait under way
            QCOMPARE(check.state(), RuntimeCheck::Starting);
        }
        // The owner went away: no listing runs for the rounds that are left, nothing is withdrawn.
        QCOMPARE(stack.listingCalls, 0);
        QCOMPARE(withdrawals, 0);
    }

    // Uses the hooks made for the real AppState instead of lambdas, so it shows that the daemon
    // flag is what the probe waits on and that giving up clears the pending offer.
    void withdrawsTheStateOffer() {
        test::TestEnv env;
        env.setMode(QByteArray("production")); // no stored session: nothing starts by itself
        AppState state;
        state.setDemoOfferPending(true);
        state.setDaemonRunning(false);
        FakeLocalStack stack;
        stack.listingDelay = 30ms;
        DemoRuntimeCheck check(stack, DemoRuntimeCheck::hooksFor(state), quickTiming());
        check.probe();
        // Must stay shorter than the engine wait of 5 times 20 ms. After that the probe goes on
        // without the engine, and the count below would no longer be 0.
        test::expectNothingFor(50ms);
        QCOMPARE(stack.listingCalls, 0); // waiting for the engine
        state.setDaemonRunning(true);
        QTRY_VERIFY(!state.demoOfferPending()); // no runtime and no app: the offer is withdrawn
        QCOMPARE(stack.listingCalls, 1);
    }

    // The other tests override these defaults, so their values are pinned here. They allow about a
    // minute for the engine (60 checks, 1 s apart) and 45 seconds for the runtime (15 rounds of 3
    // s).
    void productionTimings() {
        const demochip::Timing t;
        QCOMPARE(t.engineChecks, 60);
        QCOMPARE(t.enginePause, 1000ms);
        QCOMPARE(t.runtimeRound, 3000ms);
        QCOMPARE(t.runtimeRounds, 15);
        QCOMPARE(demochip::skippedAutoClose, 2000ms);
    }
};

QTEST_GUILESS_MAIN(TstDemoChip)
#include "tst_demo_chip.moc"
