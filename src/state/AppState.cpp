/*
 * Sets up the application's observable state at launch, carries it through sign-in, token refresh
 * and sign-out, and adds up the work still running. The constructor builds the controllers first;
 * construct() then loads stored values into the fields and starts the engine in beta mode or when
 * a session was found. In production that session is used at once, while a refresh queued on the
 * event loop replaces its tokens later. Sign-in, sign-out and that refresh share m_sessionEpoch,
 * which lets the refresh notice that its result is out of date.
 */
#include "state/AppState.h"

#include "engine/ConfigFile.h"
#include "engine/DaemonManager.h"
#include "platform/AppNotifications.h"
#include "platform/Platform.h"
#include "platform/SettingsKeys.h"
#include "platform/TaskRunner.h"
#include "services/KeychainStore.h"
#include "services/NotificationManager.h"
#include "services/SupabaseAuth.h"
#include "state/ConfigController.h"
#include "state/DemoBreakController.h"
#include "state/EngineLifecycle.h"
#include "state/EventActions.h"
#include "state/Mapping.h"
#include "state/TasksAndEvents.h"

#include <QCoreApplication>
#include <QSettings>

namespace kestro::state {

namespace settings = platform::settings;

// The controllers receive a reference to a state that is still being built. Members initialise in
// declaration order, so m_taskRunner and the m_tasks reference come last, and a controller's
// constructor must not call tasks(). construct() runs in the body, when every member exists.
AppState::AppState(QObject *parent)
    : QObject(parent), m_engine(std::make_unique<EngineLifecycle>(*this)),
      m_demo(std::make_unique<DemoBreakController>(*this)), m_config(std::make_unique<ConfigController>(*this)),
      m_eventActions(std::make_unique<EventActions>(*this)),
      m_tasksAndEvents(std::make_unique<mapping::TasksAndEventsMemo>()),
      m_taskRunner(std::make_unique<platform::TaskRunner>()) {
    construct();
}

// Defined here because the header only forward-declares the types its unique_ptr members own, and
// deleting them needs the complete types.
AppState::~AppState() = default;

platform::TaskRunner &AppState::tasks() { return m_tasks; }

// Adds up the same five runners whose taskFinished signals construct() forwards as workFinished. A
// further runner has to be added in both places, or waiting on this count would miss its work.
int AppState::runningWork() const {
    return m_tasks.running() + m_engine->tasks().running() + m_demo->tasks().running() + m_config->tasks().running() +
           m_eventActions->tasks().running();
}

QString AppState::hostedProxyURL() { return platform::hostedProxyUrl(); }

void AppState::construct() {
    // Connected before anything below can start work, so that no unit ends unannounced.
    connect(&m_tasks, &platform::TaskRunner::taskFinished, this, &AppState::workFinished);
    connect(&m_engine->tasks(), &platform::TaskRunner::taskFinished, this, &AppState::workFinished);
    connect(&m_demo->tasks(), &platform::TaskRunner::taskFinished, this, &AppState::workFinished);
    connect(&m_config->tasks(), &platform::TaskRunner::taskFinished, this, &AppState::workFinished);
    connect(&m_eventActions->tasks(), &platform::TaskRunner::taskFinished, this, &AppState::workFinished);
    auto defaults = platform::userDefaults();

    // 1-3: user defaults (stored without announcements: nobody observes yet).
    m_phonePairDeferred = settings::phonePairDeferred.read(*defaults);
    m_isOnboarded = settings::isOnboarded.read(*defaults);
    // A raw value that maps to no policy leaves the header's initial value, Auto, in place.
    if (auto policy = model::machinesTabPolicyFromRaw(settings::machinesTabPolicy.read(*defaults)))
        m_machinesTabPolicy = *policy;

    // 4-5: watch lists and thresholds from the engine configuration file when it reads.
    if (const auto text = engine::config::readUtf8File(engine::config::configFilePath())) {
        // When the file cannot be read, the watch lists stay empty and the three thresholds stay
        // at 90.
        const model::WatchersConfig parsed = engine::config::parseConfig(*text);
        m_watchedContainers = parsed.containers;
        m_watchedProcesses = parsed.processes;
        m_cpuThreshold = parsed.cpu;
        m_memoryThreshold = parsed.memory;
        m_diskThreshold = parsed.disk;
    }

    // 6: the relay channel, or a fresh one that saveSettings stores later.
    if (auto stored = settings::relayChannel.stored(*defaults)) {
        m_relayChannel = *stored;
    } else {
        // Id128 gives 32 hex digits without braces or dashes, of which the first 12 are kept:
        // 0123456789ab4def... becomes kestro-0123456789ab.
        const QString hex = QUuid::createUuid().toString(QUuid::Id128).toLower();
        m_relayChannel = QStringLiteral("kestro-") + hex.left(12);
    }

    // 7: run-mode values.
    const bool production = model::appmode::isProduction();
    m_tier1Model = settings::tier1Model.atStartup(*defaults, production);
    m_tier2Model = settings::tier2Model.atStartup(*defaults, production);
    m_tier3Model = settings::tier3Model.atStartup(*defaults, production);
    m_tier4Model = settings::tier4Model.atStartup(*defaults, production);
    m_embeddingModel = settings::embeddingModel.atStartup(*defaults, production);
    m_proxyURL = settings::proxyURL.atStartup(*defaults, production);
    std::optional<services::hostedauth::Session> storedSession;
    if (!production) {
        m_proxyApiKey = betaProxyApiKey();
    } else {
        // A key missing from the keychain becomes an empty string.
        m_proxyApiKey = services::keychain::load(settings::proxyApiKey.key()).value_or(QString());
        storedSession = services::hostedauth::loadSession();
        if (storedSession) {
            // The token goes in before the flag, so a handler of isAuthenticatedChanged can
            // already read it.
            setAccessToken(storedSession->accessToken);
            setIsAuthenticated(true);
            // Runs beside the rest of start-up, never inside it: a refresh that fails at once
            // must not sign the user out before the engine start below has seen the session.
            QTimer::singleShot(0, this, [this, token = storedSession->refreshToken] {
                m_tasks.start(&AppState::refreshStoredSession, this, token);
            });
        }
    }

    // 8-9: engine start, and notification permission for an onboarded user.
    if (!model::appmode::isProduction() || m_isAuthenticated)
        startEngineForSession();

    // 10: stop the poll and the engine when the application is about to quit. Queued, so the
    // work runs on the next turn of the event loop, as the delegate lets it turn before exiting.
    connect(&platform::AppNotifications::center(), &platform::AppNotifications::kestroAppWillTerminate, this,
            &AppState::shutdown, Qt::QueuedConnection);
}

void AppState::startEngineForSession() {
    startDaemon();
    if (m_isOnboarded)
        services::NotificationManager::shared().requestAuthorization();
}

void AppState::completeSignIn(const QString &accessToken) {
    // Makes a launch refresh that is still waiting stale, so it cannot replace this newer session.
    ++m_sessionEpoch;
    setAccessToken(accessToken);
    setIsAuthenticated(true);
    startEngineForSession();
}

void AppState::signOut() {
    ++m_sessionEpoch;
    services::hostedauth::clearSession();
    // The next sign-in writes the new session's credential.
    m_config->writeSignedOutConfig();
    // The reverse of the sign-in order: the flag drops first, so no handler sees a signed-in state
    // whose token was just cleared.
    setIsAuthenticated(false);
    setAccessToken(QString());
}

QCoro::Task<> AppState::refreshStoredSession(QString refreshToken) {
    // Taken before the wait and compared after it. If the count is 0 here and the user signs out
    // meanwhile, it is 1 on return, and the result is dropped without touching the keychain or the
    // state.
    const quint64 epoch = m_sessionEpoch;
    const services::hostedauth::SessionResult result = co_await services::hostedauth::refresh(refreshToken);
    // A sign-out (or a new sign-in) since it began decides: its result would undo that.
    if (epoch != m_sessionEpoch)
        co_return;
    if (const auto *session = std::get_if<services::hostedauth::Session>(&result)) {
        services::keychain::save(session->accessToken, QStringLiteral("supabase_access_token"));
        services::keychain::save(session->refreshToken, QStringLiteral("supabase_refresh_token"));
        services::keychain::save(session->userId, QStringLiteral("supabase_user_id"));
        services::keychain::save(session->email, QStringLiteral("supabase_email"));
        // isAuthenticated is already true from construct(), so only the token needs replacing.
        setAccessToken(session->accessToken);
        co_return;
    }
    setIsAuthenticated(false);
    setAccessToken(QString());
    services::hostedauth::clearSession();
}

// The old value is kept before the assignment because the notifier is called only for a real
// change. The first reading after Unknown is silent, and so is a repeated value, though both still
// emit the signals.
void AppState::setHealth(model::HealthStatus value) {
    const model::HealthStatus previous = m_health;
    m_health = value;
    Q_EMIT healthChanged();
    Q_EMIT changed();
    if (previous != model::HealthStatus::Unknown && previous != value)
        services::NotificationManager::shared().notify(value);
}

void AppState::setPhonePairDeferred(bool value) {
    m_phonePairDeferred = value;
    Q_EMIT phonePairDeferredChanged();
    Q_EMIT changed();
    settings::phonePairDeferred.write(value);
}

// Depends on both the recent events and the pending tasks, so a view of this list has to follow
// the change signals of both.
QList<model::KestroEvent> AppState::unhandledEvents() const {
    return mapping::unhandledEvents(m_recentEvents, m_pendingTasks);
}
QList<model::KestroEvent> AppState::groupedEvents() const { return mapping::groupedEvents(m_recentEvents); }

void AppState::showToast(const QString &text) {
    setTransientToast(text);
    QTimer::singleShot(platform::seam().delays.toastDismiss, Qt::PreciseTimer, this, [this, text] {
        // Each call starts its own timer, which clears only its own text. If B replaces A before
        // A's time is up, A's timer finds B and leaves it for B's timer.
        if (m_transientToast == text)
            setTransientToast(std::nullopt);
    });
}

// Works on a copy and stores it through the setter, so that the new line is announced to
// observers.
void addFailureLine(AppState &state, const QString &line) {
    QStringList logs = state.daemonLogs();
    logs.append(line);
    state.setDaemonLogs(logs);
}

} // namespace kestro::state
