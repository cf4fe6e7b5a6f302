#pragma once

// The infrastructure tab of the settings page: the relay (its channel, whether a phone is
// connected, and the pairing QR code the phone app scans, or the channel to type in when there is
// no code) and the engine (the application's version, running or stopped, Start/Stop and
// Restart, and its newest log lines with the log file's path). It only shows the state and calls
// its operations.

#include "ui/components/CoalescedRefresh.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;
class QLabel;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class EngineLogView;
class QrCodeView;
class RoundedButton;
class StatusDot;

class InfrastructureTab : public QWidget {
    Q_OBJECT
public:
    explicit InfrastructureTab(state::AppState &state, QWidget *parent = nullptr);

    // Reads the state (and the engine token from the configuration file) and updates in place.
    void refresh();

    QLabel *channelLabel() const { return m_channel; }
    StatusDot *phoneStatus() const { return m_phone; }
    QrCodeView *qrCode() const { return m_qr; }
    QWidget *qrBlock() const { return m_qrBlock; }
    QWidget *fallbackBlock() const { return m_fallbackBlock; }
    QLabel *fallbackChannelLabel() const { return m_fallbackChannel; }
    StatusDot *daemonStatus() const { return m_daemon; }
    RoundedButton *startStopButton() const { return m_startStop; }
    RoundedButton *restartButton() const { return m_restart; }
    EngineLogView *engineLog() const { return m_log; }
    QLabel *engineLogPath() const { return m_logPath; }

    // The side of the pairing code, in points.
    static constexpr int qrSide = 160;

private:
    // The constructor's steps, in the order it takes them.
    void buildRelay(QVBoxLayout *column);
    void buildRelayStatus(QVBoxLayout *relay);
    void buildPairingBlocks(QVBoxLayout *relay);
    void buildDaemon(QVBoxLayout *column);
    void buildDaemonHeader(QVBoxLayout *daemon);
    void buildDaemonButtons(QVBoxLayout *daemon);
    void buildEngineLog(QVBoxLayout *daemon);

    QPointer<state::AppState> m_state;
    CoalescedRefresh m_refresh;
    QLabel *m_channel;
    StatusDot *m_phone;
    QWidget *m_qrBlock;
    QrCodeView *m_qr;
    QWidget *m_fallbackBlock;
    QLabel *m_fallbackChannel;
    StatusDot *m_daemon;
    RoundedButton *m_startStop;
    RoundedButton *m_restart;
    QLabel *m_logPath;
    EngineLogView *m_log;
};

} // namespace kestro::ui
