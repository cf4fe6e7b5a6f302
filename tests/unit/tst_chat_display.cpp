// The chat screen's display rules as tables: row kinds, colours, diff lines, result forms, the
// echo-prefix stripping with its previews (hostile commands included), output folding, the
// summary card's styles, the send and plan-action rules, the quick actions and inline Markdown.

#include "state/chat/ChatDisplay.h"

#include <QTest>

using namespace kestro::state::chat;
using namespace kestro::state::chat::display;

// Qt Test stores column values by their meta type. These declarations have to stand at global
// scope and ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(kestro::state::chat::display::RowKind)
Q_DECLARE_METATYPE(kestro::state::chat::display::Tone)
Q_DECLARE_METATYPE(kestro::state::chat::display::LineBackground)
Q_DECLARE_METATYPE(kestro::state::chat::display::ResultDisplay::Form)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Builds an assistant message of the steps kind with a single command. The task id is the only
// thing callers vary, and std::nullopt makes a plan that belongs to no task.
ChatMessage plan(std::optional<QString> taskId) {
    ChatMessage m = ChatMessage::assistant(QString(), kind::steps);
    m.taskId = std::move(taskId);
    m.steps = QList<kestro::model::TaskStep>{{{QStringLiteral("command"), QStringLiteral("ls")}}};
    return m;
}

// These two values are handed to inlineMarkdownHtml, and the helpers below repeat them as literals
// inside the expected HTML. Change both places together or the code and link rows fail.
const QString kMono = QStringLiteral("Mono");
const QString kLink = QStringLiteral("#4ea8ff");
QString code(const QString &inner) { return QStringLiteral("<span style=\"font-family:'Mono'\">") + inner + "</span>"; }
QString linked(const QString &inner) { return QStringLiteral("<span style=\"color:#4ea8ff\">") + inner + "</span>"; }
// The converter puts its whole result in one pre-wrap span, so that runs of blanks survive in rich
// text. The markdown rows leave this span out, and markdown() adds it to the expected value.
QString wrapped(const QString &inner) {
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + inner + "</span>";
}

} // namespace

// Each rule is a plain function of its arguments, so a test is mostly a table of inputs and
// expected values. The name in addColumn must match the variable in QFETCH, and the values of a
// row must follow the order and types of the columns; Qt Test checks this only when the test runs.
class TstChatDisplay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The role is looked at first: exactly "user" gives a bubble whatever the type says. With
    // another role the type alone decides, and a type that is not known falls back to plain text,
    // so a message still gets a row.
    void rowKinds_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("type");
        QTest::addColumn<RowKind>("kind");
        QTest::newRow("user text") << "user"
                                   << "text" << RowKind::UserBubble;
        QTest::newRow("user whatever type") << "user"
                                            << "steps" << RowKind::UserBubble;
        QTest::newRow("diagnosis") << "assistant"
                                   << "diagnosis" << RowKind::Diagnosis;
        QTest::newRow("steps") << "assistant"
                               << "steps" << RowKind::Plan;
        QTest::newRow("diff") << "assistant"
                              << "diff" << RowKind::Diff;
        QTest::newRow("result") << "assistant"
                                << "result" << RowKind::Result;
        QTest::newRow("error") << "assistant"
                               << "error" << RowKind::Error;
        QTest::newRow("text") << "assistant"
                              << "text" << RowKind::Text;
        QTest::newRow("unknown type") << "assistant"
                                      << "chart" << RowKind::Text;
        QTest::newRow("type compared exactly") << "assistant"
                                               << "Steps" << RowKind::Text;
        // The capital makes this a role other than "user", so the type decides, just as it does
        // for an assistant message or an empty role.
        QTest::newRow("role compared exactly") << "User"
                                               << "diff" << RowKind::Diff;
        QTest::newRow("no role") << ""
                                 << "error" << RowKind::Error;
    }
    void rowKinds() {
        QFETCH(QString, role);
        QFETCH(QString, type);
        QFETCH(RowKind, kind);
        QCOMPARE(rowKind(role, type), kind);
    }

    // Only "high" and "medium" raise the tone, in any mix of capitals. The word is not trimmed and
    // there are no synonyms, so " high", "critical", an empty string and a missing severity end up
    // with the same tone as "low".
    void riskColours_data() {
        QTest::addColumn<std::optional<QString>>("severity");
        QTest::addColumn<Tone>("tone");
        // The optional is spelled out because a bare literal would be stored as a QString, which
        // does not match the type of the column.
        QTest::newRow("high") << std::optional<QString>("high") << Tone::Critical;
        QTest::newRow("HIGH") << std::optional<QString>("HIGH") << Tone::Critical;
        QTest::newRow("Medium") << std::optional<QString>("Medium") << Tone::Warning;
        QTest::newRow("mEdIuM") << std::optional<QString>("mEdIuM") << Tone::Warning;
        QTest::newRow("low") << std::optional<QString>("low") << Tone::Success;
        QTest::newRow("critical word") << std::optional<QString>("critical") << Tone::Success;
        QTest::newRow("padded high") << std::optional<QString>(" high") << Tone::Success;
        QTest::newRow("empty") << std::optional<QString>("") << Tone::Success;
        QTest::newRow("none") << std::optional<QString>() << Tone::Success;
    }
    void riskColours() {
        QFETCH(std::optional<QString>, severity);
        QFETCH(Tone, tone);
        QCOMPARE(riskTone(severity), tone);
    }

    // Only the start of the line counts: two at signs for a hunk, one minus or one plus for a
    // change. A leading blank makes it context, even with a plus right behind it.
    void diffLineStyles_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Tone>("tone");
        QTest::addColumn<LineBackground>("background");
        QTest::newRow("hunk") << "@@ -1,3 +1,3 @@" << Tone::Accent << LineBackground::Clear;
        QTest::newRow("removed") << "-old" << Tone::Critical << LineBackground::Red;
        QTest::newRow("added") << "+new" << Tone::Success << LineBackground::Green;
        QTest::newRow("context") << " same" << Tone::TextPrimary << LineBackground::Clear;
        // File headers get no style of their own. Their first character puts them with the removed
        // and added lines.
        QTest::newRow("old file header") << "--- a/x" << Tone::Critical << LineBackground::Red;
        QTest::newRow("new file header") << "+++ b/x" << Tone::Success << LineBackground::Green;
        QTest::newRow("single at") << "@ x" << Tone::TextPrimary << LineBackground::Clear;
        QTest::newRow("empty") << "" << Tone::TextPrimary << LineBackground::Clear;
        QTest::newRow("plus after blank") << " +x" << Tone::TextPrimary << LineBackground::Clear;
    }
    void diffLineStyles() {
        QFETCH(QString, line);
        QFETCH(Tone, tone);
        QFETCH(LineBackground, background);
        // The extra parentheses are needed because the preprocessor does not treat braces as
        // grouping and would split the macro argument at the comma.
        QCOMPARE(diffLineStyle(line), (DiffLineStyle{tone, background}));
    }

    // Splitting on line feeds gives one line more than there are feeds. "+a\n\n-b\n" has three
    // feeds and so four lines, the last one empty, and an empty text is still one empty line.
    void diffLinesKeepEmptyOnes() {
        QCOMPARE(diffLines(QStringLiteral("@@\n-a\n+b\n c")), (QStringList{"@@", "-a", "+b", " c"}));
        QCOMPARE(diffLines(QStringLiteral("+a\n\n-b\n")), (QStringList{"+a", "", "-b", ""}));
        QCOMPARE(diffLines(QString()), QStringList{QString()});
    }

    // A block needs a tick or a cross as the very first character with a blank right after it. The
    // rest of that first line is the command, and what follows the first line feed is the output.
    // In the plain and summary forms the three strings stay empty.
    void resultForms_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("hasSummary");
        QTest::addColumn<ResultDisplay::Form>("form");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("output");
        using F = ResultDisplay::Form;
        QTest::newRow("step with output") << "✓ df -h\nline 1\nline 2" << false << F::Block << "✓"
                                          << "df -h"
                                          << "line 1\nline 2";
        QTest::newRow("failed step") << "✗ false" << false << F::Block << "✗"
                                     << "false"
                                     << "";
        // Only the feed that ends the command line is used up. "✓ ls\n\n  a\n" leaves "\n  a\n",
        // so the output keeps its empty first line, its indentation and its final feed.
        QTest::newRow("output keeps its blanks") << "✓ ls\n\n  a\n"
                                                 << false << F::Block << "✓"
                                                 << "ls"
                                                 << "\n  a\n";
        QTest::newRow("mark without blank") << "✓" << false << F::Plain << ""
                                            << ""
                                            << "";
        QTest::newRow("mark glued to command") << "✓ls" << false << F::Plain << ""
                                               << ""
                                               << "";
        // This arrow is not one of the two marks, so the blank after it does not help.
        QTest::newRow("retried step") << "↻ retry ls" << false << F::Plain << ""
                                      << ""
                                      << "";
        QTest::newRow("error text") << "Error: boom" << false << F::Plain << ""
                                    << ""
                                    << "";
        QTest::newRow("mark on second line") << "done\n✓ ls" << false << F::Plain << ""
                                             << ""
                                             << "";
        QTest::newRow("empty") << "" << false << F::Plain << ""
                               << ""
                               << "";
        // The same content would be a block without a summary. The flag is decided before the text
        // is looked at.
        QTest::newRow("summary wins") << "✓ ls\nout" << true << F::Summary << ""
                                      << ""
                                      << "";
        // The blank is what makes the block; the command after it may be empty. Compare the row
        // with the bare mark, which stays plain.
        QTest::newRow("mark and blank only") << "✓ " << false << F::Block << "✓"
                                             << ""
                                             << "";
    }
    void resultForms() {
        QFETCH(QString, content);
        QFETCH(bool, hasSummary);
        QFETCH(ResultDisplay::Form, form);
        QFETCH(QString, icon);
        QFETCH(QString, command);
        QFETCH(QString, output);
        const ResultDisplay shown = classifyResult(content, hasSummary);
        QCOMPARE(shown.form, form);
        QCOMPARE(shown.icon, icon);
        QCOMPARE(shown.command, command);
        QCOMPARE(shown.output, output);
    }

    // The "once" column is the result of stripEchoPrefix, which takes off one prefix; "display" is
    // the result of displayCommand, which repeats that. A prefix is echo, blanks, one quoted
    // label, blanks, && and white space. If any part does not fit, the text comes back unchanged,
    // since the user judges the command by what is shown.
    void echoPrefixes_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("once");
        QTest::addColumn<QString>("display");
        // One prefix is 12 characters long, so mid(12) is the text after the first removal.
        // displayCommand takes off at most eight, which leaves the ninth in front of ls.
        const QString nine = QStringLiteral("echo 'a' && ").repeated(9) + QStringLiteral("ls");
        QTest::newRow("double-quoted label") << R"x(echo "Restarting api" && docker restart api)x"
                                             << "docker restart api"
                                             << "docker restart api";
        QTest::newRow("leading blanks and wide gap") << "  \techo \"x\" &&    docker restart api"
                                                     << "docker restart api"
                                                     << "docker restart api";
        QTest::newRow("two prefixes") << R"x(echo 'Disk' && echo "Usage" && df -h)x"
                                      << R"x(echo "Usage" && df -h)x"
                                      << "df -h";
        // A label ends at the same kind of quote that opened it, so the other kind is ordinary
        // text inside it.
        QTest::newRow("other quote inside") << R"x(echo "it's fine" && ls)x"
                                            << "ls"
                                            << "ls";
        QTest::newRow("double quote inside apostrophes") << R"x(echo 'say "hi"' && ls)x"
                                                         << "ls"
                                                         << "ls";
        // White space after && may include line feeds, because the shell carries on with the next
        // line there.
        QTest::newRow("line feed after &&") << "echo 'x' &&\n  ls"
                                            << "ls"
                                            << "ls";
        // A blank after && is enough for a match, even with nothing behind it, so the result is
        // empty. The row with && at the very end has no such blank and stays as it is.
        QTest::newRow("only blanks after &&") << "echo 'x' &&   "
                                              << ""
                                              << "";
        QTest::newRow("trailing blanks kept") << "echo 'x' && ls  "
                                              << "ls  "
                                              << "ls  ";
        // The last echo has no && after it. It is the command itself and not a prefix, so
        // stripping stops there.
        QTest::newRow("chain ends in an echo") << R"x(echo "a" && echo "b")x"
                                               << R"x(echo "b")x"
                                               << R"x(echo "b")x";
        QTest::newRow("nine prefixes keep the ninth") << nine << nine.mid(12) << QStringLiteral("echo 'a' && ls");
        // Shown unchanged.
        QTest::newRow("unquoted argument") << "echo hi && ls"
                                           << "echo hi && ls"
                                           << "echo hi && ls";
        // The word after echo has to start with a quote. An option or a bare word rules the prefix
        // out.
        QTest::newRow("option word") << "echo -n 'x' && ls"
                                     << "echo -n 'x' && ls"
                                     << "echo -n 'x' && ls";
        QTest::newRow("capitals") << "ECHO 'x' && ls"
                                  << "ECHO 'x' && ls"
                                  << "ECHO 'x' && ls";
        // Only && joins a label to the next command. A semicolon, || or a pipe connects the two
        // differently, and the reader should see that.
        QTest::newRow("semicolon") << "echo 'x'; ls"
                                   << "echo 'x'; ls"
                                   << "echo 'x'; ls";
        QTest::newRow("glued &&") << "echo 'x' &&ls"
                                  << "echo 'x' &&ls"
                                  << "echo 'x' &&ls";
        QTest::newRow("&& at the end") << "echo 'x' &&"
                                       << "echo 'x' &&"
                                       << "echo 'x' &&";
        QTest::newRow("unterminated") << "echo 'x && ls"
                                      << "echo 'x && ls"
                                      << "echo 'x && ls";
        QTest::newRow("echo alone") << "echo"
                                    << "echo"
                                    << "echo";
        QTest::newRow("echo and blanks") << "echo   "
                                         << "echo   "
                                         << "echo   ";
        QTest::newRow("longer word") << "echoes 'x' && ls"
                                     << "echoes 'x' && ls"
                                     << "echoes 'x' && ls";
        QTest::newRow("quote glued to echo") << "echo'x' && ls"
                                             << "echo'x' && ls"
                                             << "echo'x' && ls";
        QTest::newRow("or") << "echo 'x' || ls"
                            << "echo 'x' || ls"
                            << "echo 'x' || ls";
        QTest::newRow("pipe") << "echo 'x' | sh"
                              << "echo 'x' | sh"
                              << "echo 'x' | sh";
        // To the shell the quoted part and the y form one word, so the label does not end at the
        // closing quote.
        QTest::newRow("text glued after label") << "echo 'x'y && ls"
                                                << "echo 'x'y && ls"
                                                << "echo 'x'y && ls";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        // Hostile labels: what would run differs from what a label suggests, so nothing is hidden.
        QTest::newRow("command substitution") << R"x(echo "$(id)" && ls)x"
                                              << R"x(echo "$(id)" && ls)x"
                                              << R"x(echo "$(id)" && ls)x";
        // In apostrophes the shell takes a backslash literally, so this label ends at the second
        // apostrophe and rm runs. Code that read \' as an escape would see one long label up to
        // the last apostrophe and hide the rm.
        QTest::newRow("backslash does not escape in apostrophes") << R"x(echo 'a\' ; rm -rf x ; echo ' && ls)x"
                                                                  << R"x(echo 'a\' ; rm -rf x ; echo ' && ls)x"
                                                                  << R"x(echo 'a\' ; rm -rf x ; echo ' && ls)x";
        QTest::newRow("escaped quote") << R"x(echo "a\"b" && ls)x"
                                       << R"x(echo "a\"b" && ls)x"
                                       << R"x(echo "a\"b" && ls)x";
        // The shell puts a value in place of the variable, so the label as written is not what
        // gets printed. A dollar sign anywhere in the label therefore blocks the stripping.
        QTest::newRow("variable") << R"x(echo "$HOME" && ls)x"
                                  << R"x(echo "$HOME" && ls)x"
                                  << R"x(echo "$HOME" && ls)x";
        QTest::newRow("backquotes") << "echo \"`rm -rf x`\" && ls"
                                    << "echo \"`rm -rf x`\" && ls"
                                    << "echo \"`rm -rf x`\" && ls";
        // The shell would print this one literally. The dollar rule does not depend on the kind of
        // quote, so the prefix stays here too.
        QTest::newRow("dollar in apostrophes") << "echo '$5' && ls"
                                               << "echo '$5' && ls"
                                               << "echo '$5' && ls";
        // Only what the shell takes as blanks joins a label to its echo: a line feed ends the echo
        // and the quoted "label" runs as a command of its own; other white space is part of a word.
        QTest::newRow("line feed after echo runs the label") << "echo\n'./payload.sh' && systemctl status nginx"
                                                             << "echo\n'./payload.sh' && systemctl status nginx"
                                                             << "echo\n'./payload.sh' && systemctl status nginx";
        QTest::newRow("line feed between echo's blank and the label") << "echo \n\"./payload.sh\" && ls"
                                                                      << "echo \n\"./payload.sh\" && ls"
                                                                      << "echo \n\"./payload.sh\" && ls";
        // The first prefix is well formed and goes. The second echo is followed by a line feed, so
        // the quoted path is a command of its own and has to remain visible.
        QTest::newRow("second echo's label on its own line") << "echo 'ok' && echo\n'./payload.sh' && ls"
                                                             << "echo\n'./payload.sh' && ls"
                                                             << "echo\n'./payload.sh' && ls";
        // A line feed is accepted after && but not in front of it, where it would already have
        // ended the echo.
        QTest::newRow("line feed before &&") << "echo 'x'\n&& ls"
                                             << "echo 'x'\n&& ls"
                                             << "echo 'x'\n&& ls";
        QTest::newRow("carriage return after echo") << "echo\r'x' && ls"
                                                    << "echo\r'x' && ls"
                                                    << "echo\r'x' && ls";
        // Unicode, and with it QChar::isSpace, counts U+00A0 as white space, but the shell reads
        // it as part of the word. The blanks of a prefix must therefore not be tested with
        // isSpace.
        QTest::newRow("no-break space after echo")
            << QStringLiteral("echo\u00a0'x' && ls") << QStringLiteral("echo\u00a0'x' && ls")
            << QStringLiteral("echo\u00a0'x' && ls");
        QTest::newRow("carriage return before echo") << "\r echo 'x' && ls"
                                                     << "\r echo 'x' && ls"
                                                     << "\r echo 'x' && ls";
        QTest::newRow("vertical tab after &&") << "echo 'x' &&\vls"
                                               << "echo 'x' &&\vls"
                                               << "echo 'x' &&\vls";
        // Empty lines ahead of the first command run nothing, so they may go together with the
        // prefix. A carriage return in the same place may not, as an earlier row shows.
        QTest::newRow("line feeds before echo") << "\n\necho 'x' && ls"
                                                << "ls"
                                                << "ls";
        // Stripping halts at the first label that is refused. It does not skip over it to reach
        // the ls behind.
        QTest::newRow("second prefix hostile") << R"x(echo 'ok' && echo "$(id)" && ls)x"
                                               << R"x(echo "$(id)" && ls)x"
                                               << R"x(echo "$(id)" && ls)x";
    }
    // Both functions get the original command, so the display column does not depend on the value
    // in the once column.
    void echoPrefixes() {
        QFETCH(QString, command);
        QFETCH(QString, once);
        QFETCH(QString, display);
        QCOMPARE(stripEchoPrefix(command), once);
        QCOMPARE(displayCommand(command), display);
    }

    // A preview is made in order: prefixes go, empty lines are dropped, the remaining lines are
    // joined by one blank, and the result is cut to the limit. The limit is 64 characters in a
    // plan and 80 in a result. The ellipsis comes on top of the limit and appears only when
    // something was cut.
    void previews_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("preview");
        const QString s64 = QString(64, u'a');
        const QString s80 = QString(80, u'b');
        QTest::newRow("64 in a plan") << s64 << kPlanPreviewLimit << s64;
        QTest::newRow("65 in a plan") << s64 + "z" << kPlanPreviewLimit << s64 + "…";
        QTest::newRow("80 in a result") << s80 << kResultPreviewLimit << s80;
        QTest::newRow("81 in a result") << s80 + "z" << kResultPreviewLimit << s80 + "…";
        // The empty line disappears, and "cd /srv" and "  make" are joined by one blank. That
        // makes three blanks between the words, two of them from the indentation; replacing each
        // feed by a blank would give four.
        QTest::newRow("lines joined, indentation kept") << "cd /srv\n\n  make" << kPlanPreviewLimit << "cd /srv   make";
        QTest::newRow("edge line feeds vanish") << "\nls\n" << kPlanPreviewLimit << "ls";
        // Removal comes before the cut, so a long label does not use up the characters meant for
        // the command.
        QTest::newRow("prefix removed first") << "echo 'x' && ls" << kPlanPreviewLimit << "ls";
        QTest::newRow("empty") << "" << kPlanPreviewLimit << "";
        QTest::newRow("only blanks after &&") << "echo 'x' &&  " << kResultPreviewLimit << "";
        // Characters as seen: a flag is one character, not four code units.
        QTest::newRow("graphemes") << QString(63, u'a') + "🇫🇷🇫🇷" << kPlanPreviewLimit << QString(63, u'a') + "🇫🇷…";
    }
    // The limit is a column because the same function serves plans and results.
    void previews() {
        QFETCH(QString, command);
        QFETCH(int, limit);
        QFETCH(QString, preview);
        QCOMPARE(commandPreview(command, limit), preview);
    }

    // A result can be opened when its preview does not show the whole command, or when its output
    // holds something other than white space. previewHidesCommand takes no limit and works with
    // the 80 characters of a result, hence the pair of rows at 80 and 81.
    void expandability_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("hidesCommand");
        QTest::addColumn<bool>("expandable");
        const QString c20 = QString(20, u'c');
        QTest::newRow("81 characters, no output") << QString(81, u'x') << "" << true << true;
        QTest::newRow("80 characters, no output") << QString(80, u'x') << "" << false << false;
        // The output has characters but nothing to see, so opening the row would show only empty
        // space.
        QTest::newRow("blank output") << c20 << " \n \n" << false << false;
        QTest::newRow("one word") << c20 << "ok" << false << true;
        // Short enough for the preview, but joining the lines changes the text, so the preview is
        // not the command as it will run. A removed echo prefix has the same effect.
        QTest::newRow("two short lines") << "cd /srv\nmake"
                                         << "" << true << true;
        QTest::newRow("prefix hidden") << "echo 'x' && ls"
                                       << "" << true << true;
        QTest::newRow("empty") << ""
                               << "" << false << false;
    }
    void expandability() {
        QFETCH(QString, command);
        QFETCH(QString, output);
        QFETCH(bool, hidesCommand);
        QFETCH(bool, expandable);
        QCOMPARE(previewHidesCommand(command), hidesCommand);
        QCOMPARE(resultIsExpandable(command, output), expandable);
    }

    // The first three lines stay and the others are counted. Lines are separated by feeds, so
    // "a\nb\nc\nd\n" has five, the last one empty, and two are hidden. The label has its own
    // singular form and is empty when nothing is hidden.
    void folding_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("hidden");
        QTest::addColumn<QString>("label");
        QTest::newRow("four lines and a final feed") << "a\nb\nc\nd\n"
                                                     << "a\nb\nc" << 2 << "Show 2 more lines";
        QTest::newRow("four lines") << "a\nb\nc\nd"
                                    << "a\nb\nc" << 1 << "Show 1 more line";
        QTest::newRow("three lines") << "a\nb\nc"
                                     << "a\nb\nc" << 0 << "";
        // Empty lines take up room too. The two feeds make two empty lines, and with the word the
        // limit of three is just reached.
        QTest::newRow("two feeds and a word") << "\n\nword"
                                              << "\n\nword" << 0 << "";
        QTest::newRow("one line") << "ok"
                                  << "ok" << 0 << "";
        QTest::newRow("empty") << ""
                               << "" << 0 << "";
        QTest::newRow("long") << "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"
                              << "1\n2\n3" << 9 << "Show 9 more lines";
    }
    void folding() {
        QFETCH(QString, output);
        QFETCH(QString, text);
        QFETCH(int, hidden);
        QFETCH(QString, label);
        QCOMPARE(foldOutput(output), (FoldedOutput{text, hidden}));
        // The label is made from the expected count, not from the result of foldOutput, so the two
        // functions are checked independently.
        QCOMPARE(hiddenLinesLabel(hidden), label);
    }

    // Statuses are compared exactly, unlike the severities in riskColours, so "Resolved" is
    // treated as unknown. An unknown or empty status gets a neutral icon and tone instead of being
    // taken for a success or a failure.
    void summaryStatuses_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<Tone>("tone");
        QTest::newRow("resolved") << "resolved"
                                  << "circle-check" << Tone::Success;
        // Shares the tone of "resolved"; only the icon tells the two apart.
        QTest::newRow("answered") << "answered"
                                  << "info" << Tone::Success;
        QTest::newRow("persisting") << "persisting"
                                    << "triangle-alert" << Tone::Critical;
        QTest::newRow("partial") << "partial"
                                 << "circle-alert" << Tone::Warning;
        QTest::newRow("Resolved") << "Resolved"
                                  << "circle-help" << Tone::TextSecondary;
        QTest::newRow("empty") << ""
                               << "circle-help" << Tone::TextSecondary;
        QTest::newRow("other") << "escalated"
                               << "circle-help" << Tone::TextSecondary;
    }
    void summaryStatuses() {
        QFETCH(QString, status);
        QFETCH(QString, icon);
        QFETCH(Tone, tone);
        QCOMPARE(summaryStatusStyle(status), (StatusStyle{icon, tone}));
    }

    // Offered from the fourth line on, leaving out lines that are completely empty. "a\n\nb\n\nc"
    // has five lines but only three with content.
    void summaryShowMore_data() {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("offered");
        QTest::newRow("four lines") << "a\nb\nc\nd" << true;
        QTest::newRow("three lines") << "a\nb\nc" << false;
        QTest::newRow("three lines with blanks between") << "a\n\nb\n\nc" << false;
        // Only line feeds count. How often a long paragraph wraps on the screen plays no part in
        // this rule.
        QTest::newRow("one long paragraph") << QString(600, u'w') << false;
        QTest::newRow("empty") << "" << false;
        // A line holding a blank is not empty, so this text has four lines. foldOutput differs, as
        // it counts empty lines as well.
        QTest::newRow("blank-only lines do count") << "a\n \nb\nc" << true;
    }
    void summaryShowMore() {
        QFETCH(QString, detail);
        QFETCH(bool, offered);
        QCOMPARE(summaryOffersShowMore(detail), offered);
    }

    // The two answers come from different questions. Highlighting asks whether there is any text,
    // and enabling asks whether something is left without the spaces and tabs at the edges. Blanks
    // alone therefore highlight a button that cannot be pressed.
    void sendButton_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("highlighted");
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("spaces") << "   " << false << true;
        QTest::newRow("tab") << "\t" << false << true;
        QTest::newRow("letter") << "a" << true << true;
        // A line break is not among the characters taken off, so it is enough to enable sending. A
        // general trim would change this row.
        QTest::newRow("line break counts") << "\n" << true << true;
        QTest::newRow("padded") << "  a  " << true << true;
    }
    void sendButton() {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(bool, highlighted);
        QCOMPARE(sendEnabled(text), enabled);
        QCOMPARE(sendHighlighted(text), highlighted);
    }

    // Three things must hold together: the message is a plan, it carries the id of the attached
    // task, and the last argument is true. The first check meets them all, and each later one
    // breaks a single condition.
    void planActions() {
        const std::optional<QString> attached(QStringLiteral("t1"));
        QVERIFY(planOffersActions(plan(attached), attached, true));
        QVERIFY(!planOffersActions(plan(attached), attached, false));            // the plan ran or was turned down
        QVERIFY(!planOffersActions(plan(QStringLiteral("t0")), attached, true)); // an older plan
        QVERIFY(!planOffersActions(plan(std::nullopt), attached, true));
        QVERIFY(!planOffersActions(plan(attached), std::nullopt, true)); // detached
        // Given the right task id on purpose, so that only the kind of the message can be the
        // reason for the refusal.
        ChatMessage text = ChatMessage::assistant(QStringLiteral("x"), kind::text);
        text.taskId = attached;
        QVERIFY(!planOffersActions(text, attached, true));
    }

    // The last argument is a pointer to the latest message, and it is null when there is none.
    // With the first flag off, Approve and Reject appear only if that message is a plan that meets
    // the conditions tested in planActions.
    void quickActionRule() {
        const std::optional<QString> attached(QStringLiteral("t1"));
        const ChatMessage ownPlan = plan(attached);
        const ChatMessage otherPlan = plan(QStringLiteral("t0"));
        const ChatMessage after = ChatMessage::assistant(QStringLiteral("Rejected."), kind::text);
        using Q = QuickAction;
        // The first flag is decided before the rest. Stop stands alone even though this plan would
        // otherwise offer its two actions, and it needs neither a task nor a message.
        QCOMPARE(quickActions(true, attached, true, &ownPlan), QList<Q>{Q::Stop});
        QCOMPARE(quickActions(true, std::nullopt, false, nullptr), QList<Q>{Q::Stop});
        QCOMPARE(quickActions(false, attached, true, &ownPlan), (QList<Q>{Q::Approve, Q::Reject}));
        QCOMPARE(quickActions(false, attached, false, &ownPlan), QList<Q>{});
        QCOMPARE(quickActions(false, std::nullopt, false, &ownPlan), QList<Q>{});
        // The task and the flag still fit, but a newer text message has taken the place of the
        // plan at the end, so there is nothing to approve.
        QCOMPARE(quickActions(false, attached, true, &after), QList<Q>{});
        QCOMPARE(quickActions(false, attached, true, &otherPlan), QList<Q>{});
        QCOMPARE(quickActions(false, attached, true, nullptr), QList<Q>{});
    }

    // Only strong text, emphasis, code, links and backslash escapes are converted. Everything else
    // is shown as typed, with HTML characters escaped. The html column holds the content without
    // the outer span.
    void markdown_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("plain") << "hello"
                               << "hello";
        QTest::newRow("strong") << "a **bold** word"
                                << "a <b>bold</b> word";
        QTest::newRow("strong underscores") << "__b__"
                                            << "<b>b</b>";
        QTest::newRow("emphasis") << "*it* and _it_"
                                  << "<i>it</i> and <i>it</i>";
        QTest::newRow("nested") << "**a *b* c**"
                                << "<b>a <i>b</i> c</b>";
        QTest::newRow("code") << "run `ls -la`"
                              << "run " + code("ls -la");
        // The content of a code span is not parsed further, so markers in it stay as they are.
        // HTML escaping still applies, as a later row shows.
        QTest::newRow("code keeps stars") << "`a*b*c`" << code("a*b*c");
        // A span closes at a run of backticks as long as the one that opened it, so the single
        // backtick inside is content.
        QTest::newRow("double backticks") << "``a ` b``" << code("a ` b");
        // The address is dropped and no anchor is written. The text only takes on the link colour
        // and cannot be clicked.
        QTest::newRow("link shows its text") << "see [docs](https://x.y/z)"
                                             << "see " + linked("docs");
        QTest::newRow("HTML is literal") << "<b>x</b> & <script>"
                                         << "&lt;b&gt;x&lt;/b&gt; &amp; &lt;script&gt;";
        QTest::newRow("HTML in code is literal") << "`<i>`" << code("&lt;i&gt;");
        // Escaping has to reach text inside a span as well. Otherwise a tag in a message would be
        // rendered as soon as it stood between two markers.
        QTest::newRow("HTML in strong is literal") << "**<img src=x>**"
                                                   << "<b>&lt;img src=x&gt;</b>";
        QTest::newRow("heading stays") << "# Title"
                                       << "# Title";
        // Block syntax is left alone, and each line feed becomes one break. Two feeds give two
        // breaks and not a paragraph.
        QTest::newRow("list stays") << "- one\n- two"
                                    << "- one<br>- two";
        QTest::newRow("line breaks kept") << "a\n\nb"
                                          << "a<br><br>b";
        QTest::newRow("unpaired star") << "5 * 3"
                                       << "5 * 3";
        // An opening marker must have text directly after it. A blank there makes it literal, just
        // like the star in "5 * 3".
        QTest::newRow("star before blank") << "** not bold**"
                                           << "** not bold**";
        // Underscores between letters do not open emphasis, so identifiers and file names keep
        // theirs.
        QTest::newRow("snake case") << "my_var_name"
                                    << "my_var_name";
        QTest::newRow("unclosed code") << "a `b"
                                       << "a `b";
        // The backslash disappears and its star becomes plain text that can no longer pair with
        // another.
        QTest::newRow("escaped star") << R"x(\*not\*)x"
                                      << "*not*";
        QTest::newRow("bracket without link") << "[x] done"
                                              << "[x] done";
        QTest::newRow("quotes escaped") << R"x(say "hi")x"
                                        << "say &quot;hi&quot;";
        QTest::newRow("empty") << ""
                               << "";
        // An empty line ends the search for a closing marker, so both pairs of stars remain
        // visible. A single feed does not, and the emphasis spans the break.
        QTest::newRow("span stops at a blank line") << "**a\n\nb** and *c\nd*"
                                                    << "**a<br><br>b** and <i>c<br>d</i>";
        // A marker without a partner is written out literally and parsing goes on behind it, so
        // the later pair still works.
        QTest::newRow("unclosed strong, then emphasis") << "**a *b*"
                                                        << "**a <i>b</i>";
        QTest::newRow("many unclosed markers") << "*a _b [c `d *e"
                                               << "*a _b [c `d *e";
        // The closing star goes to the first opener and not to the nearest. The star before b has
        // none left and stays as text inside the emphasis, and so does the one before c.
        QTest::newRow("unclosed markers, then a pair") << "*a *b *c* d"
                                                       << "<i>a *b *c</i> d";
        // The code span is taken as a whole while the closing star is being looked for, so the
        // star inside it does not end the emphasis.
        QTest::newRow("star in code inside emphasis") << "*a `*` b*"
                                                      << "<i>a " + code("*") + " b</i>";
    }
    void markdown() {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(inlineMarkdownHtml(text, kMono, kLink), wrapped(html));
    }
};

// Starts a QCoreApplication only. The rules work on strings and values and use no window or font,
// so the test runs without a display; a test that needs a widget does not belong here.
QTEST_GUILESS_MAIN(TstChatDisplay)
#include "tst_chat_display.moc"
