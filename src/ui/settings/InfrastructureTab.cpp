/*
 * Shows the relay's pairing details and the daemon's state, and lets the user start, stop or
 * restart the daemon. The constructor builds all the widgets, most of them without content, and
 * refresh() then copies the app state into them. Later changes of the state ask m_refresh for
 * another refresh. The buttons only call into the state and leave the labels alone, so what the
 * tab shows follows the state and not the click.
 */
#include "ui/settings/InfrastructureTab.h"

#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/Pairing.h"
#include "state/SettingsPage.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/QrCodeView.h"
#include "ui/components/Surfaces.h"
#include "ui/components/SystemColors.h"
#include "ui/components/TextLabel.h"
#include "ui/settings/SettingsWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestro::ui {

using namespace theme;

namespace {
constexpr qreal kQrCorner = 8;
// A function and not a constant, because a font at namespace scope would be constructed before the
// application object exists.
QFont mono11() { return theme::font(monoFontFamily, 11, Weight::Regular); }
} // namespace

InfrastructureTab::InfrastructureTab(state::AppState &state, QWidget *parent)
    : QWidget(parent), m_state(&state), m_refresh(this, [this] { refresh(); }) {
    setObjectName(QStringLiteral("infrastructureTab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(spacingXL));
    buildRelay(column);
    column->addWidget(new Divider(this));
    buildDaemon(column);
    column->addStretch(1);

    // The signal goes through m_refresh, whose callback is refresh(), and does not call refresh()
    // itself.
    connect(&state, &state::AppState::changed, this, [this] { m_refresh.request(); });
    // The first fill is a direct call, so the tab has its content when the constructor returns. It
    // uses the widget pointers untested, so it has to come after the build methods.
    refresh();
}

// The relay: its channel, the phone's status and the pairing block.
void InfrastructureTab::buildRelay(QVBoxLayout *column) {
    auto *relay = new QVBoxLayout;
    relay->setSpacing(int(spacingM));
    relay->addWidget(makeHeading(QStringLiteral("Relay"), this));
    buildRelayStatus(relay);
    buildPairingBlocks(relay);
    column->addLayout(relay);
}

// The channel ID and the phone's status dot.
void InfrastructureTab::buildRelayStatus(QVBoxLayout *relay) {
    auto *status = new QHBoxLayout;
    auto *channelColumn = new QVBoxLayout;
    channelColumn->setSpacing(4);
    channelColumn->addWidget(makeCaption(QStringLiteral("Channel ID"), this));
    // Left empty here; refresh() writes the channel.
    m_channel = makeSelectableText(mono11(), textPrimary(), this);
    m_channel->setObjectName(QStringLiteral("channelId"));
    channelColumn->addWidget(m_channel);
    status->addLayout(channelColumn);
    // Pushes the phone's status to the trailing edge, whatever the length of the channel ID.
    status->addStretch(1);
    m_phone = new StatusDot(this);
    m_phone->setObjectName(QStringLiteral("phoneStatus"));
    status->addWidget(m_phone, 0, Qt::AlignVCenter);
    relay->addLayout(status);
}

// The pairing block: the code with its caption, or the channel to type in.
void InfrastructureTab::buildPairingBlocks(QVBoxLayout *relay) {
    // Each of the two blocks holds its own caption, so that hiding a block takes its instructions
    // with it. refresh() shows exactly one of them.
    m_qrBlock = new QWidget(this);
    m_qrBlock->setObjectName(QStringLiteral("pairingCode"));
    auto *qrColumn = new QVBoxLayout(m_qrBlock);
    qrColumn->setContentsMargins(0, 0, 0, 0);
    qrColumn->setSpacing(int(spacingM));
    m_qr = new QrCodeView(qrSide, m_qrBlock);
    m_qr->setCornerRadius(kQrCorner);
    qrColumn->addWidget(m_qr, 0, Qt::AlignLeft);
    qrColumn->addWidget(makeCaption(QStringLiteral("Scan with the Kestro iOS app to connect your phone"), m_qrBlock));
    relay->addWidget(m_qrBlock);

    m_fallbackBlock = new QWidget(this);
    m_fallbackBlock->setObjectName(QStringLiteral("pairingFallback"));
    auto *fallbackColumn = new QVBoxLayout(m_fallbackBlock);
    fallbackColumn->setContentsMargins(0, 0, 0, 0);
    fallbackColumn->setSpacing(int(spacingM));
    // Repeats the channel inside the block so that the instruction below has its subject next to
    // it. refresh() writes it with a "Channel: " prefix.
    m_fallbackChannel = makeSelectableText(mono11(), textSecondary(), m_fallbackBlock);
    m_fallbackChannel->setObjectName(QStringLiteral("fallbackChannel"));
    fallbackColumn->addWidget(m_fallbackChannel);
    fallbackColumn->addWidget(
        makeCaption(QStringLiteral("Enter this channel ID in the iOS app to pair"), m_fallbackBlock));
    relay->addWidget(m_fallbackBlock);
}

// The engine: its status and version, start/stop and restart, and its log.
void InfrastructureTab::buildDaemon(QVBoxLayout *column) {
    auto *daemon = new QVBoxLayout;
    daemon->setSpacing(int(spacingM));
    buildDaemonHeader(daemon);
    buildDaemonButtons(daemon);
    buildEngineLog(daemon);
    column->addLayout(daemon);
}

// "Daemon", the version and the status dot.
void InfrastructureTab::buildDaemonHeader(QVBoxLayout *daemon) {
    auto *daemonRow = new QHBoxLayout;
    daemonRow->setSpacing(int(spacingXS));
    daemonRow->addWidget(makeHeading(QStringLiteral("Daemon"), this), 0, Qt::AlignVCenter);
    daemonRow->addStretch(1);
    // No member is kept for this label, since its text is set once here and refresh() does not
    // touch it.
    auto *version = new TextLabel(theme::font(fontFamily, 11, Weight::Medium), textTertiary(), this);
    version->setObjectName(QStringLiteral("daemonVersion"));
    version->setText(QStringLiteral("v") + platform::appVersionString());
    daemonRow->addWidget(version, 0, Qt::AlignVCenter);
    m_daemon = new StatusDot(this);
    m_daemon->setObjectName(QStringLiteral("daemonStatus"));
    daemonRow->addWidget(m_daemon, 0, Qt::AlignVCenter);
    daemon->addLayout(daemonRow);
}

// "Start"/"Stop" and "Restart".
void InfrastructureTab::buildDaemonButtons(QVBoxLayout *daemon) {
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(int(spacingXS));
    const QFont buttonFont = theme::font(fontFamily, 12, Weight::Medium);
    // "Start" is only the opening label; the constructor's refresh() turns it into "Stop" if the
    // daemon is already running.
    m_startStop = new RoundedButton(RoundedButton::Style::Secondary, QStringLiteral("Start"), this);
    m_startStop->setObjectName(QStringLiteral("startStop"));
    m_startStop->setFont(buttonFont);
    // One button serves both directions. The handler does not change the label; that happens in
    // refresh(), once daemonRunning() reports the new state.
    connect(m_startStop, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            state::settingspage::toggleDaemon(*m_state);
    });
    m_restart = new RoundedButton(RoundedButton::Style::Secondary, QStringLiteral("Restart"), this);
    m_restart->setObjectName(QStringLiteral("restart"));
    m_restart->setFont(buttonFont);
    connect(m_restart, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->restartDaemonSoon();
    });
    buttons->addWidget(m_startStop);
    buttons->addWidget(m_restart);
    buttons->addStretch(1);
    daemon->addLayout(buttons);
}

// The engine's log: what the supervisor and the engine said, and where the whole log lives.
void InfrastructureTab::buildEngineLog(QVBoxLayout *daemon) {
    auto *log = new QVBoxLayout;
    log->setSpacing(4);
    log->addWidget(makeCaption(QStringLiteral("Engine log"), this));
    m_logPath = makeSelectableText(mono11(), textTertiary(), this);
    m_logPath->setObjectName(QStringLiteral("engineLogPath"));
    // The path is set once, here. refresh() renews the log lines but not the path.
    m_logPath->setText(state::settingspage::engineLogFilePath());
    log->addWidget(m_logPath);
    log->addSpacing(4);
    m_log = new EngineLogView(this);
    log->addWidget(m_log);
    daemon->addLayout(log);
}

// Brings every changing widget in line with the state in one pass. It can be called at any time
// after construction and as often as needed, because it reads everything anew and keeps nothing
// from the previous call.
void InfrastructureTab::refresh() {
    // Cleared before the state is read, so that a change arriving during the pass can ask for
    // another one.
    m_refresh.clear();
    if (!m_state)
        return;
    const state::AppState &s = *m_state;
    const QString &channel = s.relayChannel();
    // Written only when it differs, so the frequent refreshes leave an unchanged label alone.
    if (m_channel->text() != channel)
        m_channel->setText(channel);
    // A missing phone is shown in grey, while a stopped daemon further down is shown in red.
    m_phone->setStatus(s.phoneConnected() ? systemcolors::green() : systemcolors::grey(),
                       s.phoneConnected() ? QStringLiteral("Phone connected") : QStringLiteral("No phone connected"));

    // Built afresh from the current inputs (the token read from the file now); the view encodes
    // again only when the text differs, so the code always matches the inputs.
    m_qr->setPayload(state::pairing::relaySectionPayload(s));
    // Asked after setPayload(), because the answer belongs to the payload just given. It decides
    // between the two blocks: the code with its caption, or the channel to type in.
    const bool hasCode = m_qr->hasCode();
    m_qrBlock->setVisible(hasCode);
    m_fallbackBlock->setVisible(!hasCode);
    // Kept up to date even while the block is hidden, so it is right as soon as the code is
    // missing. A channel "abc" reads "Channel: abc".
    const QString fallback = QStringLiteral("Channel: ") + channel;
    if (m_fallbackChannel->text() != fallback)
        m_fallbackChannel->setText(fallback);

    // Read once for the dot's colour, its text and the button's label, so the three cannot
    // disagree within one pass.
    const bool running = s.daemonRunning();
    m_daemon->setStatus(running ? systemcolors::green() : systemcolors::red(),
                        running ? QStringLiteral("Running") : QStringLiteral("Stopped"));
    // Hands over only the tail of the log lines; the label above the view names the file for the
    // rest.
    m_log->showLines(state::settingspage::engineLogTail(s.daemonLogs()));

    const QString label = running ? QStringLiteral("Stop") : QStringLiteral("Start");
    if (m_startStop->text() != label) {
        m_startStop->setText(label);
        // The accessible name changes together with the visible text, so a screen reader announces
        // the action the button now performs.
        m_startStop->setAccessibleName(label);
        // "Start" and "Stop" differ in width, so the row has to be laid out again.
        m_startStop->updateGeometry();
    }
}

} // namespace kestro::ui
