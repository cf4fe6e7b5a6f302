#pragma once

// An in-memory keychain behind the production interface, for tests that must not reach the
// desktop's Secret Service. It records the order of operations (accounts only, never values).

#include "services/KeychainStore.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace kestro::test {

class MemoryKeychain : public KeychainBackend {
public:
    std::optional<QString> load(const QString &account) override;
    void save(const QString &value, const QString &account) override;
    void remove(const QString &account) override;

    // Installs a fresh store as the process-wide backend and returns it.
    static std::shared_ptr<MemoryKeychain> install();

    QMap<QString, QString> items;  // account -> value
    QStringList operations;        // "load:<account>", "save:<account>", "remove:<account>"
    bool failing = false;          // true: behave like an unreachable keychain
};

}  // namespace kestro::test
