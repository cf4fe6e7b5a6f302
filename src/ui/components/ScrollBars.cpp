#include "ui/components/ScrollBars.h"

#include "ui/components/KestroTheme.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QString>

namespace kestro::ui {

namespace {
QString rgba(const QColor &c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
} // namespace

QString themedScrollBarStyleSheet() {
    const int radius = scrollBarThickness / 2 - scrollHandleInset;
    return QStringLiteral(
               "QScrollBar { background: transparent; border: none; margin: 0px; }"
               "QScrollBar:vertical { width: %1px; }"
               "QScrollBar:horizontal { height: %1px; }"
               "QScrollBar::handle { background: %2; border: none; border-radius: %3px; margin: %4px; }"
               "QScrollBar::handle:vertical { min-height: %5px; }"
               "QScrollBar::handle:horizontal { min-width: %5px; }"
               "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %6; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
               "QScrollBar::up-arrow, QScrollBar::down-arrow, QScrollBar::left-arrow, QScrollBar::right-arrow"
               " { width: 0px; height: 0px; background: none; }")
        .arg(scrollBarThickness)
        .arg(rgba(theme::textTertiary()))
        .arg(radius)
        .arg(scrollHandleInset)
        .arg(scrollHandleMinLength)
        .arg(rgba(theme::textSecondary()));
}

void applyThemedScrollBars(QAbstractScrollArea *area) {
    // One sheet, built once; each bar gets it (the area's own look stays untouched).
    static const QString sheet = themedScrollBarStyleSheet();
    for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        bar->setStyleSheet(sheet);
}

QScrollArea *makeScrollArea(QWidget *parent) {
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    applyThemedScrollBars(area);
    return area;
}

} // namespace kestro::ui
