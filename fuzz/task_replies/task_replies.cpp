// The builders of chat rows from task replies. The input is one reply body; an object is handed to
// every builder, and the body's text also goes through the grapheme cut.
//
// Properties: an error reply adds exactly its error row and attaches nothing; every result row
// starts with its step mark; a plan has one line per step; the grapheme cut keeps a text of at
// most the limit whole and otherwise gives exactly the limit's first graphemes and the marker;
// the closing row of an approval is never empty; shown step rows are never more than the rows.

#include "FuzzCheck.h"
#include "state/chat/ChatSessionModel.h"
#include "state/chat/TaskReplies.h"

#include <QJsonDocument>

using namespace kestro;
using namespace kestro::state::chat;

namespace {

void checkCut(const QString &text, int limit) {
    const QString marker = QStringLiteral("\n...");
    const QString cut = replies::cutGraphemes(text, limit, marker);
    if (fuzz::graphemeCount(text) <= limit) {
        KESTRO_FUZZ_CHECK(cut == text, "a text within the limit was cut:" << text);
        return;
    }
    KESTRO_FUZZ_CHECK(cut.endsWith(marker), "no marker after the cut");
    const QString kept = cut.chopped(marker.size());
    KESTRO_FUZZ_CHECK(text.startsWith(kept) && fuzz::graphemeCount(kept) == limit,
                      "kept" << fuzz::graphemeCount(kept) << "graphemes of" << limit);
}

bool startsWithMark(const QString &content) {
    return content.startsWith(QChar(0x2713)) || content.startsWith(QChar(0x2717)) || content.startsWith(QChar(0x21BB));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray body = fuzz::bytesOf(data, size);
    const QString text = QString::fromUtf8(body);
    for (const int limit : {1, 7, 64, replies::kOutputLimit})
        checkCut(text, limit);

    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return 0;
    const QJsonObject reply = doc.object();

    ChatSessionModel session;
    session.setCurrentTaskId(QStringLiteral("earlier"));
    replies::handleTaskResponse(session, reply);
    if (reply.value(QLatin1String("error")).isString()) {
        KESTRO_FUZZ_CHECK(session.messages().size() == 1 && session.messages().at(0).type == kind::error &&
                              session.messages().at(0).content == reply.value(QLatin1String("error")).toString(),
                          "an error reply showed more than its error");
        KESTRO_FUZZ_CHECK(session.currentTaskId() == QStringLiteral("earlier") && !session.isLoading(),
                          "an error reply attached its task");
    }

    const QList<QJsonObject> results = replies::stepResults(reply);
    for (qsizetype i = 0; i < results.size(); ++i) {
        KESTRO_FUZZ_CHECK(startsWithMark(replies::finishedStepMessage(results.at(i)).content), "row without a mark");
        const ChatMessage step = replies::stepResultMessage(results.at(i), int(i));
        KESTRO_FUZZ_CHECK(startsWithMark(step.content), "row without a mark");
        session.appendMessage(step);
    }
    KESTRO_FUZZ_CHECK(replies::shownStepRowCount(session.messages()) <= session.messages().size(),
                      "more step rows than rows");
    KESTRO_FUZZ_CHECK(replies::shownStepRowCount(session.messages()) >= results.size(), "step rows not counted");

    if (const auto steps = replies::planSteps(reply.value(QLatin1String("steps")))) {
        KESTRO_FUZZ_CHECK(!steps->isEmpty() && replies::planStepLines(*steps).size() == steps->size(),
                          "plan lines differ from steps");
    }
    const ChatMessage closing = replies::approvalClosingRow(reply);
    KESTRO_FUZZ_CHECK(!closing.content.isEmpty(), "empty closing row");
    return 0;
}
