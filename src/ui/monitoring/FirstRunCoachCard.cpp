#include "ui/monitoring/FirstRunCoachCard.h"

#include "platform/Platform.h"
#include "state/Onboarding.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SpringAnimator.h"
#include "ui/components/TextLabel.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kestro::ui {

using namespace theme;
using state::coachcard::Millis;

namespace {
constexpr int kPadH = 12;
constexpr int kPadV = 10;
constexpr int kLineSpacing = 4;
constexpr int kBodyMaxWidth = 240;
constexpr int kBodyMaxLines = 2;
// The card's shadow: black at 25 %, blur 12, 4 points down; the widget keeps room for it around
// the card (its contents margins, which the dashboard leaves out of its 24-point inset).
constexpr int kShadowBlur = 12;
constexpr int kShadowDown = 4;
constexpr double kShadowOpacity = 0.25;
constexpr int kFrameInterval = 16;

Millis clockNow() { return Millis(platform::now().toMSecsSinceEpoch()); }

double easeOut(double progress) { return easeOutCurve().valueForProgress(std::clamp(progress, 0.0, 1.0)); }
} // namespace

DashboardFirstRunCoach::DashboardFirstRunCoach(const platform::settings::Key<bool> &flagKey, QObject &owner,
                                               QWidget *parent)
    : QWidget(parent), m_flagKey(flagKey), m_owner(owner) {
    setObjectName(QStringLiteral("firstRunCoach"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    setContentsMargins(kShadowBlur, kShadowBlur - kShadowDown, kShadowBlur, kShadowBlur + kShadowDown);
    m_title = new TextLabel(theme::font(fontFamily, 12, Weight::Semibold), textPrimary(), this);
    m_title->setObjectName(QStringLiteral("coachTitle"));
    m_title->setText(state::coachcard::title());
    m_body = new TextLabel(theme::font(fontFamily, 12, Weight::Regular), textSecondary(), this);
    m_body->setObjectName(QStringLiteral("coachBody"));
    m_body->setWordWrap(true);
    m_body->setMaxLines(kBodyMaxLines);
    m_body->setText(state::coachcard::body());
    for (TextLabel *l : {m_title, m_body}) {
        l->setAttribute(Qt::WA_TransparentForMouseEvents); // the whole card takes the click
        l->setOpacity(0);
    }
    // Until it is present it is no card: clicks go to the dashboard under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_frames.setInterval(kFrameInterval);
    connect(&m_frames, &QTimer::timeout, this, &DashboardFirstRunCoach::frame);
}

QRect DashboardFirstRunCoach::cardRect() const { return contentsRect(); }

QSize DashboardFirstRunCoach::sizeHint() const {
    const int bodyWidth = std::min(m_body->naturalWidth(), kBodyMaxWidth);
    const int textWidth = std::max(m_title->naturalWidth(), bodyWidth);
    const int textHeight = m_title->sizeHint().height() + kLineSpacing + m_body->heightForWidth(bodyWidth);
    const QMargins m = contentsMargins();
    return {textWidth + 2 * kPadH + m.left() + m.right(), textHeight + 2 * kPadV + m.top() + m.bottom()};
}

void DashboardFirstRunCoach::resizeEvent(QResizeEvent *) {
    const QRect inner = cardRect().adjusted(kPadH, kPadV, -kPadH, -kPadV);
    const int titleHeight = m_title->sizeHint().height();
    m_title->setGeometry(inner.left(), inner.top(), inner.width(), titleHeight);
    const int bodyWidth = std::min(inner.width(), kBodyMaxWidth);
    m_body->setGeometry(inner.left(), inner.top() + titleHeight + kLineSpacing, bodyWidth,
                        m_body->heightForWidth(bodyWidth));
}

void DashboardFirstRunCoach::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!m_appeared && m_calm)
        appear();
}

void DashboardFirstRunCoach::setDashboardCalm(bool calm) {
    m_calm = calm;
    if (!m_appeared) {
        if (calm && isVisible())
            appear();
        return;
    }
    // "Everything's green" no longer holds: the card goes, as seen.
    if (!calm && m_present && !m_dismissed && !m_timeline.flagWasSet)
        dismiss();
}

void DashboardFirstRunCoach::appear() {
    m_appeared = true;
    m_dismissed = false;
    const bool seen = m_flagKey.read();
    m_timeline = state::coachcard::Timeline{seen, clockNow(), std::nullopt};
    if (seen) {
        // Shown once already: nothing shows and nothing is scheduled.
        m_present = false;
        m_opacity = 0;
        hide();
        return;
    }
    const Millis delay = platform::seam().delays.coachAutoDismiss;
    // The flag's write is timed on the owner, the card's own fade-out on the card.
    state::onboarding::storeFlagLater(m_owner, m_flagKey, delay);
    QTimer::singleShot(delay, Qt::PreciseTimer, this, &DashboardFirstRunCoach::dismiss);
    m_frames.start();
    frame();
}

void DashboardFirstRunCoach::dismiss() {
    m_flagKey.write(true);
    if (!m_appeared || m_timeline.flagWasSet)
        return;
    if (!m_dismissed) {
        m_dismissed = true;
        // A click before the automatic dismissal moves the dismissal to now; a later call (the
        // timer after a click) changes nothing.
        const Millis now = clockNow();
        if (const auto at = m_timeline.dismissedAt(); at && now < *at)
            m_timeline.clicked = now;
    }
    m_frames.start();
    frame();
}

void DashboardFirstRunCoach::frame() {
    const Millis now = clockNow();
    const state::coachcard::Frame f = m_timeline.at(now);
    const Millis elapsed = now - m_timeline.shown;
    double opacity = 0;
    bool moving = false;
    if (f.visible) {
        const auto in = m_timeline.fadeIn();
        const auto out = m_timeline.fadeOut();
        if (out && elapsed >= out->start) {
            // From wherever the eased fade-in had got to, eased down to nothing.
            const double from = easeOut(state::onboarding::fadeProgress(*in, out->start));
            opacity = from * (1.0 - easeOut(state::onboarding::fadeProgress(*out, elapsed)));
            moving = true; // until the hide
        } else if (in) {
            opacity = easeOut(state::onboarding::fadeProgress(*in, elapsed));
            moving = elapsed < in->start + in->duration;
        }
    }
    m_present = f.visible;
    setAttribute(Qt::WA_TransparentForMouseEvents, !f.visible);
    m_opacity = opacity;
    m_title->setOpacity(opacity);
    m_body->setOpacity(opacity);
    setVisible(f.visible);
    update();
    if (!moving)
        m_frames.stop();
}

void DashboardFirstRunCoach::mousePressEvent(QMouseEvent *event) {
    // Taken here, so the release that completes the click comes to the card too.
    event->accept();
}

void DashboardFirstRunCoach::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        dismiss();
}

void DashboardFirstRunCoach::paintEvent(QPaintEvent *) {
    if (m_opacity <= 0)
        return;
    QPainter p(this);
    p.setOpacity(m_opacity);
    const QRectF card = cardRect();
    paintSoftShadow(p, card, radiusMedium, kShadowBlur, kShadowDown, kShadowOpacity);
    paintRoundedCard(p, card, radiusMedium, surfaceRaised(), hairline());
}

} // namespace kestro::ui
