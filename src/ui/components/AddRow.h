#pragma once

// A field for a name with its "Add" button beside it, as the watch lists use it.

#include <QString>
#include <QWidget>

class QAbstractButton;

namespace kestro::ui {

class InsetField;

// The button is enabled only while the typed text would name something to add
// (state::settingspage::canAdd). Return in the field or a click on the button asks to add; the
// owner decides whether the name goes in, and clears the field when it does.
class AddRow : public QWidget {
    Q_OBJECT
public:
    // The system push button of the first-run flow, or the secondary rounded button of the
    // settings.
    enum class ButtonLook { Stock, Rounded };
    struct Look {
        QString placeholder;
        QString fieldName; // the field's accessible name
        ButtonLook button = ButtonLook::Stock;
    };
    explicit AddRow(const Look &look, QWidget *parent = nullptr);

    InsetField *field() const { return m_field; }
    QAbstractButton *button() const { return m_button; }

Q_SIGNALS:
    void addRequested();

private:
    InsetField *m_field;
    QAbstractButton *m_button;
};

} // namespace kestro::ui
