// The demo-break card offscreen over a stand-in dashboard: what it shows for each demo phase,
// runtime check and phone, the countdown on a fake clock and its one-second steps, what each button
// calls, the automatic close of a skipped demo (also when the card goes first), and the card
// withdrawing the offer when the runtime check gives up.

#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/DemoChip.h"
#include "state/EngineLifecycle.h"
#include "support/DashboardScenarios.h"
#include "support/FakeLocalStack.h"
#include "support/Waits.h"
#include "ui/components/BusySpinner.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/DemoBreakChip.h"

#include <QAbstractButton>
#include <QtTest>

#include <memory>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;
using namespace std::chrono_literals;
using demochip::Content;
using test::FakeLocalStack;

// The look table stores one phase per row, and QTest keeps column values through Qt's meta-type
// system, so the type is declared to it here.
Q_DECLARE_METATYPE(DemoBreakPhase)

namespace {

// The instant that init() makes the seam's clock return. A phase armed for kStart plus 30 seconds
// therefore has exactly 30 seconds left, however long the test takes. UTC keeps the machine's time
// zone out of it.
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
// Marks "nothing on screen" in the expected values. It differs from an empty string, so a label
// that is visible but blank does not pass for a hidden one.
const QString kNone = QStringLiteral("-");

// How the runtime check stands when the idle card is looked at.
enum class Check { Applying, Checking, Ready, Off, Starting, NotIdle };

// Looks a label up by object name among all descendants of the card. A hidden label counts as
// absent, and since isVisible() also needs visible ancestors, the host has to be shown before text
// can be read.
QString shownText(const QWidget &chip, const char *name) {
    const auto *l = chip.findChild<TextLabel *>(QLatin1String(name));
    return l && l->isVisible() ? l->text() : kNone;
}
// Takes a null button as well as a hidden one, so a row can expect "-" without knowing which of
// the two the card uses.
QString buttonText(const QAbstractButton *b) { return b && b->isVisible() ? b->text() : kNone; }
bool hasVisible(const QWidget &chip, const char *name) {
    const auto *w = chip.findChild<QWidget *>(QLatin1String(name));
    return w && w->isVisible();
}

} // namespace

// Each test sets the phase, the offer and the fake stack on a new Fixture, opens the card, then
// reads it by object name or through content(). Button effects are read back from AppState. State
// goes in before open(), because the opening look and the runtime check both depend on it.
class TestDemoChipUi : public QObject {
    Q_OBJECT

    struct Fixture {
        // Declared first and so destroyed last: the check's hooks and the card both work on this
        // state.
        test::QuietState quiet;
        // The check is built on this object, so changes a test makes to it later still count. With
        // no listings set, a listing fails, which reads as a runtime that is off or absent.
        FakeLocalStack stack;
        // Held by pointer because it is created in the constructor body, after the engine has been
        // stopped, and because the destructor has to end it at a chosen moment.
        std::unique_ptr<DemoRuntimeCheck> check;
        QWidget host;
        // Also a child of host. A test that deletes the card early swaps this pointer for null, so
        // the destructor's delete does nothing then.
        DemoBreakChip *chip = nullptr;

        explicit Fixture(demochip::Timing timing = quick()) {
            // No engine launch in the background: the tests say whether the engine runs.
            quiet.state().engine().stop();
            test::settle();
            check = std::make_unique<DemoRuntimeCheck>(stack, DemoRuntimeCheck::hooksFor(quiet.state()), timing);
            // Wider than the 460 points of the card, whose full width contentOfEachLook() checks.
            host.resize(760, 600);
            // Without a shown host the card would report itself invisible, and a countdown would
            // not tick.
            host.show();
        }
        // The card was given a raw pointer to the check, so the card goes first. Deleting it also
        // takes it off the host's list of children, so the host does not delete it a second time.
        ~Fixture() {
            delete chip;
            check.reset();
        }
        AppState &state() { return quiet.state(); }
        // Call it once per fixture, after the state is set up. The returned reference is valid
        // until the card is deleted, which may be before the fixture ends.
        DemoBreakChip &open() {
            chip = new DemoBreakChip(state(), check.get(), &host);
            test::settle();
            return *chip;
        }
        // Short pauses for tests that let the check run to its end: three runtime rounds of 20 ms
        // take about 60 ms, far below the five seconds a QTRY macro waits by default.
        static demochip::Timing quick() {
            demochip::Timing t;
            t.engineChecks = 3;
            t.enginePause = 20ms;
            t.runtimeRound = 20ms;
            // Enters the arithmetic of runtimeStartOutlivesTheCard(), which expects one listing
            // for the probe plus one for each round.
            t.runtimeRounds = 3;
            return t;
        }
    };

private Q_SLOTS:
    // QTest calls this before each test function and each data row, so a test that installs its
    // own clock does so after this one is in place.
    void init() {
        auto &seam = platform::testing::seam();
        seam.reduceMotion = true;
        seam.clock = [] { return kStart; };
    }
    // The countdown test installs a clock that refers to one of its local variables. Clearing it
    // here keeps the next test from calling into a variable that no longer exists.
    void cleanup() { platform::testing::seam().clock = nullptr; }

    // The values of a row must follow the order of the columns. QTest checks their types, but
    // title, subtitle, hint, quiet link and primary are all strings, so two of them swapped show
    // up only as a failed comparison.
    void contentOfEachLook_data() {
        QTest::addColumn<DemoBreakPhase>("phase");
        QTest::addColumn<Check>("check");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("quietLink");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<bool>("symbol");

        // The runtime check matters only for an idle phase, so the rows with another phase pass
        // Check::NotIdle.
        const DemoBreakPhase idle = DemoBreakPhase::idle();
        const QString body = QStringLiteral(
            "Kestro will break a disposable demo container on purpose, and you'll watch this dashboard handle it for "
            "real. Your own containers are never touched.");
        const QString offBody = QStringLiteral("The demo breaks a disposable container and fixes it while you watch. "
                                               "That needs your container runtime running.");
        // Expected in a single row, the resolved demo without a phone. With a phone connected the
        // same phase shows no hint.
        const QString hint =
            QStringLiteral("This would have buzzed your iPhone. Pair it and next time it reaches you anywhere.");
        // Builds the phase from the status word of a task, so the rows also cover
        // parseTaskStatus(). "planning" and "investigating" are two statuses that lead to the same
        // title.
        const auto incident = [](const char *status) {
            return DemoBreakPhase::incident(QStringLiteral("demo-1"), parseTaskStatus(QString::fromLatin1(status)));
        };
        QTest::newRow("engine not up yet") << idle << Check::Applying << false << "Applying your setup…" << kNone
                                           << kNone << kNone << kNone << true << false;
        QTest::newRow("checking the runtime") << idle << Check::Checking << false << "Checking your container runtime…"
                                              << kNone << kNone << kNone << kNone << true << false;
        QTest::newRow("offer") << idle << Check::Ready << false << "Want to see it catch something?" << body << kNone
                               << "Not now"
                               << "Break it" << false << false;
        // The name in the title and on the button matches the one the test puts in the fake
        // stack's runtime field.
        QTest::newRow("runtime off") << idle << Check::Off << false << "Docker Desktop is off." << offBody << kNone
                                     << "Not now"
                                     << "Start Docker Desktop" << false << false;
        // This look is not reached from the state alone: the test first waits for the "off" look
        // and then presses its button.
        QTest::newRow("starting the runtime")
            << idle << Check::Starting << false << "Starting Docker Desktop…"
            << "Usually 10 to 20 seconds." << kNone << kNone << kNone << true << false;
        QTest::newRow("arming") << DemoBreakPhase::arming() << Check::NotIdle << false << "Setting up the demo…"
                                << "First run pulls a tiny image, up to a minute." << kNone << kNone << kNone << true
                                << false;
        // The seam's clock stands at kStart, so the deadline 30 seconds later reads as "30s". Of
        // the two buttons only the quiet one remains, as "Skip".
        QTest::newRow("armed") << DemoBreakPhase::armed(kStart.addSecs(30)) << Check::NotIdle << false
                               << "Breaking it in 30s"
                               << "Watch the dashboard." << kNone << "Skip" << kNone << false << false;
        QTest::newRow("caught, phone") << incident("planning") << Check::NotIdle << true
                                       << "There it is. Kestro caught it."
                                       << "Diagnosing now. Check your phone." << kNone << kNone << kNone << true
                                       << false;
        QTest::newRow("caught") << incident("investigating") << Check::NotIdle << false
                                << "There it is. Kestro caught it."
                                << "Diagnosing now." << kNone << kNone << kNone << true << false;
        // Here the phone changes the title itself, while in the "caught" rows it only adds a
        // sentence to the subtitle. The symbol takes the spinner's place, as nothing is running
        // until the approval.
        QTest::newRow("fix ready, phone")
            << incident("awaiting_approval") << Check::NotIdle << true
            << "The fix is ready. Approve it on your phone, or hit Review & approve above." << kNone << kNone << kNone
            << kNone << false << true;
        QTest::newRow("fix ready") << incident("awaiting_approval") << Check::NotIdle << false
                                   << "The fix is ready. Hit Review & approve on the card above." << kNone << kNone
                                   << kNone << kNone << false << true;
        QTest::newRow("fix running") << incident("executing") << Check::NotIdle << false << "Fix running…"
                                     << "Restarting the container with more memory, then verifying." << kNone << kNone
                                     << kNone << true << false;
        QTest::newRow("skipped") << DemoBreakPhase::skipped() << Check::NotIdle << false << "Demo skipped." << kNone
                                 << kNone << kNone << kNone << false << false;
        // The given message replaces the default "Demo skipped." and its tags are expected back as
        // plain characters.
        QTest::newRow("skipped with a message, shown as given")
            << DemoBreakPhase::skipped(QStringLiteral("Couldn't run the <b>demo</b> — skipping.")) << Check::NotIdle
            << false << "Couldn't run the <b>demo</b> — skipping." << kNone << kNone << kNone << kNone << false
            << false;
        QTest::newRow("resolved, phone") << DemoBreakPhase::resolved() << Check::NotIdle << true
                                         << "Fixed and verified. That's the loop." << kNone << kNone << kNone << "Done"
                                         << false << true;
        QTest::newRow("resolved") << DemoBreakPhase::resolved() << Check::NotIdle << false
                                  << "Fixed and verified. That's the loop." << kNone << hint << kNone << "Done" << false
                                  << true;
    }

    // Puts state and fake stack in place for the row, opens the card, drives the check to the
    // stage the row names and compares what is visible. Every expectation goes through the helpers
    // that report hidden parts as "-".
    void contentOfEachLook() {
        QFETCH(DemoBreakPhase, phase);
        QFETCH(Check, check);
        QFETCH(bool, phone);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, hint);
        QFETCH(QString, quietLink);
        QFETCH(QString, primary);
        QFETCH(bool, spinner);
        QFETCH(bool, symbol);
        // Long waits, so the check stays where the row puts it while the card is looked at.
        demochip::Timing slow = Fixture::quick();
        slow.enginePause = 1h;
        slow.runtimeRound = 1h;
        Fixture f(slow);
        AppState &state = f.state();
        state.setPhoneConnected(phone);
        // Only the Applying row leaves the engine down. With the one-hour pause between engine
        // checks, the card then stays on its first look.
        state.setDaemonRunning(check != Check::Applying);
        // Set in every row, so that a failed listing means "installed but off". With no runtime
        // installed the check would give up and withdraw the offer, as
        // probeGivingUpWithdrawsTheOffer() shows.
        f.stack.runtime = QStringLiteral("Docker Desktop");
        switch (check) {
        case Check::Checking:
            // The listing is asked for but does not answer while the test runs, which holds the
            // card at "Checking".
            f.stack.listingDelay = 1h;
            break;
        case Check::Ready:
            f.stack.listings = {stackdetect::ContainerResult{true, {QStringLiteral("api")}}};
            break;
        default:
            break; // the listing fails: the runtime is off
        }
        state.setDemoPhase(phase);
        // Only an idle phase needs a pending offer to show the card. The others are expected to be
        // visible without one.
        state.setDemoOfferPending(phase.kind == DemoBreakPhase::Kind::Idle);
        DemoBreakChip &chip = f.open();
        // The button has to be pressed after the probe has failed, since it starts the runtime
        // only from the "off" look.
        if (check == Check::Starting) {
            QTRY_COMPARE(chip.content().kind, Content::Kind::RuntimeOff);
            chip.primaryButton()->click();
        }
        // These three rows need a finished probe. Applying and Checking are meant to stay
        // unfinished, so waiting for them here would run into the time-out.
        if (check == Check::Ready || check == Check::Off || check == Check::Starting)
            QTRY_VERIFY(chip.content().kind != Content::Kind::Checking);
        test::settle();

        QVERIFY(chip.isVisible());
        QCOMPARE(shownText(chip, "demoChipTitle"), title);
        QCOMPARE(shownText(chip, "demoChipSubtitle"), subtitle.isEmpty() ? kNone : subtitle);
        QCOMPARE(shownText(chip, "demoChipHint"), hint);
        QCOMPARE(buttonText(chip.quietLinkButton()), quietLink);
        QCOMPARE(buttonText(chip.primaryButton()), primary);
        QCOMPARE(hasVisible(chip, "demoChipSpinner"), spinner);
        QCOMPARE(hasVisible(chip, "demoChipSymbol"), symbol);
        // The card is 460 points wide and its contents fit inside it.
        QCOMPARE(chip.cardRect().width(), DemoBreakChip::cardWidth);
        // A widget's geometry is relative to its parent, so it is moved by the parent's origin in
        // the card before the comparison. A label at (10, 5) in a parent at (20, 30) is tested at
        // (30, 35). Hidden widgets are left out, as they take no space on screen.
        for (QWidget *w : chip.findChildren<QWidget *>()) {
            if (w->isVisible())
                QVERIFY2(chip.cardRect().contains(w->geometry().translated(w->parentWidget()->mapTo(&chip, QPoint()))),
                         qPrintable(w->objectName()));
        }
    }

    // Moves a fake clock while the card's ticks run in real time, so each number comes from the
    // deadline minus the fake time and not from counting ticks.
    void countdownStepsOnTheTicks() {
        QDateTime now = kStart;
        // The clock refers to the local variable, so assigning it moves the time for the card. It
        // is declared before the fixture and so outlives the card that reads it.
        platform::testing::seam().clock = [&now] { return now; };
        Fixture f;
        AppState &state = f.state();
        state.setDemoPhase(DemoBreakPhase::armed(kStart.addSecs(30)));
        DemoBreakChip &chip = f.open();
        const auto countdown = [&] { return shownText(chip, "demoChipTitle"); };
        QCOMPARE(countdown(), QStringLiteral("Breaking it in 30s"));
        QVERIFY(chip.isTicking());

        // The clock moves, but the card reads it only on its ticks: a redraw for another reason
        // (the phase assigned again, as every poll does) keeps the number.
        now = kStart.addMSecs(1000);
        state.setDemoPhase(state.demoPhase());
        test::settle();
        QCOMPARE(countdown(), QStringLiteral("Breaking it in 30s"));
        QTRY_COMPARE(countdown(), QStringLiteral("Breaking it in 29s"));

        // With 1.4 seconds left the card says "1s", so it does not round up. With 0.4 seconds left
        // it drops the number instead of showing 0s or 1s.
        now = kStart.addMSecs(30000 - 1400);
        QTRY_COMPARE(countdown(), QStringLiteral("Breaking it in 1s"));
        now = kStart.addMSecs(30000 - 400);
        QTRY_COMPARE(countdown(), QStringLiteral("Any moment now…"));
        // Fifteen seconds past the deadline. The wait is longer than the one-second step, so a
        // tick falls inside it and the text must not turn into a negative number.
        now = kStart.addSecs(45);
        test::expectNothingFor(1100ms);
        QCOMPARE(countdown(), QStringLiteral("Any moment now…"));

        // Out of sight it stops ticking; back in sight it catches up at once.
        f.host.hide();
        // Checked without a settle: hiding the window stops the ticking at once.
        QVERIFY(!chip.isTicking());
        // Deadline and clock both change while the card is hidden. 60 minus 50 leaves the 10
        // seconds expected after the window is shown again.
        state.setDemoPhase(DemoBreakPhase::armed(kStart.addSecs(60)));
        now = kStart.addSecs(50);
        f.host.show();
        test::settle();
        QVERIFY(chip.isTicking());
        QCOMPARE(countdown(), QStringLiteral("Breaking it in 10s"));
    }

    void buttonsCallTheDemo() {
        Fixture f;
        AppState &state = f.state();
        state.setDaemonRunning(true);
        // A listing that succeeds with no containers still proves that the runtime is running, so
        // it leads to the offer.
        f.stack.listings = {stackdetect::ContainerResult{true, {}}};
        state.setDemoOfferPending(true);
        DemoBreakChip &chip = f.open();
        QTRY_COMPARE(chip.content().kind, Content::Kind::Offer);
        QCOMPARE(f.stack.listingCalls, 1);
        // Nothing on the offer moves with time: no clock wakes the window for it.
        QVERIFY(!chip.isTicking());

        // "Not now" withdraws the offer; the card leaves. A later offer in the same visit shows
        // the offer at once, without a second check.
        chip.quietLinkButton()->click();
        // The state changes within the click, while the card disappears some time later, hence the
        // polling check for visibility.
        QVERIFY(!state.demoOfferPending());
        test::settle();
        QTRY_VERIFY(!chip.isVisible());
        state.setDemoOfferPending(true);
        test::settle();
        QVERIFY(chip.isVisible());
        QCOMPARE(chip.content().kind, Content::Kind::Offer);
        QCOMPARE(f.stack.listingCalls, 1);

        // "Break it" starts the demo.
        chip.primaryButton()->click();
        QCOMPARE(state.demoPhase().kind, DemoBreakPhase::Kind::Arming);
    }

    void skipAndDone() {
        Fixture f;
        AppState &state = f.state();
        // "Skip" during the countdown.
        state.setDemoPhase(DemoBreakPhase::armed(kStart.addSecs(30)));
        DemoBreakChip &chip = f.open();
        QCOMPARE(chip.content().kind, Content::Kind::Armed);
        chip.quietLinkButton()->click();
        QCOMPARE(state.demoPhase().kind, DemoBreakPhase::Kind::Skipped);
        test::settle();
        QCOMPARE(shownText(chip, "demoChipTitle"), QStringLiteral("Demo skipped."));

        // "Done" after the fix: the demo goes back to idle and the offer is withdrawn.
        state.setDemoPhase(DemoBreakPhase::resolved());
        // A pending offer is set next to the resolved phase. The phase decides what is shown, and
        // "Done" has to clear both, or the idle phase would bring the offer back.
        state.setDemoOfferPending(true);
        test::settle();
        QCOMPARE(chip.content().kind, Content::Kind::Resolved);
        chip.primaryButton()->click();
        QCOMPARE(state.demoPhase().kind, DemoBreakPhase::Kind::Idle);
        QVERIFY(!state.demoOfferPending());
        QTRY_VERIFY(!chip.isVisible());
    }

    // Follows the path from "off" through "starting" to the offer. The fake gives its three
    // listing answers in order: one to the probe and two to the rounds after the button.
    void startingTheRuntime() {
        Fixture f;
        AppState &state = f.state();
        state.setDaemonRunning(true);
        f.stack.runtime = QStringLiteral("Docker Desktop");
        // Off at the probe, answering at the second round of the wait.
        f.stack.listings = {stackdetect::ContainerResult{}, stackdetect::ContainerResult{},
                            stackdetect::ContainerResult{true, {}}};
        state.setDemoOfferPending(true);
        DemoBreakChip &chip = f.open();
        QTRY_COMPARE(chip.content().kind, Content::Kind::RuntimeOff);
        chip.primaryButton()->click();
        QCOMPARE(f.stack.opens, 1);
        test::settle();
        QCOMPARE(chip.content().kind, Content::Kind::StartingRuntime);
        QTRY_COMPARE(f.stack.graceRequests, 1);
        QTRY_COMPARE(chip.content().kind, Content::Kind::Offer);
        // One probe and two rounds. The wait ends at the first answer, so the third round allowed
        // by quick() is not used.
        QCOMPARE(f.stack.listingCalls, 3);
        QVERIFY(state.demoOfferPending());
    }

    void runtimeStartOutlivesTheCard() {
        Fixture f;
        AppState &state = f.state();
        state.setDaemonRunning(true);
        f.stack.runtime = QStringLiteral("Docker Desktop"); // installed, never answering
        state.setDemoOfferPending(true);
        DemoBreakChip &chip = f.open();
        QTRY_COMPARE(chip.content().kind, Content::Kind::RuntimeOff);
        chip.primaryButton()->click();
        // The dashboard is left while the runtime starts: the wait goes on without the card and
        // withdraws the offer when the runtime stays silent.
        delete std::exchange(f.chip, nullptr);
        // Deleting the card alone must not withdraw the offer. That is left to the check, which
        // the fixture still owns.
        QVERIFY(state.demoOfferPending());
        QTRY_VERIFY(!state.demoOfferPending());
        // 1 + 3 = 4 listings: the probe that found the runtime off, then every round of the wait
        // without an answer.
        QCOMPARE(f.stack.listingCalls, 1 + Fixture::quick().runtimeRounds);
    }

    void probeGivingUpWithdrawsTheOffer() {
        Fixture f;
        AppState &state = f.state();
        state.setDaemonRunning(true);
        state.setDemoOfferPending(true); // no listing answers and no runtime is installed
        DemoBreakChip &chip = f.open();
        QTRY_VERIFY(!state.demoOfferPending());
        QTRY_VERIFY(!chip.isVisible());
        // A later offer checks again instead of showing a check with nothing behind it.
        f.stack.listings = {stackdetect::ContainerResult{true, {}}};
        // The answer is put in place before the offer, because setting the offer starts the new
        // check on the card that is still there.
        state.setDemoOfferPending(true);
        QTRY_COMPARE(chip.content().kind, Content::Kind::Offer);
        // The failed probe and the new one. A failure is not remembered, unlike the success in
        // buttonsCallTheDemo(), where a second offer needs no further listing.
        QCOMPARE(f.stack.listingCalls, 2);
    }

    void skippedDemoClosesItself() {
        // Set before the card exists. 300 ms leaves time to read the message and the pending offer
        // before the card closes.
        platform::testing::seam().delays.demoSkippedClose = 300ms;
        Fixture f;
        AppState &state = f.state();
        state.setDemoPhase(DemoBreakPhase::skipped());
        state.setDemoOfferPending(true);
        DemoBreakChip &chip = f.open();
        QCOMPARE(shownText(chip, "demoChipTitle"), QStringLiteral("Demo skipped."));
        QVERIFY(state.demoOfferPending());
        QTRY_COMPARE(state.demoPhase().kind, DemoBreakPhase::Kind::Idle);
        // Needs no polling: once the phase is idle, the offer has to be withdrawn as well.
        QVERIFY(!state.demoOfferPending());
        QTRY_VERIFY(!chip.isVisible());
    }

    void skippedDemoClosesAtOnceWhenTheCardGoes() {
        // With an hour to go the timer cannot be what closes the demo, so the idle phase below
        // comes from the card's destruction.
        platform::testing::seam().delays.demoSkippedClose = 1h;
        Fixture f;
        AppState &state = f.state();
        state.setDemoPhase(DemoBreakPhase::skipped(QStringLiteral("The demo hit a snag — skipping.")));
        state.setDemoOfferPending(true);
        f.open();
        delete std::exchange(f.chip, nullptr);
        QCOMPARE(state.demoPhase().kind, DemoBreakPhase::Kind::Idle);
        QVERIFY(!state.demoOfferPending());
    }

    // Reads freshly built delays and not the seam's, which other tests here shorten or lengthen.
    // This ties the platform's default to the rule's constant, so changing one alone fails.
    void delaysMatchTheRules() {
        const platform::Delays defaults;
        QCOMPARE(defaults.demoSkippedClose, demochip::skippedAutoClose);
    }
};

// Widgets need a full QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestDemoChipUi)
#include "tst_demo_chip_ui.moc"
