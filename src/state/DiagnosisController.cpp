#include "state/DiagnosisController.h"

#include "platform/Platform.h"
#include "state/AppState.h"

#include <QTimer>

namespace kestro::state {

DiagnosisController::DiagnosisController(AppState &state, CreateTask createTask)
    : QObject(&state), m_state(state), m_createTask(std::move(createTask)) {}

void DiagnosisController::diagnose(const QString &summary, std::optional<qint64> eventId) {
    m_state.setDiagnosingInProgress(true);
    m_tasks.start(&DiagnosisController::runDiagnosis, this, summary, eventId);
    // The time-out runs on its own; a later diagnosis does not cancel it.
    QTimer::singleShot(platform::seam().delays.diagnosisTimeout, Qt::PreciseTimer, this, [this] {
        if (m_state.pendingTasks().isEmpty())
            m_state.setDiagnosingInProgress(false);
    });
}

QCoro::Task<> DiagnosisController::runDiagnosis(QString summary, std::optional<qint64> eventId) {
    if (!m_createTask) {
        co_return;
    }
    const CreateTaskResult result = co_await m_createTask(summary, eventId);
    switch (result.kind) {
    case CreateTaskResult::Kind::Started:
        // The task opens in the chat once its plan arrives; the diagnosing state lasts until the
        // poll sees the task (or the time-out finds none).
        m_state.setPendingApprovalTaskId(result.text);
        break;
    case CreateTaskResult::Kind::Message:
        m_state.setDiagnosingInProgress(false);
        showToast(result.text);
        break;
    case CreateTaskResult::Kind::Failed:
        m_state.setDiagnosingInProgress(false);
        showToast(QStringLiteral("Couldn't start diagnosis: ") + result.text);
        break;
    }
}

void DiagnosisController::showToast(const QString &text) { m_state.showToast(text); }

} // namespace kestro::state
