/*
 * Implements the shared text helpers, the status dot and the engine log box of the settings tabs.
 * The helpers return widgets owned by the given parent. The log box remembers the lines it last
 * showed, and showLines compares each new list with them to edit the document in place rather than
 * refill it.
 */
#include "ui/settings/SettingsWidgets.h"

#include "state/SettingsPage.h"
#include "ui/components/Dot.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/ScrollBars.h"
#include "ui/components/TextLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace kestro::ui {

using namespace theme;

namespace {
constexpr qreal kDot = 8;
constexpr int kDotGap = 6;
constexpr int kLogHeight = 180;
constexpr qreal kLogInset = 8;
} // namespace

TextLabel *makeHeading(const QString &text, QWidget *parent) {
    auto *l = new TextLabel(theme::font(fontFamily, 17, Weight::Semibold), textPrimary(), parent);
    l->setText(text);
    return l;
}

TextLabel *makeCaption(const QString &text, QWidget *parent) {
    auto *l = new TextLabel(theme::font(fontFamily, 11, Weight::Medium), textSecondary(), parent);
    l->setText(text);
    return l;
}

QLabel *makeSelectableText(const QFont &font, const QColor &color, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    l->setFont(font);
    // Starts from the label's current palette, so the roles not set below keep their colours.
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::Highlight, accentSoft());
    pal.setColor(QPalette::HighlightedText, textPrimary());
    l->setPalette(pal);
    l->setCursor(Qt::IBeamCursor);
    return l;
}

StatusDot::StatusDot(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kDotGap);
    // The dot has no valid colour and the caption no text until the first setStatus call.
    m_dot = new Dot(kDot, QColor(), false, this);
    m_text = makeCaption(QString(), this);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
}

void StatusDot::setStatus(const QColor &color, const QString &text) {
    m_dot->setColor(color);
    m_text->setText(text);
}

QColor StatusDot::color() const { return m_dot->color(); }
QString StatusDot::text() const { return m_text->text(); }

// ---- EngineLogView -------------------------------------------------------------------------------------

EngineLogView::EngineLogView(QWidget *parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("engineLog"));
    setReadOnly(true);
    // Must follow setReadOnly, which resets the interaction flags and would drop selection by
    // keyboard.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Edits made by code are recorded for undo too, so a log that keeps changing would pile up
    // history.
    setUndoRedoEnabled(false);
    // One line a block: the scroll position counts lines, and dropping lines above can keep it.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    setFont(theme::font(monoFontFamily, 11, Weight::Regular));
    document()->setDocumentMargin(kLogInset);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, surfaceSunken());
    pal.setColor(QPalette::Text, textSecondary());
    pal.setColor(QPalette::Highlight, accentSoft());
    pal.setColor(QPalette::HighlightedText, textPrimary());
    setPalette(pal);
    setFixedHeight(kLogHeight);
    setAccessibleName(QStringLiteral("Engine log"));
    applyThemedScrollBars(this);
}

void EngineLogView::showLines(const QStringList &lines) {
    if (lines == m_lines)
        return;
    QScrollBar *bar = verticalScrollBar();
    // Read before the document changes, since the edits move both the value and the maximum. An
    // empty log counts as following, so the first fill ends at the newest line.
    const bool following = m_lines.isEmpty() || bar->value() >= bar->maximum();
    const int position = bar->value();
    const qsizetype keep = state::settingspage::engineLogOverlap(m_lines, lines);
    const qsizetype drop = m_lines.size() - keep;
    // With no line in common the text is replaced as a whole, and the old reading position is not
    // restored because its lines are gone.
    if (keep == 0) {
        setPlainText(lines.join(QLatin1Char('\n')));
    } else {
        if (drop > 0) {
            QTextCursor cursor(document());
            cursor.movePosition(QTextCursor::Start);
            // Selecting from block start to block start takes the line breaks along, so no empty
            // line is left on top. At least one line is kept here, so there is a block to land on.
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, int(drop));
            cursor.removeSelectedText();
        }
        for (qsizetype i = keep; i < lines.size(); ++i)
            appendPlainText(lines[i]);
    }
    // Stored after the edits because the overlap, the drop count and the following test need the
    // previous list.
    m_lines = lines;
    // The clamp covers a reader whose lines were dropped: position 1 with 3 lines removed becomes
    // 0.
    if (following)
        bar->setValue(bar->maximum());
    else if (keep > 0)
        bar->setValue(std::max(0, position - int(drop))); // the same lines stay in view
}

} // namespace kestro::ui
