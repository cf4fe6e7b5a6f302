#pragma once

// Client of the hosted authentication service and the stored session.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

namespace kestro::SupabaseAuth {

struct Session {
    QString accessToken;
    QString refreshToken;
    QString userId;
    QString email;
    bool operator==(const Session &) const = default;
};

struct AuthError {
    enum class Kind { Server, Network, Parse, Expired, ConfirmEmail };
    Kind kind = Kind::Network;
    QString message;  // Server
    QString errorDescription() const;
};

using SessionResult = std::variant<Session, AuthError>;

QCoro::Task<SessionResult> signUp(QString email, QString password);
QCoro::Task<SessionResult> signIn(QString email, QString password);
QCoro::Task<SessionResult> refresh(QString refreshToken);

std::optional<Session> loadSession();
void saveSession(const Session &session);
void clearSession();

}  // namespace kestro::SupabaseAuth
