#pragma once

// The keychain backend of the desktop: QtKeychain on the Secret Service (gnome-keyring, KeePassXC
// and the like), never its plaintext fallback.

#include "services/KeychainStore.h"

#include <QString>

// QtKeychain's own namespace, spelled as that library spells it.
namespace QKeychain {
class Job;
}

namespace kestro::services {

class SecretServiceKeychain : public KeychainBackend {
public:
    explicit SecretServiceKeychain(QString service = keychain::service());

    // QtKeychain's jobs are asynchronous; these run each job to its end in a local event loop,
    // bounded by the seam's keychain time-out, because the state object reads its secrets while
    // it is being built, before any window exists.
    std::optional<QString> load(const QString &account) override;
    void save(const QString &value, const QString &account) override;
    void remove(const QString &account) override;

    // False once an operation timed out: the keychain service hangs (for example behind an
    // unlock prompt nobody answers), and every later operation then fails at once instead of
    // blocking again.
    bool isResponsive() const { return !m_timedOut; }

private:
    struct Outcome {
        enum class Kind { Done, NotFound, Failed, TimedOut } kind = Kind::Failed;
        QByteArray data; // a read's bytes
        QString reason;  // the keychain's error text (never holds a secret)
    };
    Outcome run(QKeychain::Job *job);
    void reportFailure(const char *operation, const Outcome &outcome);

    QString m_service;
    bool m_timedOut = false;
    bool m_reported = false;
};

} // namespace kestro::services
