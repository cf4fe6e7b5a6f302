#pragma once

// Copying a secret (a bearer token, a signing key) to the clipboard: marked for clipboard managers
// so that their histories skip it, and taken off the clipboard again after a while unless the
// user has copied something else since.

#include <QString>

namespace kestro::ui::clipboard {

// The MIME type and value clipboard managers read as "do not keep this".
inline constexpr char kPasswordManagerHint[] = "x-kde-passwordManagerHint";
inline constexpr char kSecretHint[] = "secret";

// Puts `text` on the clipboard as a secret; after the seam's secretClipboardClear delay the
// clipboard is cleared, silently, if it still holds exactly this text.
void copySecret(const QString &text);

} // namespace kestro::ui::clipboard
