#include "ui/settings/SettingsWidgets.h"

#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/MonitoringWidgets.h"

#include <QHBoxLayout>
#include <QLabel>

namespace kestro::ui {

using namespace theme;

namespace {
constexpr qreal kDot = 8;
constexpr int kDotGap = 6;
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

} // namespace kestro::ui
