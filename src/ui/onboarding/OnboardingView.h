#pragma once

// Deliberately minimal stand-ins for the first-run flow and the sidebar's phone-pair reminder,
// until the real ones land. Each keeps the real view's interface and the one effect the shell
// relies on; none has the real look.

#include <QPointer>
#include <QWidget>

class QAbstractButton;

namespace kestro {

class AppState;
class TextLabel;

// The first-run flow: welcome, stack, phonePair. Finishing the last step marks the user as
// onboarded (the router then shows the main window), saves the settings and starts the engine.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    enum class Step { Welcome, Stack, PhonePair };
    explicit OnboardingView(AppState &state, QWidget *parent = nullptr);
    Step step() const { return m_step; }
    QAbstractButton *continueButton() const { return m_continue; }
    // Moves on one step; after the last one, finishes.
    void advance();

private:
    void sync();

    QPointer<AppState> m_state;
    Step m_step = Step::Welcome;
    TextLabel *m_title;
    QAbstractButton *m_continue;
};

// The reminder to pair the phone; its dismiss control clears AppState::phonePairDeferred.
class SidebarPhonePairPill : public QWidget {
    Q_OBJECT
public:
    explicit SidebarPhonePairPill(AppState &state, QWidget *parent = nullptr);
    QAbstractButton *dismissButton() const { return m_dismiss; }

private:
    QPointer<AppState> m_state;
    QAbstractButton *m_dismiss;
};

} // namespace kestro
