#include "engine/ConfigFile.h"
#include "platform/Platform.h"
#include <QFile>
namespace kestro::config {
QString configDirectory() { return platform::homeDirectory() + QStringLiteral("/.config/kestro"); }
QString configFilePath() { return configDirectory() + QStringLiteral("/config.yaml"); }
QString envFilePath() { return configDirectory() + QStringLiteral("/.env"); }
QString authTokenFromText(const QString &) { return {}; }
void writeConfig(const WriterInput &) {}
WatchersConfig parseConfig(const QString &) { return {}; }
std::optional<QString> readUtf8File(const QString &path) { QFile f(path); if (!f.open(QIODevice::ReadOnly)) return {}; return QString::fromUtf8(f.readAll()); }
}
