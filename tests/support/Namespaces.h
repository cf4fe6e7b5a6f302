#pragma once

// Private network and mount namespaces for end-to-end tests: the real port 8420 and the real home
// directory path, both private to the test.

#include <QString>
#include <QStringList>

namespace kestro::test {

// Arguments of `unshare` for a private network and mount namespace (a user namespace as well
// when not root).
QStringList unshareArguments();

// Why the namespaces cannot be had here, or an empty text when they can (checked once).
QString namespaceProblem();

}  // namespace kestro::test
