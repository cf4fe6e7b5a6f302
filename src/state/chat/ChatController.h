#pragma once

// The chat's units of work: send (follow-up or streamed command with one plain fallback), load
// and restore, approve with its progress watcher, reject and stop. Owned beside the session by
// the main window, so work started from the chat screen outlives the screen; no unit holds a
// widget. Every unit is a member coroutine that re-checks the controller and the session after
// each suspension.

#include "engine/APIClient.h"
#include "platform/TaskRunner.h"
#include "state/chat/ChatSessionModel.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kestro::state {
class AppState;
}

namespace kestro::state::chat {

class ChatController : public QObject {
    Q_OBJECT
public:
    // `state` is the application state: rejections go through it, and its refreshes tell the
    // chat how its tasks move on. Without one (tests of the chat alone) nothing is rejected.
    // The controller owns its session model, so the model is there for as long as any of the
    // controller's work runs.
    explicit ChatController(AppState *state, QObject *parent = nullptr);
    ~ChatController() override;

    ChatSessionModel &session() { return m_session; }

    // ---- sending ---------------------------------------------------------------------------------
    // Sends the trimmed input: to the attached task as a follow-up, else as a streamed command.
    void sendMessage();
    // A summary card's action: "run_command" with a command travels like a typed message.
    void handleNextAction(const TaskSummary::NextAction &action);

    // ---- loading and restore -----------------------------------------------------------------------
    // Run by the chat screen each time it comes into view, and whenever the hand-off changes
    // while it is shown. `Handoff` has pendingApprovalTaskId() and setPendingApprovalTaskId()
    // (the application state in the app).
    void onAppear(AppState &state);
    void onPendingApprovalChange(AppState &state);
    template <typename Handoff> void onAppear(Handoff &handoff) {
        if (!takeHandoff(handoff))
            loadPendingTasks();
    }
    template <typename Handoff> void onPendingApprovalChange(Handoff &handoff) { takeHandoff(handoff); }
    void startLoadTask(const QString &taskId);
    // Restores the tasks waiting for the user when the conversation is empty; at most one
    // restore runs at a time.
    void loadPendingTasks();
    bool isRestoring() const { return m_restoring; }

    // ---- approval, rejection, stop -------------------------------------------------------------------
    // Both act only on an attached task that awaits approval.
    void approveTask();
    void rejectTask();
    void stopTask();

    // Units of work still running (send, load, restore, approval, watcher, stop request).
    int runningUnits() const { return m_units.running(); }

Q_SIGNALS:
    void unitFinished();

private:
    struct ApprovalRun;

    template <typename Handoff> bool takeHandoff(Handoff &handoff) {
        const std::optional<QString> id = handoff.pendingApprovalTaskId();
        if (!id || id->isEmpty())
            return false;
        handoff.setPendingApprovalTaskId(std::nullopt);
        startLoadTask(*id);
        return true;
    }

    QCoro::Task<> performSend(QString text, platform::CancelTokenPtr cancel);
    QCoro::Task<> streamCommand(QString text, platform::CancelTokenPtr cancel);
    // The error an engine's error status came with, read from the rest of the stream.
    QCoro::Task<QString> failedStreamMessage(engine::api::StreamReply &stream);
    QCoro::Task<> fallbackCommand(QString text, platform::CancelTokenPtr cancel);
    QCoro::Task<> loadTask(QString taskId, platform::CancelTokenPtr cancel);
    QCoro::Task<> fetchPendingTasks();
    void restorePendingTasks(const QList<QJsonObject> &tasks);
    QCoro::Task<> watchTaskProgress(QString taskId, std::shared_ptr<ApprovalRun> run);
    QCoro::Task<> sendApproval(QString taskId, std::shared_ptr<ApprovalRun> run, platform::CancelTokenPtr cancel);
    void finishApproval(const QString &taskId, const QByteArray &body, const std::shared_ptr<ApprovalRun> &run);
    void approvalFailed(const QString &description, const std::shared_ptr<ApprovalRun> &run);
    QCoro::Task<> requestStop(QString taskId);
    void learnPolledStatuses(const QList<QJsonObject> &tasks);

    // A unit stopped by the user: shown like a failed request, and nothing more is sent.
    void showCancelled();

    ChatSessionModel m_session;
    QPointer<AppState> m_state;
    bool m_restoring = false;
    // Last, so it goes first: units still running end while the rest of the controller is intact.
    platform::TaskRunner m_units;
};

} // namespace kestro::state::chat
