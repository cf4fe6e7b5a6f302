#pragma once

// The small store of string secrets in the platform keychain (service "com.kestro.macapp").

#include <QString>

#include <memory>
#include <optional>

namespace kestro {

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    virtual std::optional<QString> load(const QString &account) = 0;
    virtual void save(const QString &value, const QString &account) = 0;
    virtual void remove(const QString &account) = 0;
};

namespace KeychainStore {
QString service();  // "com.kestro.macapp"

// The process-wide backend. Until one is installed, nothing is stored or found.
void setBackend(std::shared_ptr<KeychainBackend> backend);
std::shared_ptr<KeychainBackend> backend();

void save(const QString &value, const QString &account);
std::optional<QString> load(const QString &account);
void remove(const QString &account);
}  // namespace KeychainStore

}  // namespace kestro
