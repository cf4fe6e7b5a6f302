// The chat screen with a long conversation (500 and 5,000 rows): the time to build and show it
// at its newest row, the time one streamed token takes to reach the screen (goal: under 2 ms at
// 5,000 rows), and the resident memory with the screen shown.

#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "support/DashboardScenarios.h"
#include "support/ProcessMemory.h"
#include "ui/chat/ChatListView.h"
#include "ui/chat/ChatTab.h"
#include "ui/components/KestroTheme.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <memory>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::ui;
using namespace kestro::state::chat;
using namespace kestro::ui::chat;

namespace {

// A conversation as a long session makes it: questions, answers, plans and their step results.
void fill(ChatSessionModel &session, int rows) {
    for (int i = 0; i < rows; ++i) {
        switch (i % 5) {
        case 0:
            session.appendMessage(
                ChatMessage::make(role::user, QStringLiteral("Why is api %1 slow?").arg(i), kind::text));
            break;
        case 1:
            session.appendMessage(ChatMessage::assistant(
                QStringLiteral("The **api** pool %1 waits on `postgres`; the slow query log shows a missing index "
                               "on orders.created_at, and the connection pool is exhausted at peak.")
                    .arg(i),
                kind::text));
            break;
        case 2: {
            ChatMessage plan = ChatMessage::assistant(QString(), kind::steps);
            plan.steps =
                QList<TaskStep>{{{QStringLiteral("command"), QStringLiteral("echo 'Index' && psql -c 'create index'")},
                                 {QStringLiteral("description"), QStringLiteral("Add the index")}},
                                {{QStringLiteral("command"), QStringLiteral("docker restart api")},
                                 {QStringLiteral("description"), QStringLiteral("Restart the api")}}};
            plan.taskId = QStringLiteral("task-%1").arg(i);
            session.appendMessage(plan);
            break;
        }
        case 3:
            session.appendMessage(ChatMessage::assistant(
                QStringLiteral("✓ docker restart api\napi\nrestarted in 2.1 s\nhealthy\nlistening on :8080"),
                kind::result));
            break;
        default:
            session.appendMessage(
                ChatMessage::assistant(QStringLiteral("Done: api %1 answers in 40 ms.").arg(i), kind::text));
            break;
        }
    }
}

struct Screen {
    test::QuietState quiet;
    ChatController controller{&quiet.state()};
    ChatSessionModel &session = controller.session();
    std::unique_ptr<ChatTab> tab;

    explicit Screen(int rows) {
        fill(session, rows);
        session.appendMessage(ChatMessage::assistant(QStringLiteral("Streaming"), kind::text));
    }
    void show() {
        tab = std::make_unique<ChatTab>(quiet.state(), session, controller);
        tab->resize(1000, 760);
        tab->show();
        QCoreApplication::processEvents();
    }
};

void BM_ChatScreenBuild(benchmark::State &st) {
    for (auto _ : st) {
        st.PauseTiming();
        auto screen = std::make_unique<Screen>(int(st.range(0)));
        st.ResumeTiming();
        screen->show();
        benchmark::DoNotOptimize(screen->tab->messageList()->builtRowCount());
        st.PauseTiming();
        st.counters["rows_built"] = double(screen->tab->messageList()->builtRowCount());
        st.counters["rss_MiB"] = double(test::residentKiB()) / 1024.0;
        screen.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        st.ResumeTiming();
    }
}

// One token into the streamed (last) row, with the screen at its newest row, until the screen
// has laid it out (the posted layout requests included).
void BM_ChatStreamToken(benchmark::State &st) {
    Screen screen(int(st.range(0)));
    screen.show();
    const QUuid streaming = screen.session.messages().last().id;
    qint64 tokens = 0;
    for (auto _ : st) {
        screen.session.appendToContent(streaming, QStringLiteral(" word"));
        QCoreApplication::sendPostedEvents();
        ++tokens;
        if (tokens % 400 == 0) {
            // Keep the streamed row a realistic size: a new reply every 400 tokens.
            st.PauseTiming();
            screen.session.setContentAndType(streaming, QStringLiteral("Streaming"), kind::text);
            QCoreApplication::sendPostedEvents();
            st.ResumeTiming();
        }
    }
    st.counters["rows_built"] = double(screen.tab->messageList()->builtRowCount());
    st.counters["rss_MiB"] = double(test::residentKiB()) / 1024.0;
}

} // namespace

BENCHMARK(BM_ChatScreenBuild)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatStreamToken)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);
