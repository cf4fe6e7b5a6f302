#pragma once

// Where the user's settings reach the disk and the engine: the user defaults and the keychain,
// the engine's configuration file (config.yaml and its credential file), and the watcher settings
// the engine holds (read back, pushed, and handed over at the end of the first run). It lives as
// long as the state object, so a push and the restart that follows it go on when a window closes.

#include "platform/TaskRunner.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace kestro::engine {
namespace config {
struct WriterInput;
}
namespace api {
struct Empty;
template <typename T> class Result;
using Status = Result<Empty>;
} // namespace api
} // namespace kestro::engine

namespace kestro::state {

class AppState;

class ConfigController : public QObject {
    Q_OBJECT
public:
    explicit ConfigController(AppState &state);

    // ---- settings persistence ----------------------------------------------------------------
    // The user defaults, the proxy key (production), the configuration file, and the usage event.
    void saveSettings();
    // Writes the configuration from the state. A write that fails keeps the old files and says
    // why in the engine log lines.
    void writeConfig();
    // Rewrites the engine's configuration without any LLM credential and takes the credential out
    // of its environment file: what signing out leaves on disk.
    void writeSignedOutConfig();

    // ---- watcher sync --------------------------------------------------------------------------
    // The engine's watcher settings into the state; the configuration file when the engine does
    // not give them.
    QCoro::Task<void> loadWatchers();
    void loadWatchersFromConfig();
    void applyWatchersConfig(const QJsonObject &reply);
    // The first hydration of a run: loads, and looks once more when a freshly started engine
    // gave empty lists.
    QCoro::Task<void> hydrateWatchers();
    QCoro::Task<engine::api::Status> pushWatchers(std::optional<bool> watchAllContainers);
    QCoro::Task<void> persistOnboardingWatchers(QStringList containers, QStringList processes);
    // Pushes the watcher settings to the engine, then restarts it (restartDaemonSoon) whether the
    // push worked or not. A failed push leaves a daemonLogs line and a toast with its description.
    // Returns at once; the work is the controller's.
    void saveWatchersAndRestart();

    // The owner of the controller's work that nobody awaits.
    platform::TaskRunner &tasks() { return m_tasks; }

private:
    QCoro::Task<void> saveWatchersThenRestart();
    engine::config::WriterInput configWriterInput() const;
    void writeConfig(const engine::config::WriterInput &input);

    AppState &m_state;
    // Last, so it goes first: work still running ends while the rest is intact.
    platform::TaskRunner m_tasks;
};

} // namespace kestro::state
