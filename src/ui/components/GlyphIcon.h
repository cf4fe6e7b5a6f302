#pragma once

// Glyphs of the shipped icon set as widgets: a plain icon and a flat button.

#include "ui/components/PaintedButton.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace kestro::ui {

// An icon drawn from the glyph set in a colour, `size` points square. It takes no mouse input.
// `strokeWidth` is in the glyph's 24-unit grid: the default is the fine line of lists and
// sheets; the chat draws its icons heavier.
class GlyphIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal fineStroke = 1.5;

    GlyphIcon(const QString &glyph, qreal size, const QColor &color, QWidget *parent = nullptr,
              qreal strokeWidth = fineStroke);
    void setGlyph(const QString &glyph, const QColor &color);
    // Room above the glyph, inside the view.
    void setTopInset(int inset);
    QString glyph() const { return m_glyph; }
    QColor color() const { return m_color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_glyph;
    qreal m_size;
    QColor m_color;
    qreal m_strokeWidth;
};

// A glyph drawn as a flat button (close, clear, remove).
class GlyphButton : public PaintedButton {
    Q_OBJECT
public:
    GlyphButton(const QString &glyph, qreal size, const QColor &color, QWidget *parent = nullptr);
    QString glyph() const { return m_glyph; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter &painter, const ButtonFace &face) override;

private:
    QString m_glyph;
    qreal m_size;
};

} // namespace kestro::ui
