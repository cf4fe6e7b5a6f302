#pragma once

// One running copy per user: the first copy holds a lock file in the user's runtime directory and
// listens on a local socket beside it (user-only access). A later copy finds the lock taken, asks
// the first copy through the socket to show its window, and exits without touching anything else.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace kestro::platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `directory`: where the lock and the socket live (the user's runtime directory in the
    // application); `key`: the application identifier.
    SingleInstance(const QString &directory, const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The user's runtime directory (created owner-only when missing).
    static QString runtimeDirectory();

    // True when this copy is the first: it then holds the lock and listens for later copies.
    bool acquire();
    bool isPrimary() const { return m_primary; }
    // From a later copy: asks the first copy to show its window. False when it could not be
    // reached within `timeoutMs`.
    bool notifyPrimary(int timeoutMs = 2000);

    QString lockPath() const;
    QString socketPath() const;

    static constexpr const char *showMessage = "show";

Q_SIGNALS:
    // A later copy asked this one to show its window.
    void showRequested();

private:
    void onConnection();

    QString m_directory;
    QString m_key;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    bool m_primary = false;
};

} // namespace kestro::platform
