#pragma once

#include "ui/components/CoalescedRefresh.h"

// The home screen: the machine's status as one large ring with a headline, subtitle and the next
// action (hero layout), or, with two or more tasks awaiting approval, a list of them (multi-issue
// layout). It changes nothing itself: every control calls one of seven optional callbacks of the
// window that places it. Every text and condition is derived afresh from AppState on each redraw.

#include "platform/SettingsKeys.h"
#include "state/DashboardState.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class StatusRing;
class TextLabel;
class SparkLine;
class TextButton;
class SpringAnimator;
class IssueRow;

class DashboardView : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const QString &taskId)> onApproveTask;
        std::function<void(const QString &taskId)> onSeeDiagnosis;
        std::function<void()> onSeeLogs;
        std::function<void()> onSeeEvents;
        std::function<void()> onOpenDocker;
        std::function<void(const QString &summary, std::optional<qint64> eventId)> onDiagnoseCritical;
        std::function<void()> onRunDemo; // without it the demo offer is hidden
    };

    // The user-defaults key of the first-run coach card placed over the dashboard.
    static inline const QString coachFlagKey = platform::settings::hasSeenFirstRunCoach.key();

    DashboardView(state::AppState &state, Callbacks callbacks = {}, QWidget *parent = nullptr);
    ~DashboardView() override;

    // Places the first-run coach card over the top-right corner (24 points in from the top and
    // the trailing edge, measured from its contents rectangle: its margins may hold a shadow);
    // the dashboard takes ownership. It sizes itself to its content.
    void setCoachCard(QWidget *card);
    QWidget *coachCard() const { return m_coach; }

    // Re-derives everything from the state now (changes of the state schedule this on their own,
    // once per turn of the event loop).
    void refresh();

    const state::dashboard::Derived &derived() const { return m_derived; }
    state::dashboard::Layout currentLayout() const { return m_derived.layout; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    class Hero;
    class MultiIssue;

    void scheduleRefresh();
    void placeCoach();
    // The coach card says everything is green: it learns whether that is so.
    void tellCoachWhetherCalm();
    void perform(state::dashboard::Action action);
    void approveTask(const QString &taskId);

    QPointer<state::AppState> m_state;
    Callbacks m_callbacks;
    state::dashboard::Derived m_derived;
    QString m_firstTaskId; // values of the state last drawn, passed by the buttons
    CoalescedRefresh m_refresher{this, [this] { refresh(); }};
    Hero *m_hero = nullptr;
    QScrollArea *m_heroScroll = nullptr;
    MultiIssue *m_multi = nullptr;
    QPointer<QWidget> m_coach;
};

} // namespace kestro::ui
