#pragma once

// Starts a diagnosis of an event and shows its outcome as a transient toast. Lives as long as the
// state object (it is its child), so a diagnosis, its time-out and a toast's dismissal go on when
// the window that asked for them closes.

#include "platform/TaskRunner.h"
#include "state/CreateTaskResult.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestro::state {

class AppState;

class DiagnosisController : public QObject {
    Q_OBJECT
public:
    // Asks the engine for a task from an event: EventActions::createTaskFromEventSummary in the
    // application. The function must return a task that owns its arguments (take them by value).
    using CreateTask = std::function<QCoro::Task<CreateTaskResult>(QString summary, std::optional<qint64> eventId)>;

    DiagnosisController(AppState &state, CreateTask createTask);

    // Marks the state as diagnosing, asks for the task and routes the answer; a time-out
    // (the seam's diagnosisTimeout) ends the diagnosing state when no task is pending by then.
    // Returns at once. Diagnoses started close together run side by side.
    void diagnose(const QString &summary, std::optional<qint64> eventId);

    // Shows `text` as the toast and clears it after the seam's toastDismiss unless replaced.
    void showToast(const QString &text);

private:
    QCoro::Task<> runDiagnosis(QString summary, std::optional<qint64> eventId);

    AppState &m_state;
    CreateTask m_createTask;
    // Last, so it goes first: a diagnosis still waiting ends while the rest is intact.
    platform::TaskRunner m_tasks;
};

} // namespace kestro::state
