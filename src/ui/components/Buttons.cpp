#include "ui/components/Buttons.h"

#include "ui/components/KestroTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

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

// The raster engine hands a fill of more than about a hundred spans (rows, or an edge's two sides
// on each row) to its thread pool and waits for it: every tall card painted woke the pool's
// threads. Bands of whole logical rows below that limit keep the fill on this thread.
constexpr int kBandRows = 24;

void paintInBands(QPainter &p, const QRectF &bounds, const std::function<void()> &paint) {
    // A band's clip only drops spans, so the pixels are the same as one fill's.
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

// A 0.5 line just inside the shape's edge, filled as the ring between the shape and the shape 0.5
// smaller: the same pixels as a stroke, without the stroker's cost, which grows with the outline
// (a tall card).
QPainterPath edgeRing(const QRectF &rect, qreal radius) {
    const qreal width = 0.5;
    const qreal inner = std::max<qreal>(0, radius - width);
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(rect, radius, radius);
    ring.addRoundedRect(rect.adjusted(width, width, -width, -width), inner, inner);
    return ring;
}

// The card as antialiased fills: the shape in `fill`, then the ring in `edge` (when valid) over it.
void fillCard(QPainter &p, const QRectF &rect, qreal radius, const QColor &fill, const QColor &edge) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const QPainterPath ring = edge.isValid() ? edgeRing(rect, radius) : QPainterPath();
    paintInBands(p, rect, [&] {
        p.drawRoundedRect(rect, radius, radius);
        if (!ring.isEmpty())
            p.fillPath(ring, edge);
    });
    p.restore();
}

bool isWhole(qreal v) { return v == std::floor(v); }

// Rows and buttons paint the same card at every repaint, and rasterising its curves costs more
// than copying pixels. A card on whole device pixels is copied from a template of its width: the
// shape's top and bottom rows as they are, and its straight rows repeated in between. The fill
// and the edge are kept as two layers and copied one over the other, as they are painted
// (composing them first would round differently). Copies of at most a band's rows keep the
// raster engine on this thread. False (nothing painted) where a template can't give the very
// pixels of the fills: a scale, a fraction of a pixel, an opacity, a shape too short for two
// corners.
bool paintFromTemplate(QPainter &p, const QRectF &rect, qreal radius, const QColor &fill, const QColor &edge) {
    const QTransform t = p.deviceTransform();
    if (!fill.isValid() || p.opacity() != 1.0 || p.compositionMode() != QPainter::CompositionMode_SourceOver ||
        t.type() > QTransform::TxTranslate || !p.device() || p.device()->devicePixelRatio() != 1.0 ||
        !isWhole(t.dx()) || !isWhole(t.dy()) || !isWhole(rect.x()) || !isWhole(rect.y()) || !isWhole(rect.width()) ||
        !isWhole(rect.height()))
        return false;
    const QRect card = rect.toRect();
    const int w = card.width();
    const int h = card.height();
    const int corner = int(std::ceil(std::max<qreal>(radius, 0))) + 1; // the arc, and a straight row
    if (w < 2 * corner + 1 || h < 2 * corner + 1)
        return false;
    const int layerRows = 2 * corner + kBandRows; // the straight rows: one band's worth
    const QString key = QStringLiteral("kestro-card:%1:%2:%3:%4")
                            .arg(w)
                            .arg(radius)
                            .arg(fill.rgba64(), 16, 16)
                            .arg(edge.isValid() ? QString::number(edge.rgba64(), 16) : QStringLiteral("none"));
    QPixmap shape;
    if (!QPixmapCache::find(key, &shape)) {
        QImage image(w, 2 * layerRows, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter tp(&image);
            fillCard(tp, QRectF(0, 0, w, layerRows), radius, fill, QColor());
            if (edge.isValid())
                fillCard(tp, QRectF(0, layerRows, w, layerRows), radius, QColor(Qt::transparent), edge);
        }
        shape = QPixmap::fromImage(std::move(image));
        QPixmapCache::insert(key, shape);
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    auto copy = [&](int x, int y, const QRect &source) {
        p.drawPixmap(QPointF(card.x() + x, card.y() + y), shape, QRectF(source));
    };
    // One layer: its top rows, its straight rows as often as the card needs them, its bottom rows.
    // The edge layer's straight rows hold nothing between the corners' columns.
    auto layer = [&](int top, bool sidesOnly) {
        copy(0, 0, QRect(0, top, w, corner));
        for (int y = corner; y < h - corner; y += kBandRows) {
            const int rows = std::min(kBandRows, h - corner - y);
            if (sidesOnly) {
                copy(0, y, QRect(0, top + corner, corner, rows));
                copy(w - corner, y, QRect(w - corner, top + corner, corner, rows));
            } else {
                copy(0, y, QRect(0, top + corner, w, rows));
            }
        }
        copy(0, h - corner, QRect(0, top + layerRows - corner, w, corner));
    };
    if (fill.alpha() > 0)
        layer(0, false);
    if (edge.isValid())
        layer(layerRows, true);
    p.restore();
    return true;
}
} // namespace

void paintRoundedCard(QPainter &p, const QRectF &rect, qreal radius, const QColor &fill, const QColor &edge) {
    if (!paintFromTemplate(p, rect, radius, fill, edge))
        fillCard(p, rect, radius, fill, edge);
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
    if (m_hint.isValid() && m_hintText == text() && m_hintFont == font())
        return m_hint;
    const QFontMetricsF fm(font());
    m_hintText = text();
    m_hintFont = font();
    m_hint = {int(std::ceil(fm.horizontalAdvance(m_hintText))), int(std::ceil(fm.height()))};
    return m_hint;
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
