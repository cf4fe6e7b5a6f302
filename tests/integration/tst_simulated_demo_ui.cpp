// The demo break from the user's side, in the real main window against the simulated engine: the
// dashboard's demo action raises the offer, the card checks the container runtime (a stand-in
// Docker tool that answers), "Break it" arms the demo and counts down, the engine breaks its
// disposable container and plans the fix, the fix is approved in the chat, and back on the
// dashboard the card reports the verified fix until "Done" closes it.

#include "app/WindowRouter.h"
#include "state/AppState.h"
#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "support/FakeTools.h"
#include "support/SimulatedSession.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/DemoBreakChip.h"
#include "ui/shell/MainWindowView.h"

#include <QAbstractButton>
#include <QTest>

using namespace kestro;
using namespace kestro::app;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;
using demochip::Content;

namespace {

constexpr double kSpeed = 20;

QString title(const DemoBreakChip &chip) {
    const auto *l = chip.findChild<TextLabel *>(QStringLiteral("demoChipTitle"));
    return l && l->isVisible() ? l->text() : QString();
}
QString hint(const DemoBreakChip &chip) {
    const auto *l = chip.findChild<TextLabel *>(QStringLiteral("demoChipHint"));
    return l && l->isVisible() ? l->text() : QString();
}
DemoBreakChip *chipOf(const MainWindowView &shell) {
    return shell.detailScreen() ? shell.detailScreen()->findChild<DemoBreakChip *>() : nullptr;
}

} // namespace

class TstSimulatedDemo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void offerBreakFixAndDone() {
        test::SimulatedSession session(kSpeed);
        // The container runtime answers.
        test::writeScript(session.env.tool(QStringLiteral("docker")), "echo api\necho worker\n");
        AppState &state = session.start();
        MainWindow window(state, session.diagnosis(), {});
        window.show();
        auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
        QVERIFY(shell);
        QString why;
        QVERIFY2(session.waitForEngine(&why), qPrintable(why));
        QTRY_VERIFY_WITH_TIMEOUT(state.daemonRunning(), 10000);

        // The dashboard's demo action: the card checks the runtime, then offers the demo.
        DemoBreakChip *chip = chipOf(*shell);
        QVERIFY(chip);
        QVERIFY(!chip->isVisible());
        shell->dashboardCallbacks().onRunDemo();
        QTRY_COMPARE_WITH_TIMEOUT(chip->content().kind, Content::Kind::Offer, 10000);
        QVERIFY(chip->isVisible());
        QCOMPARE(title(*chip), QStringLiteral("Want to see it catch something?"));
        QCOMPARE(chip->primaryButton()->text(), QStringLiteral("Break it"));

        // "Break it": armed, counting down to the break.
        chip->primaryButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(chip->content().kind, Content::Kind::Armed, 10000);
        const QString countdown = title(*chip);
        QVERIFY2(countdown.startsWith(QStringLiteral("Breaking it in ")) ||
                     countdown == QStringLiteral("Any moment now…"),
                 qPrintable(countdown));
        QCOMPARE(chip->quietLinkButton()->text(), QStringLiteral("Skip"));

        // The engine breaks the container, diagnoses it and has a fix ready for approval.
        QTRY_COMPARE_WITH_TIMEOUT(chip->content().kind, Content::Kind::FixReady, 30000);
        QCOMPARE(title(*chip), state.phoneConnected()
                                   ? QStringLiteral("The fix is ready. Approve it on your phone, or hit Review & "
                                                    "approve above.")
                                   : QStringLiteral("The fix is ready. Hit Review & approve on the card above."));
        const QString taskId = state.demoPhase().sessionId;
        QVERIFY(!taskId.isEmpty());

        // Approving it in the chat runs the fix (the card is not built while the chat shows).
        shell->dashboardCallbacks().onApproveTask(taskId);
        QCOMPARE(shell->selection(), SidebarDestination::Chat);
        QVERIFY(!chipOf(*shell));
        state::chat::ChatSessionModel &chat = shell->chatSession();
        QTRY_COMPARE_WITH_TIMEOUT(chat.currentTaskId(), std::optional<QString>(taskId), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!chat.messages().isEmpty() && chat.messages().last().type == QLatin1String("steps"),
                                 5000);
        shell->chatController().approveTask();
        QTRY_VERIFY_WITH_TIMEOUT(!chat.isApproving(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(state.demoPhase().kind, DemoBreakPhase::Kind::Resolved, 20000);

        // Back on the dashboard, a new card reports the verified fix.
        shell->select(SidebarDestination::Dashboard);
        chip = chipOf(*shell);
        QVERIFY(chip);
        QTRY_COMPARE(chip->content().kind, Content::Kind::Resolved);
        QVERIFY(chip->isVisible());
        QCOMPARE(title(*chip), QStringLiteral("Fixed and verified. That's the loop."));
        QCOMPARE(hint(*chip), state.phoneConnected() ? QString()
                                                     : QStringLiteral("This would have buzzed your iPhone. Pair it "
                                                                      "and next time it reaches you anywhere."));
        QCOMPARE(chip->primaryButton()->text(), QStringLiteral("Done"));

        // "Done" ends the demo and closes the card.
        chip->primaryButton()->click();
        QCOMPARE(state.demoPhase().kind, DemoBreakPhase::Kind::Idle);
        QVERIFY(!state.demoOfferPending());
        QTRY_VERIFY(!chip->isVisible());
    }
};

QTEST_MAIN(TstSimulatedDemo)
#include "tst_simulated_demo_ui.moc"
