#pragma once

// The sign-in screen's rules: when the form can be sent, what it checks before sending and the
// texts that change with the mode (log in or create an account).

#include <QString>

#include <optional>

namespace kestro::state::signinform {

inline constexpr int minimumPasswordLength = 6;

// Characters as the user perceives them (grapheme clusters), not code units.
int perceivedLength(const QString &text);

// Not while a request runs, and not with an empty e-mail, password or (sign-up) confirmation.
bool submitEnabled(bool loading, bool signUp, const QString &email, const QString &password,
                   const QString &confirmation);

// The message that stops a submission, in the order of the checks: the confirmation (sign-up
// only, exact comparison), then the length of the password (both modes).
std::optional<QString> validationError(bool signUp, const QString &password, const QString &confirmation);

QString subtitle(bool signUp);    // "Welcome back" / "Create your account"
QString submitTitle(bool signUp); // "Log In" / "Create Account"
QString modeLinkText(bool signUp);

} // namespace kestro::state::signinform
