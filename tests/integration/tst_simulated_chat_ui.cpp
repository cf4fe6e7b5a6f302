// The chat screen of the real main window against the simulated engine over HTTP: a typed
// message streams its reply into the screen token by token; a request for a fix brings a
// diagnosis with its plan, and Approve on the plan card runs the steps row by row to the summary
// card; Stop during a stream ends it with "Stopped." and nothing more arrives.

#include "app/WindowRouter.h"
#include "state/AppState.h"
#include "state/chat/ChatSessionModel.h"
#include "support/SimulatedSession.h"
#include "support/Waits.h"
#include "ui/chat/ChatListView.h"
#include "ui/chat/ChatRows.h"
#include "ui/chat/ChatTab.h"
#include "ui/chat/ChatWidgets.h"
#include "ui/shell/MainWindowView.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace kestro;
using namespace kestro::app;
using namespace kestro::state;
using namespace kestro::ui;
using namespace kestro::state::chat;
using namespace kestro::ui::chat;

namespace {

QByteArray rowsText(const ChatSessionModel &session) {
    QStringList out;
    for (const ChatMessage &m : session.messages())
        out.append(m.type + QLatin1Char('|') + m.content);
    return out.join(QLatin1Char('\n')).toUtf8();
}

void type(ChatTab &tab, const QString &text) {
    QTest::keyClicks(tab.inputField(), text);
    QTest::keyClick(tab.inputField(), Qt::Key_Return);
}

// Keys through the window, to whatever has the focus.
void typeInto(QWindow *window, const char *text) {
    for (const char *c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

// What decides whether a plan card offers Approve and Reject, for a failure's message.
QByteArray planOffer(const ChatSessionModel &session, const PlanCardRow &plan) {
    const QString attached = session.currentTaskId().value_or(QStringLiteral("(none)"));
    const std::optional<model::TaskStatus> status = session.taskStatus(attached);
    return QStringLiteral("attached task %1 (%2), plan of task %3, buttons %4, card %5\n")
               .arg(attached, status ? status->word : QStringLiteral("no status"),
                    plan.message().taskId.value_or(QStringLiteral("(none)")),
                    plan.actions()->isHidden() ? QStringLiteral("hidden") : QStringLiteral("shown"),
                    plan.isVisible() ? QStringLiteral("visible") : QStringLiteral("not visible"))
               .toUtf8() +
           rowsText(session);
}

// The screen's row for the message at `index`, scrolled into view when it is not built.
ChatRow *shownRow(ChatTab &tab, qsizetype index) {
    if (!tab.messageList()->rowAt(index))
        tab.messageList()->scrollToRow(index);
    return tab.messageList()->rowAt(index);
}

} // namespace

class TstSimulatedChat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void streamPlanApproveAndStop() {
        test::SimulatedSession session(1);
        AppState &state = session.start();
        MainWindow window(state, session.diagnosis(), {});
        window.resize(1100, 800);
        window.show();
        auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
        QVERIFY(shell);
        QString why;
        QVERIFY2(session.waitForEngine(&why), qPrintable(why));
        QTRY_VERIFY_WITH_TIMEOUT(state.daemonRunning(), 10000);

        shell->select(SidebarDestination::Chat);
        auto *tab = qobject_cast<ChatTab *>(shell->detailScreen());
        QVERIFY(tab);
        ChatSessionModel &chat = shell->chatSession();
        QVERIFY(chat.messages().isEmpty());
        QVERIFY(tab->emptyState()->isVisible());

        // A question: the reply grows token by token in its text card.
        QStringList seen;
        QStringList shown; // what the screen's card held right after each token
        auto watch = connect(&chat, &ChatSessionModel::messageEdited, this, [&](qsizetype i) {
            if (chat.messages().at(i).role != role::assistant)
                return;
            seen.append(chat.messages().at(i).content);
            auto *card = qobject_cast<TextCardRow *>(tab->messageList()->rowAt(i));
            shown.append(card ? card->text()->toPlainText() : QString());
        });
        type(*tab, QStringLiteral("Is everything running?"));
        QCOMPARE(chat.messages().first().content, QStringLiteral("Is everything running?"));
        QVERIFY(tab->stopButton()->isVisible());
        QTRY_VERIFY2_WITH_TIMEOUT(!chat.isLoading(), rowsText(chat).constData(), 15000);
        disconnect(watch);
        QVERIFY2(seen.size() >= 5, rowsText(chat).constData());
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i].startsWith(seen[i - 1]) && seen[i].size() > seen[i - 1].size());
        // Each token reached the screen as it arrived (the answer has no Markdown to render).
        QCOMPARE(shown, seen);
        const QString answer = chat.messages().at(1).content;
        QVERIFY2(answer.startsWith(QStringLiteral("All 5 watched containers and both processes are up.")),
                 qPrintable(answer));
        auto *card = qobject_cast<TextCardRow *>(shownRow(*tab, 1));
        QVERIFY(card);
        QCOMPARE(card->text()->toPlainText(), answer);
        QVERIFY(tab->sendButton()->isVisible());

        // A request for a fix: a diagnosis and its plan, offered for approval.
        type(*tab, QStringLiteral("Please restart nginx"));
        QTRY_VERIFY2_WITH_TIMEOUT(!chat.isLoading() && chat.currentTaskId().has_value(), rowsText(chat).constData(),
                                  15000);
        const qsizetype planIndex = chat.messages().size() - 1;
        QCOMPARE(chat.messages().at(planIndex).type, kind::steps);
        QCOMPARE(chat.messages().at(planIndex - 1).type, kind::diagnosis);
        QVERIFY(qobject_cast<TextCardRow *>(shownRow(*tab, planIndex - 1))->riskBar());
        auto *plan = qobject_cast<PlanCardRow *>(shownRow(*tab, planIndex));
        QVERIFY(plan);
        QCOMPARE(plan->stepRows().size(), 2);
        QCOMPARE(plan->stepRows().at(1)->commandPreview(), QStringLiteral("systemctl reload nginx"));
        QVERIFY2(plan->approveButton()->isVisible(), planOffer(chat, *plan).constData());

        // Approve: the steps arrive one row at a time, then the closing summary card.
        QStringList appended;
        connect(&chat, &ChatSessionModel::messageAppended, this,
                [&](qsizetype i) { appended.append(chat.messages().at(i).content); });
        QTest::mouseClick(plan->approveButton(), Qt::LeftButton);
        QVERIFY(chat.isApproving());
        QCOMPARE(plan->approveButton()->shownText(), QStringLiteral("Approving…"));
        QVERIFY(!plan->rejectButton()->isEnabled());
        QTRY_VERIFY2_WITH_TIMEOUT(appended.size() >= 2, rowsText(chat).constData(), 15000);
        QVERIFY2(appended.at(1).startsWith(QStringLiteral("✓ nginx -t")), qPrintable(appended.join(u'\n')));
        // The second step has not run yet when the first one shows.
        QVERIFY(!appended.join(u'\n').contains(QStringLiteral("✓ systemctl reload nginx")));
        auto *first = qobject_cast<ResultRow *>(shownRow(*tab, planIndex + 2));
        QVERIFY(first);
        QCOMPARE(first->form(), display::ResultDisplay::Form::Block);

        QTRY_VERIFY2_WITH_TIMEOUT(!chat.isApproving(), rowsText(chat).constData(), 20000);
        QCOMPARE(appended.at(0), QStringLiteral("Executing…"));
        QVERIFY(appended.at(2).startsWith(QStringLiteral("✓ systemctl reload nginx")));
        const qsizetype closingIndex = chat.messages().size() - 1;
        auto *closing = qobject_cast<ResultRow *>(shownRow(*tab, closingIndex));
        QVERIFY(closing);
        QCOMPARE(closing->form(), display::ResultDisplay::Form::Summary);
        auto *summary = qobject_cast<StructuredSummaryCard *>(closing->content());
        QCOMPARE(summary->summary().headline, QStringLiteral("nginx reloaded"));
        // The list ends at the newest row.
        QTRY_COMPARE(tab->messageList()->scrollValue(), tab->messageList()->bottomTarget());
        // The plan ran: its card offers nothing more, and a late tap sends no second approval.
        plan = qobject_cast<PlanCardRow *>(shownRow(*tab, planIndex));
        QVERIFY(plan);
        QVERIFY(!plan->actions()->isVisibleTo(plan));
        const qsizetype rowsAfterRun = chat.messages().size();
        shell->chatController().approveTask();
        test::expectNothingFor(std::chrono::milliseconds(300));
        QCOMPARE(session.engine.requests(QStringLiteral("POST"), QStringLiteral("/api/v1/approve")).size(), 1);
        QCOMPARE(chat.messages().size(), rowsAfterRun);

        // Stop during a stream: "Stopped.", and the reply grows no further.
        chat.setCurrentTaskId(std::nullopt);
        const qsizetype replyIndex = chat.messages().size() + 1; // after the question
        type(*tab, QStringLiteral("What do the logs say?"));
        QCOMPARE(chat.messages().at(replyIndex - 1).content, QStringLiteral("What do the logs say?"));
        QTRY_VERIFY2_WITH_TIMEOUT(chat.messages().size() > replyIndex &&
                                      chat.messages().at(replyIndex).content.size() > 10,
                                  rowsText(chat).constData(), 10000);
        QVERIFY(chat.isLoading());
        QTest::mouseClick(tab->stopButton(), Qt::LeftButton);
        QVERIFY(!chat.isLoading());
        QVERIFY(tab->sendButton()->isVisible());
        const auto stopped = std::find_if(chat.messages().cbegin() + replyIndex - 1, chat.messages().cend(),
                                          [](const ChatMessage &m) { return m.content == QLatin1String("Stopped."); });
        QVERIFY2(stopped != chat.messages().cend(), rowsText(chat).constData());
        // The cancelled stream winds down (its partial reply gives way to the cancellation's row).
        QTRY_COMPARE_WITH_TIMEOUT(shell->chatController().runningUnits(), 0, 5000);
        QTRY_VERIFY(tab->messageList()->rowAt(chat.messages().size() - 1)); // the screen shows the end
        const QByteArray after = rowsText(chat);
        test::expectNothingFor(
            std::chrono::milliseconds(600)); // long enough for several more tokens, had the stream gone on
        QCOMPARE(rowsText(chat), after);
        QVERIFY(!after.contains("Releasing the lock in the database"));

        state.shutdown();
    }

    // A pointer click on a plan's button leaves the keyboard with the chat: Escape stops the
    // approval it started, and after a rejection typing goes on in the input.
    void focusStaysWithTheChat() {
        test::SimulatedSession session(1);
        AppState &state = session.start();
        MainWindow window(state, session.diagnosis(), {});
        window.resize(1100, 800);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
        QVERIFY(shell);
        QString why;
        QVERIFY2(session.waitForEngine(&why), qPrintable(why));
        shell->select(SidebarDestination::Chat);
        auto *tab = qobject_cast<ChatTab *>(shell->detailScreen());
        QVERIFY(tab);
        ChatSessionModel &chat = shell->chatSession();
        tab->inputField()->setFocus();
        QTRY_VERIFY(tab->inputField()->hasFocus());

        // Keys go to whatever has the focus, as the user's would.
        QWindow *keys = window.windowHandle();
        const auto plannedRow = [&]() -> PlanCardRow * {
            typeInto(keys, "Please restart nginx");
            QTest::keyClick(keys, Qt::Key_Return);
            const bool planned = QTest::qWaitFor(
                [&] {
                    return !chat.isLoading() && chat.currentTaskId() && chat.awaitsApproval(*chat.currentTaskId()) &&
                           chat.messages().last().type == kind::steps;
                },
                15000);
            return planned ? qobject_cast<PlanCardRow *>(shownRow(*tab, chat.messages().size() - 1)) : nullptr;
        };

        PlanCardRow *plan = plannedRow();
        QVERIFY2(plan, rowsText(chat).constData());
        const QString approved = *chat.currentTaskId();
        QTest::mouseClick(plan->approveButton(), Qt::LeftButton);
        QVERIFY(chat.isApproving());
        QVERIFY(tab->inputField()->hasFocus());
        QTest::keyClick(keys, Qt::Key_Escape);
        QVERIFY2(!chat.isLoading(), rowsText(chat).constData());
        const QString stopPath = QStringLiteral("/api/v1/tasks/") + approved + QStringLiteral("/stop");
        QVERIFY(session.engine.waitForRequests(QStringLiteral("POST"), stopPath, 1));
        QTRY_VERIFY_WITH_TIMEOUT(!chat.isApproving(), 10000);
        QVERIFY(std::ranges::any_of(chat.messages(), [](const ChatMessage &m) { return m.content == "Stopped."; }));

        plan = plannedRow();
        QVERIFY2(plan, rowsText(chat).constData());
        QTest::mouseClick(plan->rejectButton(), Qt::LeftButton);
        QCOMPARE(chat.messages().last().content, QStringLiteral("Task rejected."));
        typeInto(keys, "thanks");
        QCOMPARE(tab->inputField()->text(), QStringLiteral("thanks"));
        QCOMPARE(shell->selection(), SidebarDestination::Chat);

        state.shutdown();
    }
};

QTEST_MAIN(TstSimulatedChat)
#include "tst_simulated_chat_ui.moc"
