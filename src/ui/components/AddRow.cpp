/*
 * Lays out a text field, which takes the spare width, and an add button that follows the field's
 * text. Return and a click both come out as addRequested, which carries no text, so the receiver
 * reads it from field(). Return is not held back by canAdd as the button is, so the receiver has
 * to judge the text itself.
 */
#include "ui/components/AddRow.h"

#include "state/SettingsPage.h"
#include "ui/components/Buttons.h"
#include "ui/components/InsetField.h"
#include "ui/components/KestroTheme.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace kestro::ui {

using namespace theme;

namespace {
QAbstractButton *makeAddButton(AddRow::ButtonLook look, QWidget *parent) {
    const QString text = QStringLiteral("Add");
    if (look == AddRow::ButtonLook::Stock)
        return new QPushButton(text, parent);
    auto *button = new RoundedButton(RoundedButton::Style::Secondary, text, parent);
    button->setFont(theme::font(fontFamily, 12, Weight::Medium));
    return button;
}
} // namespace

AddRow::AddRow(const Look &look, QWidget *parent) : QWidget(parent) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(spacingXS));
    m_field = new InsetField(this);
    m_field->setFont(theme::font(fontFamily, 13, Weight::Regular));
    m_field->setPlaceholderText(look.placeholder);
    m_field->setAccessibleName(look.fieldName);
    layout->addWidget(m_field, 1);
    m_button = makeAddButton(look.button, this);
    // textChanged reports only later edits, so the state for the still empty field is set by hand.
    m_button->setEnabled(false);
    layout->addWidget(m_button);

    connect(m_field, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_button->setEnabled(state::settingspage::canAdd(text)); });
    connect(m_field, &QLineEdit::returnPressed, this, &AddRow::addRequested);
    connect(m_button, &QAbstractButton::clicked, this, &AddRow::addRequested);
}

} // namespace kestro::ui
