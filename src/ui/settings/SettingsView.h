#pragma once

// The settings page: a header with the title (and "Log Out" in production), a row of tab buttons
// for the run mode's tabs, the selected tab's content and a footer with the application version.
// The selected tab is the page's only state: a new page starts on the run mode's first tab, and a
// tab requested through AppState::pendingSettingsTab is applied when the page is shown and
// whenever the request changes (the rules live in state/SettingsPage.h).

#include "state/SettingsPage.h"
#include "ui/components/PaintedButton.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class TextButton;

// A tab button: the tab's glyph and title on a raised rounded plate while checked (the page
// keeps its tabs in an exclusive group), bare otherwise; the whole padded rectangle takes the
// click.
class SettingsTabButton : public PaintedButton {
    Q_OBJECT
public:
    SettingsTabButton(state::settingspage::Tab tab, QWidget *parent = nullptr);
    state::settingspage::Tab tab() const { return m_tab; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter &painter, const ButtonFace &face) override;

private:
    QFont titleFont() const;

    state::settingspage::Tab m_tab;
};

class SettingsView : public QWidget {
    Q_OBJECT
public:
    using Tab = state::settingspage::Tab;

    explicit SettingsView(state::AppState &state, QWidget *parent = nullptr);
    Tab selectedTab() const { return m_selected; }
    // The action of a tab button: shows that tab's content. Nothing is saved or sent.
    void select(Tab tab);

    // The selected tab's content widget (LlmTab, WatchersSettingsView or InfrastructureTab).
    QWidget *tabContent() const { return m_tabContent; }
    QList<SettingsTabButton *> tabButtons() const { return m_buttons; }
    // "Log Out"; nothing in beta run mode.
    QAbstractButton *logOutButton() const;

protected:
    void showEvent(QShowEvent *) override;

private:
    void applyPendingTab();
    void showTab(Tab tab);

    QPointer<state::AppState> m_state;
    Tab m_selected;
    QList<SettingsTabButton *> m_buttons;
    QButtonGroup *m_group = nullptr;
    TextButton *m_logOut = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    QHBoxLayout *m_row = nullptr;
    QWidget *m_tabContent = nullptr;
};

} // namespace kestro::ui
