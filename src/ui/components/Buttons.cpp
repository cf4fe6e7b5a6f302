#include "ui/components/Buttons.h"

#include "ui/components/KestroTheme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestro::ui {

namespace {
constexpr qreal kCorner = 10;
constexpr qreal kPressedScale = 0.97;

struct StyleLook {
    qreal fontSize;
    qreal padH;
    qreal padV;
};

StyleLook lookOf(RoundedButton::Style style) {
    switch (style) {
    case RoundedButton::Style::OnboardingPrimary:
        return {15, 28, 12};
    case RoundedButton::Style::Primary:
    case RoundedButton::Style::Secondary:
    case RoundedButton::Style::OnboardingSecondary:
        break;
    }
    return {14, 20, 10};
}
} // namespace

void paintRoundedCard(QPainter &p, const QRectF &rect, qreal radius, const QColor &fill, const QColor &edge) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect, radius, radius);
    if (edge.isValid()) {
        // A 0.5 line just inside the shape's edge.
        const qreal inset = 0.25;
        QPen pen(edge, 0.5);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    }
    p.restore();
}

void paintSoftShadow(QPainter &p, const QRectF &rect, qreal radius, qreal blur, qreal offsetY, double opacity) {
    // Stacked outlines, each a little larger and as faint as the others: where they overlap near
    // the shape the shadow is darkest, thinning out towards the blur's edge.
    constexpr int kLayers = 10;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, qRound(opacity * 255 / kLayers)));
    for (int i = kLayers; i >= 1; --i) {
        const qreal grow = blur * qreal(i) / kLayers;
        p.drawRoundedRect(rect.translated(0, offsetY).adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    p.restore();
}

RoundedButton::RoundedButton(Style style, const QString &text, QWidget *parent)
    : QAbstractButton(parent), m_style(style), m_scale(theme::springSnappy, 1.0) {
    setText(text);
    setAccessibleName(text);
    setFont(theme::font(theme::fontFamily, lookOf(style).fontSize, theme::Weight::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&m_scale, &SpringAnimator::valueChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::pressed, this, [this] { m_scale.setTarget(kPressedScale); });
    connect(this, &QAbstractButton::released, this, [this] { m_scale.setTarget(1.0); });
}

QSize RoundedButton::sizeHint() const {
    const QFontMetricsF fm(font());
    const StyleLook look = lookOf(m_style);
    return {int(std::ceil(fm.horizontalAdvance(text()) + 2 * look.padH)), int(std::ceil(fm.height() + 2 * look.padV))};
}

void RoundedButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const qreal s = m_scale.value();
    p.translate(r.center());
    p.scale(s, s);
    p.translate(-r.center());
    if (!isEnabled())
        p.setOpacity(0.4);
    QColor label = QColor(Qt::black);
    switch (m_style) {
    case Style::Primary:
        paintRoundedCard(p, r, kCorner, theme::accent());
        break;
    case Style::Secondary:
        paintRoundedCard(p, r, kCorner, theme::surfaceRaised(), theme::hairline());
        label = theme::textPrimary();
        break;
    case Style::OnboardingPrimary:
        paintRoundedCard(p, r, kCorner, theme::textPrimary());
        break;
    case Style::OnboardingSecondary:
        paintRoundedCard(p, r, kCorner, Qt::transparent, theme::hairline());
        label = theme::textSecondary();
        break;
    }
    p.setFont(font());
    p.setPen(label);
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
}

TextButton::TextButton(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
    : QAbstractButton(parent), m_color(color) {
    setText(text);
    setAccessibleName(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextButton::sizeHint() const {
    const QFontMetricsF fm(font());
    return {int(std::ceil(fm.horizontalAdvance(text()))), int(std::ceil(fm.height()))};
}

void TextButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(m_color);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

QuietLinkButton::QuietLinkButton(const QString &text, QWidget *parent)
    : TextButton(text, theme::font(theme::fontFamily, 13, theme::Weight::Medium), theme::textTertiary(), parent) {}

void QuietLinkButton::paintEvent(QPaintEvent *event) {
    TextButton::paintEvent(event);
    if (!isDown())
        return;
    QPainter p(this);
    const QFontMetricsF fm(font());
    const QRectF textRect = fm.boundingRect(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    const qreal y = textRect.top() + fm.ascent() + fm.underlinePos();
    p.setPen(QPen(theme::textSecondary(), std::max<qreal>(1.0, fm.lineWidth())));
    p.drawLine(QPointF(textRect.left(), y), QPointF(textRect.right(), y));
}

} // namespace kestro::ui
