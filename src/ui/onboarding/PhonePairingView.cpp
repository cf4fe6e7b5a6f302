#include "ui/onboarding/PhonePairingView.h"

#include "platform/Log.h"
#include "platform/MotionPreference.h"
#include "state/AppState.h"
#include "state/Pairing.h"
#include "ui/components/AnimationGate.h"
#include "ui/components/BrandMark.h"
#include "ui/components/BreathingAnimation.h"
#include "ui/components/BusySpinner.h"
#include "ui/components/Buttons.h"
#include "ui/components/CentredRow.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/QrCodeView.h"
#include "ui/components/ScrollBars.h"
#include "ui/components/SecretClipboard.h"
#include "ui/components/Surfaces.h"
#include "ui/components/TextLabel.h"
#include "ui/onboarding/OnboardingWidgets.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace kestro::ui {

using namespace theme;

namespace {

constexpr int kQrPadding = 12;
constexpr qreal kQrCorner = 16;
constexpr int kShadowRoom = 14; // room around the card for its shadow
constexpr theme::Spring kCheckSpring{0.35, 0.65, 0.0};
constexpr int kBreathMs = 1300;
constexpr int kHintFadeMs = 350;

// The QR code on white in a rounded card with a hairline edge and a soft shadow below.
class QrCard : public QWidget {
public:
    QrCard(QrCodeView *code, QWidget *parent) : QWidget(parent) {
        const int side = state::phonepairing::qrSide + 2 * kQrPadding;
        setFixedSize(side, side);
        code->setParent(this);
        code->move(kQrPadding, kQrPadding);
        auto *shadow = new QGraphicsDropShadowEffect(this);
        QColor shade(Qt::black);
        shade.setAlphaF(0.25F);
        shadow->setColor(shade);
        shadow->setBlurRadius(20);
        shadow->setOffset(0, 4);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        paintRoundedCard(p, rect(), kQrCorner, Qt::white, hairline());
    }
};

// The copy link: a plain text button whose colour follows the confirmation.
class CopyLink : public TextButton {
public:
    explicit CopyLink(QWidget *parent)
        : TextButton(state::phonepairing::copyLinkText(false), theme::font(fontFamily, 11, Weight::Medium),
                     textTertiary(), parent) {
        setObjectName(QStringLiteral("copyPairingCode"));
    }
    void showCopied(bool copied) {
        const QString text = state::phonepairing::copyLinkText(copied);
        const QColor &color = copied ? textSecondary() : textTertiary();
        if (text == this->text() && color == this->color())
            return;
        setText(text);
        setAccessibleName(text);
        setColor(color);
        updateGeometry();
    }
};

// The waiting line's small dot, breathing between 0.3 and full opacity while it can be seen; at
// full opacity and still when the desktop asks for reduced motion.
class BreathingDot : public QWidget {
public:
    explicit BreathingDot(QWidget *parent) : QWidget(parent) {
        setFixedSize(5, 5);
        setAttribute(Qt::WA_TranslucentBackground);
        connect(&m_breath, &BreathingAnimation::valueChanged, this, [this](double v) {
            m_opacity = v;
            update();
        });
        connect(&m_gate, &AnimationGate::openChanged, this, [this](bool open) {
            if (platform::reduceMotion()) {
                m_breath.setRunning(false);
                m_opacity = 1;
                update();
            } else {
                m_breath.setRunning(open);
            }
        });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(m_opacity);
        p.setPen(Qt::NoPen);
        p.setBrush(textTertiary());
        p.drawEllipse(QRectF(rect()));
    }

private:
    double m_opacity = platform::reduceMotion() ? 1.0 : 0.3;
    BreathingAnimation m_breath{0.3, 1.0, kBreathMs, breathStepsFor(textTertiary(), 0.3, 1.0)};
    AnimationGate m_gate{this};
};

// A filled success-coloured disc with a check mark cut out of it, drawn at a scale and opacity.
class CheckMarkDisc : public QWidget {
public:
    CheckMarkDisc(SpringAnimator &progress, QWidget *parent) : QWidget(parent), m_progress(progress) {
        setFixedSize(16, 16);
        setAttribute(Qt::WA_TranslucentBackground);
        connect(&progress, &SpringAnimator::valueChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const double t = m_progress.value();
        const double opacity = std::clamp(t, 0.0, 1.0);
        if (opacity <= 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity);
        const QPointF c = QRectF(rect()).center();
        p.translate(c);
        const double scale = 0.5 + 0.5 * t;
        p.scale(scale, scale);
        const qreal side = width();
        QPainterPath disc;
        disc.addEllipse(QPointF(0, 0), side / 2, side / 2);
        QPainterPath tick;
        tick.moveTo(-side * 0.22, 0);
        tick.lineTo(-side * 0.06, side * 0.16);
        tick.lineTo(side * 0.24, -side * 0.15);
        QPainterPathStroker stroker;
        stroker.setWidth(side * 0.12);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        p.setPen(Qt::NoPen);
        p.setBrush(success());
        p.drawPath(disc.subtracted(stroker.createStroke(tick)));
    }

private:
    SpringAnimator &m_progress;
};

// A wrapping label at most `maxWidth` wide. A wrapping label's minimum height is its height at
// its present width, so it is never let narrower than `minWidth`: the screen's minimum height
// then stays that of a few lines, not of a word per line.
TextLabel *centredLabel(const QFont &font, const QColor &color, int minWidth, int maxWidth, QWidget *parent) {
    auto *label = new TextLabel(font, color, parent);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->setMinimumWidth(minWidth);
    label->setMaximumWidth(maxWidth);
    return label;
}

// Shows `first` or `second`, hiding the other one first: were both shown for a moment, the
// layout would grow the window (or sheet) to hold both, and a window does not shrink back.
void showOneOf(QWidget *first, QWidget *second, bool showFirst) {
    QWidget *gone = showFirst ? second : first;
    QWidget *kept = showFirst ? first : second;
    gone->setVisible(false);
    kept->setVisible(true);
}

} // namespace

PhonePairingView::PhonePairingView(state::AppState &state, std::function<void()> onNext, QWidget *parent)
    : QWidget(parent), m_state(&state), m_onNext(std::move(onNext)), m_check(kCheckSpring, 0) {
    setObjectName(QStringLiteral("phonePairingView"));
    paintBackground(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(spacingM));
    buildMarkRow(layout);
    buildCentre(layout);
    buildActions(layout);
    setUpTimers();
    followState(state);
    refreshQr();
    sync();
}

// The mark row.
void PhonePairingView::buildMarkRow(QVBoxLayout *layout) {
    auto *markRow = new QHBoxLayout;
    markRow->setContentsMargins(int(spacingXL), 20, int(spacingXL), 0);
    markRow->addWidget(new KestroMark(24, textPrimary(), this));
    markRow->addStretch(1);
    layout->addLayout(markRow);
}

// The centre block: header, code area, status. It scrolls in a window too short for it (the
// QR card keeps its size, so it is never cropped) and is centred in the room it has.
void PhonePairingView::buildCentre(QVBoxLayout *layout) {
    auto *scroll = makeScrollArea(this);
    scroll->setObjectName(QStringLiteral("pairingScroll"));
    auto *scrolled = new QWidget(scroll);
    auto *scrolledColumn = new QVBoxLayout(scrolled);
    scrolledColumn->setContentsMargins(0, 0, 0, 0);
    scrolledColumn->addStretch(1);
    auto *centre = new QVBoxLayout;
    centre->setContentsMargins(int(spacingXL), 8, int(spacingXL), 0);
    centre->setSpacing(int(spacingM));
    buildHeader(centre);
    buildQrColumn(centre);
    buildPreparing(centre);
    buildWaiting(centre);
    buildPaired(centre);
    scrolledColumn->addLayout(centre);
    scrolledColumn->addStretch(1);
    scroll->setWidget(scrolled);
    layout->addWidget(scroll, 1);
}

// The title and the subtitle.
void PhonePairingView::buildHeader(QVBoxLayout *centre) {
    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    auto *title = new TextLabel(theme::font(fontFamily, 28, Weight::Medium, -0.2), textPrimary(), this);
    title->setAlignment(Qt::AlignCenter);
    title->setText(state::phonepairing::title());
    title->setObjectName(QStringLiteral("pairingTitle"));
    header->addWidget(title, 0, Qt::AlignHCenter);
    auto *subtitle = centredLabel(theme::font(fontFamily, 14, Weight::Regular), textSecondary(), 400, 480, this);
    subtitle->setText(state::phonepairing::subtitle());
    addCentred(header, subtitle);
    centre->addLayout(header);
}

// The code area: the QR card with the copy link, or the preparing panel in the card's place.
void PhonePairingView::buildQrColumn(QVBoxLayout *centre) {
    m_qrColumn = new QWidget(this);
    auto *qrColumn = new QVBoxLayout(m_qrColumn);
    qrColumn->setContentsMargins(kShadowRoom, kShadowRoom / 2, kShadowRoom, 0);
    qrColumn->setSpacing(10);
    m_qr = new QrCodeView(state::phonepairing::qrSide, this);
    m_qr->setObjectName(QStringLiteral("pairingQr"));
    m_qrCard = new QrCard(m_qr, m_qrColumn);
    m_qrCard->setObjectName(QStringLiteral("pairingQrCard"));
    qrColumn->addWidget(m_qrCard, 0, Qt::AlignHCenter);
    m_copyLink = new CopyLink(m_qrColumn);
    connect(m_copyLink, &QAbstractButton::clicked, this, &PhonePairingView::copyPairingCode);
    qrColumn->addWidget(m_copyLink, 0, Qt::AlignHCenter);
    centre->addWidget(m_qrColumn, 0, Qt::AlignHCenter);
}

// The preparing panel: a spinner, its text and the warm-up hint, the size of the QR card.
void PhonePairingView::buildPreparing(QVBoxLayout *centre) {
    m_preparing = new QWidget(this);
    m_preparing->setObjectName(QStringLiteral("pairingPreparing"));
    m_preparing->setFixedSize(state::phonepairing::qrSide, state::phonepairing::qrSide);
    auto *preparing = new QVBoxLayout(m_preparing);
    preparing->setContentsMargins(0, 0, 0, 0);
    preparing->setSpacing(10);
    preparing->addStretch(1);
    m_spinner = new BusySpinner(m_preparing);
    preparing->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_preparingText = new TextLabel(theme::font(fontFamily, 12, Weight::Medium), textTertiary(), m_preparing);
    m_preparingText->setAlignment(Qt::AlignCenter);
    preparing->addWidget(m_preparingText, 0, Qt::AlignHCenter);
    m_warmUpHint = centredLabel(theme::font(fontFamily, 11, Weight::Medium), textTertiary(), 220, 220, m_preparing);
    addCentred(preparing, m_warmUpHint);
    preparing->addStretch(1);
    centre->addWidget(m_preparing, 0, Qt::AlignHCenter);
}

// Status: the waiting line (with the soft-timeout hint), or the paired badge.
void PhonePairingView::buildWaiting(QVBoxLayout *centre) {
    m_waiting = new QWidget(this);
    m_waiting->setObjectName(QStringLiteral("pairingWaiting"));
    auto *waiting = new QVBoxLayout(m_waiting);
    waiting->setContentsMargins(0, 0, 0, 0);
    waiting->setSpacing(4);
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    line->addStretch(1);
    line->addWidget(new BreathingDot(m_waiting), 0, Qt::AlignVCenter);
    auto *waitingText =
        new TextLabel(theme::font(monoFontFamily, 11, Weight::Regular, 0.15), textTertiary(), m_waiting);
    waitingText->setText(state::phonepairing::waitingText());
    line->addWidget(waitingText, 0, Qt::AlignVCenter);
    line->addStretch(1);
    waiting->addLayout(line);
    m_softHint = centredLabel(theme::font(fontFamily, 11, Weight::Medium), textTertiary(), 400, 420, m_waiting);
    m_softHint->setObjectName(QStringLiteral("pairingSoftHint"));
    m_softHint->setPadding(QMargins(0, 4, 0, 0));
    m_softHint->hide();
    addCentred(waiting, m_softHint);
    centre->addWidget(m_waiting);
}

// The paired badge, in the waiting line's place.
void PhonePairingView::buildPaired(QVBoxLayout *centre) {
    m_paired = new QWidget(this);
    m_paired->setObjectName(QStringLiteral("pairingPaired"));
    auto *paired = new QHBoxLayout(m_paired);
    paired->setContentsMargins(0, 0, 0, 0);
    paired->setSpacing(8);
    paired->addStretch(1);
    paired->addWidget(new CheckMarkDisc(m_check, m_paired), 0, Qt::AlignVCenter);
    auto *pairedText = new TextLabel(theme::font(fontFamily, 13, Weight::Medium), textPrimary(), m_paired);
    pairedText->setText(state::phonepairing::pairedText());
    paired->addWidget(pairedText, 0, Qt::AlignVCenter);
    paired->addStretch(1);
    centre->addWidget(m_paired);
}

// The action ("Pair later" or "Proceed"), which Return also triggers.
void PhonePairingView::buildActions(QVBoxLayout *layout) {
    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(int(spacingXL), 0, int(spacingXL), 28);
    actions->setSpacing(int(spacingS));
    actions->addStretch(1);
    m_action = new RoundedButton(RoundedButton::Style::OnboardingPrimary, QStringLiteral("Pair later"), this);
    m_action->setObjectName(QStringLiteral("pairingAction"));
    connect(m_action, &QAbstractButton::clicked, this, &PhonePairingView::act);
    actions->addWidget(m_action);
    layout->addLayout(actions);

    // Return is the default action in the whole window, also while no widget has the focus (the
    // step before this one took it along when it left).
    bindReturnKey(this, m_action);
}

// The soft hint's fade and the second ticker.
void PhonePairingView::setUpTimers() {
    m_softFade.setEasingCurve(easeOutCurve());
    m_softFade.setDuration(kHintFadeMs);
    connect(&m_softFade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_softHint->setOpacity(v.toDouble()); });
    connect(&m_softFade, &QVariantAnimation::finished, this, [this] {
        if (!m_softHintShown)
            m_softHint->hide();
    });

    m_ticker.setInterval(state::phonepairing::tickInterval);
    connect(&m_ticker, &QTimer::timeout, this, &PhonePairingView::tick);
}

// The check mark as the phone is now, and what the view follows from then on.
void PhonePairingView::followState(state::AppState &state) {
    // A phone already online when the view is built shows its badge complete: there was no
    // change to celebrate, and a badge without its mark would look broken.
    m_checkMark = state::phonepairing::initialCheckMark(state.phoneConnected());
    m_check.jumpTo(m_checkMark.opacity);

    // Every poll assigns every property: only real changes of key or channel, and a phone coming
    // online, lead anywhere; everything else just redraws in place.
    connect(&state, &state::AppState::relaySigningKeyHexChanged, this, &PhonePairingView::keyOrChannelChanged);
    connect(&state, &state::AppState::relayChannelChanged, this, &PhonePairingView::keyOrChannelChanged);
    connect(&state, &state::AppState::phoneConnectedChanged, this, &PhonePairingView::phoneChanged);
    connect(&state, &state::AppState::changed, this, [this] { m_refresh.request(); });
}

QAbstractButton *PhonePairingView::copyLink() const { return m_copyLink; }
QAbstractButton *PhonePairingView::actionButton() const { return m_action; }

void PhonePairingView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A window minimised and restored is not a new showing; only the view's own show is.
    if (event->spontaneous())
        return;
    refreshQr();
    startTicking();
}

void PhonePairingView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_ticker.stop(); // the count keeps its value
}

void PhonePairingView::startTicking() {
    m_ticker.stop();
    m_elapsed = 0;
    m_ticker.start();
    sync();
}

void PhonePairingView::tick() {
    ++m_elapsed;
    // After the last hint that time brings, the count changes nothing on screen.
    if (m_elapsed >= state::phonepairing::softTimeoutSeconds)
        m_ticker.stop();
    sync();
}

void PhonePairingView::keyOrChannelChanged() {
    if (!m_state)
        return;
    if (m_state->relaySigningKeyHex() == m_seenKey && m_state->relayChannel() == m_seenChannel)
        return;
    refreshQr();
}

void PhonePairingView::refreshQr() {
    if (!m_state)
        return;
    m_seenKey = m_state->relaySigningKeyHex();
    m_seenChannel = m_state->relayChannel();
    const std::optional<QString> render =
        state::phonepairing::payloadToRender(state::pairing::pairingViewPayload(*m_state), m_lastPayload);
    if (!render)
        return;
    m_lastPayload = *render;
    m_qr->setPayload(*render);
    if (!m_qr->hasCode())
        platform::logLine(QStringLiteral("[Kestro] The pairing QR code could not be made; the view keeps preparing."));
    // Swapped in place, without a cross-fade.
    sync();
}

void PhonePairingView::phoneChanged() {
    if (!m_state)
        return;
    const state::phonepairing::Celebration celebration =
        state::phonepairing::phoneConnectedChanged(m_checkMark, m_state->phoneConnected(), platform::reduceMotion());
    switch (celebration) {
    case state::phonepairing::Celebration::None:
        break;
    case state::phonepairing::Celebration::AtOnce:
        m_check.jumpTo(1);
        break;
    case state::phonepairing::Celebration::SpringWithHaptic:
        // The desktop has no haptic feedback to play; the spring is the whole celebration.
        m_check.setTarget(1);
        break;
    }
    sync();
}

void PhonePairingView::copyPairingCode() {
    if (!m_state)
        return;
    const std::optional<QString> payload = state::pairing::pairingViewPayload(*m_state);
    if (!payload)
        return;
    // The code carries the relay's bearer token and signing key.
    clipboard::copySecret(state::pairing::pairingCode(*payload));
    m_codeCopied = true;
    // Each copy schedules its own reset; a later copy does not extend an earlier one.
    QTimer::singleShot(state::phonepairing::copyConfirmation, this, [this] {
        m_codeCopied = false;
        sync();
    });
    sync();
}

void PhonePairingView::act() {
    if (!m_state)
        return;
    if (m_shown.actionDefers)
        m_state->setPhonePairDeferred(true);
    if (m_onNext)
        m_onNext();
}

void PhonePairingView::sync() {
    m_refresh.clear();
    if (!m_state)
        return;
    const state::AppState &s = *m_state;
    m_shown = state::phonepairing::view(
        {m_qr->hasCode(), s.phoneConnected(), s.daemonRunning(), m_elapsed, s.daemonFailure()});
    const bool card = m_shown.codeArea == state::phonepairing::View::CodeArea::QrCard;
    showOneOf(m_qrColumn, m_preparing, card);
    m_preparingText->setText(m_shown.preparingText);
    m_spinner->setVisible(m_shown.busy);
    m_warmUpHint->setText(m_shown.warmUpHint.value_or(QString()));
    m_warmUpHint->setVisible(m_shown.warmUpHint.has_value());
    static_cast<CopyLink *>(m_copyLink)->showCopied(m_codeCopied);

    const bool paired = m_shown.status == state::phonepairing::View::Status::Paired;
    showOneOf(m_paired, m_waiting, paired);
    if (m_shown.softTimeoutHint)
        m_softHint->setText(*m_shown.softTimeoutHint);
    showSoftHint(m_shown.softTimeoutHint.has_value());

    if (m_action->text() != m_shown.action) {
        m_action->setText(m_shown.action);
        m_action->setAccessibleName(m_shown.action);
        m_action->updateGeometry();
        m_action->update();
    }
}

void PhonePairingView::showSoftHint(bool show) {
    if (show == m_softHintShown)
        return;
    m_softHintShown = show;
    m_softFade.stop();
    if (platform::reduceMotion()) {
        m_softHint->setOpacity(show ? 1 : 0);
        m_softHint->setVisible(show);
        return;
    }
    if (show && m_softHint->isHidden()) {
        m_softHint->setOpacity(0);
        m_softHint->show();
    }
    m_softFade.setStartValue(m_softHint->opacity());
    m_softFade.setEndValue(show ? 1.0 : 0.0);
    m_softFade.start();
}

} // namespace kestro::ui
