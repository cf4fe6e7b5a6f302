// The parser of one line of the streamed command reply.
//
// Properties: only a line starting with "data: " carries an event; a token, done or error event
// carries exactly the payload of its JSON object; the event written back as a line of the same
// form reads back as the same event.

#include "FuzzCheck.h"
#include "state/chat/TaskReplies.h"

#include <QJsonDocument>

using namespace kestro;
using kestro::state::chat::replies::StreamEvent;

namespace {

QByteArray lineOf(const StreamEvent &event) {
    QJsonObject o;
    switch (event.kind) {
    case StreamEvent::Kind::Token:
        o = {{QStringLiteral("type"), QStringLiteral("token")}, {QStringLiteral("content"), event.text}};
        break;
    case StreamEvent::Kind::Done:
        o = {{QStringLiteral("type"), QStringLiteral("done")}, {QStringLiteral("task"), event.task}};
        break;
    case StreamEvent::Kind::Error:
        o = {{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("message"), event.text}};
        break;
    }
    return QByteArrayLiteral("data: ") + QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool same(const StreamEvent &a, const StreamEvent &b) {
    return a.kind == b.kind && a.text == b.text && a.task == b.task;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray line = fuzz::bytesOf(data, size);
    const std::optional<StreamEvent> event = state::chat::replies::parseStreamLine(line);
    if (!event)
        return 0;
    KESTRO_FUZZ_CHECK(line.startsWith("data: "), "event from" << line);
    const QJsonObject o = QJsonDocument::fromJson(line.mid(6)).object();
    switch (event->kind) {
    case StreamEvent::Kind::Token:
        KESTRO_FUZZ_CHECK(o.value(QLatin1String("type")) == QLatin1String("token") &&
                              o.value(QLatin1String("content")) == event->text,
                          "token" << event->text << "from" << line);
        break;
    case StreamEvent::Kind::Done:
        KESTRO_FUZZ_CHECK(o.value(QLatin1String("type")) == QLatin1String("done") &&
                              o.value(QLatin1String("task")) == event->task,
                          "done from" << line);
        break;
    case StreamEvent::Kind::Error:
        KESTRO_FUZZ_CHECK(o.value(QLatin1String("type")) == QLatin1String("error") &&
                              o.value(QLatin1String("message")) == event->text,
                          "error" << event->text << "from" << line);
        break;
    }
    const std::optional<StreamEvent> again = state::chat::replies::parseStreamLine(lineOf(*event));
    KESTRO_FUZZ_CHECK(again && same(*again, *event), "the event does not read back from" << lineOf(*event));
    return 0;
}
