#include "state/chat/ChatDisplay.h"

#include "platform/Text.h"
#include "state/chat/TaskReplies.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <vector>

namespace kestro::state::chat::display {

namespace {

const QChar kLineFeed(u'\n');

bool longerThan(const QString &text, int limit) {
    return replies::cutGraphemes(text, limit, QString()).size() != text.size();
}

void appendEscaped(QString &out, QChar c) {
    switch (c.unicode()) {
    case u'&':
        out += QLatin1String("&amp;");
        break;
    case u'<':
        out += QLatin1String("&lt;");
        break;
    case u'>':
        out += QLatin1String("&gt;");
        break;
    case u'"':
        out += QLatin1String("&quot;");
        break;
    case u'\n':
        out += QLatin1String("<br>");
        break;
    default:
        out += c;
    }
}

void appendEscaped(QString &out, QStringView text) {
    for (QChar c : text)
        appendEscaped(out, c);
}

bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return u < 128 && c.isPrint() && !c.isLetterOrNumber() && !c.isSpace();
}

// The first of the sorted positions at or after `from` and before `end`, or -1.
qsizetype firstIn(const QList<qsizetype> &positions, qsizetype from, qsizetype end) {
    const auto it = std::lower_bound(positions.cbegin(), positions.cend(), from);
    return it != positions.cend() && *it < end ? *it : -1;
}

// One pass over the inline Markdown of one block of text. Delimiters that find no partner stay
// as typed. Every search for a partner is answered from an index of the text or from what an
// earlier search found, so a text full of markers that never close costs about what prose does
// (each position is looked at a bounded number of times, not once per marker before it).
class InlineMarkdown {
public:
    InlineMarkdown(QStringView text, const QString &codeFamily, const QString &linkColor)
        : m_s(text), m_codeOpen(QStringLiteral("<span style=\"font-family:'%1'\">").arg(codeFamily)),
          m_linkOpen(QStringLiteral("<span style=\"color:%1\">").arg(linkColor)) {
        for (qsizetype i = 0; i < m_s.size(); ++i) {
            const QChar c = m_s.at(i);
            if (c == u']')
                m_brackets.append(i);
            else if (c == u')')
                m_parens.append(i);
            else if (c == u'\n')
                m_lineFeeds.append(i);
            else if (c == u'`' && (i == 0 || m_s.at(i - 1) != u'`'))
                m_ticks[runLength(i, m_s.size(), u'`')].append(i);
        }
    }

    void render(QString &out) { render(0, m_s.size(), out); }

private:
    // Failed searches for a closing delimiter inside one render of [begin, end), by delimiter
    // and width: the positions from which none is found.
    struct Misses {
        std::array<std::vector<bool>, 4> seen;
        qsizetype begin;
        std::vector<bool> &of(QChar c, qsizetype width, qsizetype size) {
            std::vector<bool> &v = seen[(c == u'_' ? 2 : 0) + (width == 2 ? 1 : 0)];
            if (v.empty())
                v.resize(size_t(size));
            return v;
        }
    };

    void render(qsizetype begin, qsizetype end, QString &out) {
        Misses misses{{}, begin};
        qsizetype i = begin;
        while (i < end) {
            const QChar c = m_s.at(i);
            if (c == u'\\' && i + 1 < end && isAsciiPunctuation(m_s.at(i + 1))) {
                appendEscaped(out, m_s.at(i + 1));
                i += 2;
            } else if (c == u'`') {
                i = codeSpan(i, end, out);
            } else if (c == u'*' || c == u'_') {
                i = emphasis(i, begin, end, misses, out);
            } else if (c == u'[') {
                i = link(i, end, out);
            } else {
                appendEscaped(out, c);
                ++i;
            }
        }
    }

    qsizetype runLength(qsizetype at, qsizetype end, QChar c) const {
        qsizetype k = 0;
        while (at + k < end && m_s.at(at + k) == c)
            ++k;
        return k;
    }

    // The next run of exactly `k` backticks starting at or after `from` and ending by `end`.
    qsizetype tickRun(qsizetype k, qsizetype from, qsizetype end) const {
        const auto runs = m_ticks.constFind(k);
        if (runs == m_ticks.cend())
            return -1;
        const qsizetype at = firstIn(*runs, from, end);
        return at >= 0 && at + k <= end ? at : -1;
    }

    qsizetype codeSpan(qsizetype i, qsizetype end, QString &out) const {
        const qsizetype k = runLength(i, end, u'`');
        const qsizetype j = tickRun(k, i + k, end);
        if (j < 0) {
            out += QString(k, u'`');
            return i + k;
        }
        QStringView code = m_s.mid(i + k, j - i - k);
        // One blank on each side only pads the span.
        if (code.size() >= 2 && code.front() == u' ' && code.back() == u' ' && !code.trimmed().isEmpty())
            code = code.mid(1, code.size() - 2);
        out += m_codeOpen;
        appendEscaped(out, code);
        out += QLatin1String("</span>");
        return j + k;
    }

    // The closing delimiter of `width` characters `c` for an opener at `i`, or -1. The walk
    // from one position always goes on the same way, so a position from which an earlier walk
    // found nothing ends this one too.
    qsizetype closing(qsizetype i, QChar c, qsizetype width, qsizetype end, Misses &misses) const {
        const qsizetype start = i + width;
        if (start >= end || m_s.at(start).isSpace())
            return -1;
        std::vector<bool> &missed = misses.of(c, width, end - misses.begin);
        std::vector<qsizetype> walked;
        qsizetype found = -1;
        for (qsizetype j = start + 1; j + width <= end;) {
            if (missed[size_t(j - misses.begin)])
                break;
            walked.push_back(j);
            const QChar here = m_s.at(j);
            if (here == u'`') {
                // Delimiters inside a code span do not close anything.
                const qsizetype k = runLength(j, end, u'`');
                const qsizetype close = tickRun(k, j + k, end);
                j = close < 0 ? j + k : close + k;
                continue;
            }
            if (here != c || m_s.at(j - 1).isSpace()) {
                ++j;
                continue;
            }
            const qsizetype run = runLength(j, end, c);
            if (width == 1 && run != 1) {
                j += run;
                continue;
            }
            if (run < width || (c == u'_' && j + width < end && m_s.at(j + width).isLetterOrNumber())) {
                ++j;
                continue;
            }
            found = j;
            break;
        }
        if (found < 0) {
            for (const qsizetype j : walked)
                missed[size_t(j - misses.begin)] = true;
        }
        return found;
    }

    qsizetype emphasis(qsizetype i, qsizetype begin, qsizetype end, Misses &misses, QString &out) {
        const QChar c = m_s.at(i);
        const qsizetype k = runLength(i, end, c);
        // An underscore inside a word (snake_case) is no delimiter.
        const bool intraword = c == u'_' && i > begin && m_s.at(i - 1).isLetterOrNumber();
        if (!intraword) {
            for (const qsizetype width : {qsizetype(2), qsizetype(1)}) {
                if (k < width || (width == 1 && k != 1))
                    continue;
                const qsizetype j = closing(i, c, width, end, misses);
                if (j < 0)
                    continue;
                out += width == 2 ? QLatin1String("<b>") : QLatin1String("<i>");
                render(i + width, j, out);
                out += width == 2 ? QLatin1String("</b>") : QLatin1String("</i>");
                return j + width;
            }
        }
        out += QString(k, c);
        return i + k;
    }

    qsizetype link(qsizetype i, qsizetype end, QString &out) {
        const qsizetype close = firstIn(m_brackets, i + 1, end);
        if (close > i + 1 && close + 1 < end && m_s.at(close + 1) == u'(') {
            const qsizetype paren = firstIn(m_parens, close + 2, end);
            const qsizetype lineEnd = firstIn(m_lineFeeds, close + 2, end);
            if (paren >= 0 && (lineEnd < 0 || paren < lineEnd)) {
                out += m_linkOpen;
                render(i + 1, close, out);
                out += QLatin1String("</span>");
                return paren + 1;
            }
        }
        appendEscaped(out, m_s.at(i));
        return i + 1;
    }

    QStringView m_s;
    QString m_codeOpen;
    QString m_linkOpen;
    // Where the closing characters are, in order, and the runs of backticks by their length.
    QList<qsizetype> m_brackets;
    QList<qsizetype> m_parens;
    QList<qsizetype> m_lineFeeds;
    QHash<qsizetype, QList<qsizetype>> m_ticks;
};

} // namespace

RowKind rowKind(const QString &role, const QString &type) {
    if (role == role::user)
        return RowKind::UserBubble;
    if (type == kind::diagnosis)
        return RowKind::Diagnosis;
    if (type == kind::steps)
        return RowKind::Plan;
    if (type == kind::diff)
        return RowKind::Diff;
    if (type == kind::result)
        return RowKind::Result;
    if (type == kind::error)
        return RowKind::Error;
    return RowKind::Text;
}

Tone riskTone(const std::optional<QString> &severity) {
    if (!severity)
        return Tone::Success;
    const QString word = severity->toLower();
    if (word == QLatin1String("high"))
        return Tone::Critical;
    if (word == QLatin1String("medium"))
        return Tone::Warning;
    return Tone::Success;
}

DiffLineStyle diffLineStyle(const QString &line) {
    if (line.startsWith(u'+'))
        return {Tone::Success, LineBackground::Green};
    if (line.startsWith(u'-'))
        return {Tone::Critical, LineBackground::Red};
    if (line.startsWith(QLatin1String("@@")))
        return {Tone::Accent, LineBackground::Clear};
    return {Tone::TextPrimary, LineBackground::Clear};
}

QStringList diffLines(const QString &content) { return content.split(kLineFeed); }

ResultDisplay classifyResult(const QString &content, bool hasSummary) {
    ResultDisplay shown;
    if (hasSummary) {
        shown.form = ResultDisplay::Form::Summary;
        return shown;
    }
    const qsizetype feed = content.indexOf(kLineFeed);
    const QString first = feed < 0 ? content : content.left(feed);
    if (first.startsWith(QStringLiteral("✓ ")) || first.startsWith(QStringLiteral("✗ "))) {
        shown.form = ResultDisplay::Form::Block;
        shown.icon = first.left(1);
        shown.command = first.mid(2);
        shown.output = feed < 0 ? QString() : content.mid(feed + 1);
    }
    return shown;
}

namespace {
// The characters the shell itself takes as blanks between the words of one command. Other white
// space (a carriage return, a no-break space) is part of a word, and a line feed ends the command.
bool isShellBlank(QChar c) { return c == u' ' || c == u'\t'; }
} // namespace

QString stripEchoPrefix(const QString &command) {
    const QString &s = command;
    const qsizetype n = s.size();
    qsizetype i = 0;
    // Blanks, and line feeds too where the shell only ends an empty command or, after "&&",
    // goes on reading the next one.
    const auto skip = [&](bool lineFeeds) {
        while (i < n && (isShellBlank(s.at(i)) || (lineFeeds && s.at(i) == kLineFeed)))
            ++i;
    };
    const auto startsHere = [&](QLatin1String word) { return QStringView(s).mid(i).startsWith(word); };

    skip(true);
    if (!startsHere(QLatin1String("echo")))
        return s;
    i += 4;
    // The label must be an argument of this echo: a line feed would end the echo, and the
    // "label" would run as a command of its own.
    if (i >= n || !isShellBlank(s.at(i)))
        return s;
    skip(false);
    if (i >= n)
        return s;
    const QChar quote = s.at(i);
    if (quote != u'"' && quote != u'\'')
        return s;
    for (++i;; ++i) {
        if (i >= n)
            return s;
        const QChar c = s.at(i);
        if (c == quote)
            break;
        // Expansions and escapes make the label more than a label: show the command whole.
        if (c == u'$' || c == u'`' || c == u'\\')
            return s;
    }
    ++i;
    skip(false);
    if (!startsHere(QLatin1String("&&")))
        return s;
    i += 2;
    if (i >= n || !(isShellBlank(s.at(i)) || s.at(i) == kLineFeed))
        return s;
    skip(true);
    return s.mid(i);
}

QString displayCommand(const QString &command) {
    QString current = command;
    for (int pass = 0; pass < 8; ++pass) {
        QString next = stripEchoPrefix(current);
        if (next == current)
            break;
        current = std::move(next);
    }
    return current;
}

QString commandPreview(const QString &command, int limit) {
    const QString joined = displayCommand(command).split(kLineFeed, Qt::SkipEmptyParts).join(u' ');
    return replies::cutGraphemes(joined, limit, QStringLiteral("…"));
}

bool previewHidesCommand(const QString &command) {
    return command.contains(kLineFeed) || longerThan(command, kResultPreviewLimit) ||
           displayCommand(command) != command;
}

bool hasOutput(const QString &output) { return !output.trimmed().isEmpty(); }

bool resultIsExpandable(const QString &command, const QString &output) {
    return hasOutput(output) || previewHidesCommand(command);
}

FoldedOutput foldOutput(const QString &output) {
    const QStringList pieces = output.split(kLineFeed);
    FoldedOutput folded;
    folded.text = pieces.mid(0, 3).join(kLineFeed);
    folded.hiddenLines = pieces.size() > 3 ? int(pieces.size() - 3) : 0;
    return folded;
}

QString hiddenLinesLabel(int hiddenLines) {
    if (hiddenLines <= 0)
        return {};
    return QStringLiteral("Show %1 more line%2").arg(hiddenLines).arg(hiddenLines == 1 ? "" : "s");
}

StatusStyle summaryStatusStyle(const QString &status) {
    if (status == QLatin1String("resolved"))
        return {QStringLiteral("circle-check"), Tone::Success};
    if (status == QLatin1String("answered"))
        return {QStringLiteral("info"), Tone::Success};
    if (status == QLatin1String("persisting"))
        return {QStringLiteral("triangle-alert"), Tone::Critical};
    if (status == QLatin1String("partial"))
        return {QStringLiteral("circle-alert"), Tone::Warning};
    return {QStringLiteral("circle-help"), Tone::TextSecondary};
}

bool summaryOffersShowMore(const QString &detail) { return detail.split(kLineFeed, Qt::SkipEmptyParts).size() >= 4; }

bool sendEnabled(const QString &inputText) { return !platform::trimBlanks(inputText).isEmpty(); }

bool sendHighlighted(const QString &inputText) { return !inputText.isEmpty(); }

bool planOffersActions(const ChatMessage &message, const std::optional<QString> &currentTaskId,
                       bool attachedAwaitsApproval) {
    return message.type == kind::steps && currentTaskId && message.taskId == currentTaskId && attachedAwaitsApproval;
}

QList<QuickAction> quickActions(bool isLoading, const std::optional<QString> &currentTaskId,
                                bool attachedAwaitsApproval, const ChatMessage *lastMessage) {
    if (isLoading)
        return {QuickAction::Stop};
    if (lastMessage && planOffersActions(*lastMessage, currentTaskId, attachedAwaitsApproval))
        return {QuickAction::Approve, QuickAction::Reject};
    return {};
}

QStringList markdownBlocks(const QString &text) {
    QStringList blocks;
    qsizetype paragraph = -1; // start of the open paragraph
    qsizetype at = 0;
    for (;;) {
        const qsizetype feed = text.indexOf(kLineFeed, at);
        const qsizetype lineEnd = feed < 0 ? text.size() : feed;
        if (lineEnd == at) {
            if (paragraph >= 0)
                blocks.append(text.mid(paragraph, at - 1 - paragraph));
            paragraph = -1;
            blocks.append(QString());
        } else if (paragraph < 0) {
            paragraph = at;
        }
        if (feed < 0)
            break;
        at = feed + 1;
    }
    if (paragraph >= 0)
        blocks.append(text.mid(paragraph));
    return blocks;
}

QString inlineMarkdownBlockHtml(const QString &block, const QString &codeFamily, const QString &linkColor) {
    QString out = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    out.reserve(block.size() + block.size() / 4 + 64);
    InlineMarkdown(block, codeFamily, linkColor).render(out);
    out += QLatin1String("</span>");
    return out;
}

QString inlineMarkdownHtml(const QString &text, const QString &codeFamily, const QString &linkColor) {
    QString out = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    out.reserve(text.size() + text.size() / 4 + 64);
    const QStringList blocks = markdownBlocks(text);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            out += QLatin1String("<br>");
        InlineMarkdown(blocks.at(i), codeFamily, linkColor).render(out);
    }
    out += QLatin1String("</span>");
    return out;
}

} // namespace kestro::state::chat::display
