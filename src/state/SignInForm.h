#pragma once

// The sign-in screen's rules: when the form can be sent, what it checks before sending, the
// texts that change with the mode (log in or create an account), and what a sent form does.

#include "services/SupabaseAuth.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestro::state {
class AppState;
} // namespace kestro::state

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

// A request to the hosted service: logging in or creating an account.
using AuthCall = std::function<QCoro::Task<services::hostedauth::SessionResult>(QString email, QString password)>;
// Sends the form. A session that comes back is stored and the state signed in even when the
// screen has gone meanwhile, so the work belongs to the state (start it on its task runner).
// `done` then receives nothing, or the error to show; whether the screen is still there to show
// it is the screen's own business.
QCoro::Task<> send(QPointer<AppState> state, AuthCall call, QString email, QString password,
                   std::function<void(std::optional<QString> error)> done);

} // namespace kestro::state::signinform
