#pragma once

// The transient toast: a small banner at the top of the main window's detail column that shows
// AppState::transientToast, sliding down from the top edge and fading in (and back out) with the
// snappy spring.

#include <QPointer>
#include <QWidget>

namespace kestro {

class AppState;
class SpringAnimator;

// The banner paints its own soft shadow, which spills over the card by shadowMargin() on each side.
class TransientToastBanner : public QWidget {
    Q_OBJECT
public:
    explicit TransientToastBanner(const QString &message, QWidget *parent = nullptr);
    void setMessage(const QString &message);
    QString message() const { return m_message; }
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }
    // The card itself, inside the widget.
    QRect cardRect() const;
    static int shadowMargin();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_message;
    double m_opacity = 1.0;
};

// Covers its parent (the detail column) without taking clicks outside the banner; the shell
// creates it over the detail content and keeps it raised.
class ToastOverlay : public QWidget {
    Q_OBJECT
public:
    ToastOverlay(AppState &state, QWidget *parent);
    TransientToastBanner *banner() const { return m_banner; }
    // 0 hidden, 1 fully in.
    double presence() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void sync();
    void place();

    QPointer<AppState> m_state;
    TransientToastBanner *m_banner;
    SpringAnimator *m_presence;
};

} // namespace kestro
