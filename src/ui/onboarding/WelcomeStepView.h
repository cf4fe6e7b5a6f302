#pragma once

// The first screen of the first run: the brand mark (drawing itself the first time, else static),
// the tagline and "Show me". The played-once flag is written by a timer on the state object, so a
// user who moves on before the mark has finished still has it stored.

#include "state/Onboarding.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class TextLabel;

class WelcomeStepView : public QWidget {
    Q_OBJECT
public:
    WelcomeStepView(state::AppState &state, std::function<void()> onContinue, QWidget *parent = nullptr);

    state::onboarding::MarkVariant variant() const { return m_plan.variant; }
    // The mark widget (a KestroMark or an AnimatedKestroMark).
    QWidget *mark() const { return m_mark; }
    QAbstractButton *showMeButton() const { return m_showMe; }
    double taglineOpacity() const { return m_taglineOpacity; }
    double buttonOpacity() const { return m_buttonOpacity; }

    // A monotonic clock in seconds; tests install a fake one and call advance() themselves.
    void setClock(std::function<double()> clock);
    // Brings the fades up to the clock's present time.
    void advance();

protected:
    void showEvent(QShowEvent *) override;

private:
    double now() const;
    void begin();
    void apply(const state::onboarding::WelcomeFrame &frame);

    state::AppState &m_state;
    state::onboarding::WelcomePlan m_plan;
    QWidget *m_mark = nullptr;
    TextLabel *m_tagline = nullptr;
    QAbstractButton *m_showMe = nullptr;
    double m_taglineOpacity = 0;
    double m_buttonOpacity = 0;
    bool m_begun = false;
    double m_shownAt = 0;
    std::function<double()> m_clock;
    QElapsedTimer m_elapsed;
    QTimer m_frames;
};

} // namespace kestro::ui
