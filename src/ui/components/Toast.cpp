#include "ui/components/Toast.h"

#include "state/AppState.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SpringAnimator.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace kestro {

namespace {
constexpr int kPadH = 14;
constexpr int kPadV = 10;
constexpr qreal kCorner = 10;
constexpr int kTopGap = 18;
constexpr int kShadowBlur = 10;
} // namespace

TransientToastBanner::TransientToastBanner(const QString &message, QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(KestroTheme::font(KestroTheme::fontFamily, 13, KestroTheme::Weight::Medium));
    setMessage(message);
}

int TransientToastBanner::shadowMargin() { return kShadowBlur + 2; }

void TransientToastBanner::setMessage(const QString &message) {
    m_message = message;
    setAccessibleName(message);
    updateGeometry();
    update();
}

void TransientToastBanner::setOpacity(double opacity) {
    m_opacity = qBound(0.0, opacity, 1.0);
    update();
}

QSize TransientToastBanner::sizeHint() const {
    const QFontMetricsF fm(font());
    const int m = shadowMargin();
    return {int(std::ceil(fm.horizontalAdvance(m_message))) + 2 * kPadH + 2 * m,
            int(std::ceil(fm.height())) + 2 * kPadV + 2 * m};
}

QRect TransientToastBanner::cardRect() const {
    const int m = shadowMargin();
    return rect().adjusted(m, m, -m, -m);
}

void TransientToastBanner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const QRectF card = cardRect();
    // Drop shadow: black at 0.25, blur 10, 2 points down, built from stacked soft outlines.
    p.setPen(Qt::NoPen);
    constexpr int kLayers = 10;
    for (int i = kLayers; i >= 1; --i) {
        const qreal grow = kShadowBlur * qreal(i) / kLayers;
        p.setBrush(QColor(0, 0, 0, qRound(0.25 * 255 / kLayers)));
        p.drawRoundedRect(card.translated(0, 2).adjusted(-grow, -grow, grow, grow), kCorner + grow, kCorner + grow);
    }
    paintRoundedCard(p, card, kCorner, KestroTheme::surfaceRaised(), KestroTheme::hairline());
    p.setFont(font());
    p.setPen(KestroTheme::textPrimary());
    p.drawText(card.adjusted(kPadH, kPadV, -kPadH, -kPadV), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(font()).elidedText(m_message, Qt::ElideRight, card.width() - 2 * kPadH));
}

ToastOverlay::ToastOverlay(AppState &state, QWidget *parent) : QWidget(parent), m_state(&state) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_banner = new TransientToastBanner(QString(), this);
    m_banner->hide();
    m_presence = new SpringAnimator(KestroTheme::springSnappy, 0.0, this);
    connect(m_presence, &SpringAnimator::valueChanged, this, &ToastOverlay::place);
    connect(m_presence, &SpringAnimator::settled, this, [this] {
        if (m_presence->value() <= 0)
            m_banner->hide();
    });
    connect(&state, &AppState::transientToastChanged, this, &ToastOverlay::sync);
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    sync();
}

double ToastOverlay::presence() const { return m_presence->value(); }

bool ToastOverlay::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void ToastOverlay::resizeEvent(QResizeEvent *) { place(); }

void ToastOverlay::sync() {
    if (!m_state)
        return;
    const std::optional<QString> text = m_state->transientToast();
    if (text) {
        m_banner->setMessage(*text); // shown verbatim, as plain text
        m_banner->show();
        raise();
        m_presence->setTarget(1.0);
    } else {
        m_presence->setTarget(0.0);
        if (m_presence->value() <= 0)
            m_banner->hide();
    }
    place();
}

void ToastOverlay::place() {
    const double t = m_presence->value();
    const QSize hint = m_banner->sizeHint();
    const QSize size(qMin(hint.width(), width()), hint.height());
    m_banner->resize(size);
    // In: from above the top edge down to 18 points below it, fading in on the way.
    const int m = TransientToastBanner::shadowMargin();
    const int cardHeight = size.height() - 2 * m;
    const double cardTop = -cardHeight + (kTopGap + cardHeight) * t;
    m_banner->move((width() - size.width()) / 2, int(std::round(cardTop)) - m);
    m_banner->setOpacity(t);
}

} // namespace kestro
