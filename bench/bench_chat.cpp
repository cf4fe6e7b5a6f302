// Cost of the chat's hot paths: a long streamed answer growing one token at a time in its
// placeholder row, a finished task with many step results turned into rows, and the inline
// Markdown of a large text card.

#include "state/chat/ChatDisplay.h"
#include "state/chat/ChatSessionModel.h"
#include "state/chat/TaskReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>

using namespace kestro;
using namespace kestro::state::chat;

namespace {

constexpr int kTokens = 5'000;
constexpr int kStepResults = 200;

QList<QByteArray> streamLines() {
    QList<QByteArray> lines;
    lines.reserve(kTokens);
    for (int i = 0; i < kTokens; ++i) {
        const QJsonObject event{{"type", "token"}, {"content", QStringLiteral("word%1 ").arg(i % 97)}};
        lines.append("data: " + QJsonDocument(event).toJson(QJsonDocument::Compact));
    }
    return lines;
}

// A conversation of some length above the placeholder, as after a few exchanges.
void seedRows(ChatSessionModel &session) {
    for (int i = 0; i < 40; ++i)
        session.appendMessage(ChatMessage::assistant(QStringLiteral("earlier row %1").arg(i), kind::text));
}

// Only the append: 5,000 tokens into one row.
void BM_AppendStreamedTokens(benchmark::State &state) {
    const QString piece = QStringLiteral("token ");
    for (auto _ : state) {
        ChatSessionModel session;
        seedRows(session);
        const ChatMessage placeholder = ChatMessage::assistant(QString(), kind::text);
        session.appendMessage(placeholder);
        for (int i = 0; i < kTokens; ++i)
            session.appendToContent(placeholder.id, piece);
        benchmark::DoNotOptimize(session.messages().last().content.size());
    }
    state.SetItemsProcessed(state.iterations() * kTokens);
}
BENCHMARK(BM_AppendStreamedTokens)->Unit(benchmark::kMillisecond);

// The whole per-line work of the stream: parse each "data: " line, then append its token.
void BM_ParseAndAppendStreamedTokens(benchmark::State &state) {
    const QList<QByteArray> lines = streamLines();
    for (auto _ : state) {
        ChatSessionModel session;
        seedRows(session);
        const ChatMessage placeholder = ChatMessage::assistant(QString(), kind::text);
        session.appendMessage(placeholder);
        for (const QByteArray &line : lines) {
            if (const auto event = replies::parseStreamLine(line))
                session.appendToContent(placeholder.id, event->text);
        }
        benchmark::DoNotOptimize(session.messages().last().content.size());
    }
    state.SetItemsProcessed(state.iterations() * kTokens);
}
BENCHMARK(BM_ParseAndAppendStreamedTokens)->Unit(benchmark::kMillisecond);

// A completed task with 200 step results; outputs of `outputChars` characters, so the longest
// case goes through the 2,000-character cut for every row.
QJsonObject finishedTask(int outputChars) {
    QJsonArray results;
    for (int i = 0; i < kStepResults; ++i) {
        QString out;
        out.reserve(outputChars);
        while (out.size() < outputChars)
            out += QStringLiteral("line %1 of step output é\n").arg(out.size());
        out.truncate(outputChars);
        results.append(QJsonObject{{"command", QStringLiteral("docker logs --tail 50 svc-%1").arg(i)},
                                   {"stdout", out},
                                   {"stderr", QString()},
                                   {"exit_code", i % 13 == 0 ? 1 : 0}});
    }
    return QJsonObject{{"session_id", "bench"},
                       {"status", "complete"},
                       {"step_results", results},
                       {"summary", QJsonObject{{"status", "resolved"}, {"headline", "Done"}}}};
}

void BM_TaskWithStepResultsToRows(benchmark::State &state) {
    const QJsonObject task = finishedTask(int(state.range(0)));
    for (auto _ : state) {
        ChatSessionModel session;
        replies::handleTaskResponse(session, task);
        benchmark::DoNotOptimize(session.messages().size());
    }
    state.SetItemsProcessed(state.iterations() * kStepResults);
}
BENCHMARK(BM_TaskWithStepResultsToRows)->Arg(200)->Arg(2500)->Unit(benchmark::kMillisecond);

// The approval's rows for the same results, as the watcher and the reply build them.
void BM_StepResultMessages(benchmark::State &state) {
    const QJsonObject task = finishedTask(int(state.range(0)));
    const QList<QJsonObject> results = replies::stepResults(task);
    for (auto _ : state) {
        ChatSessionModel session;
        for (int i = 0; i < results.size(); ++i)
            session.appendMessage(replies::stepResultMessage(results.at(i), i));
        benchmark::DoNotOptimize(session.messages().size());
    }
    state.SetItemsProcessed(state.iterations() * kStepResults);
}
BENCHMARK(BM_StepResultMessages)->Arg(200)->Arg(2500)->Unit(benchmark::kMillisecond);

// The inline-Markdown conversion of a 64 KiB text card: prose, and text full of markers that
// never close ("*a ", "_a ", "[a ", "`a ").
QString markdownText(int variant) {
    static const char *const pieces[] = {"the disk is full ", "*a ", "_a ", "[a ", "`a "};
    const QString piece = QString::fromLatin1(pieces[variant]);
    QString text;
    while (text.size() < 64 * 1024)
        text += piece;
    return text;
}

void BM_InlineMarkdown(benchmark::State &state) {
    const QString text = markdownText(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(display::inlineMarkdownHtml(text, QStringLiteral("Mono"), QStringLiteral("#fff")));
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(QChar)));
}
BENCHMARK(BM_InlineMarkdown)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
