#include "ui/onboarding/OnboardingWidgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QShortcut>

namespace kestro::ui {

void bindReturnKey(QWidget *owner, QAbstractButton *button) {
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(QKeySequence(key), owner);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isVisible() && button->isEnabled())
                button->click();
        });
        // A text field of the step keeps Return for its own submit: the shortcut would take the
        // key before the field saw it.
        QObject::connect(qApp, &QApplication::focusChanged, shortcut, [owner, shortcut](QWidget *, QWidget *now) {
            shortcut->setEnabled(!(qobject_cast<QLineEdit *>(now) && owner->isAncestorOf(now)));
        });
    }
}

} // namespace kestro::ui
