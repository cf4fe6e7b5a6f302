#include "state/chat/ChatDisplay.h"

#include "platform/Text.h"
#include "state/chat/TaskReplies.h"

namespace kestro::state::chat::display {

namespace {

const QChar kLineFeed(u'\n');

bool longerThan(const QString &text, int limit) {
    return replies::cutGraphemes(text, limit, QString()).size() != text.size();
}

QString escapeHtml(QChar c) {
    switch (c.unicode()) {
    case u'&':
        return QStringLiteral("&amp;");
    case u'<':
        return QStringLiteral("&lt;");
    case u'>':
        return QStringLiteral("&gt;");
    case u'"':
        return QStringLiteral("&quot;");
    case u'\n':
        return QStringLiteral("<br>");
    default:
        return QString(c);
    }
}

QString escapeHtml(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        out += escapeHtml(c);
    return out;
}

bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return u < 128 && c.isPrint() && !c.isLetterOrNumber() && !c.isSpace();
}

// One pass over inline Markdown. Delimiters that find no partner stay as typed.
class InlineMarkdown {
public:
    InlineMarkdown(const QString &codeFamily, const QString &linkColor)
        : m_codeOpen(QStringLiteral("<span style=\"font-family:'%1'\">").arg(codeFamily)),
          m_linkOpen(QStringLiteral("<span style=\"color:%1\">").arg(linkColor)) {}

    QString render(QStringView s) const {
        QString out;
        out.reserve(s.size() + s.size() / 4);
        qsizetype i = 0;
        const qsizetype n = s.size();
        while (i < n) {
            const QChar c = s.at(i);
            if (c == u'\\' && i + 1 < n && isAsciiPunctuation(s.at(i + 1))) {
                out += escapeHtml(s.at(i + 1));
                i += 2;
            } else if (c == u'`') {
                i = codeSpan(s, i, out);
            } else if (c == u'*' || c == u'_') {
                i = emphasis(s, i, out);
            } else if (c == u'[') {
                i = link(s, i, out);
            } else {
                out += escapeHtml(c);
                ++i;
            }
        }
        return out;
    }

private:
    static qsizetype runLength(QStringView s, qsizetype at, QChar c) {
        qsizetype k = 0;
        while (at + k < s.size() && s.at(at + k) == c)
            ++k;
        return k;
    }

    qsizetype codeSpan(QStringView s, qsizetype i, QString &out) const {
        const qsizetype k = runLength(s, i, u'`');
        for (qsizetype j = i + k; j < s.size();) {
            const qsizetype run = runLength(s, j, u'`');
            if (run == 0) {
                ++j;
                continue;
            }
            if (run == k) {
                QStringView code = s.mid(i + k, j - i - k);
                // One blank on each side only pads the span.
                if (code.size() >= 2 && code.front() == u' ' && code.back() == u' ' && !code.trimmed().isEmpty())
                    code = code.mid(1, code.size() - 2);
                out += m_codeOpen + escapeHtml(code) + QStringLiteral("</span>");
                return j + run;
            }
            j += run;
        }
        out += QString(k, u'`');
        return i + k;
    }

    // The closing delimiter of `width` characters `c` for an opener at `i`, or -1.
    static qsizetype closing(QStringView s, qsizetype i, QChar c, qsizetype width) {
        const qsizetype start = i + width;
        if (start >= s.size() || s.at(start).isSpace())
            return -1;
        for (qsizetype j = start + 1; j + width <= s.size(); ++j) {
            if (s.at(j) == u'`') {
                // Delimiters inside a code span do not close anything.
                const qsizetype k = runLength(s, j, u'`');
                const qsizetype end = s.indexOf(QString(k, u'`'), j + k);
                j = end < 0 ? j + k - 1 : end + k - 1;
                continue;
            }
            if (s.at(j) != c || s.at(j - 1).isSpace())
                continue;
            const qsizetype run = runLength(s, j, c);
            if (width == 1 && run != 1) {
                j += run - 1;
                continue;
            }
            if (run < width)
                continue;
            if (c == u'_' && j + width < s.size() && s.at(j + width).isLetterOrNumber())
                continue;
            return j;
        }
        return -1;
    }

    qsizetype emphasis(QStringView s, qsizetype i, QString &out) const {
        const QChar c = s.at(i);
        const qsizetype k = runLength(s, i, c);
        // An underscore inside a word (snake_case) is no delimiter.
        const bool intraword = c == u'_' && i > 0 && s.at(i - 1).isLetterOrNumber();
        if (!intraword) {
            for (const qsizetype width : {qsizetype(2), qsizetype(1)}) {
                if (k < width || (width == 1 && k != 1))
                    continue;
                const qsizetype j = closing(s, i, c, width);
                if (j < 0)
                    continue;
                const QString inner = render(s.mid(i + width, j - i - width));
                out += width == 2 ? QStringLiteral("<b>") + inner + QStringLiteral("</b>")
                                  : QStringLiteral("<i>") + inner + QStringLiteral("</i>");
                return j + width;
            }
        }
        out += QString(k, c);
        return i + k;
    }

    qsizetype link(QStringView s, qsizetype i, QString &out) const {
        const qsizetype close = s.indexOf(u']', i + 1);
        if (close > i + 1 && close + 1 < s.size() && s.at(close + 1) == u'(') {
            const qsizetype paren = s.indexOf(u')', close + 2);
            const qsizetype lineEnd = s.indexOf(kLineFeed, close + 2);
            if (paren >= 0 && (lineEnd < 0 || paren < lineEnd)) {
                out += m_linkOpen + render(s.mid(i + 1, close - i - 1)) + QStringLiteral("</span>");
                return paren + 1;
            }
        }
        out += escapeHtml(s.at(i));
        return i + 1;
    }

    QString m_codeOpen;
    QString m_linkOpen;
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

bool planOffersActions(const ChatMessage &message, const std::optional<QString> &currentTaskId) {
    return message.type == kind::steps && currentTaskId && message.taskId == currentTaskId;
}

QList<QuickAction> quickActions(bool isLoading, const std::optional<QString> &currentTaskId,
                                const ChatMessage *lastMessage) {
    if (isLoading)
        return {QuickAction::Stop};
    if (lastMessage && planOffersActions(*lastMessage, currentTaskId))
        return {QuickAction::Approve, QuickAction::Reject};
    return {};
}

QString inlineMarkdownHtml(const QString &text, const QString &codeFamily, const QString &linkColor) {
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") +
           InlineMarkdown(codeFamily, linkColor).render(text) + QStringLiteral("</span>");
}

} // namespace kestro::state::chat::display
