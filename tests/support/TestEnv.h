#pragma once

// A private home directory, settings file and engine address for one test, restored afterwards.

#include "platform/Platform.h"
#include "services/KeychainStore.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kestro::test {

// Keychain items held in memory. `operations` records the calls in order ("load:<account>",
// "save:<account>", "remove:<account>"; never values).
class InMemoryKeychain : public KeychainBackend {
public:
    std::optional<QString> load(const QString &account) override {
        operations.append(QStringLiteral("load:") + account);
        auto it = items.constFind(account);
        return it == items.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    void save(const QString &value, const QString &account) override {
        operations.append(QStringLiteral("save:") + account);
        items.insert(account, value);
    }
    void remove(const QString &account) override {
        operations.append(QStringLiteral("remove:") + account);
        items.remove(account);
    }
    QHash<QString, QString> items;
    QStringList operations;
};

class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    TestEnv(const TestEnv &) = delete;
    TestEnv &operator=(const TestEnv &) = delete;

    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    QString path(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    QString configPath() const { return home() + QStringLiteral("/.config/kestro/config.yaml"); }

    // Writes a file below the home directory, creating folders.
    void writeHomeFile(const QString &relative, const QByteArray &content) const;

    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();

    // Sets or clears KESTRO_MODE for the life of this object.
    void setMode(const std::optional<QByteArray> &value);

private:
    QTemporaryDir m_dir;
    std::optional<QByteArray> m_savedMode;
};

}  // namespace kestro::test
