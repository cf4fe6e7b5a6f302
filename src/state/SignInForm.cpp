/*
 * Decides when the sign-in form may be sent, which message stops it and which texts each mode
 * shows, then performs the request. submitEnabled and validationError are plain checks that send
 * does not repeat, so the caller runs them first. send turns either outcome of the request into a
 * single call of `done`.
 */
#include "state/SignInForm.h"

#include "state/AppState.h"

#include <QTextBoundaryFinder>

namespace kestro::state::signinform {

int perceivedLength(const QString &text) {
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Each boundary after the start closes one cluster, so "e" plus a combining accent counts
    // once.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool submitEnabled(bool loading, bool signUp, const QString &email, const QString &password,
                   const QString &confirmation) {
    if (loading || email.isEmpty() || password.isEmpty())
        return false;
    return !(signUp && confirmation.isEmpty());
}

std::optional<QString> validationError(bool signUp, const QString &password, const QString &confirmation) {
    if (signUp && password != confirmation)
        return QStringLiteral("Passwords don't match");
    if (perceivedLength(password) < minimumPasswordLength)
        return QStringLiteral("Password must be at least 6 characters");
    return std::nullopt;
}

QString subtitle(bool signUp) {
    return signUp ? QStringLiteral("Create your account") : QStringLiteral("Welcome back");
}

QString submitTitle(bool signUp) { return signUp ? QStringLiteral("Create Account") : QStringLiteral("Log In"); }

QString modeLinkText(bool signUp) {
    return signUp ? QStringLiteral("Already have an account? Log in")
                  : QStringLiteral("Don't have an account? Sign up");
}

QCoro::Task<> send(QPointer<AppState> state, AuthCall call, QString email, QString password,
                   std::function<void(std::optional<QString> error)> done) {
    // This preset answer stands when `call` is empty, so the caller still gets an error.
    services::hostedauth::SessionResult result =
        services::hostedauth::AuthError{services::hostedauth::AuthError::Kind::Network, {}};
    if (call)
        result = co_await call(std::move(email), std::move(password));
    std::optional<QString> error;
    if (const auto *session = std::get_if<services::hostedauth::Session>(&result)) {
        // The session is stored before the state is looked at, so it is kept even if the state was
        // destroyed during the wait; the QPointer is then null.
        services::hostedauth::saveSession(*session);
        if (state)
            state->completeSignIn(session->accessToken);
    } else {
        error = std::get<services::hostedauth::AuthError>(result).errorDescription();
    }
    if (done)
        done(error);
}

} // namespace kestro::state::signinform
