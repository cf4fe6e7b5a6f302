#pragma once

// The small store of string secrets in the platform keychain (service "com.kestro.macapp").

#include <QString>

#include <memory>
#include <optional>

namespace kestro::services {

// Where the secrets actually live. Operations are synchronous; a backend that cannot reach its
// store reports nothing: a failed load reads as a missing item, a failed save or removal leaves
// the store as it was (or without the item).
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    virtual std::optional<QString> load(const QString &account) = 0;
    virtual void save(const QString &value, const QString &account) = 0;
    virtual void remove(const QString &account) = 0;
};

namespace keychain {
QString service(); // "com.kestro.macapp"

// The process-wide backend. Until one is installed, nothing is stored or found.
void setBackend(std::shared_ptr<KeychainBackend> backend);
std::shared_ptr<KeychainBackend> backend();

// Deletes any item of the account, then adds one with the value (an empty value included).
void save(const QString &value, const QString &account);
std::optional<QString> load(const QString &account);
void remove(const QString &account);
} // namespace keychain

} // namespace kestro::services
