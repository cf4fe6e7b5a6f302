#include "ui/components/InsetField.h"

#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"

#include <QApplication>
#include <QPainter>

namespace kestro {

InsetField::InsetField(QWidget *parent) : QLineEdit(parent), m_cornerRadius(KestroTheme::radiusSmall) {
    setFrame(false);
    setFont(QApplication::font());
    setTextMargins(paddingH, paddingV, paddingH, paddingV);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent); // the inset surface is painted below the text
    pal.setColor(QPalette::Text, KestroTheme::textPrimary());
    pal.setColor(QPalette::PlaceholderText, KestroTheme::textTertiary());
    pal.setColor(QPalette::Highlight, KestroTheme::accent());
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
        QPainter p(this);
        paintRoundedCard(p, rect(), m_cornerRadius, KestroTheme::surfaceSunken(),
                         m_focusAccent && hasFocus() ? KestroTheme::accent() : KestroTheme::hairline());
    }
    QLineEdit::paintEvent(event);
}

} // namespace kestro
