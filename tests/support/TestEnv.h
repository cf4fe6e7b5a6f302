#pragma once

// A private home directory, settings file and engine address for one test, restored afterwards.

#include "platform/NotificationBackend.h"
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

// Notifications recorded instead of shown.
class RecordingNotifications : public platform::NotificationBackend {
public:
    explicit RecordingNotifications(std::shared_ptr<QStringList> posts) : m_posts(std::move(posts)) {}
    void requestAuthorization(AuthorizationDone done) override { done(true, std::nullopt); }
    void post(const QString &identifier, const QString &, const QString &, PostDone done) override {
        m_posts->append(identifier);
        done(std::nullopt);
    }

private:
    std::shared_ptr<QStringList> m_posts;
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
    // Where the stand-ins for lsof, kill, ps, docker and python3 go (none exists at first).
    QString tool(const QString &name) const { return m_dir.path() + QStringLiteral("/tools/") + name; }
    QString resources() const { return m_dir.path() + QStringLiteral("/resources"); }

    // Writes a file below the home directory, creating folders.
    void writeHomeFile(const QString &relative, const QByteArray &content) const;

    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    // Identifiers of the notifications the shared notifier posted (nothing reaches the desktop).
    std::shared_ptr<QStringList> notifications = std::make_shared<QStringList>();

    // Sets or clears KESTRO_MODE for the life of this object.
    void setMode(const std::optional<QByteArray> &value);

private:
    QTemporaryDir m_dir;
    std::optional<QByteArray> m_savedMode;
};

}  // namespace kestro::test
