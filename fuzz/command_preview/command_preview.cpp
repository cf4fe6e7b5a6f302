// The display of a step's command in the chat: the echo prefixes it leaves out and the one-line
// previews. The input is the command as the engine sent it (UTF-8).
//
// Properties: the preview never hides a command that runs. What the display leaves out is the
// start of the command, and that start is nothing but echo commands that print a literal label
// (in apostrophes, or in double quotes without "$", "`" or "\"), each joined to the next by "&&";
// whenever something is left out the command counts as partly hidden, so its block unfolds. A
// preview is at most its limit of characters and "…".

#include "FuzzCheck.h"
#include "state/chat/ChatDisplay.h"

#include <QRegularExpression>

using namespace kestro;
using namespace kestro::state::chat::display;

namespace {

// A run of prefixes as the shell reads them, after blanks or line feeds: "echo", blanks, one quoted literal, blanks,
// "&&", then blanks or line feeds before what follows. Written out as a pattern of its own, apart from the scanner it
// checks.
const QRegularExpression &printOnlyPrefixes() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[ \\t\\n]*(?:echo[ \\t]+(?:'[^']*'|\"[^\"$`\\\\]*\")[ \\t]*&&[ \\t\\n]+)*")));
    return pattern;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString command = QString::fromUtf8(fuzz::bytesOf(data, size));
    const QString shown = displayCommand(command);

    KESTRO_FUZZ_CHECK(command.endsWith(shown), "the display is not the end of the command:" << command << shown);
    const QString removed = command.left(command.size() - shown.size());
    KESTRO_FUZZ_CHECK(printOnlyPrefixes().match(removed).hasMatch(),
                      "the display hides more than echoed labels:" << removed);
    if (!removed.isEmpty())
        KESTRO_FUZZ_CHECK(previewHidesCommand(command), "a removed prefix does not unfold:" << command);

    for (const int limit : {kPlanPreviewLimit, kResultPreviewLimit}) {
        const qsizetype length = fuzz::graphemeCount(commandPreview(command, limit));
        KESTRO_FUZZ_CHECK(length <= limit + 1, "a preview of" << length << "characters for the limit" << limit);
    }
    return 0;
}
