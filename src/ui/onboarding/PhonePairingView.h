#pragma once

// The screen on which the user pairs the companion phone app: the pairing QR code once the engine
// has reported a relay channel and a signing key, the same payload as a copyable pairing code, and
// a status line that turns into a paired badge (with a one-time check-mark spring) when the engine
// sees a phone. Until then it says what is going on (engine starting, code being generated, hints
// after 20 s and 60 s) and lets the user put pairing off. It is the last first-run step and the
// content of the sidebar's pairing sheet; what it shows for which inputs is phonepairing::view.

#include "state/PhonePairing.h"
#include "ui/components/CoalescedRefresh.h"
#include "ui/components/SpringAnimator.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QVBoxLayout;
class QAbstractButton;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class QrCodeView;
class RoundedButton;
class TextButton;
class BusySpinner;
class TextLabel;

class PhonePairingView : public QWidget {
    Q_OBJECT
public:
    // `onNext` is called by "Proceed", and by "Pair later" once the deferral is stored.
    PhonePairingView(state::AppState &state, std::function<void()> onNext, QWidget *parent = nullptr);

    // Whole seconds since the view was last shown.
    int elapsedSeconds() const { return m_elapsed; }
    // The one-second ticker (running while the view is shown).
    QTimer &ticker() { return m_ticker; }
    bool codeCopied() const { return m_codeCopied; }
    // The row of the screen's table the widgets show now.
    const state::phonepairing::View &shown() const { return m_shown; }
    const state::phonepairing::CheckMark &checkMark() const { return m_checkMark; }
    // The check mark as drawn: 0 is half size and transparent, 1 full size and opaque.
    double checkProgress() const { return m_check.value(); }
    // The payload the QR image was last made from (empty before the first).
    const QString &lastPayload() const { return m_lastPayload; }

    QrCodeView *qrCode() const { return m_qr; }
    QWidget *qrCard() const { return m_qrCard; }
    QWidget *preparingPanel() const { return m_preparing; }
    TextLabel *preparingLabel() const { return m_preparingText; }
    TextLabel *warmUpHint() const { return m_warmUpHint; }
    QWidget *waitingLine() const { return m_waiting; }
    TextLabel *softTimeoutHint() const { return m_softHint; }
    QWidget *pairedBadge() const { return m_paired; }
    QAbstractButton *copyLink() const;
    QAbstractButton *actionButton() const;

    // The copy link's action: the pairing code of the current payload (token read afresh) on the
    // clipboard, and the confirmation for 2.5 s. Nothing while there is no payload yet.
    void copyPairingCode();
    // One second more on the count (what the ticker does each second).
    void tick();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The constructor's steps, in the order it takes them.
    void buildMarkRow(QVBoxLayout *layout);
    void buildCentre(QVBoxLayout *layout);
    void buildHeader(QVBoxLayout *centre);
    void buildQrColumn(QVBoxLayout *centre);
    void buildPreparing(QVBoxLayout *centre);
    void buildWaiting(QVBoxLayout *centre);
    void buildPaired(QVBoxLayout *centre);
    void buildActions(QVBoxLayout *layout);
    void setUpTimers();
    void followState(state::AppState &state);

    // A new QR image only when the key or the channel changed since the last look and the
    // payload differs from the one on screen.
    void keyOrChannelChanged();
    void refreshQr();
    void phoneChanged();
    void startTicking();
    void act();
    void sync();
    void showSoftHint(bool show);

    QPointer<state::AppState> m_state;
    std::function<void()> m_onNext;

    int m_elapsed = 0;
    bool m_codeCopied = false;
    QString m_lastPayload;
    QString m_seenChannel;
    QString m_seenKey;
    state::phonepairing::View m_shown;
    state::phonepairing::CheckMark m_checkMark;
    bool m_softHintShown = false;

    QrCodeView *m_qr = nullptr;
    QWidget *m_qrCard = nullptr;
    QWidget *m_qrColumn = nullptr;
    TextButton *m_copyLink = nullptr;
    QWidget *m_preparing = nullptr;
    TextLabel *m_preparingText = nullptr;
    BusySpinner *m_spinner = nullptr;
    TextLabel *m_warmUpHint = nullptr;
    QWidget *m_waiting = nullptr;
    TextLabel *m_softHint = nullptr;
    QWidget *m_paired = nullptr;
    RoundedButton *m_action = nullptr;

    QTimer m_ticker;
    SpringAnimator m_check;
    QVariantAnimation m_softFade;
    CoalescedRefresh m_refresh{this, [this] { sync(); }};
};

} // namespace kestro::ui
