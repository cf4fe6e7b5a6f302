#pragma once

// Whether a control can be used in the window that shows it: once the scroll areas around it have
// brought it into view (as keyboard focus or the wheel would), it must lie whole inside its window
// and inside every widget around it. Header-only: only the view tests include it.

#include <QAbstractButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>

namespace kestro::test {

// The first shown widget under `root` whose object name, accessible name or (for a button) text
// is `key`; null when there is none.
inline QWidget *findShown(QWidget *root, const QString &key) {
    const QList<QWidget *> all = root->findChildren<QWidget *>();
    for (QWidget *w : all) {
        if (!w->isVisible())
            continue;
        const auto *button = qobject_cast<QAbstractButton *>(w);
        if (w->objectName() == key || w->accessibleName() == key || (button && button->text() == key))
            return w;
    }
    return nullptr;
}

// Empty when `w` can be seen whole once the scroll areas around it have brought it into view;
// otherwise what hides it.
inline QString whatHides(QWidget *w) {
    if (!w)
        return QStringLiteral("not found");
    if (!w->isVisible())
        return QStringLiteral("not shown");
    // Innermost area first, so an outer one scrolls to where the inner one put the control.
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(p))
            area->ensureWidgetVisible(w, 0, 0);
    QWidget *window = w->window();
    const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        const QRect around(p == window ? QPoint(0, 0) : p->mapTo(window, QPoint(0, 0)), p->size());
        if (!around.contains(r)) {
            return QStringLiteral("%1 at (%2,%3 %4x%5) is cut off by %6 %7 at (%8,%9 %10x%11)")
                .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName())
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height())
                .arg(QString::fromLatin1(p->metaObject()->className()), p->objectName())
                .arg(around.x())
                .arg(around.y())
                .arg(around.width())
                .arg(around.height());
        }
    }
    return {};
}

} // namespace kestro::test
