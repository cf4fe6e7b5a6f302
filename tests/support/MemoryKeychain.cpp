/*
 * Keeps values in a map and logs each call before it looks at `failing`, so tests also see
 * attempts that came to nothing.
 */
#include "MemoryKeychain.h"

namespace kestro::test {

std::optional<QString> MemoryKeychain::load(const QString &account) {
    operations.append(QStringLiteral("load:") + account);
    // A stored empty text is still returned; nullopt means no entry or a failing store.
    if (failing || !items.contains(account))
        return std::nullopt;
    return items.value(account);
}

void MemoryKeychain::save(const QString &value, const QString &account) {
    operations.append(QStringLiteral("save:") + account);
    if (!failing)
        items.insert(account, value);
}

void MemoryKeychain::remove(const QString &account) {
    operations.append(QStringLiteral("remove:") + account);
    if (!failing)
        items.remove(account);
}

std::shared_ptr<MemoryKeychain> MemoryKeychain::install() {
    auto store = std::make_shared<MemoryKeychain>();
    KeychainStore::setBackend(store);
    return store;
}

}  // namespace kestro::test
