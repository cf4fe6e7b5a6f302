#include "ui/chat/ChatTab.h"

#include "state/AppState.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/MonitoringWidgets.h"

#include <QVBoxLayout>

namespace kestro {

using namespace KestroTheme;

ChatTab::ChatTab(AppState &state, ChatSessionModel &session, QWidget *parent)
    : QWidget(parent), m_state(&state), m_session(&session) {
    setObjectName(QStringLiteral("chatTab"));
    paintBackground(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(int(spacingL), int(spacingL), int(spacingL), int(spacingL));
    auto *title = new TextLabel(KestroTheme::font(fontFamily, 28, Weight::Medium), textPrimary(), this);
    title->setText(QStringLiteral("Chat"));
    layout->addWidget(title);
    m_label = new TextLabel(KestroTheme::font(fontFamily, 13, Weight::Regular), textSecondary(), this);
    m_label->setObjectName(QStringLiteral("chatStatus"));
    layout->addWidget(m_label);
    layout->addStretch(1);
    connect(&state, &AppState::pendingApprovalTaskIdChanged, this, [this] {
        if (isVisible())
            takeHandoff();
    });
    connect(&session, &ChatSessionModel::changed, this, &ChatTab::sync);
    sync();
}

QString ChatTab::text() const { return m_label->text(); }

void ChatTab::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    takeHandoff();
}

void ChatTab::takeHandoff() {
    if (!m_state || !m_session)
        return;
    const std::optional<QString> id = m_state->pendingApprovalTaskId();
    if (!id || id->isEmpty())
        return;
    m_state->setPendingApprovalTaskId(std::nullopt);
    m_session->setCurrentTaskId(*id);
}

void ChatTab::sync() {
    if (!m_session)
        return;
    const auto &id = m_session->currentTaskId();
    m_label->setText(id ? QStringLiteral("Task ") + *id : QStringLiteral("No conversation yet"));
}

}  // namespace kestro
