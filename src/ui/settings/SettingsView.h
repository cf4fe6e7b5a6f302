#pragma once

// A deliberately minimal settings page that stands in until the real one lands: its tabs follow
// the run mode and it applies a tab requested through AppState::pendingSettingsTab as the real
// page does (the rules live in state/SettingsPage.h); the tabs have no content yet.

#include "state/SettingsPage.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;

namespace kestro {

class AppState;
class TextLabel;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    using Tab = settingspage::Tab;

    explicit SettingsView(AppState &state, QWidget *parent = nullptr);
    Tab selectedTab() const { return m_selected; }
    void select(Tab tab);

protected:
    void showEvent(QShowEvent *) override;

private:
    void applyPendingTab();

    QPointer<AppState> m_state;
    Tab m_selected;
    QList<QAbstractButton *> m_buttons;
    TextLabel *m_content;
};

} // namespace kestro
