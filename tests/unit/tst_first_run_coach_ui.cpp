// The dashboard's one-time coach card offscreen: its fades on a fake clock, a click, the automatic
// dismissal (whose flag is stored even when the card is gone by then), a flag already stored, the
// wrapping of its text and its place in the dashboard's corner.

#include "platform/Platform.h"
#include "platform/SettingsKeys.h"
#include "state/CoachCard.h"
#include "support/DashboardScenarios.h"
#include "support/Waits.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/DashboardView.h"
#include "ui/monitoring/FirstRunCoachCard.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::state;
using namespace kestro::ui;
using namespace std::chrono_literals;

namespace {
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
const platform::settings::Key<bool> &kFlag = platform::settings::hasSeenFirstRunCoach;

void click(QWidget &w) { QTest::mouseClick(&w, Qt::LeftButton, {}, w.rect().center()); }
} // namespace

class TestFirstRunCoachUi : public QObject {
    Q_OBJECT

    std::unique_ptr<test::QuietState> m_quiet;
    QDateTime m_now;

private Q_SLOTS:
    void init() {
        m_quiet = std::make_unique<test::QuietState>();
        m_now = kStart;
        platform::testing::seam().clock = [this] { return m_now; };
    }
    void cleanup() {
        platform::testing::seam().clock = nullptr;
        m_quiet.reset();
    }

    void fadesOnTheClock() {
        QWidget host;
        host.resize(600, 400);
        auto *card = new DashboardFirstRunCoach(kFlag, m_quiet->state(), &host);
        card->setDashboardCalm(true);
        host.show();
        QCOMPARE(card->flagKey(), QStringLiteral("hasSeenFirstRunCoach"));
        QVERIFY(card->isPresent());
        QVERIFY(card->isVisible());
        QCOMPARE(card->opacity(), 0.0);
        const auto at = [&](int ms) { m_now = kStart.addMSecs(ms); };

        at(450);
        test::expectNothingFor(50ms);
        QCOMPARE(card->opacity(), 0.0);
        at(650); // half-way in time, further in by the ease-out
        QTRY_VERIFY(card->opacity() > 0.5 && card->opacity() < 1.0);
        at(800);
        QTRY_COMPARE(card->opacity(), 1.0);
        QVERIFY(!kFlag.read());

        // A click at 3 s: the flag at once, gone 0.3 s later.
        at(3000);
        click(*card);
        QVERIFY(kFlag.read());
        QCOMPARE(card->timeline().dismissedAt(),
                 std::optional<coachcard::Millis>(coachcard::Millis(kStart.addMSecs(3000).toMSecsSinceEpoch())));
        at(3125);
        QTRY_VERIFY(card->opacity() > 0.0 && card->opacity() < 1.0);
        QVERIFY(card->isPresent());
        at(3300);
        QTRY_VERIFY(!card->isPresent());
        QVERIFY(!card->isVisible());
    }

    void dismissesItselfAndStoresTheFlagWithoutTheCard() {
        platform::testing::seam().clock = nullptr; // the real clock, with the dismissal moved up
        platform::testing::seam().delays.coachAutoDismiss = 200ms;
        {
            QWidget host;
            auto *card = new DashboardFirstRunCoach(kFlag, m_quiet->state(), &host);
            card->setDashboardCalm(true);
            host.show();
            QVERIFY(card->isPresent());
            QTRY_VERIFY(kFlag.read());
            QTRY_VERIFY(!card->isPresent());
        }
        kFlag.write(false);
        {
            // The dashboard is left before the dismissal: the card is gone, the flag still comes.
            QWidget host;
            (new DashboardFirstRunCoach(kFlag, m_quiet->state(), &host))->setDashboardCalm(true);
            host.show();
        }
        QVERIFY(!kFlag.read());
        QTRY_VERIFY(kFlag.read());
    }

    void flagAlreadyStored() {
        kFlag.write(true);
        QWidget host;
        auto *card = new DashboardFirstRunCoach(kFlag, m_quiet->state(), &host);
        card->setDashboardCalm(true);
        host.show();
        QVERIFY(!card->isPresent());
        QVERIFY(!card->isVisible());
        QVERIFY(card->timeline().flagWasSet);
    }

    void textWrapsWithinTheCard() {
        m_now = kStart.addMSecs(1000);
        QWidget host;
        host.resize(600, 400);
        auto *card = new DashboardFirstRunCoach(kFlag, m_quiet->state(), &host);
        card->setDashboardCalm(true);
        host.show();
        card->resize(card->sizeHint());
        auto *body = card->findChild<TextLabel *>(QStringLiteral("coachBody"));
        auto *title = card->findChild<TextLabel *>(QStringLiteral("coachTitle"));
        QVERIFY(body && title);
        QCOMPARE(title->text(), QStringLiteral("All set"));
        QCOMPARE(body->text(), QStringLiteral("Everything's green. You'll know the moment it isn't."));
        QVERIFY(body->width() <= 240);
        QVERIFY(body->lineCount(body->width()) <= 2);
        QVERIFY(body->height() >= body->heightForWidth(body->width()));
        QVERIFY(card->contentsRect().contains(body->geometry()));
        QVERIFY(title->geometry().bottom() < body->geometry().top());
    }

    void placedInTheDashboardsCorner() {
        test::applyScenario(m_quiet->state(), test::Scenario::Calm);
        DashboardView view(m_quiet->state());
        view.resize(760, 600);
        view.show();
        auto *card = new DashboardFirstRunCoach(kFlag, m_quiet->state());
        view.setCoachCard(card);
        QVERIFY(card->isPresent());
        // The card itself (not its shadow's room) sits 24 points in from the top and the right.
        const QRect inView = card->contentsRect().translated(card->pos());
        QCOMPARE(inView.top(), 24);
        QCOMPARE(inView.right() + 1, 760 - 24);
        QVERIFY(card->rect().contains(card->contentsRect()));
        QVERIFY(card->contentsRect() != card->rect()); // room for the shadow
    }

    // "Everything's green" only over a calm dashboard: over an engine starting or gone, or over
    // trouble, the card waits and stores nothing; once shown, trouble sends it away.
    void waitsForACalmDashboard() {
        platform::testing::seam().delays.coachAutoDismiss = 100ms;
        AppState &state = m_quiet->state();
        test::applyScenario(state, test::Scenario::Launch);
        DashboardView view(state);
        view.resize(760, 600);
        view.show();
        auto *card = new DashboardFirstRunCoach(kFlag, state);
        view.setCoachCard(card);
        for (test::Scenario trouble : {test::Scenario::Launch, test::Scenario::Warning, test::Scenario::EngineFailed,
                                       test::Scenario::Incident}) {
            test::applyScenario(state, trouble);
            test::settle();
            QVERIFY2(!card->isPresent(), qPrintable(test::scenarioName(trouble)));
            QVERIFY(!card->dashboardCalm());
        }
        test::expectNothingFor(300ms); // well past the automatic dismissal: nothing was scheduled
        QVERIFY(!kFlag.read());
        // A waiting card does not catch clicks meant for the dashboard.
        QVERIFY(card->testAttribute(Qt::WA_TransparentForMouseEvents));

        m_now = kStart.addSecs(30);
        test::applyScenario(state, test::Scenario::Calm);
        test::settle();
        QVERIFY(card->isPresent());
        QCOMPARE(card->timeline().shown, coachcard::Millis(m_now.toMSecsSinceEpoch()));
        QVERIFY(!card->testAttribute(Qt::WA_TransparentForMouseEvents));

        m_now = kStart.addSecs(31);
        test::applyScenario(state, test::Scenario::Critical);
        test::settle();
        QVERIFY(kFlag.read()); // it was seen
        m_now = kStart.addMSecs(31300);
        QTRY_VERIFY(!card->isPresent());
    }

    void delaysMatchTheRules() {
        const platform::Delays defaults;
        QCOMPARE(defaults.coachAutoDismiss, coachcard::autoDismiss);
    }
};

QTEST_MAIN(TestFirstRunCoachUi)
#include "tst_first_run_coach_ui.moc"
