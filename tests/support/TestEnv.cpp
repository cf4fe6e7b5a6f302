#include "TestEnv.h"

#include "services/NotificationManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace kestro::services;

namespace kestro::test {

TestEnv::TestEnv() {
    if (qEnvironmentVariableIsSet("KESTRO_MODE"))
        m_savedMode = qgetenv("KESTRO_MODE");
    QDir().mkpath(home());
    auto &seam = platform::testing::seam();
    seam.homeOverride = home();
    seam.settingsFile = m_dir.path() + QStringLiteral("/settings.ini");
    seam.resourcesOverride = m_dir.path() + QStringLiteral("/resources");
    seam.machineInfoFile = m_dir.path() + QStringLiteral("/machine-info");
    // Nothing listens here: a test that does not set up an engine never reaches the host's port.
    seam.engineBaseUrl = QStringLiteral("http://127.0.0.1:9");
    // Engine supervision: no host tool and no host interpreter is ever run; a test that wants a
    // tool or an engine writes a stand-in at these paths (see FakeTools.h).
    seam.lsofCandidates = {tool(QStringLiteral("lsof"))};
    seam.killCandidates = {tool(QStringLiteral("kill"))};
    seam.psCandidates = {tool(QStringLiteral("ps"))};
    seam.dockerCandidates = {tool(QStringLiteral("docker"))};
    seam.interpreterCandidates = {};
    seam.interpreterFallback = tool(QStringLiteral("python3"));
    // A start that finds something answering waits for it to go away; keep that wait short.
    seam.delays.staleWaitPause = platform::Millis(1);
    seam.delays.staleCheckTimeout = platform::Millis(50);
    seam.delays.portClearPause = platform::Millis(1);
    seam.delays.engineRestart = platform::Millis(50);
    keychain::setBackend(keychain);
    NotificationManager::shared().setBackend(
        std::make_unique<RecordingNotifications>(notifications, notificationAuthorizationRequests));
}

TestEnv::~TestEnv() {
    keychain::setBackend(nullptr);
    NotificationManager::shared().setBackend(
        std::make_unique<RecordingNotifications>(std::make_shared<QStringList>(), std::make_shared<int>(0)));
    platform::testing::reset();
    if (m_savedMode)
        qputenv("KESTRO_MODE", *m_savedMode);
    else
        qunsetenv("KESTRO_MODE");
}

void TestEnv::writeHomeFile(const QString &relative, const QByteArray &content) const {
    const QString p = home() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

void TestEnv::setMode(const std::optional<QByteArray> &value) {
    if (value)
        qputenv("KESTRO_MODE", *value);
    else
        qunsetenv("KESTRO_MODE");
}

} // namespace kestro::test
