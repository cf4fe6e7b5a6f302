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

QString SettingsView::raw(Tab t) {
    switch (t) {
    case Tab::Llm:
        return QStringLiteral("llm");
    case Tab::Monitoring:
        return QStringLiteral("monitoring");
    case Tab::Infrastructure:
        return QStringLiteral("infrastructure");
    }
    return {};
}

QString SettingsView::title(Tab t) {
    switch (t) {
    case Tab::Llm:
        return QStringLiteral("LLM");
    case Tab::Monitoring:
        return QStringLiteral("Monitoring");
    case Tab::Infrastructure:
        return QStringLiteral("Infrastructure");
    }
    return {};
}

std::optional<SettingsView::Tab> SettingsView::tabFromRaw(const QString &value) {
    for (Tab t : {Tab::Llm, Tab::Monitoring, Tab::Infrastructure})
        if (raw(t) == value)
            return t;
    return std::nullopt;
}

QList<SettingsView::Tab> SettingsView::tabs() {
    if (appmode::isProduction())
        return {Tab::Llm, Tab::Monitoring, Tab::Infrastructure};
    return {Tab::Monitoring, Tab::Infrastructure};
}

SettingsView::SettingsView(AppState &state, QWidget *parent)
    : QWidget(parent), m_state(&state), m_selected(tabs().first()) {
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
    for (Tab t : tabs()) {
        auto *b = new TextButton(SettingsView::title(t), KestroTheme::font(fontFamily, 13, Weight::Medium),
                                 textSecondary(), this);
        b->setObjectName(QStringLiteral("tab-") + raw(t));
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
    m_content->setText(title(tab));
}

void SettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    applyPendingTab();
}

void SettingsView::applyPendingTab() {
    if (!m_state)
        return;
    const std::optional<QString> word = m_state->pendingSettingsTab();
    if (!word)
        return;
    const std::optional<Tab> tab = tabFromRaw(*word);
    if (!tab)
        return; // a word that names no tab stays pending
    select(tabs().contains(*tab) ? *tab : Tab::Infrastructure);
    m_state->setPendingSettingsTab(std::nullopt);
}

} // namespace kestro
