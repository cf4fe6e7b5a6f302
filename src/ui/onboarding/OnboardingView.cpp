#include "ui/onboarding/OnboardingView.h"

#include "state/AppState.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/MonitoringWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kestro {

using namespace KestroTheme;

// ---- OnboardingView ------------------------------------------------------------------------------------

OnboardingView::OnboardingView(AppState &state, QWidget *parent) : QWidget(parent), m_state(&state) {
    setObjectName(QStringLiteral("onboardingView"));
    paintBackground(this);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    m_title = new TextLabel(KestroTheme::font(fontFamily, 28, Weight::Medium), textPrimary(), this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setObjectName(QStringLiteral("onboardingStep"));
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    layout->addSpacing(int(spacingL));
    m_continue = new RoundedButton(RoundedButton::Style::Primary, QStringLiteral("Continue"), this);
    m_continue->setObjectName(QStringLiteral("onboardingContinue"));
    connect(m_continue, &QAbstractButton::clicked, this, &OnboardingView::advance);
    layout->addWidget(m_continue, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    sync();
}

void OnboardingView::advance() {
    switch (m_step) {
    case Step::Welcome:
        m_step = Step::Stack;
        break;
    case Step::Stack:
        m_step = Step::PhonePair;
        break;
    case Step::PhonePair:
        if (m_state) {
            AppState &state = *m_state;
            state.setIsOnboarded(true);
            state.saveSettings();
            state.startDaemon();
        }
        return;
    }
    sync();
}

void OnboardingView::sync() {
    switch (m_step) {
    case Step::Welcome:
        m_title->setText(QStringLiteral("Welcome"));
        break;
    case Step::Stack:
        m_title->setText(QStringLiteral("Your stack"));
        break;
    case Step::PhonePair:
        m_title->setText(QStringLiteral("Pair your phone"));
        break;
    }
}

// ---- SidebarPhonePairPill --------------------------------------------------------------------------------

SidebarPhonePairPill::SidebarPhonePairPill(AppState &state, QWidget *parent) : QWidget(parent), m_state(&state) {
    setObjectName(QStringLiteral("phonePairPill"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(spacingXS));
    auto *text = new TextLabel(KestroTheme::font(fontFamily, 12, Weight::Medium), textSecondary(), this);
    text->setText(QStringLiteral("Pair your phone"));
    row->addWidget(text);
    row->addStretch(1);
    m_dismiss =
        new TextButton(QStringLiteral("×"), KestroTheme::font(fontFamily, 12, Weight::Medium), textTertiary(), this);
    m_dismiss->setObjectName(QStringLiteral("phonePairDismiss"));
    m_dismiss->setToolTip(QStringLiteral("Dismiss"));
    connect(m_dismiss, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->setPhonePairDeferred(false);
    });
    row->addWidget(m_dismiss);
}

} // namespace kestro
