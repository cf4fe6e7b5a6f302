#pragma once

// Lists of widgets reused by position. The state announces every assignment and each poll
// assigns most properties, so a view that redraws a list from the state keeps the widgets it
// has, gives each the values of the entry now at its place, and only adds or removes widgets
// when the number of entries changes. A recreated widget would lose the click in progress and
// the keyboard focus.

#include <QBoxLayout>
#include <QList>
#include <QWidget>

namespace kestro::ui {

// Puts `w`, just inserted at `index` of `layout`, where it is drawn in the order assistive
// technology reads (before the first widget that follows it in the layout, or in the layouts
// around it) and, once the event loop turns, in the tab order (the stops of the layout's widget
// chained as its layouts draw them). A widget made after its neighbours would otherwise come after
// all of them, however high it is drawn.
void placeAsDrawn(QWidget *w, QLayout *layout, int index);

// Brings `widgets` to `count` entries. The list's widgets are the first items of `layout`; new
// ones come from `make` (already parented) and are added at the end of the list. A surplus widget
// is hidden at once and deleted on the next turn of the event loop, as it may be the one under
// the mouse.
template <typename W, typename Make>
void resizeReusedWidgets(QList<W *> &widgets, qsizetype count, QBoxLayout *layout, Make make) {
    while (widgets.size() > count) {
        W *w = widgets.takeLast();
        layout->removeWidget(w);
        w->hide();
        w->deleteLater();
    }
    while (widgets.size() < count) {
        W *w = make();
        layout->insertWidget(int(widgets.size()), w);
        placeAsDrawn(w, layout, int(widgets.size()));
        w->show();
        widgets.append(w);
    }
}

// The same for a list that grows and shrinks by a few entries from one poll to the next (a task
// entering and leaving a state): up to `keep` surplus widgets are hidden and kept in `spares`,
// right after the list's widgets in `layout`, and shown again before a new one is made. Showing
// a kept widget costs far less than making, polishing and laying out a new one.
template <typename W, typename Make>
void resizeReusedWidgets(QList<W *> &widgets, QList<W *> &spares, qsizetype keep, qsizetype count, QBoxLayout *layout,
                         Make make) {
    while (widgets.size() > count) {
        W *w = widgets.takeLast();
        w->hide();
        spares.prepend(w);
    }
    while (spares.size() > keep) {
        W *w = spares.takeLast();
        layout->removeWidget(w);
        w->deleteLater();
    }
    // Showing a widget lays its parent out at once, at the list's old size: every entry would be
    // squeezed to fit and moved back when the list has grown. With the layout off it is laid out
    // once, at the new size, when the event loop turns.
    layout->setEnabled(false);
    while (widgets.size() < count && !spares.isEmpty()) {
        W *w = spares.takeFirst();
        w->show();
        widgets.append(w);
    }
    layout->setEnabled(true);
    layout->invalidate();
    resizeReusedWidgets(widgets, count, layout, make);
}

} // namespace kestro::ui
