// Motion: the spring against a numerical solution of its equation, re-targeting mid-flight on a
// fake clock, the typewriter's schedule and widget on a fake clock, the loading dot, and the
// desktop's reduced-motion setting read from a fake portal on a private bus.

#include "platform/MotionPreference.h"
#include "platform/Platform.h"
#include "support/Waits.h"
#include "ui/chat/ChatWidgets.h"
#include "ui/components/AnimatedText.h"
#include "ui/components/BreathingAnimation.h"
#include "ui/components/BusySpinner.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SpringAnimator.h"
#include "ui/components/StatusRing.h"
#include "ui/settings/MonitoringTab.h"
#include "ui/shell/AuthView.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace kestro;
using namespace kestro::state;
using namespace kestro::ui;
using namespace std::chrono_literals;

namespace {

// Position of x'' = -k (x - target) - c x' by fourth-order Runge-Kutta, for comparison.
double integrate(const theme::Spring &s, double target, SpringMotion m, double t) {
    // With unit mass, the stiffness is the square of the angular frequency 2π / response. A
    // response of 0.3 and a damping fraction of 0.75 give k ≈ 438.6 and c ≈ 31.4.
    const double k = std::pow(2 * M_PI / s.response, 2);
    const double c = 4 * M_PI * s.dampingFraction / s.response;
    // A fixed number of steps keeps the error far below the 1e-6 the caller allows: even at t =
    // 0.6 a step is only 3e-5 s.
    const int steps = 20000;
    const double h = t / steps;
    double x = m.position, v = m.velocity;
    auto acc = [&](double px, double pv) { return -k * (px - target) - c * pv; };
    for (int i = 0; i < steps; ++i) {
        // The slopes are sampled at the start, twice in the middle and at the end of the step. All
        // four must come from the old x and v, so neither is updated until the last pair is known.
        const double k1x = v, k1v = acc(x, v);
        const double k2x = v + h / 2 * k1v, k2v = acc(x + h / 2 * k1x, v + h / 2 * k1v);
        const double k3x = v + h / 2 * k2v, k3v = acc(x + h / 2 * k2x, v + h / 2 * k2v);
        const double k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
        x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
        v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
    return x;
}

// A fake desktop portal answering the animation setting.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // False asks for reduced motion, the opposite of what the preference assumes before an answer,
    // so the first reply shows up as a change.
    bool enableAnimations = false;
public Q_SLOTS:
    // Exported on the bus as a method of the interface named in the class info above. A key other
    // than the animation setting gets an empty string in the same double wrapping, which is not a
    // boolean.
    QDBusVariant Read(const QString &nameSpace, const QString &key) {
        if (nameSpace == QLatin1String("org.gnome.desktop.interface") && key == QLatin1String("enable-animations"))
            return QDBusVariant(
                QVariant::fromValue(QDBusVariant(enableAnimations))); // wrapped twice, as the portal does
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }
Q_SIGNALS:
    // The test emits this directly. Registering the object with ExportAllSignals is what carries
    // it over the bus to the client.
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);
};

} // namespace

// Qt Test calls each private slot as a test, once per row where a slot of the same name ending in
// _data fills a table. Most tests replace the clock with a lambda over a local variable, so time
// moves only when they assign it. The loading dot and pause tests run in real time.
class TestMotion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test row, failed ones included, so a reduceMotion override set in one test
    // does not leak into the next.
    void cleanup() { platform::testing::reset(); }

    void springMatchesItsEquation_data();
    void springMatchesItsEquation();
    void undampedPeriodIsTheResponse();
    void snappySpringOvershootsSlightly();
    void retargetKeepsVelocity();
    void animatorSettlesAtTarget();
    void reducedMotionJumps();

    void typewriterSchedule_data();
    void typewriterSchedule();
    void userCharacters_data();
    void userCharacters();
    void typewriterOnFakeClock();
    void typewriterStartsOnce();
    void typewriterWithReducedMotion();
    void typewriterRevealsWholeCharacters();

    void loadingDot();
    void breathStepsComeOneAtATime_data();
    void breathStepsComeOneAtATime();
    void loadingDotPaintsOnlyNewSteps();
    void animationsPauseWhileHidden_data();
    void animationsPauseWhileHidden();

    void portalReplyParsing();
    void desktopPortalDecides();
};

void TestMotion::springMatchesItsEquation_data() {
    QTest::addColumn<double>("response");
    QTest::addColumn<double>("damping");
    QTest::addColumn<double>("velocity");
    // The rows cover damping below, at and above 1, because the exact solution has a different
    // form in each case: a decaying oscillation, a polynomial times an exponential, and two
    // exponentials. The moving rows add a starting velocity away from and towards the target.
    QTest::newRow("snappy") << 0.3 << 0.75 << 0.0;
    QTest::newRow("gentle") << 0.6 << 0.85 << 0.0;
    QTest::newRow("critical") << 0.5 << 1.0 << 0.0;
    QTest::newRow("overdamped") << 0.4 << 1.6 << 0.0;
    QTest::newRow("moving away") << 0.3 << 0.75 << -4.0;
    QTest::newRow("critical moving") << 0.5 << 1.0 << 3.0;
}

void TestMotion::springMatchesItsEquation() {
    QFETCH(double, response);
    QFETCH(double, damping);
    QFETCH(double, velocity);
    const theme::Spring spring{response, damping, 0};
    const SpringMotion start{0.0, velocity};
    // QCOMPARE scales its tolerance with the operands, so against 0.0 only an exact zero passes.
    // At time zero the spring must return its start position without any rounding.
    QCOMPARE(springAt(spring, 1.0, start, 0).position, 0.0);
    for (double t : {0.05, 0.1, 0.2, 0.35, 0.6}) {
        const SpringMotion m = springAt(spring, 1.0, start, t);
        QVERIFY2(std::abs(m.position - integrate(spring, 1.0, start, t)) < 1e-6, qPrintable(QString::number(t)));
        // The velocity is the position's derivative.
        const double dt = 1e-6;
        // A central difference cancels the first-order error, so the limit of 1e-4 leaves ample
        // room for both the step and the rounding. It catches a velocity formula that disagrees
        // with an otherwise correct position.
        const double numeric =
            (springAt(spring, 1.0, start, t + dt).position - springAt(spring, 1.0, start, t - dt).position) / (2 * dt);
        QVERIFY(std::abs(m.velocity - numeric) < 1e-4);
    }
    // The overdamped row is the slowest to arrive: its slower exponential decays at about 5.5 per
    // second, so after ten seconds practically nothing is left of the distance.
    QVERIFY(std::abs(springAt(spring, 1.0, start, 10).position - 1.0) < 1e-6);
}

void TestMotion::undampedPeriodIsTheResponse() {
    const theme::Spring undamped{0.3, 0.0, 0};
    // Without damping the position is 1 - cos(2πt / 0.3). It is back at 0 after a full period of
    // 0.3 s and at its far end, 2, after half of one.
    QVERIFY(std::abs(springAt(undamped, 1.0, {0, 0}, 0.3).position) < 1e-9);
    QVERIFY(std::abs(springAt(undamped, 1.0, {0, 0}, 0.15).position - 2.0) < 1e-9);
}

void TestMotion::snappySpringOvershootsSlightly() {
    double peak = 0;
    // Samples the first second every millisecond. The curve is flat around its peak, so missing
    // the exact moment by up to half a millisecond costs far less than the 1e-4 allowed.
    for (int i = 0; i <= 1000; ++i)
        peak = std::max(peak, springAt(theme::springSnappy, 1.0, {0, 0}, i * 0.001).position);
    const double zeta = 0.75;
    // The textbook first overshoot of an underdamped spring starting at rest. It depends on the
    // damping fraction alone: 0.75 gives about 1.028, that is 2.8 % past the target.
    const double expected = 1 + std::exp(-zeta * M_PI / std::sqrt(1 - zeta * zeta));
    QVERIFY(std::abs(peak - expected) < 1e-4);
}

void TestMotion::retargetKeepsVelocity() {
    double now = 0;
    SpringAnimator spring(theme::springSnappy, 0.0);
    // The clock goes in before the first target, so that the flight is timed from fake time 0 and
    // not from the real clock.
    spring.setClock([&] { return now; });
    spring.setTarget(1.0);
    now = 0.08;
    spring.tick();
    const SpringMotion before = springAt(theme::springSnappy, 1.0, {0, 0}, 0.08);
    QVERIFY(std::abs(spring.value() - before.position) < 1e-12);
    // Makes sure the spring is really moving here. Near zero velocity, a re-target that wrongly
    // restarted from rest would pass the checks below.
    QVERIFY(before.velocity > 1);
    spring.setTarget(-1.0); // mid-flight: starts from where and how fast it is now
    QVERIFY(std::abs(spring.velocity() - before.velocity) < 1e-12);
    now = 0.18;
    spring.tick();
    // The second flight is computed from the state at the re-target, and only the 0.10 s since
    // then count: 0.18 - 0.08. An animator that kept the first start time or dropped the velocity
    // would land elsewhere.
    const SpringMotion after = springAt(theme::springSnappy, -1.0, before, 0.10);
    QVERIFY(std::abs(spring.value() - after.position) < 1e-12);
    QCOMPARE(spring.target(), -1.0);
    QVERIFY(spring.isAnimating());
}

void TestMotion::animatorSettlesAtTarget() {
    double now = 0;
    SpringAnimator spring(theme::springSnappy, 0.0);
    spring.setClock([&] { return now; });
    QSignalSpy settled(&spring, &SpringAnimator::settled);
    spring.setTarget(10.0);
    // The cap of 200 frames, about 3.3 s of fake time, ends the loop even if the spring never
    // settles. The first check after it then fails instead of the test hanging.
    for (int i = 0; i < 200 && spring.isAnimating(); ++i) {
        now += 1.0 / 60;
        spring.tick();
    }
    QVERIFY(!spring.isAnimating());
    // The spring approaches its target without ever quite reaching it, so the animator has to set
    // the final value itself. Being merely close is not enough for this comparison.
    QCOMPARE(spring.value(), 10.0);
    QCOMPARE(settled.count(), 1);
    QVERIFY(now < 2.0);
}

void TestMotion::reducedMotionJumps() {
    // The override is set before the target, since setTarget is where the spring chooses between
    // jumping and animating. No tick follows, so the value, the stopped state and the single
    // signal must all come from that one call.
    platform::testing::seam().reduceMotion = true;
    SpringAnimator spring(theme::springSnappy, 0.0);
    QSignalSpy changed(&spring, &SpringAnimator::valueChanged);
    spring.setTarget(0.5);
    QCOMPARE(spring.value(), 0.5);
    QVERIFY(!spring.isAnimating());
    QCOMPARE(changed.count(), 1);
}

void TestMotion::typewriterSchedule_data() {
    QTest::addColumn<int>("characters");
    QTest::addColumn<double>("startDelay");
    QTest::addColumn<double>("charDelay");
    QTest::addColumn<double>("at");
    QTest::addColumn<int>("visible");
    QTest::addColumn<double>("completion");
    // The example line: 10 characters, first after 0.36 s, complete at 0.765 s, done at 0.81 s.
    QTest::newRow("before start") << 10 << 0.36 << 0.045 << 0.359 << 0 << 0.81;
    // Character n appears at 0.36 + (n - 1) * 0.045, so the tenth comes at 0.765, and completion
    // is one more pause later at 0.36 + 10 * 0.045 = 0.81. The rows at 0.36, 0.405 and 0.765 fall
    // exactly on a boundary, where rounding must not lose a character.
    QTest::newRow("first") << 10 << 0.36 << 0.045 << 0.36 << 1 << 0.81;
    QTest::newRow("second") << 10 << 0.36 << 0.045 << 0.405 << 2 << 0.81;
    QTest::newRow("ninth") << 10 << 0.36 << 0.045 << 0.764 << 9 << 0.81;
    QTest::newRow("all") << 10 << 0.36 << 0.045 << 0.765 << 10 << 0.81;
    QTest::newRow("after") << 10 << 0.36 << 0.045 << 5.0 << 10 << 0.81;
    QTest::newRow("no start delay") << 3 << 0.0 << 0.1 << 0.0 << 1 << 0.3;
    // A negative delay counts as zero: characters come at 0, 0.1 and 0.2, so two are visible at
    // 0.15. Taken literally, -1 would show all three.
    QTest::newRow("negative start delay") << 3 << -1.0 << 0.1 << 0.15 << 2 << 0.3;
    // With no pause between characters, all four appear together at 0.5, which is also the
    // completion.
    QTest::newRow("no char delay") << 4 << 0.5 << 0.0 << 0.5 << 4 << 0.5;
}

void TestMotion::typewriterSchedule() {
    QFETCH(int, characters);
    QFETCH(double, startDelay);
    QFETCH(double, charDelay);
    QFETCH(double, at);
    QFETCH(int, visible);
    QFETCH(double, completion);
    const TypewriterSchedule s{characters, startDelay, charDelay};
    QCOMPARE(s.visibleCountAt(at), visible);
    QVERIFY(std::abs(s.completionAt() - completion) < 1e-9);
    // From completion on there is no further event, so a timer driven by this stops. Before that,
    // the next event may not lie in the past, apart from rounding, nor show fewer characters than
    // now.
    const auto next = s.nextEventAfter(at);
    if (at >= completion)
        QVERIFY(!next);
    else
        QVERIFY(next && *next > at - 1e-9 && s.visibleCountAt(*next) >= visible);
}

void TestMotion::userCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("ascii") << "nginx" << 5;
    // The accent is a code point of its own, so the five code units make four characters as a
    // reader counts them.
    QTest::newRow("combining mark") << QStringLiteral("cafe\u0301") << 4;
    // Three emoji held together by two joiners count as one character. The space, o and k make it
    // four.
    QTest::newRow("emoji family") << QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467 ok") << 4;
    QTest::newRow("flag") << QStringLiteral("\U0001F1EB\U0001F1F7") << 1;
}

void TestMotion::userCharacters() {
    QFETCH(QString, text);
    QFETCH(int, count);
    const QStringList chars = kestro::ui::userCharacters(text);
    QCOMPARE(int(chars.size()), count);
    // Joining the pieces must give back the exact input, so nothing may be dropped, normalised or
    // reordered.
    QCOMPARE(chars.join(QString()), text);
}

void TestMotion::typewriterOnFakeClock() {
    platform::testing::seam().reduceMotion = false;
    // Starting at 100 and not at 0 shows that the line counts from the moment it started and does
    // not use the clock's reading as its elapsed time.
    double now = 100;
    int completions = 0;
    TypewriterText line(QStringLiteral("0123456789"), theme::font(theme::monoFontFamily, 15, theme::Weight::Regular),
                        Qt::white, 0.045, 0.36, [&] { ++completions; });
    // Must come before show(), which starts the line and takes its start time from this clock.
    line.setClock([&] { return now; });
    line.show();
    QVERIFY(line.hasStarted());
    QCOMPARE(line.visibleCount(), 0);
    // At 0.5 the line has run 0.14 s past its start delay, or 3.1 pauses of 0.045, so the first
    // character and three more are visible.
    const QList<std::pair<double, int>> steps{{0.2, 0}, {0.36, 1}, {0.5, 4}, {0.765, 10}};
    for (const auto &[t, count] : steps) {
        now = 100 + t;
        line.advance();
        QCOMPARE(line.visibleCount(), count);
    }
    QCOMPARE(line.visibleText(), QStringLiteral("0123456789"));
    QCOMPARE(completions, 0); // one more character pause first
    now = 100.81;
    line.advance();
    QCOMPARE(completions, 1);
    // Advancing long after the end must not call the completion again.
    now = 105;
    line.advance();
    QCOMPARE(completions, 1);
}

void TestMotion::typewriterStartsOnce() {
    platform::testing::seam().reduceMotion = false;
    double now = 0;
    TypewriterText line(QStringLiteral("abc"), QFont(), Qt::white, 0.1, 0, {});
    line.setClock([&] { return now; });
    line.show();
    now = 0.15;
    line.advance();
    QCOMPARE(line.visibleCount(), 2);
    line.hide();
    line.show(); // showing again does not restart
    // A restart would count from 0.15 and show only the first character. Two means that the
    // original start time was kept.
    QCOMPARE(line.visibleCount(), 2);
}

void TestMotion::typewriterWithReducedMotion() {
    platform::testing::seam().reduceMotion = true;
    int completions = 0;
    TypewriterText line(QStringLiteral("Docker · 4 containers"), QFont(), Qt::white, 0.045, 0.36,
                        [&] { ++completions; });
    // No clock is set and advance() is not called: with reduced motion, show() alone must reveal
    // the whole text and report completion, without the start delay.
    line.show();
    QCOMPARE(line.visibleText(), QStringLiteral("Docker · 4 containers"));
    QCOMPARE(completions, 1);
}

void TestMotion::typewriterRevealsWholeCharacters() {
    platform::testing::seam().reduceMotion = false;
    double now = 0;
    // Three characters in five UTF-16 units: an e with a separate accent, an emoji stored as a
    // surrogate pair, and x. Revealing unit by unit would show a bare e first and later half an
    // emoji.
    TypewriterText line(QStringLiteral("e\u0301\U0001F44Dx"), QFont(), Qt::white, 1.0, 0, {});
    line.setClock([&] { return now; });
    line.show();
    // With no start delay the first character is due at once, so it is visible after show()
    // without an advance().
    QCOMPARE(line.visibleText(), QStringLiteral("e\u0301"));
    now = 1;
    line.advance();
    QCOMPARE(line.visibleText(), QStringLiteral("e\u0301\U0001F44D"));
}

void TestMotion::loadingDot() {
    platform::testing::seam().reduceMotion = false;
    LoadingDotLabel row(QStringLiteral("Thinking…"));
    QCOMPARE(row.label(), QStringLiteral("Thinking…"));
    // The accessible name leaves out the ellipsis that the visible label carries.
    QCOMPARE(row.dot()->accessibleName(), QStringLiteral("Thinking"));
    QCOMPARE(row.dot()->phase(), 0.7);
    row.show();
    QVERIFY(row.dot()->isPulsing());
    // This runs on the real clock. The rise from 0.7 to 1.0 takes a second, so the limits leave
    // room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(row.dot()->phase() > 0.9, 1500);
    // The pulse swings back after its second.
    QTRY_VERIFY_WITH_TIMEOUT(row.dot()->phase() < 0.8, 2500);
    QVERIFY(row.dot()->phase() >= 0.7 - 1e-9);
}

void TestMotion::breathStepsComeOneAtATime_data() {
    QTest::addColumn<double>("halfPeriod");
    QTest::addColumn<int>("steps");
    // The step count depends on the colour and on the range it fades through, so these two rows
    // take it from the same function as the widgets. The last two rows fix it at the ends of the
    // allowed range, 1 and 40.
    QTest::newRow("pairing dot") << 1.3 << breathStepsFor(theme::textTertiary(), 0.3, 1.0);
    QTest::newRow("loading dot") << 1.0 << breathStepsFor(theme::accent(), 0.7, 1.0);
    QTest::newRow("one step") << 0.5 << 1;
    QTest::newRow("slow, many steps") << 4.0 << 40;
}

void TestMotion::breathStepsComeOneAtATime() {
    // Each moment a breath's timer is set for shows the next step: never the same step again (a
    // frame nobody could tell from the last) and never two steps on (one skipped).
    QFETCH(double, halfPeriod);
    QFETCH(int, steps);
    QVERIFY(steps >= 1 && steps <= 40);
    const BreathSteps breath{halfPeriod, steps};
    double t = 0.3 * halfPeriod; // from anywhere in the swing
    int shown = breath.step(t);
    int changes = 0;
    bool reachedTop = false;
    bool reachedRest = false;
    for (;;) {
        const double next = breath.nextChange(t);
        // The next change must lie strictly ahead. Otherwise a timer set from it would fire
        // without progress, and this loop would never end.
        QVERIFY(next > t);
        // Starting at 0.3 and stopping at 4.3 half periods covers exactly four swings, two up and
        // two down. Each crosses every step once, hence 4 * steps changes below.
        if (next > 4.3 * halfPeriod)
            break;
        // Just before the change the old step must still show. The max keeps the probe from
        // falling before t, into the previous step, when two changes are less than 1e-4 s apart.
        QCOMPARE(breath.step(std::max(t, next - 1e-4)), shown);
        const int step = breath.step(next);
        // The difference may go either way, because the steps climb to the top and then come down
        // again.
        QCOMPARE(std::abs(step - shown), 1);
        reachedTop = reachedTop || step == steps;
        reachedRest = reachedRest || step == 0;
        shown = step;
        t = next;
        ++changes;
    }
    QVERIFY(reachedTop && reachedRest);
    QCOMPARE(changes, 4 * steps); // two whole breaths, one frame a step
}

void TestMotion::loadingDotPaintsOnlyNewSteps() {
    // Pulsing, the dot is drawn once for each step of its swing, not at the display's rate.
    platform::testing::seam().reduceMotion = false;
    QWidget window;
    auto *dot = new LoadingDot(8, &window);
    int paints = 0;
    // Counts paint events on their way to the dot. Returning false lets each event through, so the
    // dot still draws as usual.
    struct Counter : QObject {
        int *count;
        explicit Counter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *event) override {
            *count += event->type() == QEvent::Paint;
            return false;
        }
    } counter(&paints);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(dot->isPulsing());
    // Installed only once the window is exposed, so that paints made while it was opening are not
    // counted.
    dot->installEventFilter(&counter);
    // Half a second rises through at most all of the swing's steps (it takes a second).
    test::expectNothingFor(500ms);
    const int steps = breathStepsFor(theme::accent(), 0.7, 1.0);
    // At least one paint proves that the dot is moving. The one beyond the steps allows for a
    // repaint not caused by the pulse.
    QVERIFY2(paints >= 1 && paints <= steps + 1,
             qPrintable(QStringLiteral("%1 paints, %2 steps").arg(paints).arg(steps)));
}

void TestMotion::animationsPauseWhileHidden_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("how");
    for (const char *widget :
         {"status ring", "loading dot", "busy spinner", "detecting button", "busy capsule button"}) {
        QTest::addRow("%s, hidden and shown", widget) << QString::fromLatin1(widget) << QStringLiteral("hide");
        // Minimising and restoring send a spontaneous hide and show.
        QTest::addRow("%s, window minimised and restored", widget)
            << QString::fromLatin1(widget) << QStringLiteral("minimise");
        // Unmapped, on another workspace or covered: the window says it is no longer exposed.
        QTest::addRow("%s, window not exposed and exposed again", widget)
            << QString::fromLatin1(widget) << QStringLiteral("expose");
    }
}

void TestMotion::animationsPauseWhileHidden() {
    QFETCH(QString, widget);
    QFETCH(QString, how);
    platform::testing::seam().reduceMotion = false;
    QWidget window;
    window.resize(300, 300);
    // Each branch below fills these three, so the rest of the test treats all widgets alike: what
    // to hide, whose gate to close and how to ask if it is animating.
    QWidget *animated = nullptr;
    AnimationGate *gate = nullptr;
    std::function<bool()> animating;
    if (widget == QLatin1String("status ring")) {
        auto *ring = new StatusRing(StatusRingState::calm(), 64, &window);
        animating = [ring] { return ring->isAnimating(); };
        animated = ring;
        gate = &ring->gate();
    } else if (widget == QLatin1String("busy spinner")) {
        auto *spinner = new BusySpinner(&window);
        animating = [spinner] { return spinner->isSpinning(); };
        animated = spinner;
        gate = &spinner->gate();
    } else if (widget == QLatin1String("detecting button")) {
        auto *button = new DetectButton(&window);
        button->setScanning(true);
        animating = [button] { return button->spinner().isSpinning(); };
        // The button is what gets hidden, while the gate and the animation belong to the spinner
        // inside it. Hiding the parent must therefore reach the child.
        animated = button;
        gate = &button->spinner().gate();
    } else if (widget == QLatin1String("busy capsule button")) {
        auto *button =
            new ui::chat::CapsuleButton(ui::chat::primaryCapsule(theme::accent()), QStringLiteral("Approve"), &window);
        button->setBusy(true, QStringLiteral("Approving…"));
        animating = [button] { return button->isSpinning(); };
        animated = button;
        gate = &button->spinner().gate();
    } else {
        auto *dot = new LoadingDot(8, &window);
        animating = [dot] { return dot->isPulsing(); };
        animated = dot;
        gate = &dot->gate();
    }
    window.show();
    // An animation runs only while its window is exposed, so the check that it has started has to
    // wait for that.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(animating());

    if (how == QLatin1String("minimise"))
        window.setWindowState(Qt::WindowMinimized);
    else if (how == QLatin1String("expose"))
        gate->setExposed(false);
    else
        animated->hide();
    // The test runs no event loop between the change and this check, so the pause must take effect
    // at once and not on the next timer tick.
    QVERIFY(!animating());
    test::expectNothingFor(100ms); // nothing starts it again meanwhile
    QVERIFY(!animating());

    if (how == QLatin1String("minimise"))
        window.setWindowState(Qt::WindowNoState);
    else if (how == QLatin1String("expose"))
        gate->setExposed(true);
    else
        animated->show();
    QVERIFY(animating());
    // Only the dot lets its phase be read here. For the other widgets the cast gives null and the
    // test ends with the check above.
    if (auto *dot = qobject_cast<LoadingDot *>(animated)) {
        // The pulse goes on from where it paused.
        const qreal phase = dot->phase();
        QTRY_VERIFY_WITH_TIMEOUT(dot->phase() != phase, 1000);
    }
}

void TestMotion::portalReplyParsing() {
    using platform::MotionPreference;
    QCOMPARE(MotionPreference::enableAnimationsFrom(QVariant(true)), std::optional<bool>(true));
    QCOMPARE(MotionPreference::enableAnimationsFrom(QVariant::fromValue(QDBusVariant(false))),
             std::optional<bool>(false));
    const QVariant twice = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(true))));
    QCOMPARE(MotionPreference::enableAnimationsFrom(twice), std::optional<bool>(true));
    // Only a real boolean counts. QVariant itself would convert both the string "true" and the
    // number 1 to true, so the parser has to check the type and not just convert.
    QCOMPARE(MotionPreference::enableAnimationsFrom(QVariant(QStringLiteral("true"))), std::nullopt);
    QCOMPARE(MotionPreference::enableAnimationsFrom(QVariant(1)), std::nullopt);
    QCOMPARE(MotionPreference::enableAnimationsFrom(QVariant()), std::nullopt);
}

void TestMotion::desktopPortalDecides() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        QSKIP("dbus-daemon is not installed");
    // A private bus, so no real portal or session is involved.
    QProcess bus;
    // Without forking, the daemon remains this process's child, so terminate() below ends it. It
    // prints the address it listens on, which is the only way to find this bus.
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY(bus.waitForStarted());
    QVERIFY(bus.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    {
        // Two separate connections make the portal and the preference talk through the bus as two
        // programs would. The block ends the life of everything using them before they are closed
        // by name below.
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fake-portal"));
        QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("motion-client"));
        QVERIFY(service.isConnected() && client.isConnected());
        FakePortal portal;
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        // The name is claimed only after the object is in place, so whoever sees the service finds
        // it ready to answer.
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

        platform::MotionPreference preference(client);
        QVERIFY(!preference.reduceMotion()); // motion on until the desktop answers
        QSignalSpy changed(&preference, &platform::MotionPreference::changed);
        preference.watchDesktop();
        // The portal lives in this same thread, so it can answer only while the event loop runs,
        // which this wait does. Its false for enable-animations becomes reduced motion.
        QTRY_VERIFY(preference.reduceMotion());
        QCOMPARE(changed.count(), 1);

        // The desktop turns animations back on.
        Q_EMIT portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
                                     QDBusVariant(true));
        QTRY_VERIFY(!preference.reduceMotion());
        // Another key changes nothing.
        Q_EMIT portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("gtk-theme"),
                                     QDBusVariant(false));
        // The unrelated key carried false, so a preference that ignored the key's name would have
        // switched to reduced motion by now.
        kestro::test::expectNothingFor(100ms);
        QVERIFY(!preference.reduceMotion());
        // A test's override wins over the desktop.
        platform::testing::seam().reduceMotion = true;
        QVERIFY(preference.reduceMotion());
        platform::testing::seam().reduceMotion.reset();

        service.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    QDBusConnection::disconnectFromBus(QStringLiteral("motion-client"));
    bus.terminate();
    bus.waitForFinished(3000);

    // Without any portal, motion stays on.
    platform::MotionPreference none(QDBusConnection(QStringLiteral("not-connected")));
    // A name that was never connected gives a connection that is not open. Watching over it must
    // neither fail nor change the default.
    none.watchDesktop();
    QVERIFY(!none.reduceMotion());
}

// Creates a full QApplication, which the widgets above need. The moc output is included below
// because the Q_OBJECT classes are defined in this source file.
QTEST_MAIN(TestMotion)
#include "tst_motion_ui.moc"
