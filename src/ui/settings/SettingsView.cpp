#include "ui/settings/SettingsView.h"

#include "state/AppState.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/MonitoringWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestro {

using namespace KestroTheme;

SettingsView::SettingsView(AppState &state, QWidget *parent)
    : QWidget(parent), m_state(&state), m_selected(settingspage::defaultTab(appmode::isProduction())) {
    setObjectName(QStringLiteral("settingsView"));
    paintBackground(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(int(spacingL), int(spacingL), int(spacingL), int(spacingL));
    layout->setSpacing(int(spacingM));
    auto *title = new TextLabel(KestroTheme::font(fontFamily, 28, Weight::Medium), textPrimary(), this);
    title->setText(QStringLiteral("Settings"));
    layout->addWidget(title);
    auto *row = new QHBoxLayout;
    row->setSpacing(int(spacingXS));
    for (Tab t : settingspage::visibleTabs(appmode::isProduction())) {
        auto *b = new TextButton(settingspage::title(t), KestroTheme::font(fontFamily, 13, Weight::Medium),
                                 textSecondary(), this);
        b->setObjectName(QStringLiteral("tab-") + settingspage::raw(t));
        connect(b, &QAbstractButton::clicked, this, [this, t] { select(t); });
        m_buttons.append(b);
        row->addWidget(b);
    }
    row->addStretch(1);
    layout->addLayout(row);
    m_content = new TextLabel(KestroTheme::font(fontFamily, 13, Weight::Regular), textTertiary(), this);
    m_content->setObjectName(QStringLiteral("settingsContent"));
    layout->addWidget(m_content);
    layout->addStretch(1);
    connect(&state, &AppState::pendingSettingsTabChanged, this, &SettingsView::applyPendingTab);
    select(m_selected);
}

void SettingsView::select(Tab tab) {
    m_selected = tab;
    m_content->setText(settingspage::title(tab));
}

void SettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    applyPendingTab();
}

void SettingsView::applyPendingTab() {
    if (!m_state)
        return;
    const std::optional<Tab> tab =
        settingspage::pendingTabSelection(m_state->pendingSettingsTab(), appmode::isProduction());
    if (!tab)
        return; // no request, or a word that names no tab: it stays pending
    select(*tab);
    m_state->setPendingSettingsTab(std::nullopt);
}

} // namespace kestro
