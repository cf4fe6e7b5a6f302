#pragma once

// Client of the hosted authentication service and the stored session.

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

namespace kestro::services::hostedauth {

struct Session {
    QString accessToken;
    QString refreshToken;
    QString userId;
    QString email;
    bool operator==(const Session &) const = default;
};

struct AuthError {
    // Server..ConfirmEmail are the service's own outcomes. Platform carries a failure below the
    // service (no connection, time-out, a body that is not JSON, a build without the service's
    // settings); its message is the description shown to the user.
    enum class Kind { Server, Network, Parse, Expired, ConfirmEmail, Platform };
    Kind kind = Kind::Network;
    QString message; // Server, Platform
    QString errorDescription() const;
    bool operator==(const AuthError &) const = default;
};

using SessionResult = std::variant<Session, AuthError>;

QCoro::Task<SessionResult> signUp(QString email, QString password);
QCoro::Task<SessionResult> signIn(QString email, QString password);
QCoro::Task<SessionResult> refresh(QString refreshToken);

// The session of a successful reply body.
SessionResult parseSession(const QByteArray &body);

std::optional<Session> loadSession();
void saveSession(const Session &session);
void clearSession();

} // namespace kestro::services::hostedauth
