/*
 * Leaves editing and text drawing to QLineEdit but replaces its box. The constructor removes the
 * frame and makes the base transparent, so the rounded card that paintEvent() lays down first
 * stays visible behind the text.
 */
#include "ui/components/InsetField.h"

#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"

#include <QApplication>
#include <QPainter>

namespace kestro::ui {

InsetField::InsetField(QWidget *parent) : QLineEdit(parent), m_cornerRadius(theme::radiusSmall) {
    setFrame(false);
    setFont(QApplication::font());
    setTextMargins(paddingH, paddingV, paddingH, paddingV);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // Starting from the current palette keeps the roles that are not set below.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent); // the inset surface is painted below the text
    pal.setColor(QPalette::Text, theme::textPrimary());
    pal.setColor(QPalette::PlaceholderText, theme::textTertiary());
    pal.setColor(QPalette::Highlight, theme::accent());
    pal.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(pal);
}

void InsetField::setCornerRadius(qreal radius) {
    m_cornerRadius = radius;
    update();
}

void InsetField::setFocusAccent(bool on) {
    m_focusAccent = on;
    update();
}

void InsetField::paintEvent(QPaintEvent *event) {
    {
        // The inner scope ends this painter before QLineEdit opens its own, since a widget can
        // have only one active painter at a time.
        QPainter p(this);
        paintRoundedCard(p, rect(), m_cornerRadius, theme::surfaceSunken(),
                         m_focusAccent && hasFocus() ? theme::accent() : theme::hairline());
    }
    QLineEdit::paintEvent(event);
}

} // namespace kestro::ui
