#pragma once

// The main window's content once the user is admitted: a sidebar of destinations (with the
// pending-approval badges, the engine status line and the phone-pair reminder) beside a detail
// column that shows the dashboard, the machine screen, the chat or the settings page, with the
// transient toast over it and the events sheet above the window. It turns the dashboard's seven
// callbacks into changes of the selection and of the shared state, and records screen views.

#include "state/Navigation.h"
#include "ui/components/PaintedButton.h"
#include "ui/monitoring/DashboardView.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QSplitter;
class QVBoxLayout;

namespace kestro::state {
class AppState;
class DemoRuntimeCheck;
class DiagnosisController;
namespace chat {
class ChatController;
class ChatSessionModel;
} // namespace chat
} // namespace kestro::state

namespace kestro::ui {

class Dot;
class EventsView;
class TextLabel;
class ToastOverlay;

// One sidebar entry, checked while its destination shows (the window keeps the rows in an
// exclusive group). Its destination is fixed; the checked look and the badge are updated in
// place, so a press or the keyboard focus on the row survives every refresh of the state.
class SidebarRow : public PaintedButton {
    Q_OBJECT
public:
    SidebarRow(state::SidebarDestination destination, std::optional<int> badge, QWidget *parent = nullptr);
    state::SidebarDestination destination() const { return m_destination; }
    std::optional<int> badge() const { return m_badge; }
    void setBadge(std::optional<int> badge);
    // The badge's text as drawn, or "" when no badge shows.
    QString badgeText() const;
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter &painter, const ButtonFace &face) override;

private:
    state::SidebarDestination m_destination;
    std::optional<int> m_badge;
};

// The window below a sheet is blocked while the sheet is up, and its Ctrl+Q with it: the sheet
// hands the key on to the window's quit shortcut.
void forwardQuitShortcut(QDialog *sheet);

// The events sheet: a window-modal dialog over the main window holding the events list.
class EventsSheet : public QDialog {
    Q_OBJECT
public:
    EventsSheet(state::AppState &state, std::function<void(const QString &)> onDiagnose, QWidget *parent);
    EventsView *view() const { return m_view; }

private:
    EventsView *m_view;
};

class MainWindowView : public QWidget {
    Q_OBJECT
public:
    MainWindowView(state::AppState &state, state::DiagnosisController &diagnosis, QWidget *parent = nullptr);
    ~MainWindowView() override;

    state::SidebarDestination selection() const { return m_selection; }
    // A row press: shows the destination (recording the change when it is one).
    void select(state::SidebarDestination destination);
    QList<SidebarRow *> rows() const { return m_rows; }
    SidebarRow *row(state::SidebarDestination destination) const;

    bool eventLogShown() const { return m_eventLogShown; }
    void setEventLogShown(bool shown);
    EventsSheet *eventsSheet() const { return m_sheet; }

    // The screen in the detail column now.
    QWidget *detailScreen() const { return m_screen; }
    state::chat::ChatSessionModel &chatSession() const { return *m_chatSession; }
    state::chat::ChatController &chatController() const { return *m_chatController; }
    // The demo card's container-runtime check: one per window, so its waits outlive the card.
    state::DemoRuntimeCheck &demoRuntimeCheck() const { return *m_demoCheck; }
    const DashboardView::Callbacks &dashboardCallbacks() const { return m_callbacks; }
    QString engineStatusText() const;
    QWidget *phonePairPill() const { return m_pill; }
    ToastOverlay *toastOverlay() const { return m_toast; }
    QSplitter *splitter() const { return m_splitter; }

    // Starts a diagnosis of an event (the dashboard's and the sheet's "Diagnose & fix").
    void diagnose(const QString &summary, std::optional<qint64> eventId);

protected:
    void showEvent(QShowEvent *) override;

private:
    QWidget *buildSidebar();
    // Brings the rows to the visible destinations: rows are created or removed only when that
    // set changes; the selected look and the badges are updated in place.
    void syncRows();
    void syncFooter();
    void runSelectionCheck();
    void showScreen();
    void openDocker();

    QPointer<state::AppState> m_state;
    state::DiagnosisController &m_diagnosis;
    state::SidebarDestination m_selection = state::SidebarDestination::Dashboard;
    // The conversation and its work belong to the window content, so they survive switching
    // destinations (the chat screen itself is rebuilt each time).
    state::chat::ChatController *m_chatController; // owns the chat's session model
    state::chat::ChatSessionModel *m_chatSession;
    state::DemoRuntimeCheck *m_demoCheck;
    bool m_eventLogShown = false;
    bool m_didLogInitialScreen = false;
    DashboardView::Callbacks m_callbacks;

    QSplitter *m_splitter = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<SidebarRow *> m_rows;
    QButtonGroup *m_rowGroup = nullptr;
    Dot *m_engineDot = nullptr;
    TextLabel *m_engineText = nullptr;
    QVBoxLayout *m_footer = nullptr;
    QPointer<QWidget> m_pill;
    QWidget *m_detail = nullptr;
    QVBoxLayout *m_detailLayout = nullptr;
    QPointer<QWidget> m_screen;
    ToastOverlay *m_toast = nullptr;
    QPointer<EventsSheet> m_sheet;
};

} // namespace kestro::ui
