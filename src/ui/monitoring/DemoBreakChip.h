#pragma once

// The demo-break card floating over the top of the dashboard: it offers the guided demo (after
// checking that a container runtime answers, offering to start the installed one when it does
// not), counts down to the break and follows the demo to its end. What it says comes from
// demochip::content; the demo itself is AppState's.

#include "state/DemoChip.h"
#include "ui/components/AnimationGate.h"
#include "ui/components/CoalescedRefresh.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QBoxLayout;
class QVBoxLayout;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class BusySpinner;
class SpringAnimator;
class TextLabel;

class DemoBreakChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 460;
    static constexpr int topInset = 52; // from the top of the dashboard

    // `check` is the main window's runtime check, which outlives the card; the card starts it
    // afresh (each visit to the dashboard builds a new card) and only keeps a weak pointer to it.
    DemoBreakChip(state::AppState &state, state::DemoRuntimeCheck *check, QWidget *parent = nullptr);
    ~DemoBreakChip() override;

    // What the card holds now (kept while it leaves, so the content does not change on the way out).
    const state::demochip::Content &content() const { return m_content; }
    // Whether the card is offered or under way (it may still be moving in or out).
    bool isOffered() const { return m_offered; }
    // The clock the countdown reads; it moves only on the one-second ticks.
    QDateTime clockNow() const { return m_now; }
    bool isTicking() const { return m_clock.isActive(); }
    // 0 gone, 1 fully in.
    double presence() const;
    // The card's rounded rectangle inside the widget (the rest is room for its shadow).
    QRect cardRect() const;
    QAbstractButton *primaryButton() const { return m_primary; }
    QAbstractButton *quietLinkButton() const { return m_quietLink; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void tick();
    void syncClock();
    void seen(bool open);
    void rebuild(state::demochip::Content::Kind kind);
    void fill();
    void place();
    void press(state::demochip::Content::Button button);
    void presenceMoved(double value);
    void scheduleSkippedClose();
    void closeSkippedNow();

    QPointer<state::AppState> m_state;
    QPointer<state::DemoRuntimeCheck> m_check;
    state::demochip::Content m_content;
    bool m_offered = false;
    bool m_built = false;
    QDateTime m_now;
    QTimer m_clock;
    CoalescedRefresh m_refresh{this, [this] { sync(); }};
    // The pending automatic close of a skipped demo, shared with its timer (whichever runs first).
    std::shared_ptr<bool> m_skippedClose;

    QVBoxLayout *m_layout;
    QWidget *m_page = nullptr;
    TextLabel *m_title = nullptr;
    TextLabel *m_subtitle = nullptr;
    TextLabel *m_hint = nullptr;
    BusySpinner *m_spinner = nullptr;
    QAbstractButton *m_primary = nullptr;
    QAbstractButton *m_quietLink = nullptr;
    SpringAnimator *m_presence;
    AnimationGate m_gate{this};
};

} // namespace kestro::ui
