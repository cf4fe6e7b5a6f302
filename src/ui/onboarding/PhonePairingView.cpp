#include "ui/onboarding/PhonePairingView.h"

#include "state/AppState.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/MonitoringWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestro {

using namespace KestroTheme;

PhonePairingView::PhonePairingView(AppState &state, std::function<void()> onNext, QWidget *parent)
    : QWidget(parent), m_state(&state), m_onNext(std::move(onNext)) {
    setObjectName(QStringLiteral("phonePairingView"));
    paintBackground(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(int(spacingXL), int(spacingL), int(spacingXL), 28);
    column->addStretch(1);
    auto *title = new TextLabel(KestroTheme::font(fontFamily, 28, Weight::Semibold), textPrimary(), this);
    title->setAlignment(Qt::AlignCenter);
    title->setText(QStringLiteral("Pair your phone"));
    column->addWidget(title);
    column->addStretch(1);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    m_pairLater = new QuietLinkButton(QStringLiteral("Pair later"), this);
    m_pairLater->setObjectName(QStringLiteral("pairLater"));
    connect(m_pairLater, &QAbstractButton::clicked, this, [this] {
        // The deferral is stored before the flow moves on.
        if (m_state)
            m_state->setPhonePairDeferred(true);
        if (m_onNext)
            m_onNext();
    });
    row->addWidget(m_pairLater);
    row->addStretch(1);
    m_proceed = new RoundedButton(RoundedButton::Style::OnboardingPrimary, QStringLiteral("Proceed"), this);
    m_proceed->setObjectName(QStringLiteral("pairProceed"));
    connect(m_proceed, &QAbstractButton::clicked, this, [this] {
        if (m_onNext)
            m_onNext();
    });
    row->addWidget(m_proceed);
    column->addLayout(row);
}

} // namespace kestro
