#include "ui/components/ReusedWidgets.h"

#include <QTimer>

namespace kestro::ui {

namespace {

constexpr const char *kOrderPending = "kestroTabOrderPending";

QWidget *firstWidgetIn(QLayoutItem *item) {
    if (QWidget *w = item->widget())
        return w;
    if (QLayout *layout = item->layout())
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget *w = firstWidgetIn(layout->itemAt(i)))
                return w;
    return nullptr;
}

QWidget *widgetAfter(QLayout *layout, int index) {
    while (layout) {
        for (int i = index + 1; i < layout->count(); ++i)
            if (QWidget *w = firstWidgetIn(layout->itemAt(i)))
                return w;
        auto *outer = qobject_cast<QLayout *>(layout->parent());
        if (outer)
            index = outer->indexOf(layout);
        layout = outer;
    }
    return nullptr;
}

bool isStop(const QWidget *w) { return (w->focusPolicy() & Qt::TabFocus) != 0; }

void collectStops(QWidget *w, QList<QWidget *> &out);

// The stops of a layout's widgets, in the layout's order: the order they are drawn in.
void collectStops(QLayout *layout, QList<QWidget *> &out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *w = item->widget())
            collectStops(w, out);
        else if (QLayout *inner = item->layout())
            collectStops(inner, out);
    }
}

void collectStops(QWidget *w, QList<QWidget *> &out) {
    if (isStop(w))
        out.append(w);
    if (QLayout *layout = w->layout()) {
        collectStops(layout, out);
        return;
    }
    for (QObject *child : w->children())
        if (auto *c = qobject_cast<QWidget *>(child); c && !c->isWindow())
            collectStops(c, out);
}

// Chains the stops inside `container` in the order they are drawn, right after the last stop
// before the container.
void orderStops(QWidget *container) {
    QList<QWidget *> stops;
    if (QLayout *layout = container->layout())
        collectStops(layout, stops);
    if (stops.isEmpty())
        return;
    QWidget *before = container->previousInFocusChain();
    while (before != container && before != container->window() && (!isStop(before) || container->isAncestorOf(before)))
        before = before->previousInFocusChain();
    QWidget *last = isStop(before) && !container->isAncestorOf(before) ? before : stops.takeFirst();
    for (QWidget *stop : std::as_const(stops)) {
        QWidget::setTabOrder(last, stop);
        last = stop;
    }
}

} // namespace

void placeAsDrawn(QWidget *w, QLayout *layout, int index) {
    // Reading order is the order of the parent's children.
    if (QWidget *next = widgetAfter(layout, index)) {
        QWidget *sibling = next;
        while (sibling && sibling->parentWidget() != w->parentWidget())
            sibling = sibling->parentWidget();
        if (sibling)
            w->stackUnder(sibling);
    }
    // Tab order. A new widget's stops come last in its window's chain, and a widget moved into
    // another window keeps no order it was given before: the stops of the list's container are
    // chained once the event loop turns, when the views built in one go have found their windows.
    QWidget *container = layout->parentWidget();
    if (!container || container->property(kOrderPending).toBool())
        return;
    container->setProperty(kOrderPending, true);
    // A timer with the container as its context never fires once the container is gone.
    QTimer::singleShot(0, container, [container] {
        container->setProperty(kOrderPending, false);
        orderStops(container);
    });
}

} // namespace kestro::ui
