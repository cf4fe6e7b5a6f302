/*
 * Slides a message banner in and out over a parent widget, driven by one spring value. A change in
 * the app state runs sync(), which sets the text and the spring's target; each new spring value
 * runs place(), which derives the banner's position and opacity from it. The banner is hidden only
 * once the value is back at 0, so the old message stays on it while it leaves.
 */
#include "ui/components/Toast.h"

#include "state/AppState.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SpringAnimator.h"
#include "ui/components/TextLabel.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace kestro::ui {

namespace {
constexpr int kPadH = 14;
constexpr int kPadV = 10;
constexpr qreal kCorner = 10;
constexpr int kTopGap = 18;
constexpr int kShadowBlur = 10;
} // namespace

TransientToastBanner::TransientToastBanner(const QString &message, QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_text = new TextLabel(theme::font(theme::fontFamily, 13, theme::Weight::Medium), theme::textPrimary(), this);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_text->setObjectName(QStringLiteral("toastText"));
    setMessage(message);
}

// The blur of 10 plus the 2 the shadow is shifted down: 12 on each side.
int TransientToastBanner::shadowMargin() { return kShadowBlur + 2; }

void TransientToastBanner::setMessage(const QString &message) {
    m_message = message;
    m_text->setText(message); // shown verbatim, as plain text
    setAccessibleName(message);
    updateGeometry();
    update();
}

void TransientToastBanner::setOpacity(double opacity) {
    m_opacity = qBound(0.0, opacity, 1.0);
    // The label is a child that paints itself, so the painter opacity set in paintEvent() does not
    // reach it.
    m_text->setOpacity(m_opacity);
    update();
}

QSize TransientToastBanner::sizeHint() const {
    const int width = m_text->naturalWidth() + 2 * kPadH + 2 * shadowMargin();
    return {width, heightForWidth(width)};
}

int TransientToastBanner::heightForWidth(int width) const {
    const int m = shadowMargin();
    // At width 300 the text gets 300 - 24 - 28 = 248. The floor of 1 keeps a very narrow banner
    // from asking for a negative width.
    const int textWidth = qMax(1, width - 2 * m - 2 * kPadH);
    return m_text->heightForWidth(textWidth) + 2 * kPadV + 2 * m;
}

QRect TransientToastBanner::cardRect() const {
    const int m = shadowMargin();
    return rect().adjusted(m, m, -m, -m);
}

void TransientToastBanner::resizeEvent(QResizeEvent *) {
    // These insets must match those in heightForWidth(), or the label's height no longer fits its
    // wrapped lines.
    m_text->setGeometry(cardRect().adjusted(kPadH, kPadV, -kPadH, -kPadV));
}

void TransientToastBanner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const QRectF card = cardRect();
    // Drop shadow: black at 0.25, blur 10, 2 points down.
    paintSoftShadow(p, card, kCorner, kShadowBlur, 2, 0.25);
    paintRoundedCard(p, card, kCorner, theme::surfaceRaised(), theme::hairline());
}

ToastOverlay::ToastOverlay(state::AppState &state, QWidget *parent) : QWidget(parent), m_state(&state) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_banner = new TransientToastBanner(QString(), this);
    m_banner->hide();
    m_presence = new SpringAnimator(theme::springSnappy, 0.0, this);
    connect(m_presence, &SpringAnimator::valueChanged, this, &ToastOverlay::place);
    connect(m_presence, &SpringAnimator::settled, this, [this] {
        // The spring also settles when fully in; only a value at 0 means the banner has left.
        if (m_presence->value() <= 0)
            m_banner->hide();
    });
    connect(&state, &state::AppState::transientToastChanged, this, &ToastOverlay::sync);
    if (parent) {
        // No layout sizes the overlay, so it follows its parent's resizes through this filter.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    // Picks up a toast that was set before the connection existed.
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
    // A new message can change the banner's size while the spring value stands still.
    place();
}

void ToastOverlay::place() {
    const double t = m_presence->value();
    // As wide as the message on one line, at most the column; as tall as its lines need there.
    const int bannerWidth = qMin(m_banner->sizeHint().width(), width());
    const QSize size(bannerWidth, m_banner->heightForWidth(bannerWidth));
    m_banner->resize(size);
    // In: from above the top edge down to 18 points below it, fading in on the way.
    const int m = TransientToastBanner::shadowMargin();
    const int cardHeight = size.height() - 2 * m;
    // With a card 40 high, t = 0 gives -40 (just above the edge), t = 0.5 gives -11 and t = 1
    // gives 18. The move then subtracts the shadow margin, as the widget starts that far above its
    // card.
    const double cardTop = -cardHeight + (kTopGap + cardHeight) * t;
    m_banner->move((width() - size.width()) / 2, int(std::round(cardTop)) - m);
    m_banner->setOpacity(t);
}

} // namespace kestro::ui
