#include "ui/components/Buttons.h"

#include "ui/components/KestroTheme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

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

void paintInBands(QPainter &p, const QRectF &bounds, const std::function<void()> &paint) {
    // The raster engine hands a fill of more than about a hundred spans (rows, or an edge's two
    // sides on each row) to its thread pool and waits for it: every tall card painted woke the
    // pool's threads. Bands of whole logical rows below that limit keep the fill on this thread;
    // a band's clip only drops spans, so the pixels are the same as one fill's.
    constexpr int kBandRows = 24;
    const int top = int(std::floor(bounds.top()));
    const int bottom = int(std::ceil(bounds.bottom()));
    if (bottom - top <= kBandRows) {
        paint();
        return;
    }
    const int left = int(std::floor(bounds.left())) - 1;
    const int width = int(std::ceil(bounds.right())) - left + 1;
    for (int y = top; y < bottom; y += kBandRows) {
        p.save();
        p.setClipRect(QRect(left, y, width, std::min(kBandRows, bottom - y)), Qt::IntersectClip);
        paint();
        p.restore();
    }
}
} // namespace

void paintRoundedCard(QPainter &p, const QRectF &rect, qreal radius, const QColor &fill, const QColor &edge) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    QPainterPath ring;
    if (edge.isValid()) {
        // A 0.5 line just inside the shape's edge, filled as the ring between the shape and the
        // shape 0.5 smaller: the same pixels as a stroke, without the stroker's cost, which
        // grows with the outline (a tall card).
        const qreal width = 0.5;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addRoundedRect(rect, radius, radius);
        ring.addRoundedRect(rect.adjusted(width, width, -width, -width), std::max<qreal>(0, radius - width),
                            std::max<qreal>(0, radius - width));
    }
    paintInBands(p, rect, [&] {
        p.drawRoundedRect(rect, radius, radius);
        if (!ring.isEmpty())
            p.fillPath(ring, edge);
    });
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

namespace {
ButtonLook roundedLook(RoundedButton::Style style) {
    ButtonFace face;
    face.content = Qt::black;
    switch (style) {
    case RoundedButton::Style::Primary:
        face.fill = theme::accent();
        break;
    case RoundedButton::Style::Secondary:
        face.fill = theme::surfaceRaised();
        face.edge = theme::hairline();
        face.content = theme::textPrimary();
        break;
    case RoundedButton::Style::OnboardingPrimary:
        face.fill = theme::textPrimary();
        break;
    case RoundedButton::Style::OnboardingSecondary:
        face.edge = theme::hairline();
        face.content = theme::textSecondary();
        break;
    }
    // A press shrinks the button (contentScale) and never changes its colour.
    return {.radius = kCorner, .normal = face, .disabled = faded(face, 0.4)};
}
} // namespace

RoundedButton::RoundedButton(Style style, const QString &text, QWidget *parent)
    : PaintedButton(roundedLook(style), parent), m_style(style), m_scale(theme::springSnappy, 1.0) {
    setText(text);
    setAccessibleName(text);
    setFont(theme::font(theme::fontFamily, lookOf(style).fontSize, theme::Weight::Medium));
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

TextButton::TextButton(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
    : PaintedButton({.normal = {.content = color}}, parent) {
    setText(text);
    setAccessibleName(text);
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TextButton::setColor(const QColor &color) { setLook({.normal = {.content = color}}); }

QSize TextButton::sizeHint() const {
    const QFontMetricsF fm(font());
    return {int(std::ceil(fm.horizontalAdvance(text()))), int(std::ceil(fm.height()))};
}

QuietLinkButton::QuietLinkButton(const QString &text, QWidget *parent)
    : TextButton(text, theme::font(theme::fontFamily, 13, theme::Weight::Medium), theme::textTertiary(), parent) {}

void QuietLinkButton::paintContent(QPainter &p, const ButtonFace &face) {
    TextButton::paintContent(p, face);
    if (!isDown())
        return;
    const QFontMetricsF fm(font());
    const QRectF textRect = fm.boundingRect(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    const qreal y = textRect.top() + fm.ascent() + fm.underlinePos();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(theme::textSecondary(), std::max<qreal>(1.0, fm.lineWidth())));
    p.drawLine(QPointF(textRect.left(), y), QPointF(textRect.right(), y));
}

} // namespace kestro::ui
