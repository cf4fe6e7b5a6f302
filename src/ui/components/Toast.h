#pragma once

// The transient toast: a small banner at the top of the main window's detail column that shows
// AppState::transientToast, sliding down from the top edge and fading in (and back out) with the
// snappy spring.

#include <QPointer>
#include <QWidget>

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class SpringAnimator;
class TextLabel;

// The banner paints its own soft shadow, which spills over the card by shadowMargin() on each side.
// The message wraps over as many lines as it needs at the width the banner is given.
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
    // The message's label inside the card.
    TextLabel *textLabel() const { return m_text; }
    static int shadowMargin();
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QString m_message;
    double m_opacity = 1.0;
    TextLabel *m_text;
};

// Covers its parent (the detail column) without taking clicks outside the banner; the shell
// creates it over the detail content and keeps it raised.
class ToastOverlay : public QWidget {
    Q_OBJECT
public:
    ToastOverlay(state::AppState &state, QWidget *parent);
    TransientToastBanner *banner() const { return m_banner; }
    // 0 hidden, 1 fully in.
    double presence() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void sync();
    void place();

    QPointer<state::AppState> m_state;
    TransientToastBanner *m_banner;
    SpringAnimator *m_presence;
};

} // namespace kestro::ui
