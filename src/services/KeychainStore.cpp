#include "services/KeychainStore.h"

namespace kestro::services::keychain {

namespace {
std::shared_ptr<KeychainBackend> &slot() {
    static std::shared_ptr<KeychainBackend> b;
    return b;
}
} // namespace

QString service() { return QStringLiteral("com.kestro.macapp"); }

void setBackend(std::shared_ptr<KeychainBackend> backend) { slot() = std::move(backend); }
std::shared_ptr<KeychainBackend> backend() { return slot(); }

void save(const QString &value, const QString &account) {
    // Delete, then add: a failed add leaves no item rather than a stale one.
    if (auto b = slot()) {
        b->remove(account);
        b->save(value, account);
    }
}

std::optional<QString> load(const QString &account) {
    if (auto b = slot())
        return b->load(account);
    return std::nullopt;
}

void remove(const QString &account) {
    if (auto b = slot())
        b->remove(account);
}

} // namespace kestro::services::keychain
