// The welcome step's rules (which mark, when the tagline and button show, when the played-once
// flag is stored), flag writes that outlive the view that asked for them, and the coach card's
// timeline on a fake clock.

#include "platform/SettingsKeys.h"
#include "state/CoachCard.h"
#include "state/Onboarding.h"
#include "support/TestEnv.h"
#include "support/Waits.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::state;
using namespace std::chrono_literals;
using onboarding::MarkVariant;
using onboarding::Millis;

// The two timelines are functions of an elapsed time, so their rows pass milliseconds and need no
// waiting. The tests of storeFlagLater() do run real timers and depend on the event loop that the
// QTRY macros and expectNothingFor() provide.
class TstOnboardingRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void markVariant_data() {
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<bool>("seen");
        QTest::addColumn<MarkVariant>("variant");
        // The one combination that animates: either reduced motion or an earlier showing is enough
        // for the static mark.
        QTest::newRow("first run") << false << false << MarkVariant::Animated;
        QTest::newRow("seen before") << false << true << MarkVariant::Static;
        QTest::newRow("reduced motion, first run") << true << false << MarkVariant::Static;
        QTest::newRow("reduced motion, seen") << true << true << MarkVariant::Static;
    }
    void markVariant() {
        QFETCH(bool, reduceMotion);
        QFETCH(bool, seen);
        QFETCH(MarkVariant, variant);
        QCOMPARE(onboarding::welcomeMarkVariant(reduceMotion, seen), variant);
        test::TestEnv env;
        if (seen)
            platform::settings::hasSeenBrandAnimation.write(true);
        // This overload reads the flag from the settings instead of taking it as an argument. With
        // seen false nothing is written first, so a missing entry must read as not seen.
        QCOMPARE(onboarding::welcomeMarkVariant(reduceMotion), variant);
    }

    void welcomeTimeline_data() {
        QTest::addColumn<MarkVariant>("variant");
        QTest::addColumn<int>("ms");
        QTest::addColumn<double>("tagline");
        QTest::addColumn<double>("button");
        QTest::addColumn<bool>("flag");
        QTest::newRow("static at once") << MarkVariant::Static << 0 << 1.0 << 1.0 << false;
        // Far beyond the 1050 ms at which the animated plan stores the flag, to show that the
        // static plan has no such moment at all.
        QTest::newRow("static never stores") << MarkVariant::Static << 60000 << 1.0 << 1.0 << false;
        QTest::newRow("animated at start") << MarkVariant::Animated << 0 << 0.0 << 0.0 << false;
        QTest::newRow("just before the mark ends") << MarkVariant::Animated << 1049 << 0.0 << 0.0 << false;
        // The limit is inclusive: at 1049 ms the flag is not stored, at 1050 ms it is. The
        // tagline's fade starts at this same moment, so its opacity is still 0.
        QTest::newRow("mark ends: flag stored") << MarkVariant::Animated << 1050 << 0.0 << 0.0 << true;
        // The tagline fades over 300 ms from 1050: (1200 − 1050) / 300 = 0.5. The button starts
        // 150 ms after the tagline, which is exactly now, so it is still at 0.
        QTest::newRow("tagline half way") << MarkVariant::Animated << 1200 << 0.5 << 0.0 << true;
        // The button overlaps the tagline: (1350 − 1200) / 300 = 0.5 just as the tagline is full.
        QTest::newRow("tagline full") << MarkVariant::Animated << 1350 << 1.0 << 0.5 << true;
        QTest::newRow("button full") << MarkVariant::Animated << 1500 << 1.0 << 1.0 << true;
    }
    void welcomeTimeline() {
        QFETCH(MarkVariant, variant);
        QFETCH(int, ms);
        QFETCH(double, tagline);
        QFETCH(double, button);
        QFETCH(bool, flag);
        const onboarding::WelcomePlan plan = onboarding::welcomePlan(variant);
        QCOMPARE(plan.variant, variant);
        const onboarding::WelcomeFrame f = onboarding::welcomeFrameAt(plan, Millis(ms));
        // QCOMPARE allows doubles a small relative difference, so a computed 0.5 need not match to
        // the last bit.
        QCOMPARE(f.taglineOpacity, tagline);
        QCOMPARE(f.buttonOpacity, button);
        QCOMPARE(f.flagStored, flag);
    }

    void flagIsStoredAfterTheViewIsGone() {
        test::TestEnv env;
        QObject owner; // what outlives the view: the state object in the application
        {
            QObject view;
            Q_UNUSED(view);
            onboarding::storeFlagLater(owner, platform::settings::hasSeenBrandAnimation, 30ms);
        }
        // No event loop has run since the call, so the 30 ms timer cannot have fired yet.
        QVERIFY(!platform::settings::hasSeenBrandAnimation.read());
        QTRY_VERIFY(platform::settings::hasSeenBrandAnimation.read());
        // The other flag is untouched: the write goes to the key that was passed in.
        QVERIFY(!platform::settings::hasSeenFirstRunCoach.read());
    }

    void flagIsNotStoredWithoutItsOwner() {
        test::TestEnv env;
        {
            QObject owner;
            // The owner is destroyed at the end of this block, before the 30 ms are over, and the
            // pending write has to go with it.
            onboarding::storeFlagLater(owner, platform::settings::hasSeenFirstRunCoach, 30ms);
        }
        // Waits well past the 30 ms, since a write that must not happen can be ruled out only
        // after its time.
        test::expectNothingFor(80ms);
        QVERIFY(!platform::settings::hasSeenFirstRunCoach.read());
    }

    void coachTimeline_data() {
        QTest::addColumn<bool>("flagWasSet");
        QTest::addColumn<int>("clickMs"); // -1: no click
        QTest::addColumn<int>("ms");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<bool>("flagStored");
        QTest::newRow("just shown") << false << -1 << 0 << true << 0.0 << false;
        QTest::newRow("still transparent at 0.5 s") << false << -1 << 500 << true << 0.0 << false;
        // The fade in runs over 300 ms from 500: (650 − 500) / 300 = 0.5.
        QTest::newRow("fading in") << false << -1 << 650 << true << 0.5 << false;
        QTest::newRow("fully visible at 0.8 s") << false << -1 << 800 << true << 1.0 << false;
        QTest::newRow("shown at 7.9 s") << false << -1 << 7999 << true << 1.0 << false;
        // The flag is stored when the dismissal begins, not when the card has gone; the opacity is
        // still 1 here.
        QTest::newRow("dismissed at 8 s") << false << -1 << 8000 << true << 1.0 << true;
        QTest::newRow("fading out") << false << -1 << 8125 << true << 0.5 << true;
        // The fade out takes 250 ms but the card is removed 300 ms after the dismissal, so for 50
        // ms it is present with opacity 0. Visible means present, not opaque.
        QTest::newRow("faded out, still present") << false << -1 << 8250 << true << 0.0 << true;
        QTest::newRow("removed at 8.3 s") << false << -1 << 8300 << false << 0.0 << true;
        QTest::newRow("click at 3 s") << false << 3000 << 3000 << true << 1.0 << true;
        QTest::newRow("click at 3 s, removed at 3.3 s") << false << 3000 << 3300 << false << 0.0 << true;
        // The click at 3000 has settled the dismissal, so passing 8000 neither brings the card
        // back nor starts a second fade.
        QTest::newRow("click, then the timer: no effect") << false << 3000 << 8100 << false << 0.0 << true;
        QTest::newRow("click while fading in") << false << 650 << 650 << true << 0.5 << true;
        // The fade out starts from the opacity reached at the click, not from 1: 0.5 at 650, then
        // half of the 250 ms later 0.5 × 0.5 = 0.25. The fade in stops at the click.
        QTest::newRow("click while fading in, half out") << false << 650 << 775 << true << 0.25 << true;
        // flagStored tells whether this timeline has stored the flag, not whether it is set, so it
        // stays false here.
        QTest::newRow("flag set: nothing") << true << -1 << 1000 << false << 0.0 << false;
        QTest::newRow("flag set: nothing later") << true << -1 << 9000 << false << 0.0 << false;
    }
    void coachTimeline() {
        QFETCH(bool, flagWasSet);
        QFETCH(int, clickMs);
        QFETCH(int, ms);
        QFETCH(bool, visible);
        QFETCH(double, opacity);
        QFETCH(bool, flagStored);
        // On a fake clock that started long before the dashboard showed.
        const Millis shown{100000};
        coachcard::Timeline t{flagWasSet, shown, std::nullopt};
        // A negative column leaves clicked empty, so the 8 s timer decides. Otherwise the click is
        // moved by the same offset as the frame's time.
        if (clickMs >= 0)
            t.clicked = shown + Millis(clickMs);
        const coachcard::Frame f = t.at(shown + Millis(ms));
        QCOMPARE(f.visible, visible);
        QCOMPARE(f.opacity, opacity);
        QCOMPARE(f.flagStored, flagStored);
    }

    void coachSchedulesNothingWhenSeen() {
        const coachcard::Timeline seen{true, Millis(0), std::nullopt};
        QVERIFY(!seen.dismissedAt());
        QVERIFY(!seen.fadeIn());
        QVERIFY(!seen.fadeOut());
        // Shown at 0, so the times expected below are equal to the delays after showing.
        const coachcard::Timeline fresh{false, Millis(0), std::nullopt};
        QCOMPARE(fresh.dismissedAt(), std::optional<Millis>(8000ms));
        // Start, duration, and the opacities from and to. The extra parentheses keep the macro
        // from splitting its arguments at the commas inside the braces.
        QCOMPARE(fresh.fadeIn(), (std::optional<onboarding::Fade>(onboarding::Fade{500ms, 300ms, 0, 1})));
        QCOMPARE(fresh.fadeOut(), (std::optional<onboarding::Fade>(onboarding::Fade{8000ms, 250ms, 1, 0})));
        // This is the name under which the flag is stored; under another name, flags already
        // stored would no longer be found.
        QCOMPARE(coachcard::flagKey.key(), QStringLiteral("hasSeenFirstRunCoach"));
        QCOMPARE(coachcard::title(), QStringLiteral("All set"));
        QCOMPARE(coachcard::body(), QStringLiteral("Everything's green. You'll know the moment it isn't."));
    }
};

// No widgets are created here, so a core application without a GUI is enough for the timers.
QTEST_GUILESS_MAIN(TstOnboardingRules)
#include "tst_onboarding_rules.moc"
