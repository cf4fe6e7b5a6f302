/*
 * Builds two small widgets: the dot is placed in the given row inside its own column, whose
 * stretch keeps it at the top, while the title is returned for the caller to place.
 */
#include "ui/monitoring/MonitoringWidgets.h"

#include "ui/components/KestroTheme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestro::ui {

using namespace theme;

Dot *addTopPaddedDot(QHBoxLayout *row, const QColor &color, QWidget *parent) {
    auto *box = new QVBoxLayout;
    box->setContentsMargins(0, 6, 0, 0);
    auto *dot = new Dot(8, color, false, parent);
    box->addWidget(dot);
    box->addStretch(1);
    row->addLayout(box);
    return dot;
}

TextLabel *makeSectionTitle(const QString &title, QWidget *parent) {
    auto *label = new TextLabel(theme::font(fontFamily, 11, Weight::Semibold, 1.2), textTertiary(), parent);
    label->setText(title.toUpper());
    return label;
}

} // namespace kestro::ui
