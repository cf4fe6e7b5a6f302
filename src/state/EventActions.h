#pragma once

// What the user (or the demo break) does with the engine's events and tasks: ask for a task that
// diagnoses an alert, close events, turn a waiting task down. It lives as long as the state object,
// so a rejection that a chat started goes on, refresh included, when that chat is gone.

#include "platform/TaskRunner.h"
#include "state/CreateTaskResult.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace kestro::state {

class AppState;

class EventActions : public QObject {
    Q_OBJECT
public:
    explicit EventActions(AppState &state);

    QCoro::Task<CreateTaskResult> createTaskFromEventSummary(QString summary, std::optional<qint64> eventId);
    QCoro::Task<void> resolveEventsBackend(QString summary);
    QCoro::Task<void> rejectTask(QString sessionId);
    // rejectTask as this object's own work: it goes on when the caller (a chat that closes) does
    // not. Returns at once.
    void startRejectingTask(const QString &sessionId);

    // Work started here that has not ended yet.
    const platform::TaskRunner &tasks() const { return m_tasks; }

private:
    AppState &m_state;
    // Last, so it goes first: work still running ends while the rest is intact.
    platform::TaskRunner m_tasks;
};

} // namespace kestro::state
