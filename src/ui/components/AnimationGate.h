#pragma once

// Whether an animated widget can be seen at all, so that it draws frames only then: the widget is
// shown (a spontaneous hide, as minimising sends, counts as hidden) and its window is exposed (a
// window that is unmapped, on another workspace or fully covered is not). Kestro stays open all
// day; frames nobody can see are the largest part of what it would otherwise cost while idle.

#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

namespace kestro::ui {

// Keep it as the widget's last member: it then goes first when the widget is destroyed, before
// the hide that QWidget's destructor sends could reach a half-destroyed widget through it.
class AnimationGate : public QObject {
    Q_OBJECT
public:
    explicit AnimationGate(QWidget *widget);

    bool isOpen() const { return m_open; }
    // What the widget's window last reported about its exposure (its expose events call this).
    void setExposed(bool exposed);

Q_SIGNALS:
    // The widget became visible on screen (true) or stopped being so (false).
    void openChanged(bool open);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followWindow();
    void update();

    QWidget *m_widget;
    QPointer<QWindow> m_window; // the native window the widget is drawn into
    bool m_shown = false;       // between a show and a hide, spontaneous ones included
    bool m_exposed = true;      // as the window last reported
    bool m_open = false;
};

} // namespace kestro::ui
