// The chat's rows: folded output, the summary's detail and the user's bubble show their lines as
// sent (indentation and column blanks kept), a short bubble keeps to one line, a streamed answer
// changes only its last paragraph yet ends as the whole text would show, a long plan builds only
// the steps near the view, unfolding eases open unless motion is reduced, the status icons sit a
// point low, and read-only text shows no caret.

#include "platform/Platform.h"
#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "state/chat/ChatTypes.h"
#include "support/DashboardScenarios.h"
#include "support/Waits.h"
#include "ui/chat/ChatListView.h"
#include "ui/chat/ChatRows.h"
#include "ui/chat/ChatTab.h"
#include "ui/chat/ChatWidgets.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QVariantAnimation>

#include <functional>
#include <memory>

using namespace kestro;
using namespace kestro::ui;
using namespace kestro::state::chat;
using namespace kestro::ui::chat;

namespace {

constexpr int kWide = 600;
// Output that unfolds to well over the three folded lines.
const QString kTwelveLines = QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl");

// The label that shows `text` in the named place, kept alive by `owner`.
TextLabel *shownIn(const QString &place, const QString &text, std::unique_ptr<QWidget> &owner) {
    if (place == QLatin1String("folded output")) {
        auto *block = new ResultBlock(QStringLiteral("✓"), QStringLiteral("ps aux"), text, true);
        owner.reset(block);
        return block->foldedText();
    }
    if (place == QLatin1String("summary detail")) {
        TaskSummary summary;
        summary.status = QStringLiteral("resolved");
        summary.headline = QStringLiteral("Done");
        summary.detail = text;
        auto *card = new StructuredSummaryCard(summary);
        owner.reset(card);
        return card->detailLabel();
    }
    auto *row = new UserBubbleRow(ChatMessage::make(role::user, text, kind::text), nullptr);
    owner.reset(row);
    return row->bubble();
}

} // namespace

class TstChatRowsUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesKeepTheirBlanks_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        const QString config = QStringLiteral("server:\n    port: 8080\n    host: 0.0.0.0");
        const QString ps = QStringLiteral("  PID USER      %CPU\n    1 root       0.0\n 4242 www-data  12.5");
        for (const char *place : {"folded output", "summary detail", "user bubble"}) {
            QTest::addRow("%s, indentation", place)
                << place << config << QStringList{"server:", "    port: 8080", "    host: 0.0.0.0"};
            QTest::addRow("%s, columns", place)
                << place << ps << QStringList{"  PID USER      %CPU", "    1 root       0.0", " 4242 www-data  12.5"};
        }
        // Folded to three lines: the last shown line keeps its blanks too.
        QTest::addRow("folded output, fourth line hidden")
            << "folded output" << ps + QStringLiteral("\n   77 nobody     0.1")
            << QStringList{"  PID USER      %CPU", "    1 root       0.0", " 4242 www-data  12.5"};
        QTest::addRow("summary detail, cut after three")
            << "summary detail" << ps + QStringLiteral("\n   77 nobody     0.1")
            << QStringList{"  PID USER      %CPU", "    1 root       0.0", QStringLiteral(" 4242 www-data  12.5…")};
    }
    void linesKeepTheirBlanks() {
        QFETCH(QString, place);
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        std::unique_ptr<QWidget> owner;
        TextLabel *label = shownIn(place, text, owner);
        QVERIFY(label);
        QCOMPARE(label->shownLines(kWide), lines);
    }

    // A bubble as wide as it asks to be keeps its words on one line, whichever glyph ends it.
    void shortBubbleStaysOnOneLine_data() {
        QTest::addColumn<QString>("text");
        for (const char *text : {"shift enter test", "test", "hi", "is it up?", "restart nginx", "why", "list all",
                                 "Check disk usage", "self", "of", "jf", "7", "a/", "ok."})
            QTest::newRow(text) << QString::fromUtf8(text);
    }
    void shortBubbleStaysOnOneLine() {
        QFETCH(QString, text);
        UserBubbleRow row(ChatMessage::make(role::user, text, kind::text), nullptr);
        TextLabel *bubble = row.bubble();
        const int width = bubble->sizeHint().width();
        QCOMPARE(bubble->heightForWidth(width), bubble->sizeHint().height());
        const QMargins pad(14, 9, 14, 9);
        QCOMPARE(bubble->shownLines(width - pad.left() - pad.right()), QStringList{text});
    }

    // An answer streamed token by token: every token changes only the paragraph it lands in,
    // and the end shows exactly what the whole text shows when set at once.
    void streamedTextChangesOnlyItsLastParagraph_data() {
        QTest::addColumn<QStringList>("tokens");
        QTest::newRow("words") << QStringList{"Disk ", "is ", "full", "."};
        QTest::newRow("strong split over tokens") << QStringList{"The **ro", "ot** volume", " is `9", "8%`."};
        QTest::newRow("new paragraphs") << QStringList{"First.", "\n", "\nSecond ", "*line*", "\n\n\n", "Third"};
        QTest::newRow("line breaks in a paragraph") << QStringList{"- one\n", "- two\n", "- **three**"};
        QTest::newRow("markup of the engine") << QStringList{"<b>not", " bold</b> & ", "[x](y)", "\n\n", "end"};
        // Later tokens that change what the paragraph's start means.
        QTest::newRow("code fence opened") << QStringList{"```", "sh\n", "df -h\n", "```", "\n\nafter"};
        QTest::newRow("list grows") << QStringList{"1", ". first", "\n2. ", "*second*", "\n", "\n- third"};
        QTest::newRow("heading") << QStringList{"#", "# Disk", " *usage*", "\n", "body"};
        QTest::newRow("star left open") << QStringList{"a *", "b", " c", "\n", "d*", " e*"};
        QTest::newRow("star closed later") << QStringList{"*", "bold", " still", "*", " done"};
        QTest::newRow("code span opened") << QStringList{"run `", "df", " -h", "`", " now"};
        QTest::newRow("link text") << QStringList{"[", "docs", "](", "https://x", ")", " end"};
    }
    void streamedTextChangesOnlyItsLastParagraph() {
        QFETCH(QStringList, tokens);
        const QFont font = theme::font(theme::fontFamily, 14, theme::Weight::Regular);
        SelectableText streamed(font, theme::textPrimary());
        QSignalSpy changes(streamed.document(), &QTextDocument::contentsChange);
        QString text = QStringLiteral("Earlier paragraph with **bold** text.\n\n");
        streamed.setMarkdown(text);
        for (const QString &token : tokens) {
            // A trailing line feed may stand alone for now; the token can still join it to the
            // paragraph before.
            QTextBlock last = streamed.document()->lastBlock();
            while (last.text().isEmpty() && last.previous().isValid() && !last.previous().text().isEmpty())
                last = last.previous();
            const int lastParagraph = last.position();
            changes.clear();
            text += token;
            streamed.setMarkdown(text);
            QVERIFY(!changes.isEmpty());
            for (const QList<QVariant> &change : changes)
                QVERIFY2(change.at(0).toInt() >= lastParagraph,
                         qPrintable(QStringLiteral("changed from %1, the last paragraph starts at %2")
                                        .arg(change.at(0).toInt())
                                        .arg(lastParagraph)));
        }
        SelectableText whole(font, theme::textPrimary());
        whole.setMarkdown(text);
        QCOMPARE(streamed.toPlainText(), whole.toPlainText());
        QCOMPARE(streamed.document()->toHtml(), whole.document()->toHtml());
        // Plain text replaces it all, and Markdown after it starts afresh.
        streamed.setPlain(QStringLiteral("**plain**"));
        QCOMPARE(streamed.toPlainText(), QStringLiteral("**plain**"));
        streamed.setMarkdown(text);
        QCOMPARE(streamed.document()->toHtml(), whole.document()->toHtml());
    }

    // A plan of thousands of steps builds the rows of the steps near the view only, placed where
    // the column keeps room for them, and a step unfolded keeps so when it is built again.
    void longPlanBuildsOnlyTheStepsInView() {
        platform::testing::seam().reduceMotion = true;
        test::QuietState quiet;
        ChatController controller(nullptr);
        ChatSessionModel &session = controller.session();
        QList<model::TaskStep> steps;
        for (int i = 0; i < 2000; ++i) {
            const QString description = i % 7 == 0 ? QStringLiteral("Prune the images, volumes and build cache that "
                                                                    "are older than a day on build host %1, then "
                                                                    "report what was reclaimed")
                                                         .arg(i)
                                        : i % 11 == 0 ? QString()
                                                      : QStringLiteral("Prune host %1").arg(i);
            steps.append({{QStringLiteral("command"), QStringLiteral("ssh build-%1 docker system prune -f").arg(i)},
                          {QStringLiteral("description"), description}});
        }
        ChatMessage plan = ChatMessage::assistant(QString(), kind::steps);
        plan.steps = steps;
        session.appendMessage(plan);
        ChatTab tab(quiet.state(), session, controller);
        tab.resize(900, 700);
        tab.show();
        test::settle();
        auto *card = qobject_cast<PlanCardRow *>(tab.messageList()->rowAt(0));
        QVERIFY(card);
        QCOMPARE(card->stepList()->stepCount(), 2000);
        const auto checkBuilt = [&](int firstAtMost, int lastAtLeast) {
            const QList<PlanStepRow *> rows = card->stepRows();
            QVERIFY(!rows.isEmpty());
            QVERIFY2(rows.size() < 150, qPrintable(QString::number(rows.size())));
            QVERIFY(rows.first()->index() <= firstAtMost);
            QVERIFY(rows.last()->index() >= lastAtLeast);
            for (qsizetype i = 1; i < rows.size(); ++i) {
                QCOMPARE(rows.at(i)->index(), rows.at(i - 1)->index() + 1);
                QCOMPARE(rows.at(i)->y(), rows.at(i - 1)->geometry().bottom() + 1 + 12);
                QVERIFY(rows.at(i - 1)->height() > 0);
            }
        };
        // The chat opens at the end of its newest row.
        checkBuilt(2000, 2000);
        QVERIFY(card->stepRows().first()->index() > 1000);
        PlanStepRow *last = card->stepRows().last();
        last->setExpanded(true);
        test::settle();
        checkBuilt(2000, 2000);

        tab.messageList()->scrollToRow(0);
        test::settle();
        checkBuilt(1, 10);
        tab.messageList()->scrollToBottom(false);
        test::settle();
        QVERIFY(card->stepRows().last()->isExpanded());
        platform::testing::seam().reduceMotion.reset();
    }

    void unfoldingEasesOpen_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("reduced");
        for (const char *place : {"plan step", "result block", "summary detail"}) {
            QTest::addRow("%s", place) << place << false;
            QTest::addRow("%s, reduced motion", place) << place << true;
        }
    }
    void unfoldingEasesOpen() {
        QFETCH(QString, place);
        QFETCH(bool, reduced);
        platform::testing::seam().reduceMotion = reduced;
        std::unique_ptr<QWidget> owner;
        QWidget *box = nullptr;
        std::function<void()> unfold;
        if (place == QLatin1String("plan step")) {
            auto *row = new PlanStepRow(0, {{QStringLiteral("command"), QStringLiteral("systemctl restart nginx")}});
            owner.reset(row);
            box = row->commandBox();
            unfold = [row] { QTest::mouseClick(row->toggle(), Qt::LeftButton); };
        } else if (place == QLatin1String("result block")) {
            auto *block = new ResultBlock(QStringLiteral("✓"), QStringLiteral("df -h"), kTwelveLines, true);
            owner.reset(block);
            box = block->expandedOutput()->parentWidget();
            unfold = [block] { QTest::mouseClick(block->header(), Qt::LeftButton); };
        } else {
            TaskSummary summary;
            summary.status = QStringLiteral("resolved");
            summary.headline = QStringLiteral("Done");
            summary.detail = QStringLiteral("one\ntwo\nthree\nfour\nfive");
            auto *card = new StructuredSummaryCard(summary);
            owner.reset(card);
            box = card->detailLabel();
            unfold = [card] { QTest::mouseClick(card->showMoreButton(), Qt::LeftButton); };
        }
        owner->resize(500, 400);
        owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
        unfold();
        QVERIFY(box->isVisible());
        auto *grow = box->findChild<QVariantAnimation *>(kFoldName);
        if (reduced) {
            QVERIFY(!grow);
            QCOMPARE(box->maximumHeight(), QWIDGETSIZE_MAX);
        } else {
            QVERIFY(grow);
            QCOMPARE(grow->duration(), 150);
            QCOMPARE(grow->easingCurve().type(), QEasingCurve::InOutQuad);
            const int full = grow->endValue().toInt();
            QVERIFY(box->maximumHeight() < full);
            QTRY_COMPARE(box->maximumHeight(), QWIDGETSIZE_MAX);
            QTRY_VERIFY(box->height() >= full); // once the layout has taken the new maximum
        }
        platform::testing::seam().reduceMotion.reset();
    }

    // Folding back eases shut the same way: the box shrinks over 0.15 s before it goes (at once
    // under reduced motion), and a result block's three folded lines come back in its place.
    void foldingEasesShut_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("reduced");
        for (const char *place : {"plan step", "result block"}) {
            QTest::addRow("%s", place) << place << false;
            QTest::addRow("%s, reduced motion", place) << place << true;
        }
    }
    void foldingEasesShut() {
        QFETCH(QString, place);
        QFETCH(bool, reduced);
        platform::testing::seam().reduceMotion = reduced;
        std::unique_ptr<QWidget> owner;
        QWidget *box = nullptr;
        QWidget *folded = nullptr; // what shows in the box's place once it is shut
        QAbstractButton *toggle = nullptr;
        if (place == QLatin1String("plan step")) {
            auto *row = new PlanStepRow(0, {{QStringLiteral("command"), QStringLiteral("systemctl restart nginx")}});
            owner.reset(row);
            box = row->commandBox();
            toggle = row->toggle();
        } else {
            auto *block = new ResultBlock(QStringLiteral("✓"), QStringLiteral("df -h"), kTwelveLines, true);
            owner.reset(block);
            box = block->expandedOutput()->parentWidget();
            folded = block->foldedOutput();
            toggle = block->header();
        }
        owner->resize(500, 400);
        owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_COMPARE(box->maximumHeight(), QWIDGETSIZE_MAX);
        QTRY_VERIFY(box->height() > 20);
        test::settle();
        const int open = box->height();

        QTest::mouseClick(toggle, Qt::LeftButton);
        auto *fold = box->findChild<QVariantAnimation *>(kFoldName);
        if (reduced) {
            QVERIFY(!fold);
            QVERIFY(box->isHidden());
        } else {
            QVERIFY(fold);
            QCOMPARE(fold->duration(), 150);
            QCOMPARE(fold->easingCurve().type(), QEasingCurve::InOutQuad);
            QCOMPARE(fold->startValue().toInt(), open);
            QVERIFY(fold->endValue().toInt() < open);
            QVERIFY(box->isVisible()); // still there, shrinking
            if (folded)
                QVERIFY(folded->isHidden());
            QTRY_VERIFY(box->isHidden());
            QCOMPARE(box->maximumHeight(), QWIDGETSIZE_MAX);
        }
        if (folded)
            QVERIFY(folded->isVisible());

        // Turned back while it closes, it opens again and stays open.
        if (!reduced) {
            QTest::mouseClick(toggle, Qt::LeftButton);
            QTRY_COMPARE(box->maximumHeight(), QWIDGETSIZE_MAX);
            QTest::mouseClick(toggle, Qt::LeftButton);
            QVERIFY(box->findChild<QVariantAnimation *>(kFoldName));
            QTest::mouseClick(toggle, Qt::LeftButton);
            QTRY_COMPARE(box->maximumHeight(), QWIDGETSIZE_MAX);
            test::expectNothingFor(std::chrono::milliseconds(2 * kFoldMs));
            QVERIFY(box->isVisible());
            QCOMPARE(box->height(), open);
            if (folded)
                QVERIFY(folded->isHidden());
        }
        platform::testing::seam().reduceMotion.reset();
    }

    // The status icon of the summary and of a plain result sits one point below the top of the
    // text beside it.
    void statusIconsSitOnePointLow() {
        TaskSummary summary;
        summary.status = QStringLiteral("partial");
        summary.headline = QStringLiteral("Half of it");
        StructuredSummaryCard card(summary);
        card.resize(500, 200);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        const auto glyphTop = [](GlyphIcon *icon, QWidget *in) {
            return icon->mapTo(in, icon->contentsRect().topLeft()).y();
        };
        QCOMPARE(glyphTop(card.statusIcon(), &card), card.headlineLabel()->mapTo(&card, QPoint()).y() + 1);

        ResultRow plain(ChatMessage::assistant(QStringLiteral("Execution finished."), kind::result), nullptr, nullptr);
        plain.resize(500, 200);
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        auto *icon = plain.findChild<GlyphIcon *>();
        auto *text = plain.findChild<SelectableText *>();
        QVERIFY(icon && text);
        QCOMPARE(glyphTop(icon, &plain), text->mapTo(&plain, QPoint()).y() + 1);
    }

    // Clicking into read-only text (to select it) leaves it looking as before: no caret.
    void readOnlyTextShowsNoCaret() {
        SelectableText text(theme::font(theme::fontFamily, 14, theme::Weight::Regular), theme::textPrimary());
        text.setPlain(QStringLiteral("Disk is full"));
        text.resize(300, 60);
        text.show();
        QVERIFY(QTest::qWaitForWindowExposed(&text));
        const QImage before = text.viewport()->grab().toImage();
        QTest::mouseClick(text.viewport(), Qt::LeftButton, {}, QPoint(40, 10));
        QTRY_VERIFY(text.hasFocus());
        QCOMPARE(text.viewport()->grab().toImage(), before);
    }
};

QTEST_MAIN(TstChatRowsUi)
#include "tst_chat_rows_ui.moc"
