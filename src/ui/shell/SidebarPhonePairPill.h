#pragma once

// The sidebar's reminder for a user who put phone pairing off: a small "phone: pair →" pill that
// opens the pairing screen in a sheet over the main window, and a cross that drops the reminder
// for good. The main window decides when the pill shows (phonepairing::showsReminderPill).

#include <QDialog>
#include <QPointer>
#include <QWidget>

class QAbstractButton;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class PhonePairingView;

// The pairing sheet: a window-modal dialog with a fresh pairing screen. Going on from the screen
// closes it, and so does a phone coming online, 1.2 s later (long enough to see the check mark).
class SidebarPhonePairSheet : public QDialog {
    Q_OBJECT
public:
    SidebarPhonePairSheet(state::AppState &state, QWidget *parent);
    PhonePairingView *pairingView() const { return m_view; }

private:
    void phoneChanged();

    QPointer<state::AppState> m_state;
    PhonePairingView *m_view;
    bool m_phoneConnected;
};

class SidebarPhonePairPill : public QWidget {
    Q_OBJECT
public:
    explicit SidebarPhonePairPill(state::AppState &state, QWidget *parent = nullptr);

    QAbstractButton *pillButton() const { return m_pill; }
    QAbstractButton *dismissButton() const { return m_dismiss; }
    // The sheet while it is presented, else null.
    SidebarPhonePairSheet *sheet() const;
    bool showingSheet() const { return sheet() != nullptr; }

    // The pill's action: presents the sheet (or brings the one presented forward).
    void openSheet();
    // The cross's action: no more reminders (stored by the state object).
    void dismissReminder();

private:
    QPointer<state::AppState> m_state;
    QAbstractButton *m_pill;
    QAbstractButton *m_dismiss;
    // Parented to the window, not to the pill: the window drops the pill the moment a phone comes
    // online, while the sheet stays up to show the celebration until it closes itself.
    QPointer<SidebarPhonePairSheet> m_sheet;
};

} // namespace kestro::ui
