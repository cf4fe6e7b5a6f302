/*
 * Styles scroll bars through a sheet and ties keyboard focus to whether an area can scroll.
 * makeScrollArea() combines both parts: applyThemedScrollBars() sets the sheet on the two bars,
 * and scrollByKeyboard() follows the vertical bar's range and installs a focus filter. The filter
 * and the sheet meet in the bar's "keyboardFocus" property, which the filter writes and a selector
 * reads.
 */
#include "ui/components/ScrollBars.h"

#include "ui/components/KestroTheme.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <QStyle>

namespace kestro::ui {

namespace {
QString rgba(const QColor &c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
} // namespace

QString themedScrollBarStyleSheet() {
    // Half the handle's thickness, which rounds its ends fully: 10 / 2 - 2 = 3, for a handle 10 -
    // 2 × 2 = 6 thick.
    const int radius = scrollBarThickness / 2 - scrollHandleInset;
    // Each arg() fills the lowest placeholder number left, so the calls below must stay in the
    // order %1 to %7; one call fills both uses of %5.
    return QStringLiteral(
               "QScrollBar { background: transparent; border: none; margin: 0px; }"
               "QScrollBar:vertical { width: %1px; }"
               "QScrollBar:horizontal { height: %1px; }"
               "QScrollBar::handle { background: %2; border: none; border-radius: %3px; margin: %4px; }"
               "QScrollBar::handle:vertical { min-height: %5px; }"
               "QScrollBar::handle:horizontal { min-width: %5px; }"
               "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %6; }"
               "QScrollBar[keyboardFocus=\"true\"]::handle { background: %7; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
               "QScrollBar::up-arrow, QScrollBar::down-arrow, QScrollBar::left-arrow, QScrollBar::right-arrow"
               " { width: 0px; height: 0px; background: none; }")
        .arg(scrollBarThickness)
        .arg(rgba(theme::textTertiary()))
        .arg(radius)
        .arg(scrollHandleInset)
        .arg(scrollHandleMinLength)
        .arg(rgba(theme::textSecondary()))
        .arg(rgba(theme::accent()));
}

void applyThemedScrollBars(QAbstractScrollArea *area) {
    // One sheet, built once; each bar gets it (the area's own look stays untouched).
    static const QString sheet = themedScrollBarStyleSheet();
    for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        bar->setStyleSheet(sheet);
}

namespace {

// Marks the area's bar while the area holds the keyboard's focus (the bar's sheet reads the mark).
class KeyboardFocusMark : public QObject {
public:
    // The area is the parent, so the filter lives as long as the area and m_area stays valid.
    explicit KeyboardFocusMark(QAbstractScrollArea *area) : QObject(area), m_area(area) {
        area->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_area && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            sync();
        // The event is only observed; returning true would keep the area from handling its own
        // focus changes.
        return false;
    }

private:
    void sync() {
        const bool marked = m_area->hasFocus() && m_area->window()->testAttribute(Qt::WA_KeyboardFocusChange);
        QScrollBar *bar = m_area->verticalScrollBar();
        // A bar that was never marked has no such property, which reads as false, so an unmarked
        // area skips the repolish.
        if (bar->property("keyboardFocus").toBool() == marked)
            return;
        bar->setProperty("keyboardFocus", marked);
        // A sheet reads dynamic properties when the widget is polished.
        bar->style()->unpolish(bar);
        bar->style()->polish(bar);
        bar->update();
    }

    QAbstractScrollArea *m_area;
};

} // namespace

void scrollByKeyboard(QAbstractScrollArea *area, Qt::FocusPolicy policy) {
    // Every call adds another filter and another connection, so one call per area is enough.
    new KeyboardFocusMark(area);
    QScrollBar *bar = area->verticalScrollBar();
    const auto follow = [area, policy](int minimum, int maximum) {
        // A range of 0 to 0 takes the area out of the focus order; 0 to 300 brings it back with
        // the given policy.
        area->setFocusPolicy(maximum > minimum ? policy : Qt::NoFocus);
    };
    QObject::connect(bar, &QScrollBar::rangeChanged, area, follow);
    // The signal reports later changes only, so the policy for the present range is set here.
    follow(bar->minimum(), bar->maximum());
}

QScrollArea *makeScrollArea(QWidget *parent) {
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both the area and its viewport must leave their background unfilled for what lies behind to
    // show through.
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    applyThemedScrollBars(area);
    scrollByKeyboard(area, Qt::StrongFocus);
    return area;
}

} // namespace kestro::ui
