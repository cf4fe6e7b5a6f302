#pragma once

// The first run's second step: detects the local stack under a time cap, types out what it found,
// lets the user uncheck names or add names by hand, offers to start the container runtime when it
// does not answer, and commits the checked names as the two watch lists.

#include "state/StackReveal.h"
#include "ui/components/AnimationGate.h"
#include "ui/components/BreathingAnimation.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SpringAnimator.h"

#include <QList>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QVBoxLayout;

namespace kestro::ui {

class Dot;
class RoundedButton;
class TextLabel;
class TypewriterText;

class StackRevealView : public QWidget {
    Q_OBJECT
public:
    using Commit = std::function<void(const state::StackRevealModel::Choice &)>;
    // `onCommit` receives the checked names once, from "Skip", "Watch these →" or "Continue".
    StackRevealView(state::LocalStack &stack, Commit onCommit, QWidget *parent = nullptr,
                    state::stackreveal::Timing timing = state::stackreveal::Timing{});

    state::StackRevealModel &model() { return *m_model; }
    bool committed() const { return m_committed; }
    // The detecting dot's opacity as drawn, and whether it shows.
    double dotOpacity() const { return m_dotOpacity; }
    bool dotShown() const;
    QList<TypewriterText *> revealRows() const { return m_revealRows; }
    QList<QCheckBox *> containerBoxes() const { return m_containerBoxes; }
    QList<QCheckBox *> processBoxes() const { return m_processBoxes; }

protected:
    void showEvent(QShowEvent *) override;

private:
    // The constructor's steps, in the order it takes them.
    void buildHeader(QVBoxLayout *column);
    void buildPhaseArea(QVBoxLayout *column);
    void buildDetectingRow(QVBoxLayout *area);
    void buildMessageBlock(QVBoxLayout *area);
    void buildFooter(QVBoxLayout *column);
    void setUpMotion();

    static constexpr int kBreathePeriodMs = 1300; // the dot's breath, one way
    QWidget *buildCustomizePanel();
    void sync();
    void syncReveal();
    void syncBoxes(QList<QCheckBox *> &boxes, QVBoxLayout *layout, const QStringList &names);
    void syncBreathing();
    void setDotOpacity(double opacity);
    // Shows or hides `block`, fading it in when it appears.
    void present(QWidget *block, SpringAnimator &fade, bool shown);
    void runtimeAction();
    void linkAction();
    void commit();
    void addFromField(QLineEdit *field, bool container);

    Commit m_onCommit;
    bool m_reduceMotion;
    state::StackRevealModel *m_model;
    bool m_started = false;
    bool m_committed = false;
    double m_dotOpacity = 1;

    Dot *m_dot = nullptr;
    QVBoxLayout *m_revealLayout = nullptr;
    QList<TypewriterText *> m_revealRows;
    QStringList m_shownLines;
    QWidget *m_messageBlock = nullptr;
    TextLabel *m_message = nullptr;
    RoundedButton *m_runtimeButton = nullptr;
    QWidget *m_panel = nullptr;
    QWidget *m_containersBlock = nullptr;
    QVBoxLayout *m_containerList = nullptr;
    QList<QCheckBox *> m_containerBoxes;
    QLineEdit *m_containerField = nullptr;
    QVBoxLayout *m_processList = nullptr;
    QList<QCheckBox *> m_processBoxes;
    TextLabel *m_noProcesses = nullptr;
    QLineEdit *m_processField = nullptr;
    QAbstractButton *m_link = nullptr;
    RoundedButton *m_primary = nullptr;
    BreathingAnimation m_breathe{state::stackreveal::detectingDotOpacity(false, false),
                                 state::stackreveal::detectingDotOpacity(false, true), kBreathePeriodMs,
                                 breathStepsFor(theme::accent(), state::stackreveal::detectingDotOpacity(false, false),
                                                state::stackreveal::detectingDotOpacity(false, true))};
    // The message and the customise panel fade in as they appear.
    SpringAnimator m_messageFade{theme::springSnappy, 1};
    SpringAnimator m_panelFade{theme::springSnappy, 1};
    AnimationGate m_gate{this}; // last: see AnimationGate
};

} // namespace kestro::ui
