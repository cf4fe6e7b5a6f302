#pragma once

// Small pieces the settings tabs share: their headings and captions, selectable plain text, a
// status dot with its text, and the binding of a text field to a text property of the state.

#include "state/AppState.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace kestro::ui {

class Dot;
class TextLabel;

// A tab's heading: 17-point semibold in the primary text colour.
TextLabel *makeHeading(const QString &text, QWidget *parent);
// A caption: 11-point medium in the secondary text colour.
TextLabel *makeCaption(const QString &text, QWidget *parent);
// Plain text the user can select and copy, never read as markup.
QLabel *makeSelectableText(const QFont &font, const QColor &color, QWidget *parent);

// An 8-point dot followed by a caption, 6 points apart; both change together.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget *parent = nullptr);
    void setStatus(const QColor &color, const QString &text);
    QColor color() const;
    QString text() const;

private:
    Dot *m_dot;
    TextLabel *m_text;
};

// The engine's newest log lines: mono, selectable and copyable, in a themed scrolling box. A change
// is applied in place (lines that stay are kept, the rest dropped above and appended below), so a
// selection in the kept lines and the reading position survive new lines; a box scrolled to the
// end follows them.
class EngineLogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit EngineLogView(QWidget *parent = nullptr);
    void showLines(const QStringList &lines);
    const QStringList &lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// Keeps a field and a text property of the state in step: what the user types goes into the
// state as typed, on every keystroke; a change of the property from elsewhere shows in the field
// (left alone while the field already holds it, so the cursor stays where it is).
template <typename Changed>
void bindField(QLineEdit *field, state::AppState &state, const QString &(state::AppState::*get)() const,
               void (state::AppState::*set)(const QString &), Changed changed) {
    const QPointer<state::AppState> s(&state);
    field->setText((state.*get)());
    QObject::connect(field, &QLineEdit::textEdited, field, [s, set](const QString &text) {
        if (s)
            (s.data()->*set)(text);
    });
    QObject::connect(&state, changed, field, [s, field, get] {
        if (s && field->text() != (s.data()->*get)())
            field->setText((s.data()->*get)());
    });
}

} // namespace kestro::ui
