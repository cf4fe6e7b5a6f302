// The settings page's three tabs in the main window, in both run modes, and the pairing QR code
// on its own.

#include "app/WindowRouter.h"
#include "platform/Platform.h"
#include "shell_screenshots.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "state/Pairing.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/QrCodeView.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/MainWindowView.h"

#include <QDir>
#include <QVBoxLayout>

using namespace kestro::app;
using namespace kestro::state;
using namespace kestro::ui;

namespace kestro {

namespace {

// Finishes at once with a default result, which lets a DiagnosisController be built with no engine
// behind it to create tasks.
QCoro::Task<CreateTaskResult> noTask(QString, std::optional<qint64>) { co_return CreateTaskResult{}; }

// Used twice: fillSettings puts the channel and the key below into the state, and the pairing code
// at the end encodes the same pair.
const QString kChannel = QStringLiteral("kestro-3f9a61c0d2b7");
const QString kSigningKey = QStringLiteral("9c1e44b0a7d35f2e81c6b09a4d7e3f10");

// Values the tabs show; set after the page has loaded what it loads on appearance.
void fillSettings(AppState &s) {
    s.setTier1Model(QStringLiteral("gpt-5.4"));
    s.setTier2Model(QStringLiteral("claude-sonnet-4-6"));
    s.setTier3Model(QStringLiteral("claude-opus-4-6"));
    s.setTier4Model(QStringLiteral("gpt-5.4-mini"));
    s.setEmbeddingModel(QStringLiteral("text-embedding-3-small"));
    s.setProxyURL(QStringLiteral("https://llm-proxy.example.net/v1"));
    s.setProxyApiKey(QStringLiteral("proxy-key"));
    s.setShowAdvanced(true);
    s.setWatchedContainers({QStringLiteral("api"), QStringLiteral("db"), QStringLiteral("worker")});
    s.setWatchedProcesses({QStringLiteral("nginx"), QStringLiteral("postgres")});
    s.setCpuThreshold(85);
    s.setMemoryThreshold(75);
    s.setDiskThreshold(90);
    s.setRelayChannel(kChannel);
    s.setRelaySigningKeyHex(kSigningKey);
    s.setPhoneConnected(true);
    s.setDaemonRunning(true);
}

} // namespace

bool renderSettingsScreens(AppState &state, const QDir &dir) {
    bool ok = true;
    const QList<qreal> scales{1.0, 2.0};
    auto *diagnosis = new DiagnosisController(state, noTask);
    // Null when the variable is unset, which the restore further down tells apart from a variable
    // set to an empty value.
    const QByteArray saved = qgetenv("KESTRO_MODE");
    state.setIsOnboarded(true);
    state.setIsAuthenticated(true);
    // The mode is switched before the window is built, so each window is constructed and loaded
    // under the mode its file name carries.
    for (const bool production : {true, false}) {
        if (production)
            qputenv("KESTRO_MODE", "production");
        else
            qunsetenv("KESTRO_MODE");
        const QString mode = production ? QStringLiteral("production") : QStringLiteral("beta");
        for (settingspage::Tab tab : settingspage::visibleTabs(production)) {
            // Stopped while the tab loads, so the monitoring tab reads the file at once.
            state.setDaemonRunning(false);
            // A new window for each tab, destroyed at the end of the pass, also on `continue`. The
            // controller is shared by reference and has to outlive them all.
            MainWindow window(state, *diagnosis, {});
            window.resize(1000, 760);
            window.show();
            settleEvents();
            auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
            // A missing shell or page spoils the result but not the run: the remaining tabs are
            // still captured.
            if (!shell) {
                ok = false;
                continue;
            }
            // The selected screen is fetched after events have run, so detailScreen() is asked
            // once pending work from the selection is done.
            shell->select(SidebarDestination::Settings);
            settleEvents();
            auto *page = qobject_cast<SettingsView *>(shell->detailScreen());
            if (!page) {
                ok = false;
                continue;
            }
            page->select(tab);
            settleEvents();
            // Also turns the daemon back on, undoing the stop at the top of the loop before the
            // picture is taken.
            fillSettings(state);
            settleEvents();
            // `&=` does not short-circuit, so a failed 1x picture does not keep the 2x one from
            // being written.
            for (qreal scale : scales)
                ok &= saveScreenshot(window, dir, QStringLiteral("settings-%1-%2").arg(settingspage::raw(tab), mode),
                                     scale);
        }
    }
    // The infrastructure tab with the engine log of an engine that would not run.
    {
        // The loop above ends with the variable unset already; clearing it again keeps this block
        // in beta mode whatever order the loop takes.
        qunsetenv("KESTRO_MODE");
        state.setDaemonRunning(false);
        MainWindow window(state, *diagnosis, {});
        window.resize(1000, 1040);
        window.show();
        settleEvents();
        auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
        // A null shell is not handled here: it makes `page` null too, and the one else branch
        // below reports both cases.
        if (shell)
            shell->select(SidebarDestination::Settings);
        settleEvents();
        auto *page = shell ? qobject_cast<SettingsView *>(shell->detailScreen()) : nullptr;
        if (page) {
            page->select(settingspage::Tab::Infrastructure);
            settleEvents();
            fillSettings(state);
            // Has to follow fillSettings, which has just set both the phone and the daemon to
            // true.
            state.setPhoneConnected(false);
            state.setDaemonRunning(false);
            const QString logFile = QStringLiteral("/home/you/.local/share/kestro/daemon.log");
            QStringList logs{QStringLiteral("Starting daemon: /usr/bin/python3 -m kestro start"),
                             QStringLiteral("Working dir: /home/you/Documents/kestro")};
            // Four starts, the first one and three restarts, with PIDs 48211 to 48214. With the
            // two lines before the loop and the closing one after it the log has 2 + 4 * 2 + 3 * 3
            // + 1 = 20 lines.
            for (int attempt = 1; attempt <= 4; ++attempt) {
                logs << QStringLiteral("Daemon started (PID %1)").arg(48210 + attempt)
                     << QStringLiteral("/usr/bin/python3: No module named kestro");
                // Attempts 1 to 3 are followed by a restart; the fourth is followed by the line
                // that gives up.
                if (attempt < 4)
                    logs << QStringLiteral("Daemon exited (1) — restarting in 5s (attempt %1/3)").arg(attempt)
                         << QStringLiteral("Starting daemon: /usr/bin/python3 -m kestro start")
                         << QStringLiteral("Working dir: /home/you/Documents/kestro");
            }
            logs << QStringLiteral("Daemon crashed 3 times — giving up. Check logs at ") + logFile;
            state.setDaemonLogs(logs);
            // The failure is the log's closing line, so the message and the end of the log agree.
            state.setDaemonFailure(logs.last());
            settleEvents();
            for (qreal scale : scales)
                ok &= saveScreenshot(window, dir, QStringLiteral("settings-infrastructure-log"), scale);
            // The state belongs to the caller and outlives this window, so the staged log and
            // failure are taken out again.
            state.setDaemonLogs({});
            state.setDaemonFailure(std::nullopt);
        } else {
            ok = false;
        }
    }
    if (saved.isNull())
        qunsetenv("KESTRO_MODE");
    else
        qputenv("KESTRO_MODE", saved);

    // The pairing code at the pairing view's size, on the window background.
    QWidget canvas;
    // saveScreenshot starts from a transparent image, so the margins around the code need a
    // background of their own.
    canvas.setAutoFillBackground(true);
    QPalette pal = canvas.palette();
    pal.setColor(QPalette::Window, theme::background());
    canvas.setPalette(pal);
    auto *layout = new QVBoxLayout(&canvas);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *code = new QrCodeView(240, &canvas);
    code->setCornerRadius(8);
    code->setPayload(pairing::makePairingPayload(kChannel, QStringLiteral("4b1d2c9e7a0f4e6b8d3c5a2f1e0d9c8b"),
                                                 kSigningKey, platform::relayWorkerUrl()));
    layout->addWidget(code);
    // 240 for the code plus a margin of 24 on either side: 24 + 240 + 24 = 288, which leaves no
    // slack in the layout.
    canvas.resize(288, 288);
    canvas.show();
    settleEvents();
    // A payload that yields no code would still give a picture, so the view is asked directly and
    // the answer counts towards the result.
    ok &= code->hasCode();
    for (qreal scale : scales)
        ok &= saveScreenshot(canvas, dir, QStringLiteral("pairing-qr"), scale);
    return ok;
}

} // namespace kestro
