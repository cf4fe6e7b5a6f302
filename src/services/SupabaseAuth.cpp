/*
 * Exchanges credentials or a refresh token for a session over HTTP and keeps sessions in the
 * keychain. signUp and signIn share credentialExchange, while refresh makes its own call; both
 * routes go through post, which checks the configured origin first, and end in parseSession.
 * Failures come back as AuthError values in the result. Nothing here stores a session by itself:
 * the caller passes the result to saveSession, and loadSession reads it back.
 */
#include "services/SupabaseAuth.h"

#include "model/Json.h"
#include "platform/Platform.h"
#include "platform/ReplyWait.h"
#include "services/KeychainStore.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace kestro::services::hostedauth {

namespace {

// Given to Qt as the transfer time-out, which aborts a request when no bytes move for this long;
// it does not limit the total time.
constexpr int kTimeoutMs = 60000;

AuthError platformError(QString message) { return AuthError{AuthError::Kind::Platform, std::move(message)}; }

// The service origin from the build settings: https, or http only to a loopback address (a
// local test service). Anything else refuses to send, so a password never leaves in the clear.
std::optional<QUrl> serviceOrigin(QString *problem) {
    const platform::Seam &s = platform::seam();
    QString base = s.authBaseUrl.trimmed();
    if (base.isEmpty() || s.authPublicKey.trimmed().isEmpty()) {
        *problem =
            QStringLiteral("Sign-in is not available in this build: the authentication service is not configured.");
        return std::nullopt;
    }
    // The request paths begin with a slash, and a slash left here would also count as a path and
    // fail the plain origin check below.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Strict mode makes a malformed address invalid instead of letting Qt repair it into something
    // else.
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    const bool loopback = host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
    // The request path is appended to the origin as text, so a query or fragment in the setting
    // would swallow it. A port is allowed.
    const bool plainOrigin = url.path().isEmpty() && !url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty();
    if (!url.isValid() || host.isEmpty() || !plainOrigin ||
        !(scheme == QLatin1String("https") || (scheme == QLatin1String("http") && loopback))) {
        *problem = QStringLiteral(
            "Sign-in is not available in this build: the authentication service address is not a valid https address.");
        return std::nullopt;
    }
    return url;
}

// Status decides which field counts: at 0 only transportError is filled, otherwise only body,
// whether the service accepted or refused.
struct Exchange {
    int status = 0; // 0: no HTTP reply
    QByteArray body;
    QString transportError;
};

// One POST of a flat JSON object of strings to the service; the path may carry a query, which
// is sent exactly as written.
QCoro::Task<std::variant<Exchange, AuthError>> post(QString pathAndQuery, QJsonObject body) {
    QString problem;
    const std::optional<QUrl> origin = serviceOrigin(&problem);
    if (!origin)
        co_return platformError(problem);
    // The joined text is parsed again because the path, or the query after it, could still make
    // the address invalid.
    const QUrl url(origin->toString() + pathAndQuery, QUrl::StrictMode);
    if (!url.isValid())
        co_return platformError(QStringLiteral("Sign-in is not available in this build: the authentication service "
                                               "address is not a valid https address."));

    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QByteArray key = platform::seam().authPublicKey.trimmed().toUtf8();
    // Trimming only cleans the ends. A line break inside the key would split the header, so those
    // characters are dropped wherever they stand.
    key.removeIf([](char c) { return c == '\r' || c == '\n'; });
    request.setRawHeader("apikey", key);

    // The reply is released through deleteLater because this coroutine may resume from inside one
    // of the reply's own signals, where deleting it at once would pull the object from under its
    // caller.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        platform::network().post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)),
        [](QNetworkReply *r) { r->deleteLater(); });
    co_await platform::replyFinished(reply.get());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The test is for a missing status, not for a reply error: Qt also sets an error for statuses
    // such as 400, and those must keep their body so that the service's message can be read.
    if (!status.isValid() || status.toInt() == 0)
        co_return Exchange{0, {}, reply->errorString()};
    co_return Exchange{status.toInt(), reply->readAll(), {}};
}

// The message of a refused sign-up or sign-in: the preferred key, else the other, else the
// fixed text. It is shown as the service wrote it (it explains the service's own rules, which
// matters most for short passwords); it is shown, never logged.
QString serverMessage(const QByteArray &body, const QString &preferred, const QString &other, const QString &fallback) {
    // Never fails: a body that is empty, not JSON or not an object gives the fallback.
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    QString message = fallback;
    if (err.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject o = doc.object();
        // Only a string counts, so a null or a number under the preferred key moves on to the
        // other key. An empty string is a string and is returned as it is.
        if (const QJsonValue v = o.value(preferred); v.isString())
            message = v.toString();
        else if (const QJsonValue w = o.value(other); w.isString())
            message = w.toString();
    }
    return message;
}

// The arguments are taken by value so that the coroutine owns them: signUp and signIn return its
// task without awaiting it, and their own locals are gone by the time it resumes.
QCoro::Task<SessionResult> credentialExchange(QString path, QString email, QString password, QString preferred,
                                              QString other, QString fallback) {
    // Built outside the co_await expression: g++ 12 mis-compiles string literals inside it.
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    const auto result = co_await post(path, body);
    if (const auto *error = std::get_if<AuthError>(&result))
        co_return *error;
    const Exchange &x = std::get<Exchange>(result);
    if (x.status == 0)
        co_return platformError(x.transportError);
    // A refusal is tested before parsing, because parseSession would take an error object without
    // an access token for a sign-up awaiting confirmation.
    if (x.status >= 400)
        co_return AuthError{AuthError::Kind::Server, serverMessage(x.body, preferred, other, fallback)};
    co_return parseSession(x.body);
}

} // namespace

// Only the Server and Platform kinds show their message; the others have a fixed text, which is
// why they are created with an empty one.
QString AuthError::errorDescription() const {
    switch (kind) {
    case Kind::Server:
        return message;
    case Kind::Network:
        return QStringLiteral("Network error");
    case Kind::Parse:
        return QStringLiteral("Invalid response");
    case Kind::Expired:
        return QStringLiteral("Session expired — please log in again");
    case Kind::ConfirmEmail:
        return QStringLiteral("Check your email to confirm your account, then log in.");
    case Kind::Platform:
        return message;
    }
    // Reached only for a value outside the enumeration. Without a default case, compilers can warn
    // when a new kind is not handled.
    return {};
}

// Sign-up looks for "msg" first and sign-in for "error_description" first; each falls back to the
// other's key, then to its own fixed text.
QCoro::Task<SessionResult> signUp(QString email, QString password) {
    return credentialExchange(QStringLiteral("/auth/v1/signup"), std::move(email), std::move(password),
                              QStringLiteral("msg"), QStringLiteral("error_description"),
                              QStringLiteral("Signup failed"));
}

QCoro::Task<SessionResult> signIn(QString email, QString password) {
    return credentialExchange(QStringLiteral("/auth/v1/token?grant_type=password"), std::move(email),
                              std::move(password), QStringLiteral("error_description"), QStringLiteral("msg"),
                              QStringLiteral("Login failed"));
}

QCoro::Task<SessionResult> refresh(QString refreshToken) {
    const QString path = QStringLiteral("/auth/v1/token?grant_type=refresh_token");
    const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
    const auto result = co_await post(path, body);
    if (const auto *error = std::get_if<AuthError>(&result))
        co_return *error;
    const Exchange &x = std::get<Exchange>(result);
    // Kept apart from a refusal, so that being offline is not reported as an expired session.
    if (x.status == 0)
        co_return platformError(x.transportError);
    // Whatever the service says when it refuses, the stored session is no longer good.
    if (x.status >= 400)
        co_return AuthError{AuthError::Kind::Expired, {}};
    co_return parseSession(x.body);
}

// Three failures are told apart: text that is not JSON gives Platform with the parser's message,
// valid JSON such as an array gives Parse, and an object without a usable access token gives
// ConfirmEmail.
SessionResult parseSession(const QByteArray &body) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError)
        return platformError(err.errorString());
    if (!doc.isObject())
        return AuthError{AuthError::Kind::Parse, {}};
    const QJsonObject o = doc.object();
    Session session;
    session.accessToken = model::json::string(o, QLatin1String("access_token")).value_or(QString());
    // A sign-up that still awaits confirmation by e-mail comes back without an access token.
    if (session.accessToken.isEmpty())
        return AuthError{AuthError::Kind::ConfirmEmail, {}};
    // Only the access token is required. A missing refresh token, user id or e-mail becomes an
    // empty string and the session is still returned.
    session.refreshToken = model::json::string(o, QLatin1String("refresh_token")).value_or(QString());
    const QJsonValue user = o.value(QLatin1String("user"));
    if (user.isObject()) {
        session.userId = model::json::string(user.toObject(), QLatin1String("id")).value_or(QString());
        session.email = model::json::string(user.toObject(), QLatin1String("email")).value_or(QString());
    }
    return session;
}

std::optional<Session> loadSession() {
    const auto access = keychain::load(QStringLiteral("supabase_access_token"));
    const auto refreshToken = keychain::load(QStringLiteral("supabase_refresh_token"));
    const auto user = keychain::load(QStringLiteral("supabase_user_id"));
    // Checks presence, not content: an item stored as an empty string counts. The e-mail is left
    // out of the test, so a session without one still loads with an empty address.
    if (!access || !refreshToken || !user)
        return std::nullopt;
    return Session{*access, *refreshToken, *user, keychain::load(QStringLiteral("supabase_email")).value_or(QString())};
}

// Four separate writes, not one transaction. If any of the first three items ends up missing,
// loadSession finds no session at all rather than a partial one.
void saveSession(const Session &session) {
    keychain::save(session.accessToken, QStringLiteral("supabase_access_token"));
    keychain::save(session.refreshToken, QStringLiteral("supabase_refresh_token"));
    keychain::save(session.userId, QStringLiteral("supabase_user_id"));
    keychain::save(session.email, QStringLiteral("supabase_email"));
}

void clearSession() {
    // These names must match the ones saveSession writes; an item left out here would stay in the
    // keychain after the session is cleared.
    for (const char *account :
         {"supabase_access_token", "supabase_refresh_token", "supabase_user_id", "supabase_email"})
        keychain::remove(QString::fromLatin1(account));
}

} // namespace kestro::services::hostedauth
