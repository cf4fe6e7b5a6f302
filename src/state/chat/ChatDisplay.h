#pragma once

// The chat screen's display rules, free of widgets so they can be checked as tables: which view a
// row becomes, the colours it takes (as tones the views map to theme colours), how a shell command
// is shortened for its one-line preview, how a step's output folds, how a closing summary looks,
// when the send button and the plan's Approve and Reject are offered, and the inline Markdown of
// the engine's text cards.

#include "state/chat/ChatTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestro::state::chat::display {

// ---- rows ----------------------------------------------------------------------------------------
enum class RowKind { UserBubble, Diagnosis, Plan, Diff, Result, Error, Text };
// A user's row is a bubble whatever its type; an assistant row by its exact type, anything
// unknown (above all "text") as a text card.
RowKind rowKind(const QString &role, const QString &type);

// Colours the views take from the theme.
enum class Tone { Success, Warning, Critical, Accent, TextPrimary, TextSecondary };

// The diagnosis's risk colour from the engine's severity word, in any letter case.
Tone riskTone(const std::optional<QString> &severity);

enum class LineBackground { Clear, Green, Red };
struct DiffLineStyle {
    Tone text;
    LineBackground background;
    bool operator==(const DiffLineStyle &) const = default;
};
DiffLineStyle diffLineStyle(const QString &line);
// The diff's lines: split at every line feed, empty ones (and a last one after a final line
// feed) kept.
QStringList diffLines(const QString &content);

// What a "result" or "error" row shows: the summary card when it carries a summary; a step's
// result block when its first line is a mark and a blank followed by the command; else a plain
// card of the whole content.
struct ResultDisplay {
    enum class Form { Summary, Block, Plain };
    Form form = Form::Plain;
    QString icon;    // Block: "✓" or "✗"
    QString command; // Block: the rest of the first line
    QString output;  // Block: everything after the first line feed
    bool operator==(const ResultDisplay &) const = default;
};
ResultDisplay classifyResult(const QString &content, bool hasSummary);

// ---- commands --------------------------------------------------------------------------------------
// Engine commands often start with `echo "label" && ` in front of the real work. One such prefix
// is removed for display, only where the shell would print the label and run nothing but the
// rest; anything that is not plainly echo, blanks (spaces or tabs: a line feed would end the echo
// and run the "label"), a quoted label, blanks, "&&" and a blank or line feed is left alone. Inside apostrophes nothing
// is escaped (as in the shell), and a label that holds "$", a backquote or a backslash (which the shell would expand or
// escape) is never removed, so a preview never hides work that would run.
QString stripEchoPrefix(const QString &command);
// Up to eight prefixes removed, one after the other.
QString displayCommand(const QString &command);

inline constexpr int kPlanPreviewLimit = 64;
inline constexpr int kResultPreviewLimit = 80;
// The display command on one line (non-empty lines joined by a blank), cut to `limit`
// user-perceived characters followed by "…" when longer.
QString commandPreview(const QString &command, int limit);
// Whether the one-line preview leaves out anything of the command as it will run: a removed
// prefix, a line break, or the part beyond the result block's limit.
bool previewHidesCommand(const QString &command);
// A result block unfolds when it has output to show or its preview hides part of the command.
bool hasOutput(const QString &output);
bool resultIsExpandable(const QString &command, const QString &output);

// A folded output: its first three lines (split at line feeds, empty ones counted) and how many
// lines that hides.
struct FoldedOutput {
    QString text;
    int hiddenLines = 0;
    bool operator==(const FoldedOutput &) const = default;
};
FoldedOutput foldOutput(const QString &output);
// "Show 2 more lines", "Show 1 more line"; empty when nothing is hidden.
QString hiddenLinesLabel(int hiddenLines);

// ---- summary card ------------------------------------------------------------------------------------
struct StatusStyle {
    QString icon; // glyph name of the shipped icon set
    Tone tone;
    bool operator==(const StatusStyle &) const = default;
};
// By the exact status word: resolved, answered, persisting, partial, anything else.
StatusStyle summaryStatusStyle(const QString &status);
// "Show more" is offered for a detail of four or more non-empty lines.
bool summaryOffersShowMore(const QString &detail);

// ---- screen rules ------------------------------------------------------------------------------------
// Sending needs something besides spaces and tabs; the arrow lights up for any text at all.
bool sendEnabled(const QString &inputText);
bool sendHighlighted(const QString &inputText);

// Approve and Reject stand only on the plan of the task the conversation is attached to (an
// older plan of the conversation would otherwise approve whichever task is attached now), and
// only while that task awaits approval (a plan that ran, runs or was turned down is done with).
bool planOffersActions(const ChatMessage &message, const std::optional<QString> &currentTaskId,
                       bool attachedAwaitsApproval);

// The quick actions of the (absent on Linux) touch strip: Stop while loading; Approve and Reject
// while the newest row is a plan that offers them; else nothing.
enum class QuickAction { Stop, Approve, Reject };
QList<QuickAction> quickActions(bool isLoading, const std::optional<QString> &currentTaskId,
                                bool attachedAwaitsApproval, const ChatMessage *lastMessage);

// ---- text ------------------------------------------------------------------------------------------------
// Inline Markdown (strong, emphasis, code spans, links shown as their text) as the small HTML
// subset the text views render. Everything else, HTML of the engine included, is escaped and
// shows literally; line breaks and runs of blanks are kept. Block syntax (headings, lists,
// fences) stays as typed. `codeFamily` is the font family of code spans, `linkColor` a CSS
// colour for link texts. A span never reaches across a blank line, so each paragraph renders
// on its own and a growing answer changes only its last one. The time taken grows with the
// length of the text, not with the number of markers in it.
QString inlineMarkdownHtml(const QString &text, const QString &codeFamily, const QString &linkColor);
// The text's blocks: each paragraph (lines up to a blank line, joined by their line feeds) and
// each blank line on its own; joined with line feeds they give the text back.
QStringList markdownBlocks(const QString &text);
// One block as inlineMarkdownHtml renders it.
QString inlineMarkdownBlockHtml(const QString &block, const QString &codeFamily, const QString &linkColor);

} // namespace kestro::state::chat::display
