// The first-run stack step's rules: which names are offered, the typed lines and how long they
// take, what each phase shows, and the model's phases against a scripted machine (a detector that
// answers at once, one that answers nothing, and one slower than the cap).

#include "state/StackReveal.h"
#include "support/FakeLocalStack.h"
#include "support/Waits.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <optional>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::state;
using namespace std::chrono_literals;
using stackreveal::Phase;
using test::FakeLocalStack;

namespace {
// The first tests call the stackreveal functions directly, mostly from tables whose rows come from
// the matching _data slot. The later ones run StackRevealModel against a FakeLocalStack, which is
// given its answers and delays before detect() is called and counts the calls it receives. A
// detection starts in Looking, and its filtered names, the runtime's answer or the cap decide the
// next phase; tests wait for that phase with QTRY macros, since the result arrives through the
// event loop. The model holds a reference to the fake, so the fake is declared first and outlives
// it.
stackdetect::StackResult found(bool dockerOK, QStringList containers, QStringList processes) {
    return {dockerOK, std::move(containers), std::move(processes)};
}

// Short waits so the model's races and rounds run in milliseconds.
stackreveal::Timing quickTiming() {
    // Fields not set here keep their defaults, so the detector budget stays at 5 seconds. Four
    // rounds of 20 ms make the wait for a runtime about 80 ms.
    stackreveal::Timing t;
    t.raceCap = 300ms;
    t.runtimeRound = 20ms;
    t.runtimeRounds = 4;
    return t;
}
} // namespace

// QTest stores column values in QVariant-style storage by type, so a custom type must be declared
// as a metatype before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(stackdetect::StackResult)

class TstStackReveal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void containerFilter_data() {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("plain names keep their order")
            << QStringList{"web", "db", "cache"} << QStringList{"web", "db", "cache"};
        QTest::newRow("spaces and tabs trimmed") << QStringList{"  web\t", "\u00A0db "} << QStringList{"web", "db"};
        // QString::trimmed() would strip the newline too, so the filter can't be replaced by it
        // without failing this row.
        QTest::newRow("line breaks are not trimmed") << QStringList{"web\n"} << QStringList{"web\n"};
        QTest::newRow("blank names dropped") << QStringList{"", " \t ", "api"} << QStringList{"api"};
        // The first four names go and only "web" is left; the endings, such as "_builder0", don't
        // matter because the match is on the start of the name.
        QTest::newRow("runtime's own containers dropped")
            << QStringList{"com.docker.extension", "desktop-linux", "docker-desktop-vm", "buildx_buildkit_builder0",
                           "web"}
            << QStringList{"web"};
        // If the prefix were checked first, the two leading spaces would hide it and the builder
        // container would be offered.
        QTest::newRow("prefix checked after trimming") << QStringList{"  buildx_buildkit_x"} << QStringList{};
        QTest::newRow("prefix is case-sensitive")
            << QStringList{"Com.Docker.x", "BUILDX_BUILDKIT"} << QStringList{"Com.Docker.x", "BUILDX_BUILDKIT"};
        QTest::newRow("a prefix elsewhere in the name stays")
            << QStringList{"my-docker-desktop"} << QStringList{"my-docker-desktop"};
    }
    void containerFilter() {
        QFETCH(QStringList, input);
        QFETCH(QStringList, offered);
        QCOMPARE(stackreveal::filterContainers(input), offered);
    }

    void processFilter_data() {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("servers kept") << QStringList{"nginx", "postgres"} << QStringList{"nginx", "postgres"};
        // Process names are compared without regard to case, unlike the container prefixes above.
        QTest::newRow("ignored in any case")
            << QStringList{"Chrome", "SLACK", "electron", "Discord", "vscode", "redis"} << QStringList{"redis"};
        // The whole name must match: "chromedriver" begins with an ignored name but is still a
        // server someone may want to watch.
        QTest::newRow("containing an ignored name stays")
            << QStringList{"chromedriver", "slack-bot"} << QStringList{"chromedriver", "slack-bot"};
        // Because nothing is trimmed, " chrome" with its leading space differs from the ignored
        // name and is kept.
        QTest::newRow("not trimmed") << QStringList{" nginx ", " chrome"} << QStringList{" nginx ", " chrome"};
    }
    void processFilter() {
        QFETCH(QStringList, input);
        QFETCH(QStringList, offered);
        QCOMPARE(stackreveal::filterProcesses(input), offered);
    }

    // Containers come before processes and the cut falls on the joined list: six containers leave
    // room for two of the four processes, so index 6 is p1 and the last line is p2.
    void revealLinesTakeTheFirstEight() {
        const QStringList containers{"c1", "c2", "c3", "c4", "c5", "c6"};
        const QStringList processes{"p1", "p2", "p3", "p4"};
        const QStringList lines = stackreveal::revealLines(containers, processes);
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.first(), QStringLiteral("  \u00B7 c1"));
        QCOMPARE(lines.at(6), QStringLiteral("  \u00B7 p1"));
        QCOMPARE(lines.last(), QStringLiteral("  \u00B7 p2"));
        // With no containers, the processes take the first places, and two empty lists give no
        // lines at all rather than a blank one.
        QCOMPARE(stackreveal::revealLines({}, {"nginx"}), QStringList{QStringLiteral("  \u00B7 nginx")});
        QVERIFY(stackreveal::revealLines({}, {}).isEmpty());
    }

    void revealWait_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<int>("ms");
        const QStringList three = stackreveal::revealLines({"web", "postgres"}, {"nginx"});
        // Longest line "  · postgres" is 12 characters: 0.045 × 12 + 0.18 × 3 + 0.3.
        QTest::newRow("three lines") << three << false << 1380;
        // The same three lines as above, but the typing time is dropped for a flat 200 ms.
        QTest::newRow("reduced motion") << three << true << 200;
        // The indent, dot and space add 4 characters to each name, so "db" makes a line of 6: 270
        // + 180 + 300 = 750 ms.
        QTest::newRow("one short line") << stackreveal::revealLines({"db"}, {}) << false << 45 * 6 + 180 + 300;
        // Only the longest line counts for the typing part, here 20 + 4 = 24 characters: 1080 +
        // 1440 + 300 = 2820 ms. The seven short lines add just their 180 ms each.
        QTest::newRow("eight long lines")
            << stackreveal::revealLines({QString(20, 'x'), "a", "b", "c", "d", "e", "f", "g"}, {}) << false
            << 45 * 24 + 180 * 8 + 300;
    }
    void revealWait() {
        QFETCH(QStringList, lines);
        QFETCH(bool, reduceMotion);
        QFETCH(int, ms);
        QCOMPARE(stackreveal::revealWait(lines, reduceMotion).count(), ms);
    }

    // Each line starts 0.18 s after the one before it, so index 2 starts at 2 × 0.18 = 0.36 s.
    // This is the same step that revealWait() counts per line.
    void lineStartsAreStaggered() {
        QCOMPARE(stackreveal::lineStartDelay(0), 0.0);
        QCOMPARE(stackreveal::lineStartDelay(2), 0.36);
    }

    // A QSet has no order of its own, so the result must follow the list passed in. Selected names
    // that the list lacks add nothing, as the second check shows.
    void selectedItemsKeepListOrder() {
        const QSet<QString> selected{"b", "d", "a"};
        QCOMPARE(stackreveal::selectedItems({"a", "b", "c", "d"}, selected), (QStringList{"a", "b", "d"}));
        QVERIFY(stackreveal::selectedItems({"x"}, selected).isEmpty());
    }

    // An empty string in the message, link or primary column means the phase has no such text; the
    // test maps a missing optional to an empty string before comparing.
    void phaseTexts_data() {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("customize");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("linkCommits");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<bool>("dot");
        // While names are still being looked for or typed out, the link is the only way on: it
        // commits, and there is no primary button.
        QTest::newRow("looking") << Phase::Looking << false << ""
                                 << "Skip" << true << "" << true;
        QTest::newRow("revealing") << Phase::Revealing << false << ""
                                   << "Skip" << true << "" << true;
        // Once done, the link only opens or closes the panel, so linkCommits turns false and
        // committing moves to the primary button.
        QTest::newRow("done") << Phase::Done << false << ""
                              << "Customize" << false << "Watch these \u2192" << false;
        QTest::newRow("done, panel open") << Phase::Done << true << ""
                                          << "Hide details" << false << "Watch these \u2192" << false;
        QTest::newRow("runtime off") << Phase::EmptyDockerOff << false
                                     << "Docker isn't running. Start it and Kestro will find your services."
                                     << "" << false << "Continue" << false;
        QTest::newRow("nothing found")
            << Phase::EmptyDockerOn << false
            << "No services detected. Start your containers, then add them with Detect in Settings."
            << "" << false << "Continue" << false;
        QTest::newRow("timeout") << Phase::Timeout << false
                                 << "Detection timed out. Add services manually in Settings later."
                                 << "" << false << "Continue" << false;
    }
    void phaseTexts() {
        QFETCH(Phase, phase);
        QFETCH(bool, customize);
        QFETCH(QString, message);
        QFETCH(QString, link);
        QFETCH(bool, linkCommits);
        QFETCH(QString, primary);
        QFETCH(bool, dot);
        QCOMPARE(stackreveal::message(phase).value_or(QString()), message);
        const stackreveal::Footer f = stackreveal::footer(phase, customize);
        QCOMPARE(f.link.value_or(QString()), link);
        QCOMPARE(f.linkCommits, linkCommits);
        QCOMPARE(f.primary.value_or(QString()), primary);
        QCOMPARE(stackreveal::showsDetectingDot(phase), dot);
    }

    void detectingDot() {
        // When the first argument is true the second has no effect: the dot stays at 0.6.
        // Otherwise it swings between 1.0 and 0.25.
        QCOMPARE(stackreveal::detectingDotOpacity(true, true), 0.6);
        QCOMPARE(stackreveal::detectingDotOpacity(true, false), 0.6);
        QCOMPARE(stackreveal::detectingDotOpacity(false, true), 1.0);
        QCOMPARE(stackreveal::detectingDotOpacity(false, false), 0.25);
    }

    void runtimeButtons_data() {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("runtime"); // empty: none installed
        QTest::addColumn<bool>("starting");
        QTest::addColumn<QString>("text"); // empty: no button
        QTest::addColumn<bool>("enabled");
        QTest::newRow("off, runtime installed")
            << Phase::EmptyDockerOff << "Docker Desktop" << false << "Start Docker Desktop" << true;
        QTest::newRow("off, starting") << Phase::EmptyDockerOff << "Docker Desktop" << true
                                       << "Starting Docker Desktop\u2026" << false;
        // Without an installed runtime there is nothing to start, so the button is absent rather
        // than disabled.
        QTest::newRow("off, nothing installed") << Phase::EmptyDockerOff << "" << false << "" << false;
        QTest::newRow("on") << Phase::EmptyDockerOn << "" << false << "Detect again" << true;
        // When the runtime has answered, its name no longer matters: the button offers another
        // detection, the same as in the row above.
        QTest::newRow("on, runtime installed")
            << Phase::EmptyDockerOn << "Docker Desktop" << false << "Detect again" << true;
        QTest::newRow("done") << Phase::Done << "Docker Desktop" << false << "" << false;
        QTest::newRow("timeout") << Phase::Timeout << "Docker Desktop" << false << "" << false;
    }
    void runtimeButtons() {
        QFETCH(Phase, phase);
        QFETCH(QString, runtime);
        QFETCH(bool, starting);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        // QString columns can't hold a missing value, so an empty runtime name is turned into
        // nullopt here.
        const auto button = stackreveal::runtimeButton(
            phase, runtime.isEmpty() ? std::nullopt : std::optional<QString>(runtime), starting);
        // A button must exist exactly when the row names a text. The enabled column is compared
        // only inside the branch below, so it has no bearing on rows without a button.
        QCOMPARE(button.has_value(), !text.isEmpty());
        if (button) {
            QCOMPARE(button->text, text);
            QCOMPARE(button->enabled, enabled);
            QCOMPARE(button->action, phase == Phase::EmptyDockerOn ? stackreveal::RuntimeButton::Action::DetectAgain
                                                                   : stackreveal::RuntimeButton::Action::StartRuntime);
        }
    }

    // ---- the model against a scripted machine ------------------------------------------------------

    void detectionPhases_data() {
        QTest::addColumn<stackdetect::StackResult>("result");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<Phase>("settled");
        QTest::newRow("names found") << found(true, {"web"}, {"nginx"}) << 0 << Phase::Done;
        QTest::newRow("runtime answered, nothing found") << found(true, {}, {}) << 0 << Phase::EmptyDockerOn;
        QTest::newRow("runtime silent, nothing found") << found(false, {}, {}) << 0 << Phase::EmptyDockerOff;
        // The phase is chosen after filtering: both lists hold a name, yet nothing is left to
        // offer, so this counts as nothing found.
        QTest::newRow("only internal containers")
            << found(true, {"buildx_buildkit0"}, {"chrome"}) << 0 << Phase::EmptyDockerOn;
        // A silent runtime matters only when no name is left; one process is enough to reach Done.
        QTest::newRow("runtime silent, processes found") << found(false, {}, {"postgres"}) << 0 << Phase::Done;
        QTest::newRow("detector answers before the cap") << found(true, {"web"}, {}) << 100 << Phase::Done;
        // 900 ms is well past the 300 ms cap of quickTiming(), while the 100 ms of the row above
        // is well inside it.
        QTest::newRow("detector slower than the cap") << found(true, {"web"}, {}) << 900 << Phase::Timeout;
    }
    void detectionPhases() {
        QFETCH(stackdetect::StackResult, result);
        QFETCH(int, delayMs);
        QFETCH(Phase, settled);
        FakeLocalStack stack;
        stack.detections = {{std::chrono::milliseconds(delayMs), result}};
        StackRevealModel model(stack, /*reduceMotion=*/true, quickTiming());
        // The model is already in Looking before detect() is called, so a view bound to it has a
        // valid phase from the start.
        QCOMPARE(model.phase(), Phase::Looking);
        model.detect();
        QTRY_COMPARE(model.phase(), settled);
        // Exactly one detection was asked for, and it was handed the default budget, separate from
        // the shortened cap.
        QCOMPARE(stack.budgets, QList<double>{5.0});
        if (settled == Phase::Timeout) {
            // The time-out stands: the slow detector's later answer changes nothing.
            QVERIFY(model.allContainers().isEmpty());
            // Waits until the late answer has really come in; checking sooner would pass without
            // testing that it is ignored.
            QTRY_COMPARE(stack.detectionsEnded, 1);
            test::expectNothingFor(50ms);
            QCOMPARE(model.phase(), Phase::Timeout);
            QVERIFY(model.allContainers().isEmpty());
        }
    }

    void slowDetectorTimesOutAtTheCap() {
        FakeLocalStack stack;
        stack.detections = {{2000ms, found(true, {"web"}, {})}};
        StackRevealModel model(stack, true, quickTiming()); // cap 300 ms
        QElapsedTimer clock;
        clock.start();
        model.detect();
        QTRY_COMPARE(model.phase(), Phase::Timeout);
        QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed()))); // not the detector's 2 s
        // The detector is still inside its 2 s wait, so the phase change came from the cap alone
        // and did not wait for the detector to end.
        QCOMPARE(stack.detectionsEnded, 0);
    }

    void detectorJustSlowerThanTheCap() {
        // The production race at a tenth of its time: a cap of 0.7 s and a detector that needs
        // 0.75 s. The step keeps looking for the whole cap, then times out, and nothing else.
        stackreveal::Timing timing = quickTiming();
        timing.raceCap = 700ms;
        FakeLocalStack stack;
        stack.detections = {{750ms, found(true, {"web"}, {})}};
        StackRevealModel model(stack, true, timing);
        QElapsedTimer clock;
        clock.start();
        qint64 leftLookingAt = -1;
        std::optional<Phase> next;
        // The handler keeps only the first phase after Looking and its time. A brief wrong phase
        // before Timeout would be caught here, where polling the final phase could miss it.
        connect(&model, &StackRevealModel::changed, this, [&] {
            if (model.phase() != Phase::Looking && !next) {
                leftLookingAt = clock.elapsed();
                next = model.phase();
            }
        });
        model.detect();
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), Phase::Timeout, 2000);
        QVERIFY(next.has_value());
        QCOMPARE(*next, Phase::Timeout);
        // The lower bound is exact because the cap may not fire early; there are only 50 ms
        // between it and the detector's answer.
        QVERIFY2(leftLookingAt >= 700, qPrintable(QString::number(leftLookingAt)));
        QVERIFY(model.allContainers().isEmpty());
    }

    void productionCapIsSevenSeconds() {
        // A default Timing, not quickTiming(), so this guards the values used outside tests. The
        // cap leaves 2 s beyond the detector's own budget, and 15 rounds of 3 s give a starting
        // runtime 45 s.
        const stackreveal::Timing t;
        QCOMPARE(t.raceCap, 7000ms);
        QCOMPARE(t.detectorBudgetSeconds, 5.0);
        QCOMPARE(t.runtimeRound, 3000ms);
        QCOMPARE(t.runtimeRounds, 15);
    }

    void revealRunsItsWaitThenIsDone() {
        FakeLocalStack stack;
        stack.detections = {{0ms, found(true, {"web", "postgres"}, {"nginx"})}};
        StackRevealModel model(stack, /*reduceMotion=*/false, quickTiming());
        // The moments of the phase changes, as they happen.
        QElapsedTimer clock;
        clock.start();
        qint64 revealingAt = -1;
        qint64 doneAt = -1;
        // Times are taken in the signal handler because QTRY polls at intervals and would see a
        // change late. The -1 start values make sure that later signals in the same phase don't
        // overwrite the first moment.
        connect(&model, &StackRevealModel::changed, this, [&] {
            if (model.phase() == Phase::Revealing && revealingAt < 0)
                revealingAt = clock.elapsed();
            if (model.phase() == Phase::Done && doneAt < 0)
                doneAt = clock.elapsed();
        });
        model.detect();
        QTRY_COMPARE(model.phase(), Phase::Revealing);
        QCOMPARE(model.revealLines(), (QStringList{"  \u00B7 web", "  \u00B7 postgres", "  \u00B7 nginx"}));
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), Phase::Done, 5000);
        // 0.045 × 12 + 0.18 × 3 + 0.3 s.
        QVERIFY2(doneAt - revealingAt >= 1380, qPrintable(QString::number(doneAt - revealingAt)));
    }

    void everyNameOfferedCheckedAndCommitted() {
        FakeLocalStack stack;
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten << QStringLiteral("c%1").arg(i);
        stack.detections = {{0ms, found(true, ten, {})}};
        StackRevealModel model(stack, true, quickTiming());
        model.detect();
        QTRY_COMPARE(model.phase(), Phase::Done);
        // The limit of eight applies to the typed lines only; the other two checks need all ten
        // names, or containers past the eighth would be silently left out.
        QCOMPARE(model.revealLines().size(), 8);
        QCOMPARE(model.allContainers(), ten);
        QCOMPARE(model.choice().containers, ten);
    }

    void oneCheckStatePerName() {
        FakeLocalStack stack;
        // "redis" is both a container and a process. The check state is kept by name, so clearing
        // it takes the name out of both lists and setting it puts it back in both, at its old
        // place.
        stack.detections = {{0ms, found(true, {"redis", "web"}, {"redis", "nginx"})}};
        StackRevealModel model(stack, true, quickTiming());
        model.detect();
        QTRY_COMPARE(model.phase(), Phase::Done);
        model.setSelected("redis", false);
        QCOMPARE(model.choice(), (StackRevealModel::Choice{{"web"}, {"nginx"}}));
        model.setSelected("redis", true);
        QCOMPARE(model.choice(), (StackRevealModel::Choice{{"redis", "web"}, {"redis", "nginx"}}));
    }

    void skipWhileLookingCommitsNothing() {
        FakeLocalStack stack;
        stack.detections = {{200ms, found(true, {"web"}, {"nginx"})}};
        StackRevealModel model(stack, true, quickTiming());
        model.detect();
        QCOMPARE(model.phase(), Phase::Looking);
        // No result has arrived within the 200 ms, so the choice is empty, although the link shown
        // in this phase commits.
        QCOMPARE(model.choice(), StackRevealModel::Choice{});
    }

    void skipWhileRevealingCommitsEverything() {
        FakeLocalStack stack;
        stack.detections = {{0ms, found(true, {"web"}, {"nginx"})}};
        StackRevealModel model(stack, false, quickTiming());
        model.detect();
        QTRY_COMPARE(model.phase(), Phase::Revealing);
        // All names are checked as soon as the result arrives, so a skip during the typing loses
        // nothing that was found.
        QCOMPARE(model.choice(), (StackRevealModel::Choice{{"web"}, {"nginx"}}));
    }

    void addingNames() {
        FakeLocalStack stack;
        stack.detections = {{0ms, found(true, {"web"}, {"nginx"})}};
        StackRevealModel model(stack, true, quickTiming());
        model.detect();
        QTRY_COMPARE(model.phase(), Phase::Done);
        // Cleared first so that adding "web" again below can be seen to check it.
        model.setSelected("web", false);
        // A name that is only spaces and tabs is refused with false, and neither list changes.
        QVERIFY(!model.addContainer(" \t "));
        QVERIFY(model.addContainer("  api "));
        QVERIFY(model.addContainer("web")); // already listed: checked again, not added twice
        QVERIFY(model.addContainer("Web")); // another name: case counts
        QVERIFY(model.addProcess("\tcaddy"));
        // New names go to the end in the order they were added, trimmed, and the repeated "web"
        // keeps its first place.
        QCOMPARE(model.allContainers(), (QStringList{"web", "api", "Web"}));
        QCOMPARE(model.choice(), (StackRevealModel::Choice{{"web", "api", "Web"}, {"nginx", "caddy"}}));
    }

    void customizeToggles() {
        FakeLocalStack stack;
        StackRevealModel model(stack, true, quickTiming());
        QVERIFY(!model.showCustomize());
        model.toggleCustomize();
        QVERIFY(model.showCustomize());
        model.toggleCustomize();
        QVERIFY(!model.showCustomize());
    }

    void detectAgainKeepsThePhaseUntilItEnds() {
        FakeLocalStack stack;
        // The entries answer successive calls to detect(): the first finds nothing at once, the
        // second finds "web" after 200 ms.
        stack.detections = {{0ms, found(true, {}, {})}, {200ms, found(true, {"web"}, {})}};
        StackRevealModel model(stack, true, quickTiming());
        model.detect();
        QTRY_COMPARE(model.phase(), Phase::EmptyDockerOn);
        model.detect();
        // The count rises inside detect() itself, before events run, so it tells of a running
        // detection that the unchanged phase doesn't show.
        QCOMPARE(model.detectionsRunning(), 1);
        // 50 ms is well short of the second answer at 200 ms, so the old phase must still be
        // showing.
        test::expectNothingFor(50ms);
        QCOMPARE(model.phase(), Phase::EmptyDockerOn);
        QTRY_COMPARE(model.phase(), Phase::Done);
    }

    void startingTheRuntime() {
        FakeLocalStack stack;
        stack.runtime = QStringLiteral("Docker Desktop");
        stack.detections = {{0ms, found(false, {}, {})}, {0ms, found(true, {"web"}, {})}};
        // The runtime is silent in the first round and answers in the second, which is why two
        // listings are expected further down although four rounds are allowed.
        stack.listings = {{false, {}}, {true, {"web"}}};
        StackRevealModel model(stack, true, quickTiming());
        model.detect();
        QTRY_COMPARE(model.phase(), Phase::EmptyDockerOff);
        QCOMPARE(model.runtimeButton()->text, QStringLiteral("Start Docker Desktop"));
        model.startRuntime();
        model.startRuntime(); // pressed twice: one request, one opening, one wait
        QVERIFY(model.startingRuntime());
        QCOMPARE(model.runtimeButton()->text, QStringLiteral("Starting Docker Desktop\u2026"));
        QVERIFY(!model.runtimeButton()->enabled);
        QCOMPARE(model.phase(), Phase::EmptyDockerOff);
        // The opening and the request are made within startRuntime() itself, so the counts can be
        // checked before events run.
        QCOMPARE(stack.opens, 1);
        QCOMPARE(stack.graceRequests, 1);
        QTRY_COMPARE(model.phase(), Phase::Done);
        QVERIFY(!model.startingRuntime());
        QCOMPARE(stack.listingCalls, 2); // stopped at the first answer
        // One detection from the test and one that the model starts by itself once the runtime has
        // answered.
        QCOMPARE(stack.detectCalls, 2);
    }

    void runtimeThatNeverAnswersDetectsAgainAfterTheLastRound() {
        FakeLocalStack stack;
        stack.runtime = QStringLiteral("Docker Desktop");
        stack.detections = {{0ms, found(false, {}, {})}};
        StackRevealModel model(stack, true, quickTiming());
        model.detect();
        QTRY_COMPARE(model.phase(), Phase::EmptyDockerOff);
        model.startRuntime();
        QTRY_VERIFY(!model.startingRuntime());
        // All four rounds of quickTiming() are used up, since no listing was scripted to answer.
        QCOMPARE(stack.listingCalls, 4);
        // Giving up on the runtime still leads to one more detection, without another call from
        // the test.
        QTRY_COMPARE(stack.detectCalls, 2);
        QTRY_COMPARE(model.phase(), Phase::EmptyDockerOff);
        // The label is back from "Starting" to "Start", so the user can try again.
        QCOMPARE(model.runtimeButton()->text, QStringLiteral("Start Docker Desktop"));
    }

    void noRuntimeNoStart() {
        FakeLocalStack stack;
        stack.detections = {{0ms, found(false, {}, {})}};
        StackRevealModel model(stack, true, quickTiming());
        model.detect();
        QTRY_COMPARE(model.phase(), Phase::EmptyDockerOff);
        QVERIFY(!model.runtimeButton());
        // Calling this without a runtime must be harmless: no button leads here, but the model has
        // to ignore the call by itself.
        model.startRuntime();
        QVERIFY(!model.startingRuntime());
        QCOMPARE(stack.opens, 0);
        QCOMPARE(stack.graceRequests, 0);
    }

    void modelGoneMidDetection() {
        FakeLocalStack stack;
        // The 5 s delay is far longer than the test runs, so a detection counted as ended can only
        // have been stopped by the model's destruction.
        stack.detections = {{5000ms, found(true, {"web"}, {})}};
        {
            StackRevealModel model(stack, true, quickTiming());
            model.detect();
            // Lets the detector begin its wait first; otherwise the model might be destroyed
            // before there was anything to stop.
            test::settle(); // the detector's wait under way
            QCOMPARE(stack.detectCalls, 1);
            QCOMPARE(stack.detectionsEnded, 0);
        }
        // The detector's wait ended with its owner; nothing is left suspended.
        QCOMPARE(stack.detectionsEnded, 1);
    }
};

QTEST_GUILESS_MAIN(TstStackReveal)
#include "tst_stack_reveal.moc"
