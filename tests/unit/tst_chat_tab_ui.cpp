// The chat screen offscreen: the row each message type becomes, the plan card's Approve and
// Reject, the step and summary cards' folding, the input bar's send, stop and Escape, the
// suggestion chips, the empty state, the hand-over of a task, when the list scrolls, and that a
// long conversation builds only the rows near the view.

#include "state/AppState.h"
#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "support/DashboardScenarios.h"
#include "support/Waits.h"
#include "ui/chat/ChatListView.h"
#include "ui/chat/ChatRows.h"
#include "ui/chat/ChatTab.h"
#include "ui/chat/ChatWidgets.h"
#include "ui/components/AnimatedText.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTextBlock>
#include <QWheelEvent>

#include <cmath>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::platform;
using namespace kestro::ui;
using namespace kestro::state::chat;
using namespace kestro::ui::chat;

namespace {

ChatMessage msg(const QString &role, const QString &content, const QString &type) {
    return ChatMessage::make(role, content, type);
}

// The content is a fixed placeholder that the steps do not feed, so tests read the steps and not
// the text. The task id is what ties the card to the session's attached task and so decides
// whether its buttons can show.
ChatMessage planRow(const QString &taskId, const QList<TaskStep> &steps) {
    ChatMessage m = ChatMessage::assistant(QStringLiteral("1. `x`"), kind::steps);
    m.steps = steps;
    m.taskId = taskId;
    return m;
}

// A null QString leaves its key out of the step, while an empty but non-null one is still
// inserted. Pass QString() for a step that lacks a command or a description.
TaskStep step(const QString &command, const QString &description) {
    TaskStep s;
    if (!command.isNull())
        s.insert(QStringLiteral("command"), command);
    if (!description.isNull())
        s.insert(QStringLiteral("description"), description);
    return s;
}

QColor alpha(QColor c, qreal a) { return withAlpha(c, a); }

// Members are initialised in the order they are declared and destroyed in reverse. The controller
// needs the quiet state, the session belongs to the controller, and the tab is built on all three,
// so the tab stays last to be torn down first.
struct Fixture {
    test::QuietState quiet;
    ChatController controller{&quiet.state()};
    // A reference into the controller, not a session of its own: it has to stay declared after the
    // controller, and what a test changes here is what the controller and the screen see.
    ChatSessionModel &session = controller.session();
    std::unique_ptr<ChatTab> tab;

    // Rows first, then the screen (so nothing is restored into an empty conversation).
    ChatTab &open(const QList<ChatMessage> &messages = {}, QSize size = QSize(900, 700)) {
        for (const ChatMessage &m : messages)
            session.appendMessage(m);
        tab = std::make_unique<ChatTab>(quiet.state(), session, controller);
        tab->resize(size);
        tab->show();
        // Callers look up built rows and compare geometry as soon as this returns, so the first
        // layout and the opening scroll have to be over by then.
        test::settle();
        return *tab;
    }
    // The conversation attached to a task whose plan awaits approval.
    void attachAwaiting(const QString &id) {
        // The status goes in before the id, so whatever reacts to the attached task already finds
        // it awaiting approval.
        session.setTaskStatus(id, TaskStatus::of(TaskStatus::Kind::AwaitingApproval));
        session.setCurrentTaskId(id);
    }
    // Dereferences the tab, so open() has to run before this or row() is used.
    ChatListView &list() { return *tab->messageList(); }
    // Gives null both when the row is of another type and when the list has not built it, as
    // happens far from the view. Tests therefore check the pointer, or the row's being built,
    // where either could be the case.
    template <typename T> T *row(qsizetype i) { return qobject_cast<T *>(list().rowAt(i)); }
};

// A fragment is a run of characters sharing one format, so the text has to match the whole run. In
// "bold word" with the first word strong, the runs are "bold" and " word": asking for "bold"
// succeeds, asking for "bold word" does not.
bool hasBoldFragment(QTextDocument *doc, const QString &text) {
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text() == text && it.fragment().charFormat().fontWeight() >= QFont::Bold)
                return true;
    return false;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name. Tests that need a conversation build a Fixture of their own, so no message,
// task or loading flag carries over from one to the next. Nothing answers the controller's
// requests here: what follows a send or an approval is the failure path.
class TstChatTabUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void userAndTextRows() {
        Fixture f;
        // The first message is the user's but carries the steps type, and it still has to become a
        // bubble: the role is looked at before the type. The third has a type the chat does not
        // know.
        f.open({msg(role::user, QStringLiteral("**stay** <b>literal</b>"), kind::steps),
                msg(role::assistant, QStringLiteral("**bold** word\n# Heading\n<i>raw</i>"), kind::text),
                msg(role::assistant, QStringLiteral("anything"), QStringLiteral("chart"))});
        auto *bubble = f.row<UserBubbleRow>(0);
        QVERIFY(bubble);
        QCOMPARE(bubble->bubble()->text(), QStringLiteral("**stay** <b>literal</b>"));
        // The bubble sits at the trailing edge.
        QVERIFY(bubble->bubble()->geometry().right() >= bubble->width() - 2);
        // Together with the check of the right edge this rules out a bubble that reaches the edge
        // merely by filling the whole row.
        QVERIFY(bubble->bubble()->x() > 0);

        auto *text = f.row<TextCardRow>(1);
        QVERIFY(text);
        QVERIFY(!text->riskBar());
        // Inline marks are turned into formatting, so the stars go, while the heading sign and the
        // HTML tags stay as typed. An engine's output therefore cannot bring in headings or tags
        // of its own.
        QCOMPARE(text->text()->toPlainText(), QStringLiteral("bold word\n# Heading\n<i>raw</i>"));
        // The plain text above shows that the stars are gone; this shows that the weight took
        // their place.
        QVERIFY(hasBoldFragment(text->text()->document(), QStringLiteral("bold")));
        QCOMPARE(text->card()->edge(), theme::hairline());
        // Engine text is selectable, never editable.
        QVERIFY(text->text()->isReadOnly());
        QVERIFY(text->text()->textInteractionFlags() & Qt::TextSelectableByMouse);

        QVERIFY(f.row<TextCardRow>(2)); // unknown types draw as text
    }

    // The three severities are spelled in different cases because the match ignores case. A
    // diagnosis without a severity gets the same colour as a low one.
    void diagnosisRiskColours_data() {
        QTest::addColumn<std::optional<QString>>("severity");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("HIGH") << std::optional<QString>("HIGH") << theme::critical();
        QTest::newRow("Medium") << std::optional<QString>("Medium") << theme::warning();
        QTest::newRow("low") << std::optional<QString>("low") << theme::success();
        QTest::newRow("none") << std::optional<QString>() << theme::success();
    }
    void diagnosisRiskColours() {
        QFETCH(std::optional<QString>, severity);
        QFETCH(QColor, colour);
        ChatMessage d = ChatMessage::assistant(QStringLiteral("Out of memory"), kind::diagnosis);
        d.severity = severity;
        Fixture f;
        f.open({d});
        auto *row = f.row<TextCardRow>(0);
        QVERIFY(row && row->riskBar());
        QCOMPARE(row->card()->edge(), alpha(colour, 0.25));
        // The bar is drawn alone on a transparent image, so the card's own background and edge
        // cannot mix into the pixel that is read.
        QImage image(row->riskBar()->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        row->riskBar()->render(&image);
        // One pixel in from the left at half height stays clear of the bar's outer edge and its
        // ends. rgb() leaves the alpha out, so the colours alone are compared.
        QCOMPARE(image.pixelColor(1, image.height() / 2).rgb(), colour.rgb());
    }

    void planCardSteps() {
        Fixture f;
        // The three steps cover the cases of both fields, a command alone and a description alone.
        f.open({planRow(QStringLiteral("t1"),
                        {step(QStringLiteral("echo 'Restarting' && docker restart api"), QStringLiteral("Restart")),
                         step(QStringLiteral("df -h"), QString()), step(QString(), QStringLiteral("Look"))})});
        auto *plan = f.row<PlanCardRow>(0);
        QVERIFY(plan);
        // A plan card returns just the step rows it has built. Three short steps fit in the 700
        // point high window, so the full count can be expected here; a long plan would give fewer.
        const QList<PlanStepRow *> steps = plan->stepRows();
        QCOMPARE(steps.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(steps[i]->numberLabel()->text(), QString::number(i + 1));
        // isVisibleTo() asks whether the label would show if the card did, so a row that is
        // scrolled out or a window that is covered does not change the answer.
        QVERIFY(!steps[1]->descriptionLabel()->isVisibleTo(plan));
        QVERIFY(steps[0]->descriptionLabel()->isVisibleTo(plan));
        QCOMPARE(steps[2]->toggleLabel()->text(), QString()); // no command: an empty preview
        // Folded: the preview hides the label; unfolded: the command exactly as it will run.
        PlanStepRow *first = steps[0];
        // The preview drops the leading echo: "echo 'Restarting' && docker restart api" is shown
        // as "docker restart api". The command box further down has to keep the echo, since that
        // is what will run.
        QCOMPARE(first->toggleLabel()->text(), QStringLiteral("docker restart api"));
        QVERIFY(!first->commandBox()->isVisibleTo(plan));
        // Taken before the click, as the height the unfolded card has to exceed.
        const int folded = plan->height();
        QTest::mouseClick(first->toggle(), Qt::LeftButton);
        QVERIFY(first->isExpanded());
        QCOMPARE(first->toggleLabel()->text(), QStringLiteral("Hide command"));
        QVERIFY(first->commandBox()->isVisibleTo(plan));
        QCOMPARE(first->commandText()->toPlainText(), QStringLiteral("echo 'Restarting' && docker restart api"));
        // The list measures the grown row again.
        QTRY_VERIFY(plan->height() > folded);
        // After folding, the state and the label are checked but not the box: they change at once,
        // while the box may still be easing shut.
        QTest::mouseClick(first->toggle(), Qt::LeftButton);
        QVERIFY(!first->isExpanded());
        QCOMPARE(first->toggleLabel()->text(), QStringLiteral("docker restart api"));
    }

    void approveAndRejectOnlyOnTheAttachedPlan() {
        Fixture f;
        f.attachAwaiting(QStringLiteral("t1"));
        // Both plans have the same steps and differ in the task id alone, so the older card's
        // missing buttons can come from nothing but the id.
        f.open({planRow(QStringLiteral("t0"), {step(QStringLiteral("ls"), QString())}),
                planRow(QStringLiteral("t1"), {step(QStringLiteral("ls"), QString())})});
        auto *older = f.row<PlanCardRow>(0);
        auto *current = f.row<PlanCardRow>(1);
        QVERIFY(older && current);
        QVERIFY(!older->actions()->isVisibleTo(older));
        QVERIFY(current->actions()->isVisibleTo(current));
        QCOMPARE(current->approveButton()->shownText(), QStringLiteral("Approve"));
        QCOMPARE(current->rejectButton()->shownText(), QStringLiteral("Reject"));
        QVERIFY(current->approveButton()->isEnabled() && current->rejectButton()->isEnabled());

        // During an approval both are disabled and Approve spins beside "Approving…".
        f.session.setIsApproving(true);
        // No wait is needed: the card follows the session's flag within the call that sets it. The
        // spinner below is waited for, as it may start a moment later than the busy state.
        QVERIFY(!current->approveButton()->isEnabled());
        QVERIFY(!current->rejectButton()->isEnabled());
        QVERIFY(current->approveButton()->isBusy());
        QCOMPARE(current->approveButton()->shownText(), QStringLiteral("Approving…"));
        QTRY_VERIFY(current->approveButton()->isSpinning());
        f.session.setIsApproving(false);
        QVERIFY(current->approveButton()->isEnabled());
        QCOMPARE(current->approveButton()->shownText(), QStringLiteral("Approve"));
        QVERIFY(!current->approveButton()->isSpinning());

        // Detached: no buttons anywhere.
        f.session.setCurrentTaskId(std::nullopt);
        QVERIFY(!current->actions()->isVisibleTo(current));
        // The session still holds the awaiting status for this id, so attaching the task again
        // brings the buttons back without setting the status a second time.
        f.session.setCurrentTaskId(QStringLiteral("t1"));
        QVERIFY(current->actions()->isVisibleTo(current));
    }

    // The attached task's plan offers its buttons only while the task awaits approval, and they
    // go as soon as the chat learns it moved on.
    void planButtonsFollowTheTaskStatus_data() {
        // Awaiting approval is the one status in the table that offers the buttons, and the
        // finished, failed and running ones all take them away.
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("offered");
        QTest::newRow("awaiting_approval") << "awaiting_approval" << true;
        QTest::newRow("planning") << "planning" << false;
        QTest::newRow("executing") << "executing" << false;
        QTest::newRow("complete") << "complete" << false;
        QTest::newRow("failed") << "failed" << false;
        QTest::newRow("stuck") << "stuck" << false;
        QTest::newRow("rejected") << "rejected" << false;
    }
    void planButtonsFollowTheTaskStatus() {
        QFETCH(QString, status);
        QFETCH(bool, offered);
        Fixture f;
        f.attachAwaiting(QStringLiteral("t1"));
        ChatTab &tab = f.open({planRow(QStringLiteral("t1"), {step(QStringLiteral("ls"), QString())})});
        auto *plan = f.row<PlanCardRow>(0);
        QVERIFY(plan->actions()->isVisibleTo(plan));
        // The card is already built and showing its buttons, and the same pointer is checked
        // afterwards: the change has to reach the existing row. In the first table row the status
        // is set to what it already was, which must not hide them.
        f.session.setTaskStatus(QStringLiteral("t1"), parseTaskStatus(status));
        QCOMPARE(plan->actions()->isVisibleTo(plan), offered);
        using Q = display::QuickAction;
        // The tab's quick actions have to agree with the card's buttons. The lists stand in
        // parentheses because the macro would otherwise split its arguments at the comma inside
        // the braces.
        QCOMPARE(tab.quickActions(), offered ? (QList<Q>{Q::Approve, Q::Reject}) : QList<Q>{});
    }

    void rejectCallsTheController() {
        Fixture f;
        f.attachAwaiting(QStringLiteral("t1"));
        f.open({planRow(QStringLiteral("t1"), {step(QStringLiteral("ls"), QString())})});
        auto *plan = f.row<PlanCardRow>(0);
        QTest::mouseClick(plan->rejectButton(), Qt::LeftButton);
        // Rejecting detaches the task within the click, without waiting for an answer. With no
        // task attached, the card's buttons go as well.
        QCOMPARE(f.session.currentTaskId(), std::nullopt);
        QCOMPARE(f.session.messages().last().content, QStringLiteral("Task rejected."));
        QVERIFY(!plan->actions()->isVisibleTo(plan));
    }

    void approveCallsTheController() {
        Fixture f;
        f.attachAwaiting(QStringLiteral("t1"));
        f.open({planRow(QStringLiteral("t1"), {step(QStringLiteral("ls"), QString())})});
        auto *plan = f.row<PlanCardRow>(0);
        QTest::mouseClick(plan->approveButton(), Qt::LeftButton);
        // These checks run before the event loop is entered again, so they see the state as the
        // click left it, before the request can fail.
        QVERIFY(f.session.isApproving());
        QCOMPARE(f.session.messages().at(1).content, QStringLiteral("Executing…"));
        QVERIFY(!plan->approveButton()->isEnabled());
        // The flag has to clear after a failure too, because the card keeps both buttons disabled
        // for as long as it is set.
        QTRY_VERIFY_WITH_TIMEOUT(!f.session.isApproving(), 10000); // nothing answers: it fails
    }

    void diffLines() {
        Fixture f;
        f.open({ChatMessage::assistant(QStringLiteral("@@ -1 +1 @@\n-old\n+new\n same\n"), kind::diff)});
        auto *diff = f.row<DiffRow>(0);
        QVERIFY(diff);
        QTextDocument *doc = diff->text()->document();
        QCOMPARE(doc->blockCount(), 5); // the empty line after the final line feed
        // Each pair is the text colour and the band's fill. An invalid QColor stands for a line
        // without a band, which holds for the hunk header and for context lines.
        const QList<std::pair<QColor, QColor>> expected{{theme::accent(), QColor()},
                                                        {theme::critical(), alpha(QColor(255, 69, 58), 0.08)},
                                                        {theme::success(), alpha(QColor(48, 209, 88), 0.08)},
                                                        {theme::textPrimary(), QColor()}};
        const QList<DiffText::LineBand> bands = diff->text()->lineBands();
        QCOMPARE(bands.size(), 5);
        QTextBlock block = doc->begin();
        // Runs over the four lines that have text. The fifth is empty and so has no fragment whose
        // colour could be read; it is checked after the loop, where the block has moved on to it.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(block.begin().fragment().charFormat().foreground().color(), expected[i].first);
            QCOMPARE(bands[i].fill, expected[i].second);
            block = block.next();
        }
        QCOMPARE(block.text(), QString());
        QVERIFY(!bands[4].fill.isValid());
        QVERIFY(diff->text()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    // What the user sees of a diff's lines: each coloured band is its text line with a point of
    // room above and below, a point apart from the next band, and reaches across the whole view,
    // also beside a short line, and as far as the longest line when that is wider than the view.
    void diffLineBands() {
        Fixture f;
        // Three hundred wide letters make a line far longer than the 900 point window, so this
        // diff has to scroll sideways.
        const QString wide = QStringLiteral("+") + QString(300, u'w');
        f.open({ChatMessage::assistant(QStringLiteral(" ctx\n-old\n+new\n ctx"), kind::diff),
                ChatMessage::assistant(QStringLiteral("-a\n") + wide, kind::diff)});
        auto *diff = f.row<DiffRow>(0);
        QVERIFY(diff);
        QWidget *view = diff->text()->viewport();
        const QImage image = diff->grab().toImage();
        // The grab covers the whole row, so positions in the text's viewport need this offset.
        // They are used directly as pixel coordinates, which holds at a device pixel ratio of 1.
        const QPoint origin = view->mapTo(diff, QPoint());
        // Rounded up to whole pixel rows, since the bands are counted row by row below.
        const int lineHeight = int(std::ceil(QFontMetricsF(diff->text()->font()).height()));
        // Classify a column of pixels as the plain background, the red band or the green band.
        const auto column = [&](int x) {
            QString kinds;
            // The reference is taken near the top of the same column. It is plain background
            // because the diff starts with a context line; a first line with a band would spoil
            // the comparison.
            const QColor base = image.pixelColor(origin.x() + x, origin.y() + 1);
            for (int y = 0; y < view->height(); ++y) {
                const QColor c = image.pixelColor(origin.x() + x, origin.y() + y);
                // The bands are tints of 0.08, so the margin has to be small. Over a base of 30,
                // the red fill adds 0.08 × (255 − 30) = 18 to red, and the green fill adds 0.08 ×
                // (209 − 30) ≈ 14 to green but 0.08 × (48 − 30) ≈ 1 to red. A margin of 4 tells
                // them apart.
                kinds += c.red() > base.red() + 4 ? u'r' : c.green() > base.green() + 4 ? u'g' : u'.';
            }
            return kinds;
        };
        const QString red(lineHeight + 2, u'r');
        const QString green(lineHeight + 2, u'g');
        // The first and last columns show that the band spans the view, and the middle one that it
        // goes on beside a short line.
        for (const int x : {1, view->width() / 2, view->width() - 2}) {
            const QString seen = column(x);
            const qsizetype top = seen.indexOf(u'r');
            // A result of -1 means no red was found, and 0 would mean the band starts at the very
            // top, where the context line belongs.
            QVERIFY2(top > 0, qPrintable(seen));
            // The two single rows counted in are the gap between the bands and the plain row after
            // the green one. With bands of 19 the piece compared is 19 + 1 + 19 + 1 = 40 rows, so
            // a band that is too tall or a missing gap shifts the pattern and fails.
            QCOMPARE(seen.mid(top, red.size() + 1 + green.size() + 1), red + u'.' + green + u'.');
        }
        // A band reaches as far as the longest line, scrolled or not.
        auto *scrolled = f.row<DiffRow>(1);
        QVERIFY(scrolled);
        const QList<DiffText::LineBand> bands = scrolled->text()->lineBands();
        QCOMPARE(bands.size(), 2);
        const qreal textWidth = QFontMetricsF(scrolled->text()->font()).horizontalAdvance(wide);
        QVERIFY(bands[0].rect.width() > textWidth);
        QCOMPARE(bands[0].rect.left(), 0.0);
        // The removed line is just "-a", yet its band has to be as wide as that of the long line,
        // or it would end early once the view is scrolled sideways.
        QCOMPARE(bands[0].rect.width(), bands[1].rect.width());
        // The rectangles use floating point, where bottom() is top plus height, so the difference
        // is the gap itself with no extra point to allow for.
        QCOMPARE(bands[1].rect.top() - bands[0].rect.bottom(), 1.0);
    }

    void resultRows() {
        TaskSummary summary;
        summary.status = QStringLiteral("resolved");
        summary.headline = QStringLiteral("Fixed");
        // The content starts with a failure mark and the type is error, but the message also has a
        // summary. The summary wins over both and the row becomes a summary card.
        ChatMessage withSummary = ChatMessage::assistant(QStringLiteral("✗ nope"), kind::error);
        withSummary.summary = summary;
        Fixture f;
        // The first line splits into the mark and the command, and the lines after it are the
        // output. A mark with no command after it makes a plain row, not a block.
        f.open({ChatMessage::assistant(QStringLiteral("✓ df -h\nline 1\nline 2"), kind::result),
                ChatMessage::assistant(QStringLiteral("✓"), kind::result),
                ChatMessage::assistant(QStringLiteral("↻ retry ls"), kind::error), withSummary});
        using Form = display::ResultDisplay::Form;
        auto *block = f.row<ResultRow>(0);
        QCOMPARE(block->form(), Form::Block);
        auto *rb = qobject_cast<ResultBlock *>(block->content());
        QVERIFY(rb);
        QCOMPARE(rb->icon(), QStringLiteral("✓"));
        QCOMPARE(rb->command(), QStringLiteral("df -h"));
        QCOMPARE(rb->output(), QStringLiteral("line 1\nline 2"));
        QVERIFY(rb->success());

        auto *plainOk = f.row<ResultRow>(1);
        QCOMPARE(plainOk->form(), Form::Plain);
        QCOMPARE(plainOk->markIcon(), QStringLiteral("circle-check"));
        QCOMPARE(plainOk->markColor(), theme::success());

        auto *retried = f.row<ResultRow>(2);
        QCOMPARE(retried->form(), Form::Plain);
        QCOMPARE(retried->markIcon(), QStringLiteral("triangle-alert"));
        // A retried command sent as an error is drawn in the critical colour with the triangle.
        QCOMPARE(retried->markColor(), theme::critical());

        auto *closing = f.row<ResultRow>(3);
        QCOMPARE(closing->form(), Form::Summary);
        QVERIFY(qobject_cast<StructuredSummaryCard *>(closing->content()));
    }

    void resultBlockFolding() {
        // An 81-character command and no output: a chevron; unfolded, the command box only.
        {
            // 81 is one more than the preview's 80 characters, so the preview is cut and gets an
            // ellipsis. That alone is enough to make the block unfoldable, as the full command is
            // nowhere else to be seen.
            ResultBlock b(QStringLiteral("✓"), QString(81, u'x'), QString(), true);
            b.resize(600, 200);
            b.show();
            QVERIFY(b.chevron()->isVisibleTo(&b));
            QCOMPARE(b.previewLabel()->text(), QString(80, u'x') + QStringLiteral("…"));
            QTest::mouseClick(b.header(), Qt::LeftButton);
            QVERIFY(b.isExpanded());
            QVERIFY(b.commandBox()->isVisibleTo(&b));
            QCOMPARE(b.commandText()->toPlainText(), QString(81, u'x'));
            // The output sits inside a box, and it is the box that is shown or hidden, so the
            // parent is what has to be asked.
            QVERIFY(!b.expandedOutput()->parentWidget()->isVisibleTo(&b));
            QVERIFY(!b.foldedOutput()->isVisibleTo(&b));
        }
        // Blank output, short command: nothing to unfold, and the header does nothing.
        {
            // Output of blanks and line feeds counts as no output, and 20 characters fit the
            // preview, so there is nothing left to reveal.
            ResultBlock b(QStringLiteral("✓"), QString(20, u'c'), QStringLiteral(" \n \n"), true);
            b.show();
            QVERIFY(!b.chevron()->isVisibleTo(&b));
            QVERIFY(!b.foldedOutput()->isVisibleTo(&b));
            QTest::mouseClick(b.header(), Qt::LeftButton);
            QVERIFY(!b.isExpanded());
        }
        // One word of output: unfolds to the output, without a command box.
        {
            ResultBlock b(QStringLiteral("✗"), QString(20, u'c'), QStringLiteral("boom"), false);
            b.show();
            QVERIFY(b.chevron()->isVisibleTo(&b));
            QCOMPARE(b.markLabel()->color(), theme::critical());
            QCOMPARE(b.card()->edge(), alpha(theme::critical(), 0.2));
            // The command is short enough to be read whole in the preview, so unfolding adds the
            // output and leaves the command box out.
            QTest::mouseClick(b.header(), Qt::LeftButton);
            QVERIFY(b.expandedOutput()->parentWidget()->isVisibleTo(&b));
            QVERIFY(!b.commandBox()->isVisibleTo(&b));
            QCOMPARE(b.expandedOutput()->toPlainText(), QStringLiteral("boom"));
            QTest::mouseClick(b.header(), Qt::LeftButton); // and folds again from the header
            QVERIFY(!b.isExpanded());
        }
        // A two-line command shorter than 80 shows its box when unfolded.
        {
            ResultBlock b(QStringLiteral("✓"), QStringLiteral("cd /srv\nmake"), QString(), true);
            b.show();
            // The preview joins the command's lines with a blank. It then no longer shows the
            // command as it is, which is why the box is needed in spite of the short length.
            QCOMPARE(b.previewLabel()->text(), QStringLiteral("cd /srv make"));
            QTest::mouseClick(b.header(), Qt::LeftButton);
            QVERIFY(b.commandBox()->isVisibleTo(&b));
        }
        // Four lines and a final line feed: three shown, "Show 2 more lines"; a tap unfolds.
        {
            ResultBlock b(QStringLiteral("✓"), QStringLiteral("ls"), QStringLiteral("a\nb\nc\nd\n"), true);
            b.resize(600, 300);
            b.show();
            QCOMPARE(b.foldedText()->text(), QStringLiteral("a\nb\nc"));
            QVERIFY(b.showMoreLabel()->isVisibleTo(&b));
            // The final line feed counts as one more, empty line: the text splits into a, b, c, d
            // and an empty one, and 5 − 3 = 2.
            QCOMPARE(b.showMoreLabel()->text(), QStringLiteral("Show 2 more lines"));
            QTest::mouseClick(b.foldedOutput(), Qt::LeftButton);
            QVERIFY(b.isExpanded());
            QCOMPARE(b.expandedOutput()->toPlainText(), QStringLiteral("a\nb\nc\nd\n"));
            QVERIFY(b.expandedOutput()->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
        // Long output scrolls inside at most 240 points.
        {
            QStringList lines;
            for (int i = 0; i < 200; ++i)
                lines.append(QStringLiteral("line %1").arg(i));
            ResultBlock b(QStringLiteral("✓"), QStringLiteral("ls"), lines.join(u'\n'), true);
            b.resize(600, 800);
            b.show();
            b.setExpanded(true);
            QCOMPARE(b.expandedOutput()->heightForWidth(500), 240);
            // Shows that the limit is what gives the 240: without this check, a document that
            // happened to be that high would pass as well.
            QVERIFY(b.expandedOutput()->heightForWidth(500) < b.expandedOutput()->document()->size().height());
        }
    }

    void summaryCard() {
        TaskSummary s;
        s.status = QStringLiteral("resolved");
        s.headline = QStringLiteral("Worker back");
        s.detail = QStringLiteral("one\ntwo\nthree\nfour");
        // Both actions have the same label and differ in the command, so a card that looked an
        // action up by its label would send the wrong one.
        s.nextActions = {{QStringLiteral("Again"), QStringLiteral("run_command"), QStringLiteral("ls")},
                         {QStringLiteral("Again"), QStringLiteral("run_command"), QStringLiteral("df")}};
        StructuredSummaryCard card(s);
        card.resize(600, 300);
        card.show();
        QCOMPARE(card.statusIcon()->glyph(), QStringLiteral("circle-check"));
        QCOMPARE(card.statusIcon()->color(), theme::success());
        QCOMPARE(card.card()->edge(), alpha(theme::success(), 0.3));
        // Cut at three lines, and the ellipsis joins the third line instead of taking a line of
        // its own.
        QCOMPARE(card.detailLabel()->shownLines(500), (QStringList{"one", "two", "three…"}));
        QVERIFY(card.showMoreButton() && card.showMoreButton()->isVisibleTo(&card));
        QTest::mouseClick(card.showMoreButton(), Qt::LeftButton);
        QVERIFY(card.isExpanded());
        // The button goes once the detail is unfolded, so this card has no way back to the cut
        // text.
        QVERIFY(!card.showMoreButton()->isVisibleTo(&card));
        QCOMPARE(card.detailLabel()->shownLines(500), (QStringList{"one", "two", "three", "four"}));

        QSignalSpy pressed(&card, &StructuredSummaryCard::actionPressed);
        QCOMPARE(card.actionButtons().size(), 2);
        // The second button is pressed first: an answer that was always the first action, or that
        // counted presses, would give the wrong command here.
        QTest::mouseClick(card.actionButtons().at(1), Qt::LeftButton);
        QCOMPARE(pressed.size(), 1);
        QCOMPARE(pressed.at(0).at(0).value<TaskSummary::NextAction>().command, std::optional<QString>("df"));
        QTest::mouseClick(card.actionButtons().at(0), Qt::LeftButton);
        QCOMPARE(pressed.size(), 2);
        QCOMPARE(pressed.at(1).at(0).value<TaskSummary::NextAction>().command, std::optional<QString>("ls"));

        TaskSummary quiet;
        // The status is matched exactly, unlike a diagnosis's severity: "Resolved" with a capital
        // is not known and gets the help icon in the secondary colour.
        quiet.status = QStringLiteral("Resolved");
        quiet.headline = QStringLiteral("x");
        // Split at the line feeds this is five lines, but two of them are empty. The three with
        // text are within the limit, so no button is made.
        quiet.detail = QStringLiteral("a\n\nb\n\nc");
        StructuredSummaryCard other(quiet);
        QCOMPARE(other.statusIcon()->glyph(), QStringLiteral("circle-help"));
        QCOMPARE(other.statusIcon()->color(), theme::textSecondary());
        // The parts a summary does not need are not built at all, so these getters return null
        // rather than a hidden widget. Callers have to check before they use them.
        QVERIFY(!other.showMoreButton());
        QVERIFY(!other.actionsRow());
        TaskSummary bare = quiet;
        bare.detail.clear();
        StructuredSummaryCard empty(bare);
        QVERIFY(!empty.detailLabel());
    }

    void summaryActionSendsTheCommand() {
        TaskSummary s;
        s.status = QStringLiteral("partial");
        s.headline = QStringLiteral("Half");
        s.nextActions = {{QStringLiteral("Check again"), QStringLiteral("run_command"), QStringLiteral("uptime")}};
        ChatMessage closing = ChatMessage::assistant(QStringLiteral("done"), kind::result);
        closing.summary = s;
        Fixture f;
        f.open({closing});
        auto *card = qobject_cast<StructuredSummaryCard *>(f.row<ResultRow>(0)->content());
        QVERIFY(card);
        QTest::mouseClick(card->actionButtons().at(0), Qt::LeftButton);
        QCOMPARE(f.session.messages().at(1).role, role::user);
        // What is sent is the action's command and not its label, and it goes out as a message of
        // the user's, as if it had been typed.
        QCOMPARE(f.session.messages().at(1).content, QStringLiteral("uptime"));
    }

    void capsulePressDims() {
        CapsuleButton b(primaryCapsule(theme::success()), QStringLiteral("Approve"));
        b.show();
        QCOMPARE(b.paintOpacity(), 1.0);
        QTest::mousePress(&b, Qt::LeftButton);
        // Read straight after the press: the dimming is immediate, with no easing to wait for.
        QCOMPARE(b.paintOpacity(), 0.85);
        QTest::mouseRelease(&b, Qt::LeftButton);
        QCOMPARE(b.paintOpacity(), 1.0);
        QCOMPARE(b.capsuleStyle().fill, theme::success());
        QCOMPARE(secondaryCapsule().edge, theme::hairline());
    }

    // The colour and the enabled state follow different rules. The colour turns to the accent as
    // soon as the field holds anything, while the button is enabled only by text that is not
    // blank. Three blanks therefore give a lit button that cannot be pressed.
    void sendButton_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("sends");
        QTest::newRow("empty") << "" << false << theme::textTertiary() << false;
        QTest::newRow("spaces") << "   " << false << theme::accent() << false;
        QTest::newRow("a") << "a" << true << theme::accent() << true;
    }
    void sendButton() {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        QFETCH(QColor, colour);
        QFETCH(bool, sends);
        Fixture f;
        // One row is there beforehand so that the message list shows instead of the empty state.
        // It also makes index 1 the place of the first message sent.
        f.open({msg(role::assistant, QStringLiteral("hi"), kind::text)});
        ChatTab &tab = *f.tab;
        QTest::keyClicks(tab.inputField(), typed);
        QCOMPARE(f.session.inputText(), typed);
        QVERIFY(tab.sendButton()->isVisibleTo(&tab));
        QVERIFY(!tab.stopButton()->isVisibleTo(&tab));
        QCOMPARE(tab.sendButton()->isEnabled(), enabled);
        QCOMPARE(tab.sendButton()->color(), colour);
        // Return always goes to the send, which ignores blank text.
        QTest::keyClick(tab.inputField(), Qt::Key_Return);
        if (!sends) {
            QCOMPARE(f.session.messages().size(), 1);
            return;
        }
        QVERIFY(f.session.messages().size() >= 2); // nothing answers: an error row may follow
        QCOMPARE(f.session.messages().at(1).role, role::user);
        QCOMPARE(f.session.messages().at(1).content, typed);
        QCOMPARE(tab.inputField()->text(), QString());
        // While a request runs the stop button stands in for the send button, and Return still
        // sends.
        f.session.setIsLoading(true);
        QVERIFY(tab.stopButton()->isVisibleTo(&tab));
        QVERIFY(!tab.sendButton()->isVisibleTo(&tab));
        // Taken as an index and not assumed: the first send may or may not have added its error
        // row by now. The next message lands at exactly this position, whatever follows it.
        const qsizetype before = f.session.messages().size();
        QTest::keyClicks(tab.inputField(), QStringLiteral("more"));
        QTest::keyClick(tab.inputField(), Qt::Key_Return);
        QCOMPARE(f.session.messages().at(before).content, QStringLiteral("more"));
    }

    // Text that reaches the field other than by keystrokes counts as typed: it lights the send
    // button and Return sends it.
    void inputFollowsEveryChange_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("set by a program") << "program";
        QTest::newRow("set by assistive technology") << "accessibility";
    }
    void inputFollowsEveryChange() {
        QFETCH(QString, how);
        Fixture f;
        ChatTab &tab = f.open({msg(role::assistant, QStringLiteral("hi"), kind::text)});
        const QString text = QStringLiteral("restart nginx");
        if (how == QLatin1String("program")) {
            // In Qt, setText() on a line edit emits textChanged() but not textEdited(), so a tab
            // that listened to edits alone would miss this text.
            tab.inputField()->setText(text);
        } else {
            // Qt keeps the interface in its own cache and owns it, so it must not be deleted here.
            QAccessibleInterface *field = QAccessible::queryAccessibleInterface(tab.inputField());
            QVERIFY(field);
            field->setText(QAccessible::Value, text);
        }
        QCOMPARE(f.session.inputText(), text);
        QVERIFY(tab.sendButton()->isEnabled());
        QCOMPARE(tab.sendButton()->color(), theme::accent());
        QTest::keyClick(tab.inputField(), Qt::Key_Return);
        QVERIFY(f.session.messages().size() >= 2); // nothing answers: an error row may follow
        QCOMPARE(f.session.messages().at(1).content, text);
        QCOMPARE(tab.inputField()->text(), QString());
    }

    // A pasted log of more than a mebibyte arrives whole, and is sent whole.
    void longPasteIsKeptWhole() {
        Fixture f;
        ChatTab &tab = f.open({msg(role::assistant, QStringLiteral("hi"), kind::text)});
        // The line ends in a blank, and so does the whole log. Sending trims the text, which is
        // why the last check compares with the trimmed log while the field and the session hold it
        // untouched.
        const QString line = QStringLiteral("2026-03-14 09:26:53 nginx[412]: upstream timed out (110) ");
        QString log;
        while (log.size() <= (1 << 20))
            log += line;
        QGuiApplication::clipboard()->setText(log);
        tab.inputField()->setFocus();
        QTest::keySequence(tab.inputField(), QKeySequence::Paste);
        // A QLineEdit keeps 32767 characters by default, so a log of more than 1048576 would
        // arrive cut short if that limit applied. The sizes are compared first, then the whole
        // text in the session.
        QCOMPARE(tab.inputField()->text().size(), log.size());
        QCOMPARE(f.session.inputText(), log);
        QTest::keyClick(tab.inputField(), Qt::Key_Return);
        QVERIFY(f.session.messages().size() >= 2);
        QCOMPARE(f.session.messages().at(1).content, log.trimmed());
    }

    void escapeStopsOnlyWhileLoading() {
        Fixture f;
        ChatTab &tab = f.open({msg(role::assistant, QStringLiteral("hi"), kind::text)});
        // With nothing running, Escape must leave the conversation alone, whether the field or the
        // tab itself gets the key.
        QTest::keyClick(tab.inputField(), Qt::Key_Escape);
        QTest::keyClick(&tab, Qt::Key_Escape);
        QCOMPARE(f.session.messages().size(), 1);

        // The token stands for a running request. No real one is made, so its cancelled state is
        // the proof that Escape reaches the work and does not just clear the flag.
        auto token = std::make_shared<CancelToken>();
        f.session.setActiveTask(token);
        f.session.setIsLoading(true);
        QTest::keyClick(tab.inputField(), Qt::Key_Escape);
        QVERIFY(!f.session.isLoading());
        QCOMPARE(f.session.messages().last().content, QStringLiteral("Stopped."));
        QVERIFY(token->isCancelled());
        // Exactly one row is added by the stop: a key handled by both the field and the tab would
        // leave two.
        QCOMPARE(f.session.messages().size(), 2);
        // The stop button does the same.
        f.session.setIsLoading(true);
        // No new token is set for this second run, and the stop still has to clear the loading
        // flag and add its row.
        QTest::mouseClick(tab.stopButton(), Qt::LeftButton);
        QCOMPARE(f.session.messages().size(), 3);
        QVERIFY(!f.session.isLoading());
    }

    void chipReplacesTypedTextAndSends() {
        Fixture f;
        ChatTab &tab = f.open();
        QVERIFY(tab.emptyState()->isVisibleTo(&tab));
        QVERIFY(!tab.messageList()->isVisibleTo(&tab));
        // The subtitle wraps within 380 points and gets the height of all its lines.
        auto *subtitle = tab.findChild<TextLabel *>(QStringLiteral("chatEmptySubtitle"));
        QVERIFY(subtitle && subtitle->width() <= 380);
        // With a single line the height check below would prove nothing about wrapping.
        QVERIFY(subtitle->lineCount(subtitle->width()) >= 2);
        QVERIFY(subtitle->height() >= subtitle->heightForWidth(subtitle->width()));
        QCOMPARE(tab.suggestionChips().size(), 3);
        QCOMPARE(tab.suggestionChips().at(1)->text(), QStringLiteral("Check disk usage"));
        // The half-typed text must be neither sent nor joined to the chip's text, and it must not
        // stay behind in the field.
        QTest::keyClicks(tab.inputField(), QStringLiteral("half typed"));
        QTest::mouseClick(tab.suggestionChips().at(1), Qt::LeftButton);
        QCOMPARE(f.session.messages().first().role, role::user);
        QCOMPARE(f.session.messages().first().content, QStringLiteral("Check disk usage"));
        QCOMPARE(f.session.inputText(), QString());
        QVERIFY(!tab.emptyState()->isVisibleTo(&tab));
        QVERIFY(tab.messageList()->isVisibleTo(&tab));
    }

    void emptyStateWinsOverLoading() {
        Fixture f;
        ChatTab &tab = f.open();
        // With no messages, loading does not bring up the list. The first message does, and the
        // loading row then appears without the flag being set again.
        f.session.setIsLoading(true);
        QVERIFY(tab.emptyState()->isVisibleTo(&tab));
        QVERIFY(!tab.messageList()->loadingRow()->isVisibleTo(tab.messageList()));
        f.session.appendMessage(msg(role::user, QStringLiteral("hi"), kind::text));
        QVERIFY(tab.messageList()->loadingRow()->isVisibleTo(tab.messageList()));
        QCOMPARE(tab.messageList()->loadingRow()->label(), QStringLiteral("Thinking…"));
        // Below the last row.
        QVERIFY(tab.messageList()->loadingRow()->y() >
                tab.messageList()->rowAt(0)->geometry().bottom() - tab.messageList()->scrollValue());
        f.session.setIsLoading(false);
        QVERIFY(!tab.messageList()->loadingRow()->isVisibleTo(tab.messageList()));
    }

    void quickActionsFollowTheScreen() {
        Fixture f;
        ChatTab &tab = f.open({planRow(QStringLiteral("t1"), {step(QStringLiteral("ls"), QString())})});
        using Q = display::QuickAction;
        QCOMPARE(tab.quickActions(), QList<Q>{});
        // Attached after the screen was built, the other way round from the approval tests: the
        // actions have to follow the session and not just its state at the start.
        f.attachAwaiting(QStringLiteral("t1"));
        QCOMPARE(tab.quickActions(), (QList<Q>{Q::Approve, Q::Reject}));
        f.session.setIsLoading(true);
        // The plan still awaits approval, but while a request runs the one action offered is to
        // stop it.
        QCOMPARE(tab.quickActions(), QList<Q>{Q::Stop});
    }

    void takesTheHandedOverTask() {
        Fixture f;
        ChatTab &tab = f.open({msg(role::assistant, QStringLiteral("hi"), kind::text)});
        Q_UNUSED(tab);
        f.quiet.state().setPendingApprovalTaskId(QStringLiteral("task-9"));
        // The tab clears the id within the call that sets it, so handing over the same task again
        // later counts as a new change.
        QCOMPARE(f.quiet.state().pendingApprovalTaskId(), std::nullopt);
        // Nothing answers: the load reports its failure as a row.
        QTRY_VERIFY_WITH_TIMEOUT(
            f.session.messages().last().content.startsWith(QStringLiteral("Failed to load task: ")), 10000);
    }

    void scrollsOnNewRowsAndTaskChanges() {
        QList<ChatMessage> many;
        for (int i = 0; i < 60; ++i)
            many.append(msg(i % 2 ? role::assistant : role::user, QStringLiteral("message %1").arg(i), kind::text));
        Fixture f;
        ChatTab &tab = f.open(many);
        ChatListView &list = f.list();
        // On appear: at the last row at once.
        QVERIFY(list.scrollValue() > 0);
        QCOMPARE(list.scrollValue(), list.bottomTarget());
        QVERIFY(list.rowAt(59));
        QVERIFY(list.rowAt(59)->geometry().bottom() <= list.viewport()->height());

        // A new row scrolls to it.
        list.scrollToRow(0);
        // Jumping to a row takes effect at once, so no wait is needed here. The scroll to a new
        // row is waited for because it may take a moment.
        QCOMPARE(list.scrollValue(), 0);
        f.session.appendMessage(msg(role::assistant, QStringLiteral("new"), kind::text));
        QTRY_COMPARE(list.scrollValue(), list.bottomTarget());
        // Guards the comparison above: if both values were 0 it would hold without any scrolling.
        QVERIFY(list.scrollValue() > 0);

        // "Thinking…" under the last row is followed in when the view is at the end.
        f.session.setIsLoading(true);
        QTRY_COMPARE(list.scrollValue(), list.bottomTarget());
        QVERIFY(list.loadingRow()->isVisibleTo(&list));
        // The scroll value matching its target says nothing about whether the target leaves room
        // for the loading row, so the row's own place is checked too.
        QVERIFY2(list.loadingRow()->geometry().bottom() < list.viewport()->height(), "\"Thinking…\" is cut off");
        f.session.setIsLoading(false);

        // Read further up, tokens and the loading row do not scroll.
        list.scrollToRow(0);
        f.session.appendToContent(f.session.messages().last().id, QStringLiteral(" more words"));
        f.session.setIsLoading(true);
        f.session.setIsLoading(false);
        // A scroll that starts late would escape an immediate check, so the position is watched
        // for a while before it is compared.
        test::expectNothingFor(std::chrono::milliseconds(350));
        QCOMPARE(list.scrollValue(), 0);

        // A task attached, then detached: each scrolls a moment later.
        f.session.setCurrentTaskId(QStringLiteral("t1"));
        QTRY_COMPARE(list.scrollValue(), list.bottomTarget());
        // Back to the top, or the scroll on detaching could not be told from staying at the end.
        list.scrollToRow(0);
        f.session.setCurrentTaskId(std::nullopt);
        QTRY_COMPARE(list.scrollValue(), list.bottomTarget());
        Q_UNUSED(tab);
    }

    void longConversationBuildsOnlyWhatIsNearTheView() {
        QList<ChatMessage> many;
        for (int i = 0; i < 2000; ++i)
            many.append(msg(role::assistant, QStringLiteral("row %1 with a few words").arg(i), kind::text));
        Fixture f;
        f.open(many);
        ChatListView &list = f.list();
        QVERIFY(list.builtRowCount() < 100);
        QVERIFY(list.rowAt(1999));
        // A row that is not built gives null here although its message exists. Code that walks the
        // rows has to allow for that.
        QVERIFY(!list.rowAt(0));
        // Kept to compare identity later: equal pointers show that the tokens changed the existing
        // widgets and did not replace them.
        ChatRow *neighbour = list.rowAt(1998);
        auto *last = qobject_cast<TextCardRow *>(list.rowAt(1999));
        QVERIFY(last && neighbour);
        const int height = last->height();
        // A streamed token grows its own row in place.
        for (int i = 0; i < 30; ++i)
            f.session.appendToContent(f.session.messages().last().id, QStringLiteral(" and another token"));
        test::settle();
        QCOMPARE(list.rowAt(1999), static_cast<ChatRow *>(last));
        QCOMPARE(list.rowAt(1998), neighbour);
        QVERIFY(last->text()->toPlainText().endsWith(QStringLiteral("and another token")));
        QVERIFY(last->height() > height);
        // The list keeps its own rectangle for each row. If it did not follow the widget's growth,
        // rows and the scroll range would be placed by the old height.
        QCOMPARE(list.rowRect(1999).height(), last->height());
        // Scrolling to the top builds the first rows and lets the far end go.
        list.scrollToRow(0);
        test::settle();
        QVERIFY(list.rowAt(0));
        // The far rows have been let go, so the pointers taken earlier may no longer be valid and
        // are not used from here on.
        QVERIFY(!list.rowAt(1999));
        QVERIFY(list.builtRowCount() < 100);
        QCOMPARE(list.rowAt(0)->y(), ChatListView::kPadding);
    }

    // A run's rows arriving one by one while the view is at the top: the column grows row by row
    // below what is seen, and the end, once scrolled to, is where the rows say it is.
    void rowsArrivingBelowTheViewKeepTheColumn() {
        Fixture f;
        f.open({msg(role::user, QStringLiteral("start"), kind::text)});
        ChatListView &list = f.list();
        // Set before the rows arrive, so the loading row has to move down with every one of them.
        f.session.setIsLoading(true);
        for (int i = 0; i < 300; ++i)
            f.session.appendMessage(
                msg(role::assistant, QStringLiteral("✓ step %1\nline one\nline two").arg(i), kind::result));
        // Checked before anything settles: the number of built rows must stay low during the burst
        // itself, not just after a later clean-up.
        QVERIFY(list.builtRowCount() < 60);
        // Row 0 is the opening message, so 300 results make 301 rows. Far fewer are built, so the
        // rectangles of unbuilt rows have to line up as well. QRect's bottom() is top + height −
        // 1, hence the 1 added before the spacing.
        for (qsizetype i = 1; i < 301; ++i)
            QCOMPARE(list.rowRect(i).top(), list.rowRect(i - 1).bottom() + 1 + ChatListView::kSpacing);
        // The loading row's position is relative to the viewport, while rowRect() counts from the
        // top of the column. Adding the scroll value brings both to the same origin.
        QCOMPARE(list.loadingRow()->y() + list.scrollValue(), list.rowRect(300).bottom() + 1 + ChatListView::kSpacing);
        test::settle();
        QCOMPARE(list.verticalScrollBar()->maximum(), list.contentHeight() - list.viewport()->height());
        list.scrollToBottom(false);
        ChatRow *last = list.rowAt(300);
        QVERIFY(last);
        // A row widget sits at its place in the column moved up by the scroll value. The row has
        // to be built and placed by the time scrollToBottom() returns, as nothing settles in
        // between.
        QCOMPARE(last->geometry(), list.rowRect(300).translated(0, -list.scrollValue()));
        QCOMPARE(list.scrollValue(), list.bottomTarget());
        // Building the last rows can replace heights the list had reckoned with before, so the
        // range is compared with the content once more.
        QCOMPARE(list.verticalScrollBar()->maximum(), list.contentHeight() - list.viewport()->height());
        QVERIFY(!list.rowAt(1));
    }

    // What is on screen after an answer streamed in line by line, its card growing past the
    // view's end, is what a full repaint shows: nothing of an earlier outline stays behind.
    void streamedCardPaintsAsAWhole() {
        Fixture f;
        ChatTab &tab = f.open({msg(role::user, QStringLiteral("why?"), kind::text)}, QSize(700, 500));
        // Empty at first, as an answer is before its first token. Its id is kept because tokens
        // are appended by id.
        const ChatMessage placeholder = ChatMessage::assistant(QString(), kind::text);
        f.session.appendMessage(placeholder);
        test::settle();
        // A change whose paint is still queued (a step of the scroll to the new row, say) is
        // painted first, as the next frame would: the grab shows the state as it is now.
        const auto onScreen = [&tab] {
            QCoreApplication::sendPostedEvents();
            // Grabbing from the screen gives the pixels already painted. QWidget::grab() would
            // render the widget afresh and so hide any leftovers the test looks for.
            return tab.screen()->grabWindow(tab.winId()).toImage();
        };
        for (int i = 0; i < 60; ++i) {
            // Tokens 6, 13 and so on up to 55 are paragraph breaks, 8 of the 60; the others add
            // words. The card thus grows both by wrapping and by new paragraphs.
            f.session.appendToContent(placeholder.id,
                                      i % 7 == 6 ? QStringLiteral("\n\n") : QStringLiteral("words and more words "));
            // Each token gets its own paint, so that partial updates build up as they do in use.
            // Painting once after the loop would redraw the card whole and prove nothing.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        test::settle();
        const QImage streamed = onScreen();
        QVERIFY(!streamed.isNull());
        // The case needs content that is taller than the view; if the card still fitted, the
        // view's end would not be tested.
        QVERIFY(f.list().rowRect(1).bottom() > f.list().viewport()->height());
        // repaint() draws at once and over the whole tab, which gives the image the streamed one
        // has to equal.
        tab.repaint();
        QCOMPARE(streamed, onScreen());
    }

    void wheelOverARowScrollsTheList() {
        QList<ChatMessage> many;
        for (int i = 0; i < 40; ++i)
            many.append(msg(role::assistant, QStringLiteral("answer %1").arg(i), kind::text));
        Fixture f;
        f.open(many);
        ChatListView &list = f.list();
        const int before = list.scrollValue();
        // The list opens at its end, which leaves room above for the upward wheel to move it.
        QVERIFY(before > 0);
        auto *row = qobject_cast<TextCardRow *>(list.rowAt(39));
        QVERIFY(row);
        // The text's viewport is the innermost widget under the pointer, where a real wheel event
        // arrives. From there it has to find its way up to the list.
        QWidget *target = row->text()->viewport();
        const QPointF local(5, 5);
        // An angle of 120 is one notch of a common wheel, and a positive one turns it away from
        // the user, which scrolls up.
        QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As from the window system: such events go on to the parents that can scroll.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::sendEvent(target, &wheel);
        QVERIFY(list.scrollValue() < before);

        // Over a box a row makes only when unfolded (short output, nothing of its own to scroll).
        f.session.appendMessage(msg(role::assistant, QStringLiteral("✓ ls\nfew"), kind::result));
        test::settle();
        list.scrollToBottom(false);
        auto *block = qobject_cast<ResultBlock *>(f.row<ResultRow>(40)->content());
        QVERIFY(block);
        block->setExpanded(true);
        // The box's maximum height returns to QWIDGETSIZE_MAX when the easing ends. Before that
        // the row is still growing, and the end of the list moves with it.
        QTRY_COMPARE(block->expandedOutput()->parentWidget()->maximumHeight(), QWIDGETSIZE_MAX);
        list.scrollToBottom(false);
        const int atEnd = list.scrollValue();
        QWidget *box = block->expandedOutput()->viewport();
        QWheelEvent overBox(local, box->mapToGlobal(local), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                            Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&overBox);
        QApplication::sendEvent(box, &overBox);
        QVERIFY(list.scrollValue() < atEnd);
    }

    void wheelOverLongOutputScrollsTheOutput() {
        QList<ChatMessage> many;
        for (int i = 0; i < 30; ++i)
            many.append(msg(role::assistant, QStringLiteral("answer %1").arg(i), kind::text));
        QStringList lines;
        for (int i = 0; i < 200; ++i)
            lines.append(QStringLiteral("line %1").arg(i));
        // 200 lines are more than the 240 points unfolded output may take, so this box has a
        // scroll range of its own, unlike the short output in the test before.
        many.append(ChatMessage::assistant(QStringLiteral("✓ ls\n") + lines.join(u'\n'), kind::result));
        Fixture f;
        f.open(many);
        ChatListView &list = f.list();
        auto *block = qobject_cast<ResultBlock *>(f.row<ResultRow>(30)->content());
        QVERIFY(block);
        block->setExpanded(true);
        // Once it has eased open.
        QTRY_COMPARE(block->expandedOutput()->parentWidget()->maximumHeight(), QWIDGETSIZE_MAX);
        list.scrollToBottom(false);
        test::settle();
        QScrollBar *own = block->expandedOutput()->verticalScrollBar();
        // Without a range of its own the output could not take the wheel, and the test would say
        // nothing about which of the two scrolls.
        QVERIFY(own->maximum() > 0);
        const int listBefore = list.scrollValue();
        QWidget *target = block->expandedOutput()->viewport();
        const QPointF local(5, 5);
        QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::sendEvent(target, &wheel);
        QVERIFY(own->value() > 0);
        QCOMPARE(list.scrollValue(), listBefore);
    }

    void columnKeepsLeadingWhileInputBarCentres() {
        Fixture f;
        // At 1400 points the window is wider than both the row column and the input bar may
        // become, so their different alignment shows.
        ChatTab &tab = f.open({msg(role::assistant, QStringLiteral("hi"), kind::text)}, QSize(1400, 700));
        ChatRow *row = f.list().rowAt(0);
        QCOMPARE(row->x(), ChatListView::kPadding);
        QCOMPARE(row->width(), ChatListView::kMaxWidth);
        QWidget *bar = tab.inputBar();
        QCOMPARE(bar->width(), ChatTab::kMaxColumnWidth);
        const int centre = bar->mapTo(&tab, bar->rect().center()).x();
        // One point is allowed for rounding: the centre of a QRect and half the tab's width are
        // both whole numbers and can differ by one when a width is even or odd.
        QVERIFY(qAbs(centre - tab.width() / 2) <= 1);
    }
};

// Supplies main() with the application object the widgets need. The .moc file has to be included
// after the class, because a Q_OBJECT class declared in a .cpp file gets its meta-object code that
// way.
QTEST_MAIN(TstChatTabUi)
#include "tst_chat_tab_ui.moc"
