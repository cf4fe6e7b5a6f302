// The chat screen with very large rows and a long streamed answer: the main-thread time and the
// memory a plan of 5,000 steps and a run of 5,000 step results cost to show (goal: at most
// 100 ms and 50 MB each), and the time an answer of 3,000 tokens takes to stream in token by
// token, as a whole and for its last tokens (goal: at most 0.2 ms a token at 3,000 tokens).

#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "state/chat/TaskReplies.h"
#include "support/DashboardScenarios.h"
#include "support/ProcessMemory.h"
#include "ui/chat/ChatListView.h"
#include "ui/chat/ChatTab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::ui;
using namespace kestro::state::chat;
using namespace kestro::ui::chat;

namespace {

struct Screen {
    test::QuietState quiet;
    ChatController controller{&quiet.state()};
    ChatSessionModel &session = controller.session();
    std::unique_ptr<ChatTab> tab;

    Screen() {
        session.appendMessage(ChatMessage::make(role::user, QStringLiteral("Clean up the build hosts"), kind::text));
        tab = std::make_unique<ChatTab>(quiet.state(), session, controller);
        tab->resize(1000, 760);
        tab->show();
        settle();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

void dropDeleted() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

ChatMessage bigPlan(int steps) {
    QList<TaskStep> plan;
    plan.reserve(steps);
    for (int i = 0; i < steps; ++i)
        plan.append(
            {{QStringLiteral("command"),
              QStringLiteral("echo 'Host %1' && ssh build-%1 'docker system prune -f --filter until=24h'").arg(i)},
             {QStringLiteral("description"), QStringLiteral("Prune old images on build host %1").arg(i)}});
    ChatMessage message = ChatMessage::assistant(QString(), kind::steps);
    message.steps = plan;
    message.taskId = QStringLiteral("bench");
    return message;
}

QJsonObject finishedRun(int results) {
    QJsonArray list;
    for (int i = 0; i < results; ++i)
        list.append(QJsonObject{{"command", QStringLiteral("ssh build-%1 'docker system prune -f'").arg(i)},
                                {"stdout", QStringLiteral("Deleted Images:\nuntagged: app:%1\nTotal reclaimed space: "
                                                          "1.2GB\n    port: 8080\n")
                                               .arg(i)},
                                {"stderr", QString()},
                                {"exit_code", i % 50 == 0 ? 1 : 0}});
    return QJsonObject{{"session_id", "bench"}, {"status", "complete"}, {"step_results", list}};
}

// What `arrive` puts on a freshly shown screen, timed until it is laid out and painted, with the
// memory the screen grew by.
template <typename Arrive> void timeArrival(benchmark::State &st, Arrive arrive) {
    for (auto _ : st) {
        st.PauseTiming();
        auto screen = std::make_unique<Screen>();
        const qint64 before = test::residentKiB();
        st.ResumeTiming();
        arrive(*screen);
        Screen::settle();
        screen->tab->repaint();
        st.PauseTiming();
        st.counters["rss_growth_MiB"] = double(test::residentKiB() - before) / 1024.0;
        screen.reset();
        dropDeleted();
        st.ResumeTiming();
    }
}

// A plan of `range(0)` steps arrives on the shown screen.
void BM_ShowLargePlan(benchmark::State &st) {
    const ChatMessage plan = bigPlan(int(st.range(0)));
    timeArrival(st, [&plan](Screen &screen) { screen.session.appendMessage(plan); });
}

// A finished run with `range(0)` step results arrives on the shown screen (a row per result).
void BM_ShowManyStepResults(benchmark::State &st) {
    const QJsonObject run = finishedRun(int(st.range(0)));
    timeArrival(st, [&run](Screen &screen) { replies::handleTaskResponse(screen.session, run); });
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The n-th token of a streamed answer: words, now and then inline Markdown, and a new
// paragraph every 60 tokens.
QString token(int n) {
    if (n % 60 == 59)
        return QStringLiteral("\n\n");
    switch (n % 17) {
    case 3:
        return QStringLiteral(" **disk**");
    case 9:
        return QStringLiteral(" `df -h`");
    default:
        return QStringLiteral(" word%1").arg(n % 97);
    }
}

// One answer of `range(0)` tokens streamed into the screen token by token, each laid out as it
// arrives; reports the whole answer and the mean of its first and last 100 tokens (after the
// first 100), which would differ if a token's cost grew with the answer.
void BM_StreamAnswer(benchmark::State &st) {
    const int tokens = int(st.range(0));
    double lastTokensMs = 0;
    double firstTokensMs = 0;
    double lastTokensCpuMs = 0;
    double firstTokensCpuMs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto screen = std::make_unique<Screen>();
        const ChatMessage placeholder = ChatMessage::assistant(QString(), kind::text);
        screen->session.appendMessage(placeholder);
        screen->session.setIsLoading(true);
        Screen::settle();
        st.ResumeTiming();
        QElapsedTimer head;
        QElapsedTimer tail;
        double headCpu = 0;
        double tailCpu = 0;
        for (int i = 0; i < tokens; ++i) {
            if (i == 100) {
                head.start();
                headCpu = threadCpuMs();
            }
            if (i == 200) {
                firstTokensMs = double(head.nsecsElapsed()) / 1e6 / 100.0;
                firstTokensCpuMs = (threadCpuMs() - headCpu) / 100.0;
            }
            if (i == tokens - 100) {
                tail.start();
                tailCpu = threadCpuMs();
            }
            screen->session.appendToContent(placeholder.id, token(i));
            QCoreApplication::sendPostedEvents();
        }
        lastTokensMs = double(tail.nsecsElapsed()) / 1e6 / 100.0;
        lastTokensCpuMs = (threadCpuMs() - tailCpu) / 100.0;
        st.PauseTiming();
        screen.reset();
        dropDeleted();
        st.ResumeTiming();
    }
    st.counters["first_token_ms"] = firstTokensMs;
    st.counters["last_token_ms"] = lastTokensMs;
    // The same as the main thread's processor time: on a busy machine the wall clock also
    // counts the waits for a core.
    st.counters["first_token_cpu_ms"] = firstTokensCpuMs;
    st.counters["last_token_cpu_ms"] = lastTokensCpuMs;
    st.counters["per_token_ms"] = benchmark::Counter(
        double(tokens) / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_ShowLargePlan)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ShowManyStepResults)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StreamAnswer)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1);
