#pragma once

// The rounded buttons of the dashboard (primary: accent fill, black label; secondary: raised
// fill with a hairline edge), which shrink to 97 % while pressed, and a borderless text button.

#include "ui/components/SpringAnimator.h"

#include <QAbstractButton>
#include <QColor>

namespace kestro {

class RoundedButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { Primary, Secondary };
    RoundedButton(Style style, const QString &text, QWidget *parent = nullptr);

    Style style() const { return m_style; }
    double pressScale() const { return m_scale.value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Style m_style;
    SpringAnimator m_scale;
};

class TextButton : public QAbstractButton {
    Q_OBJECT
public:
    TextButton(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_color;
};

// A rounded rectangle filled with `fill` and edged inside with a 0.5-point `edge` line (no edge
// when it is invalid).
void paintRoundedCard(QPainter &painter, const QRectF &rect, qreal radius, const QColor &fill,
                      const QColor &edge = QColor());

} // namespace kestro
