#pragma once

// A label for plain text (never interpreted as markup) in one font and colour, optionally
// wrapping over at most a number of lines (the last one elided), with letter spacing from the font.
// Every line break in the text starts a new line, wrapping or not, and counts against the limit.

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QWidget>

#include <array>
#include <optional>

namespace kestro::ui {

class TextLabel : public QWidget {
    Q_OBJECT
    // Readable through the meta-object like a QLabel's, for tools that look at what is shown.
    Q_PROPERTY(QString text READ text WRITE setText)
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
    void resizeEvent(QResizeEvent *) override;

private:
    struct Line {
        QString text;
        qreal width;
    };
    // The lines at this width. The last few widths' lines are kept: layouts, size hints and
    // paints ask for the same widths over and over while the text stays the same (a layout
    // pass probes a couple of widths, the paint the final one).
    const QList<Line> &layoutLines(qreal width) const;
    QList<Line> computeLines(qreal width) const;
    // A line as painted: shaped once into glyph runs with the baseline at 0, unless it is drawn
    // as text (a tab, a decorated font).
    struct ShapedLine {
        Line line;
        bool asText = false;
        std::optional<QList<QGlyphRun>> runs; // shaped at the first paint that uses them
    };
    QList<ShapedLine> &paintedLines(qreal width) const;
    void dropLayoutCache();
    void measureHardLines() const; // the natural width and the count of the text's own lines

    QString m_text;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool m_wrap = false;
    int m_maxLines = 0;
    QMargins m_padding;
    double m_opacity = 1.0;
    struct LaidOut {
        qreal width = -1; // -1: an empty slot
        QList<Line> lines;
    };
    mutable std::array<LaidOut, 4> m_laidOut;
    mutable std::size_t m_nextSlot = 0; // the slot the next new width takes
    // The lines of the last paint, kept until the text, the font, a setting or the width changes:
    // a repaint draws their glyphs without shaping the text again.
    mutable qreal m_paintedWidth = -1; // -1: not shaped
    mutable QList<ShapedLine> m_painted;
    mutable int m_naturalWidth = -1; // -1 until measured
    mutable qsizetype m_hardLineCount = 0;
};

} // namespace kestro::ui
