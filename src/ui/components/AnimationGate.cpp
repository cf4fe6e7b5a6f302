/*
 * Event filters on the widget and on its native window feed two flags, shown and exposed. Each
 * change ends in update(), which emits openChanged only when both together give a new answer. The
 * window is looked up at construction if the widget is already visible, and again at each show,
 * since a widget can have no native window before then.
 */
#include "ui/components/AnimationGate.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace kestro::ui {

AnimationGate::AnimationGate(QWidget *widget) : m_widget(widget) {
    widget->installEventFilter(this);
    m_shown = widget->isVisible();
    if (m_shown)
        followWindow();
    update();
}

void AnimationGate::followWindow() {
    QWindow *window = m_widget->window()->windowHandle();
    if (window != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        if (window)
            window->installEventFilter(this);
    }
    // A window about to be shown is exposed in a moment; its expose event says if not.
    m_exposed = !window || window->isExposed() || !window->isVisible();
}

bool AnimationGate::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_widget) {
        if (event->type() == QEvent::Show) {
            m_shown = true;
            followWindow();
            update();
        } else if (event->type() == QEvent::Hide) {
            m_shown = false;
            update();
        }
    } else if (watched == m_window && event->type() == QEvent::Expose) {
        setExposed(m_window->isExposed());
    }
    // The filter only listens: false lets the event go on to its receiver.
    return false;
}

void AnimationGate::setExposed(bool exposed) {
    m_exposed = exposed;
    update();
}

void AnimationGate::update() {
    const bool open = m_shown && m_exposed;
    if (open == m_open)
        return;
    m_open = open;
    Q_EMIT openChanged(open);
}

} // namespace kestro::ui
