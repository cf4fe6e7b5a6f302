#pragma once

// TypewriterText reveals one line a character at a time; LoadingDot is a small accent dot that
// pulses; LoadingDotLabel puts the dot before a short label.

#include "ui/components/AnimationGate.h"
#include "ui/components/BreathingAnimation.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QStringList>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestro::ui {

class TextLabel;

// The characters of a text as the user sees them (grapheme clusters), in order.
QStringList userCharacters(const QString &text);

// When each character of a reveal shows: the i-th (1-based) at max(startDelay, 0) +
// (i - 1) * charDelay seconds; the reveal completes one charDelay after the last.
struct TypewriterSchedule {
    int characters = 0;
    double startDelay = 0;
    double charDelay = 0;

    double firstAt() const { return std::max(startDelay, 0.0); }
    // Characters shown `elapsed` seconds after the start.
    int visibleCountAt(double elapsed) const;
    double completionAt() const { return firstAt() + characters * std::max(charDelay, 0.0); }
    // The next moment after `elapsed` at which something changes, or none when complete.
    std::optional<double> nextEventAfter(double elapsed) const;
};

class TypewriterText : public QWidget {
    Q_OBJECT
public:
    TypewriterText(const QString &text, const QFont &font, const QColor &color, double charDelay, double startDelay,
                   std::function<void()> onComplete = {}, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    int visibleCount() const { return m_visibleCount; }
    QString visibleText() const;
    bool hasStarted() const { return m_hasStarted; }
    bool isComplete() const { return m_completed; }

    // Starts the reveal once (also done when first shown); showing it again does not restart it.
    void startIfNeeded();

    // A monotonic clock in seconds; tests install a fake one and call advance() themselves.
    void setClock(std::function<double()> clock);
    // Brings the reveal up to the clock's present time.
    void advance();

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    double now() const;
    void scheduleNext();

    QString m_text;
    QStringList m_characters;
    QColor m_color;
    TypewriterSchedule m_schedule;
    std::function<void()> m_onComplete;
    int m_visibleCount = 0;
    bool m_hasStarted = false;
    bool m_completed = false;
    double m_startedAt = 0;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    std::function<double()> m_clock;
};

class LoadingDot : public QWidget {
    Q_OBJECT
public:
    explicit LoadingDot(qreal size, QWidget *parent = nullptr);
    qreal phase() const { return m_phase; }
    bool isPulsing() const { return m_pulse.isRunning(); }
    AnimationGate &gate() { return m_gate; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void seen(bool open);

    qreal m_size;
    qreal m_phase = 0.7;
    BreathingAnimation m_pulse;
    AnimationGate m_gate{this};
};

class LoadingDotLabel : public QWidget {
    Q_OBJECT
public:
    explicit LoadingDotLabel(const QString &label, QWidget *parent = nullptr);
    QString label() const;
    LoadingDot *dot() const { return m_dot; }

private:
    LoadingDot *m_dot;
    TextLabel *m_label;
};

} // namespace kestro::ui
