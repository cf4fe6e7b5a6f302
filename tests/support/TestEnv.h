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
class InMemoryKeychain : public services::KeychainBackend {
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

// Notifications recorded instead of shown; authorisation requests counted (and granted).
class RecordingNotifications : public platform::NotificationBackend {
public:
    RecordingNotifications(std::shared_ptr<QStringList> posts, std::shared_ptr<int> authorizationRequests)
        : m_posts(std::move(posts)), m_authorizationRequests(std::move(authorizationRequests)) {}
    void requestAuthorization(AuthorizationDone done) override {
        ++*m_authorizationRequests;
        done(true, std::nullopt);
    }
    void post(const QString &identifier, const QString &, const QString &, PostDone done) override {
        m_posts->append(identifier);
        done(std::nullopt);
    }

private:
    std::shared_ptr<QStringList> m_posts;
    std::shared_ptr<int> m_authorizationRequests;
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
    // How often the shared notifier asked for permission to show notifications.
    std::shared_ptr<int> notificationAuthorizationRequests = std::make_shared<int>(0);

    // Sets or clears KESTRO_MODE for the life of this object.
    void setMode(const std::optional<QByteArray> &value);

private:
    QTemporaryDir m_dir;
    std::optional<QByteArray> m_savedMode;
};

} // namespace kestro::test
