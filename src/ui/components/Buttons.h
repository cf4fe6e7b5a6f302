#pragma once

// The rounded buttons of the dashboard (primary: accent fill, black label; secondary: raised
// fill with a hairline edge) and of the first-run screens (primary: a light fill with a black
// label; secondary: outlined, no fill), which shrink to 97 % while pressed, never changing colour;
// a borderless text button; and the first-run screens' quiet link, underlined only while pressed.

#include "ui/components/PaintedButton.h"
#include "ui/components/SpringAnimator.h"

#include <QColor>
#include <QFont>

namespace kestro::ui {

class RoundedButton : public PaintedButton {
    Q_OBJECT
public:
    enum class Style { Primary, Secondary, OnboardingPrimary, OnboardingSecondary };
    RoundedButton(Style style, const QString &text, QWidget *parent = nullptr);

    Style style() const { return m_style; }
    double pressScale() const { return m_scale.value(); }
    QSize sizeHint() const override;

protected:
    qreal contentScale() const override { return m_scale.value(); }

private:
    Style m_style;
    SpringAnimator m_scale;
};

class TextButton : public PaintedButton {
    Q_OBJECT
public:
    TextButton(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QColor color() const { return look().normal.content; }
    void setColor(const QColor &color);

private:
    // Layouts ask for the hint several times a refresh, and shaping the text is what it costs: the
    // hint is kept for the text and font it was measured with.
    mutable QString m_hintText;
    mutable QFont m_hintFont;
    mutable QSize m_hint;
};

class QuietLinkButton : public TextButton {
    Q_OBJECT
public:
    explicit QuietLinkButton(const QString &text, QWidget *parent = nullptr);

protected:
    void paintContent(QPainter &painter, const ButtonFace &face) override;
};

// A rounded rectangle filled with `fill` and edged inside with a 0.5-point `edge` line (no edge
// when it is invalid).
void paintRoundedCard(QPainter &painter, const QRectF &rect, qreal radius, const QColor &fill,
                      const QColor &edge = QColor());

// The soft drop shadow cast by a rounded rectangle: black at `opacity`, spread over `blur` points
// around the shape and moved `offsetY` down. Paint it before the shape; the widget needs `blur`
// plus the offset of room around the shape.
void paintSoftShadow(QPainter &painter, const QRectF &rect, qreal radius, qreal blur, qreal offsetY, double opacity);

} // namespace kestro::ui
