#include "services/SupabaseAuth.h"

#include "services/KeychainStore.h"

namespace kestro::SupabaseAuth {

QString AuthError::errorDescription() const {
    switch (kind) {
    case Kind::Server: return message;
    case Kind::Network: return QStringLiteral("Network error");
    case Kind::Parse: return QStringLiteral("Invalid response");
    case Kind::Expired: return QStringLiteral("Session expired — please log in again");
    case Kind::ConfirmEmail: return QStringLiteral("Check your email to confirm your account, then log in.");
    }
    return {};
}

// The exchanges with the hosted service come with the sign-in client; until then every call
// fails as a network error.
QCoro::Task<SessionResult> signUp(QString, QString) { co_return AuthError{AuthError::Kind::Network, {}}; }
QCoro::Task<SessionResult> signIn(QString, QString) { co_return AuthError{AuthError::Kind::Network, {}}; }
QCoro::Task<SessionResult> refresh(QString) { co_return AuthError{AuthError::Kind::Network, {}}; }

std::optional<Session> loadSession() {
    const auto access = KeychainStore::load(QStringLiteral("supabase_access_token"));
    const auto refreshToken = KeychainStore::load(QStringLiteral("supabase_refresh_token"));
    const auto user = KeychainStore::load(QStringLiteral("supabase_user_id"));
    if (!access || !refreshToken || !user)
        return std::nullopt;
    return Session{*access, *refreshToken, *user, KeychainStore::load(QStringLiteral("supabase_email")).value_or(QString())};
}

void saveSession(const Session &session) {
    KeychainStore::save(session.accessToken, QStringLiteral("supabase_access_token"));
    KeychainStore::save(session.refreshToken, QStringLiteral("supabase_refresh_token"));
    KeychainStore::save(session.userId, QStringLiteral("supabase_user_id"));
    KeychainStore::save(session.email, QStringLiteral("supabase_email"));
}

void clearSession() {
    for (const char *account : {"supabase_access_token", "supabase_refresh_token", "supabase_user_id", "supabase_email"})
        KeychainStore::remove(QString::fromLatin1(account));
}

}  // namespace kestro::SupabaseAuth
