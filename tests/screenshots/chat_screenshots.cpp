// The chat screen in the main window at five moments of a conversation: empty, a reply
// streaming in, a diagnosis with its plan, the plan executing, and the finished run with its
// summary card. Built from fixture rows; nothing is sent anywhere.

#include "app/WindowRouter.h"
#include "shell_screenshots.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "state/chat/ChatSessionModel.h"
#include "ui/shell/MainWindowView.h"

#include <QDir>

using namespace kestro::app;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;

namespace kestro {

namespace {

// A coroutine that ignores both arguments and finishes with a default-constructed result, so the
// controller gets a callable of the right type and no task is created.
QCoro::Task<CreateTaskResult> noTask(QString, std::optional<qint64>) { co_return CreateTaskResult{}; }

using chat::ChatMessage;
namespace kind = chat::kind;
namespace role = chat::role;

// The plan row and the session's current task both use this id, which is what links the running
// task to the plan on screen.
const QString kTask = QStringLiteral("sess-4f2a");

// Builds the row in two steps: the factory sets text and kind, and the severity is assigned
// afterwards because it is not passed to the factory.
ChatMessage diagnosis() {
    ChatMessage m = ChatMessage::assistant(
        QStringLiteral("**nginx** is healthy but still runs the default `worker_processes 1`, so requests queue "
                       "behind one worker at peak. The tuned configuration is already on disk; a reload applies it "
                       "without dropping connections."),
        kind::diagnosis);
    m.severity = QStringLiteral("medium");
    return m;
}

ChatMessage plan() {
    // The text stays empty because the content of a steps row is in its list of steps.
    ChatMessage m = ChatMessage::assistant(QString(), kind::steps);
    // A step is a set of key and value pairs. Both steps carry the keys "command" and
    // "description".
    m.steps = QList<TaskStep>{{{QStringLiteral("command"), QStringLiteral("echo 'Checking configuration' && nginx -t")},
                               {QStringLiteral("description"), QStringLiteral("Check the configuration")}},
                              {{QStringLiteral("command"), QStringLiteral("systemctl reload nginx")},
                               {QStringLiteral("description"), QStringLiteral("Reload without dropping connections")}}};
    // Must equal the id given to setCurrentTaskId below for the row and the session to name the
    // same task.
    m.taskId = kTask;
    return m;
}

// Fills a summary first and then attaches it to an ordinary result row, so the row has both a
// plain text and the card's fields.
ChatMessage summaryRow() {
    chat::TaskSummary s;
    s.status = QStringLiteral("resolved");
    s.headline = QStringLiteral("nginx reloaded with 8 workers");
    // Four lines joined by newlines, which gives the card a detail text of several lines to lay
    // out.
    s.detail = QStringLiteral("The configuration test passed.\nThe reload kept every open connection.\n"
                              "8 workers answer now.\nLatency at peak fell from 480 ms to 35 ms.");
    // An action is a label, a kind of action and its argument, in that order.
    s.nextActions = {{QStringLiteral("Show workers"), QStringLiteral("run_command"), QStringLiteral("ps -C nginx")},
                     {QStringLiteral("Check latency"), QStringLiteral("run_command"), QStringLiteral("curl -w")}};
    ChatMessage m = ChatMessage::assistant(QStringLiteral("nginx reloaded; 8 workers are running now."), kind::result);
    m.summary = s;
    return m;
}

} // namespace

// Plays one conversation through a single window and session. Rows are appended and not removed,
// so a picture also contains the rows of those before it, and the order of the blocks below is
// part of the result. A missing shell ends the run with false, while a picture that fails to save
// just turns the result false and lets the rest go on.
bool renderChatScreens(AppState &state, const QDir &dir) {
    bool ok = true;
    const QList<qreal> scales{1.0, 2.0};
    auto *diagnosisController = new DiagnosisController(state, noTask);
    // Set before the window is built, because the cast below needs the router's current view to be
    // the main window view.
    state.setIsOnboarded(true);
    MainWindow window(state, *diagnosisController, {});
    window.resize(1000, 680);
    window.show();
    settleEvents();
    auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
    // The cast gives null for any other view, and without the shell there is no session to fill.
    if (!shell)
        return false;
    state::chat::ChatSessionModel &session = shell->chatSession();
    shell->select(SidebarDestination::Chat);
    settleEvents();
    // Settles the window before saving, so changes made just before the call are in the picture.
    // Because &= does not short-circuit, the 2x picture is still attempted when the 1x one fails.
    // Six calls at two scales make twelve saves.
    const auto capture = [&](const QString &name) {
        settleEvents();
        for (qreal scale : scales)
            ok &= saveScreenshot(window, dir, name, scale);
    };
    capture(QStringLiteral("chat-empty"));

    session.appendMessage(
        ChatMessage::make(role::user, QStringLiteral("Why is the site slow at lunch time?"), kind::text));
    // The text breaks off in mid-sentence and the loading flag goes on after it, which together
    // stand for a reply that is still arriving.
    session.appendMessage(ChatMessage::assistant(
        QStringLiteral("CPU is at 38% and memory at 71%. The slow answers come from **nginx**: it still runs one "
                       "worker, and at lunch"),
        kind::text));
    session.setIsLoading(true);
    capture(QStringLiteral("chat-streaming"));

    // Ends the streaming moment before new rows arrive; otherwise the plan's picture would still
    // show a session that is loading.
    session.setIsLoading(false);
    session.appendMessage(ChatMessage::make(role::user, QStringLiteral("Please restart nginx"), kind::text));
    session.appendMessage(diagnosis());
    session.appendMessage(plan());
    // Set after the plan row is in place, with the same id as that row.
    session.setCurrentTaskId(kTask);
    capture(QStringLiteral("chat-plan"));

    // The executing moment needs both flags: approving and loading are separate states of the
    // session.
    session.setIsApproving(true);
    session.setIsLoading(true);
    session.appendMessage(ChatMessage::assistant(QStringLiteral("Executing…"), kind::text));
    // The first line is a check mark with the command, and the lines after it are that command's
    // output.
    session.appendMessage(ChatMessage::assistant(
        QStringLiteral("✓ nginx -t\nnginx: the configuration file /etc/nginx/nginx.conf syntax is ok\n"
                       "nginx: configuration file /etc/nginx/nginx.conf test is successful\n"
                       "worker_processes 8\nworker_connections 1024"),
        kind::result));
    capture(QStringLiteral("chat-executing"));

    session.appendMessage(ChatMessage::assistant(QStringLiteral("✓ systemctl reload nginx"), kind::result));
    session.appendMessage(summaryRow());
    // Both flags and the task id are cleared before the picture, so the summary is shown with no
    // task current.
    session.setIsApproving(false);
    session.setIsLoading(false);
    session.setCurrentTaskId(std::nullopt);
    capture(QStringLiteral("chat-summary"));

    // A code change: coloured lines on bands that reach across the view.
    session.appendMessage(
        ChatMessage::make(role::user, QStringLiteral("What did you change in nginx.conf?"), kind::text));
    // Text in unified diff form with file headers, a hunk header, unchanged lines, one removed
    // line and one added line, so the different line styles all appear in one picture.
    session.appendMessage(ChatMessage::assistant(
        QStringLiteral("--- a/etc/nginx/nginx.conf\n+++ b/etc/nginx/nginx.conf\n@@ -1,4 +1,4 @@\n user www-data;\n"
                       "-worker_processes 1;\n+worker_processes auto;\n pid /run/nginx.pid;\n"),
        kind::diff));
    capture(QStringLiteral("chat-diff"));
    return ok;
}

} // namespace kestro
