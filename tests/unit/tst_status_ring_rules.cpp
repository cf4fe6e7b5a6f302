// The status ring's rules: the look of each state, the badge, equality, and which changes of
// state send a ripple or restart the breathing.

#include "state/StatusRingState.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::state;

// Checks pure functions of a StatusRingState, so no ring is drawn and no event loop or timer is
// involved. Three tables feed the tests: one fixes the breathing period, scale and opacity per
// state, one says when the count is shown, and one takes pairs of previous and next state. The
// values are tied together by the kind of state: a warning's count changes the badge and equality,
// but neither the look nor the animation. The metatype declarations let the tables carry these
// types.
Q_DECLARE_METATYPE(kestro::state::StatusRingState)
Q_DECLARE_METATYPE(std::optional<kestro::state::StatusRingState>)

namespace {
const StatusRingState kStarting = StatusRingState::starting();
const StatusRingState kOffline = StatusRingState::offline();
const StatusRingState kCalm = StatusRingState::calm();
const StatusRingState kCritical = StatusRingState::critical();
// Warnings are the only state here built with a count, so they come from a function rather than a
// constant.
StatusRingState warn(int n) { return StatusRingState::warning(n); }
} // namespace

class TestStatusRingRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void looks_data();
    void looks();
    void badge_data();
    void badge();
    void equality();
    void transitions_data();
    void transitions();
};

// Rest and In are the two ends of a breath: the test passes false for the first and true for the
// second.
void TestStatusRingRules::looks_data() {
    QTest::addColumn<StatusRingState>("state");
    QTest::addColumn<double>("period"); // 0: does not breathe
    QTest::addColumn<double>("scaleRest");
    QTest::addColumn<double>("scaleIn");
    QTest::addColumn<double>("opacityRest");
    QTest::addColumn<double>("opacityIn");
    QTest::newRow("starting") << kStarting << 3.0 << 1.0 << 1.03 << 0.55 << 0.8;
    // Both ends are equal for a state that doesn't breathe, so the ring looks the same whichever
    // end is asked for.
    QTest::newRow("offline") << kOffline << 0.0 << 1.0 << 1.0 << 0.4 << 0.4;
    QTest::newRow("calm") << kCalm << 6.0 << 1.0 << 1.04 << 0.85 << 1.0;
    QTest::newRow("warning") << warn(1) << 2.0 << 1.0 << 1.08 << 0.7 << 1.0;
    // Same figures as for one warning: more warnings don't make the ring breathe faster or glow
    // more.
    QTest::newRow("warning 5") << warn(5) << 2.0 << 1.0 << 1.08 << 0.7 << 1.0;
    QTest::newRow("critical") << kCritical << 1.2 << 1.0 << 1.08 << 0.7 << 1.0;
}

void TestStatusRingRules::looks() {
    QFETCH(StatusRingState, state);
    QFETCH(double, period);
    QFETCH(double, scaleRest);
    QFETCH(double, scaleIn);
    QFETCH(double, opacityRest);
    QFETCH(double, opacityIn);
    QCOMPARE(ring::breathingPeriod(state).value_or(0.0), period);
    // The line above turns a missing period into 0, so this one is needed to tell "no period" from
    // a stored period of 0.
    QCOMPARE(ring::breathingPeriod(state).has_value(), period > 0);
    QCOMPARE(ring::breathScale(state, false), scaleRest);
    QCOMPARE(ring::breathScale(state, true), scaleIn);
    QCOMPARE(ring::glowOpacity(state, false), opacityRest);
    QCOMPARE(ring::glowOpacity(state, true), opacityIn);
}

void TestStatusRingRules::badge_data() {
    QTest::addColumn<StatusRingState>("state");
    QTest::addColumn<bool>("badge");
    // A single warning has no badge; the number appears from 2 upwards.
    QTest::newRow("warning 1") << warn(1) << false;
    QTest::newRow("warning 2") << warn(2) << true;
    QTest::newRow("warning 12") << warn(12) << true;
    QTest::newRow("critical") << kCritical << false;
    QTest::newRow("calm") << kCalm << false;
    QTest::newRow("starting") << kStarting << false;
    QTest::newRow("offline") << kOffline << false;
}

void TestStatusRingRules::badge() {
    QFETCH(StatusRingState, state);
    QFETCH(bool, badge);
    QCOMPARE(ring::showsBadge(state), badge);
}

void TestStatusRingRules::equality() {
    QVERIFY(warn(2) == warn(2));
    // Two warnings with different counts are unequal even though they look alike, so a change of
    // count can still be noticed and the badge updated.
    QVERIFY(warn(2) != warn(3));
    QVERIFY(kCalm == StatusRingState::calm());
    QVERIFY(kCalm != kCritical);
    QVERIFY(kOffline != kStarting);
    // The count only matters for a warning.
    QVERIFY((StatusRingState{StatusRingState::Kind::Calm, 4}) == kCalm);
}

// A ripple marks a rise to warning or critical from a known lower state. The breathing restarts
// whenever the kind changes, or when there was no state before.
void TestStatusRingRules::transitions_data() {
    QTest::addColumn<std::optional<StatusRingState>>("previous");
    QTest::addColumn<StatusRingState>("next");
    QTest::addColumn<bool>("ripple");
    QTest::addColumn<bool>("restart");
    using O = std::optional<StatusRingState>;
    // The first state never ripples, even a warning, since nothing got worse while the ring was
    // showing; the breathing still has to be started.
    QTest::newRow("none -> warning") << O() << warn(1) << false << true;
    QTest::newRow("none -> calm") << O() << kCalm << false << true;
    QTest::newRow("calm -> warning 1") << O(kCalm) << warn(1) << true << true;
    QTest::newRow("calm -> critical") << O(kCalm) << kCritical << true << true;
    QTest::newRow("starting -> warning") << O(kStarting) << warn(2) << true << true;
    QTest::newRow("starting -> critical") << O(kStarting) << kCritical << true << true;
    QTest::newRow("offline -> warning") << O(kOffline) << warn(1) << true << true;
    QTest::newRow("offline -> critical") << O(kOffline) << kCritical << true << true;
    QTest::newRow("warning -> critical") << O(warn(1)) << kCritical << true << true;
    // Only the count changes, so the running breath goes on undisturbed. These two states are
    // unequal, so a plain != would wrongly restart it.
    QTest::newRow("warning 1 -> warning 3") << O(warn(1)) << warn(3) << false << false;
    QTest::newRow("warning 4 -> warning 1") << O(warn(4)) << warn(1) << false << false;
    // An easing state sends no ripple, but the period goes from 1.2 to 2.0, so the breathing must
    // begin anew.
    QTest::newRow("critical -> warning") << O(kCritical) << warn(1) << false << true;
    QTest::newRow("critical -> calm") << O(kCritical) << kCalm << false << true;
    // Offline has no breathing period, yet it counts as a restart: the old breath must not carry
    // on.
    QTest::newRow("critical -> offline") << O(kCritical) << kOffline << false << true;
    QTest::newRow("warning -> calm") << O(warn(2)) << kCalm << false << true;
    QTest::newRow("offline -> starting") << O(kOffline) << kStarting << false << true;
    QTest::newRow("starting -> offline") << O(kStarting) << kOffline << false << true;
    QTest::newRow("starting -> calm") << O(kStarting) << kCalm << false << true;
    QTest::newRow("calm -> starting") << O(kCalm) << kStarting << false << true;
    // The same state again asks for nothing, so repeated updates don't disturb the ring.
    QTest::newRow("offline -> offline") << O(kOffline) << kOffline << false << false;
    QTest::newRow("calm -> offline") << O(kCalm) << kOffline << false << true;
}

void TestStatusRingRules::transitions() {
    QFETCH(std::optional<StatusRingState>, previous);
    QFETCH(StatusRingState, next);
    QFETCH(bool, ripple);
    QFETCH(bool, restart);
    // Both rules get the same pair because they answer separately: a restart often comes without a
    // ripple, but in this table no ripple comes without a restart.
    QCOMPARE(ring::shouldRipple(previous, next), ripple);
    QCOMPARE(ring::needsRestart(previous, next), restart);
}

QTEST_GUILESS_MAIN(TestStatusRingRules)
#include "tst_status_ring_rules.moc"
