#include "ui/chat/ChatTab.h"

#include "state/AppState.h"
#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/MonitoringWidgets.h"

#include <QVBoxLayout>

namespace kestro {

using namespace KestroTheme;

ChatTab::ChatTab(AppState &state, chat::ChatSessionModel &session, chat::ChatController &controller, QWidget *parent)
    : QWidget(parent), m_state(&state), m_session(&session), m_controller(&controller) {
    setObjectName(QStringLiteral("chatTab"));
    paintBackground(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(int(spacingL), int(spacingL), int(spacingL), int(spacingL));
    auto *title = new TextLabel(KestroTheme::font(fontFamily, 28, Weight::Medium), textPrimary(), this);
    title->setText(QStringLiteral("Chat"));
    layout->addWidget(title);
    m_label = new TextLabel(KestroTheme::font(fontFamily, 13, Weight::Regular), textSecondary(), this);
    m_label->setWordWrap(true);
    m_label->setObjectName(QStringLiteral("chatStatus"));
    layout->addWidget(m_label);
    layout->addStretch(1);
    connect(&state, &AppState::pendingApprovalTaskIdChanged, this, [this] {
        if (isVisible() && m_state && m_controller)
            m_controller->onPendingApprovalChange(*m_state);
    });
    connect(&session, &chat::ChatSessionModel::changed, this, &ChatTab::sync);
    sync();
}

QString ChatTab::text() const { return m_label->text(); }

void ChatTab::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_state && m_controller)
        m_controller->onAppear(*m_state);
}

void ChatTab::sync() {
    if (!m_session)
        return;
    QStringList lines;
    if (const auto &id = m_session->currentTaskId())
        lines.append(QStringLiteral("Task ") + *id);
    for (const chat::ChatMessage &m : m_session->messages())
        lines.append(m.content);
    m_label->setText(lines.isEmpty() ? QStringLiteral("No conversation yet") : lines.join(QLatin1Char('\n')));
}

} // namespace kestro
