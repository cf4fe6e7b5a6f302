#pragma once

// The chat's building blocks: selectable text, framed boxes, capsule buttons, the plan step row,
// the step result block and the closing summary card. Each keeps only its own folded or unfolded
// state; none holds the conversation.

#include "state/chat/ChatDisplay.h"
#include "state/chat/ChatTypes.h"
#include "ui/components/GlyphIcon.h"
#include "ui/components/PaintedButton.h"
#include "ui/components/Spinner.h"

#include <QColor>
#include <QFont>
#include <QTextEdit>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QVBoxLayout;

namespace kestro::ui {

class TextLabel;

namespace chat {

QColor toneColor(state::chat::display::Tone tone);
QColor withAlpha(QColor color, qreal alpha);

// Read-only text the user can select and copy, wrapping anywhere (long paths and commands have
// no blanks to break at), as tall as its text at a given width, or at most `maxHeight` with its
// own scroll bar. Plain text is never interpreted; rich text comes only from our own Markdown
// conversion, which escapes the engine's text.
class SelectableText : public QTextEdit {
    Q_OBJECT
public:
    SelectableText(const QFont &font, const QColor &color, QWidget *parent = nullptr);

    void setPlain(const QString &text);
    void setMarkdown(const QString &text);
    QString plainText() const { return toPlainText(); }
    // Room between the text and the widget's edge, inside the scrolled content.
    void setInset(qreal inset);
    // 0: as tall as the text.
    void setMaxHeight(int height);
    // No wrapping: long lines scroll sideways.
    void setNoWrap();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void contentChanged();
    bool appendToLastBlock(const QString &paragraph, const QString &linkColor);

    int m_maxHeight = 0;
    bool m_noWrap = false;
    QStringList m_markdown; // the blocks shown, while the text is Markdown
    QString m_lastHtml;     // the last block's markup as inserted; empty for an empty block
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};

// Unfolding and folding take 0.15 s each, eased in and out (at once when the desktop asks for
// reduced motion, or when the box is not on screen).
inline constexpr int kFoldMs = 150;
inline const QString kFoldName = QStringLiteral("fold");
// Lets `box`, just shown or grown, open from `from` points to its full height: its maximum
// height follows an animation named kFoldName, then is lifted.
void growOpen(QWidget *box, int from);
// Opens `box` from `rest` points to its full height, or closes it down to `rest` points and then
// hides it and calls `closed`. A box turned back halfway goes back from where it is; asking for
// what it is already doing changes nothing.
void foldBox(QWidget *box, bool open, int rest = 0, const std::function<void()> &closed = {});

// A rounded rectangle behind whatever its layout holds.
class FramedBox : public QWidget {
    Q_OBJECT
public:
    FramedBox(qreal radius, const QColor &fill, const QColor &edge, QWidget *parent = nullptr);
    void setEdge(const QColor &edge);
    QColor edge() const { return m_edge; }

Q_SIGNALS:
    void clicked(); // a press and release inside the box

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    qreal m_radius;
    QColor m_fill;
    QColor m_edge;
    bool m_pressed = false;
};

// The chat draws its glyphs with a heavier line than lists and sheets do.
constexpr qreal kIconStroke = 2.25;

// A capsule button: primary (a tinted fill, near-black label), secondary (sunken fill, hairline
// edge), or the small chip and action looks. The whole button dims to 85 % while held. A busy
// primary button shows a spinner before its busy label.
struct CapsuleStyle {
    QFont font;
    QColor text;
    QColor fill;
    QColor edge; // invalid: none
    int padH = 12;
    int padV = 6;
};
CapsuleStyle primaryCapsule(const QColor &tint);
CapsuleStyle secondaryCapsule();
CapsuleStyle chipCapsule();
CapsuleStyle actionCapsule();

class CapsuleButton : public PaintedButton {
    Q_OBJECT
public:
    CapsuleButton(const CapsuleStyle &style, const QString &text, QWidget *parent = nullptr);
    const CapsuleStyle &capsuleStyle() const { return m_style; }
    void setBusy(bool busy, const QString &busyText = QString());
    bool isBusy() const { return m_busy; }
    QString shownText() const { return m_busy ? m_busyText : text(); }
    bool isSpinning() const { return m_spinner.isSpinning(); }
    Spinner &spinner() { return m_spinner; }
    double paintOpacity() const { return face().opacity; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter &painter, const ButtonFace &face) override;

private:
    CapsuleStyle m_style;
    bool m_busy = false;
    QString m_busyText;
    Spinner m_spinner{this, Spinner::smooth}; // last: it holds the gate
};

// A button without chrome whose look is the row of views its layout holds (they let the clicks
// through to it).
class RowButton : public PaintedButton {
    Q_OBJECT
public:
    explicit RowButton(QWidget *parent = nullptr);
    QBoxLayout *row() const { return m_row; }
    // Call after adding a view to the row.
    void adopt(QWidget *child);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintContent(QPainter &, const ButtonFace &) override {}

private:
    QBoxLayout *m_row;
};

// One proposed step: its number, description and command, folded to a one-line preview. The
// unfolded box shows the command exactly as it will run.
class PlanStepRow : public QWidget {
    Q_OBJECT
public:
    // `position` counts from 0; the row shows it counted from 1.
    PlanStepRow(int position, const model::TaskStep &step, QWidget *parent = nullptr);
    // The number's box and the room between it and the description.
    static constexpr int kNumberWidth = 14;
    static constexpr int kColumnSpacing = 10;

    int index() const { return m_index; }
    QString command() const { return m_command; }
    QString description() const { return m_description; }
    QString commandPreview() const;
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    RowButton *toggle() const { return m_toggle; }
    TextLabel *toggleLabel() const { return m_toggleLabel; }
    GlyphIcon *chevron() const { return m_chevron; }
    TextLabel *numberLabel() const { return m_number; }
    TextLabel *descriptionLabel() const { return m_descriptionLabel; }
    // The unfolded command's box, made when first needed: a long plan's folded rows go without.
    QWidget *commandBox();
    SelectableText *commandText();

private:
    void makeCommandBox();

    int m_index;
    QString m_command;
    QString m_description;
    bool m_expanded = false;
    TextLabel *m_number;
    TextLabel *m_descriptionLabel;
    RowButton *m_toggle;
    GlyphIcon *m_chevron;
    TextLabel *m_toggleLabel;
    QVBoxLayout *m_column;
    FramedBox *m_commandBox = nullptr;
    SelectableText *m_commandText = nullptr;
};

// One executed step: its mark and command preview, and its output folded to three lines.
class ResultBlock : public QWidget {
    Q_OBJECT
public:
    ResultBlock(const QString &icon, const QString &command, const QString &output, bool success,
                QWidget *parent = nullptr);

    QString icon() const { return m_icon; }
    QString command() const { return m_command; }
    QString output() const { return m_output; }
    bool success() const { return m_success; }
    QString commandPreview() const;
    bool isExpandable() const;
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    FramedBox *card() const { return m_card; }
    RowButton *header() const { return m_header; }
    TextLabel *markLabel() const { return m_mark; }
    TextLabel *previewLabel() const { return m_preview; }
    GlyphIcon *chevron() const { return m_chevron; }
    // The unfolded views, made when first needed: a long run's folded blocks go without.
    QWidget *commandBox();
    SelectableText *commandText();
    SelectableText *expandedOutput();
    FramedBox *foldedOutput() const { return m_folded; }
    TextLabel *foldedText() const { return m_foldedText; }
    TextLabel *showMoreLabel() const { return m_showMore; }

private:
    void sync();
    void makeUnfoldedViews();

    QString m_icon;
    QString m_command;
    QString m_output;
    bool m_success;
    bool m_expanded = false;
    FramedBox *m_card;
    RowButton *m_header;
    TextLabel *m_mark;
    TextLabel *m_preview;
    GlyphIcon *m_chevron;
    QVBoxLayout *m_column;
    FramedBox *m_commandBox = nullptr;
    SelectableText *m_commandText = nullptr;
    SelectableText *m_outputText = nullptr;
    FramedBox *m_folded;
    TextLabel *m_foldedText;
    TextLabel *m_showMore;
};

// The closing summary of a task: status icon and colour, headline, detail folded to three lines
// with "Show more", and one button per next action.
class StructuredSummaryCard : public QWidget {
    Q_OBJECT
public:
    explicit StructuredSummaryCard(const state::chat::TaskSummary &summary, QWidget *parent = nullptr);

    const state::chat::TaskSummary &summary() const { return m_summary; }
    bool isExpanded() const { return m_expanded; }
    void expandDetail();

    FramedBox *card() const { return m_card; }
    GlyphIcon *statusIcon() const { return m_icon; }
    TextLabel *headlineLabel() const { return m_headline; }
    TextLabel *detailLabel() const { return m_detail; }
    QAbstractButton *showMoreButton() const { return m_showMore; }
    QWidget *actionsRow() const { return m_actions; }
    QList<CapsuleButton *> actionButtons() const { return m_actionButtons; }

Q_SIGNALS:
    void actionPressed(const kestro::state::chat::TaskSummary::NextAction &action);

private:
    state::chat::TaskSummary m_summary;
    bool m_expanded = false;
    FramedBox *m_card;
    GlyphIcon *m_icon;
    TextLabel *m_headline;
    TextLabel *m_detail = nullptr;
    QAbstractButton *m_showMore = nullptr;
    QWidget *m_actions = nullptr;
    QList<CapsuleButton *> m_actionButtons;
};

} // namespace chat
} // namespace kestro::ui
