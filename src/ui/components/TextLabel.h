#pragma once

// A label for plain text (never interpreted as markup) in one font and colour, optionally
// wrapping over at most a number of lines (the last one elided), with letter spacing from the font.
// Every line break in the text starts a new line, wrapping or not, and counts against the limit.

#include <QColor>
#include <QFont>
#include <QWidget>

namespace kestro {

class TextLabel : public QWidget {
    Q_OBJECT
public:
    TextLabel(const QFont &font, const QColor &color, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    void setAlignment(Qt::Alignment alignment);
    void setWordWrap(bool wrap);
    void setMaxLines(int lines); // 0: as many as needed
    // Padding around the text, inside the widget.
    void setPadding(const QMargins &padding);
    // Drawing opacity (for fades); 1 by default.
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }

    // Width of the text on one line, without padding.
    int naturalWidth() const;
    // Lines the text takes at a content width (after the line limit).
    int lineCount(int width) const;
    // Those lines as drawn.
    QStringList shownLines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;

private:
    struct Line {
        QString text;
        qreal width;
    };
    QList<Line> layoutLines(qreal width) const;

    QString m_text;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool m_wrap = false;
    int m_maxLines = 0;
    QMargins m_padding;
    double m_opacity = 1.0;
};

} // namespace kestro
