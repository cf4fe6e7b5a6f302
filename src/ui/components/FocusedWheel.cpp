#include "ui/components/FocusedWheel.h"

#include <QEvent>
#include <QWidget>

namespace kestro::ui {

namespace {
class WheelFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Wheel || static_cast<QWidget *>(watched)->hasFocus())
            return false;
        // Handled here, but not accepted: the application hands the wheel on to the parents.
        event->ignore();
        return true;
    }
};
} // namespace

void takeWheelOnlyWhenFocused(QWidget *control) {
    if (control->focusPolicy() == Qt::WheelFocus)
        control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelFilter(control));
}

} // namespace kestro::ui
