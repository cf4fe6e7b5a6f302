// The sign-in client against a fake authentication service on 127.0.0.1 (the fake engine
// serving the service's paths): requests as sent, the outcome of every status and body, and
// the launch-time refresh of a stored session.

#include "platform/Platform.h"
#include "services/SupabaseAuth.h"
#include "state/AppState.h"
#include "state/EngineLifecycle.h"
#include "state/SettingsPage.h"
#include "support/EngineHarness.h"
#include "support/Waits.h"

#include <QJsonObject>
#include <QtTest>
#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::services;
using namespace kestro::state;
using hostedauth::AuthError;
using hostedauth::Session;
using hostedauth::SessionResult;
using kestro::test::EngineHarness;
using kestro::test::RecordedRequest;
using kestro::test::ScriptedReply;

namespace {

const QString kPublicKey = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2lnbmF0dXJl");
const QString kPassword = QStringLiteral("correct horse battery staple");
const QString kRefreshToken = QStringLiteral("refresh-tok-91b7");
// The tokens of the sessions the service hands out.
const QString kIssuedAccess = QStringLiteral("issued-access-3c9e");
const QString kIssuedRefresh = QStringLiteral("issued-refresh-d41a");

// JSON written with single quotes, for readable tables.
QByteArray j(const char *text) { return QByteArray(text).replace('\'', '"'); }

QString describe(const SessionResult &r) {
    if (const auto *s = std::get_if<Session>(&r))
        return QStringLiteral("session(%1, %2, %3, %4)").arg(s->accessToken, s->refreshToken, s->userId, s->email);
    const AuthError &e = std::get<AuthError>(r);
    switch (e.kind) {
    case AuthError::Kind::Server:
        return QStringLiteral("server(%1)").arg(e.message);
    case AuthError::Kind::Network:
        return QStringLiteral("network");
    case AuthError::Kind::Parse:
        return QStringLiteral("parse");
    case AuthError::Kind::Expired:
        return QStringLiteral("expired");
    case AuthError::Kind::ConfirmEmail:
        return QStringLiteral("confirmEmail");
    case AuthError::Kind::Platform:
        return QStringLiteral("platform");
    }
    return {};
}

SessionResult call(const QString &operation) {
    if (operation == QLatin1String("signUp"))
        return QCoro::waitFor(hostedauth::signUp(QStringLiteral("me@example.com"), kPassword));
    if (operation == QLatin1String("signIn"))
        return QCoro::waitFor(hostedauth::signIn(QStringLiteral("me@example.com"), kPassword));
    return QCoro::waitFor(hostedauth::refresh(kRefreshToken));
}

struct Endpoint {
    QString path;
    QString query;
};

Endpoint endpointOf(const QString &operation) {
    if (operation == QLatin1String("signUp"))
        return {QStringLiteral("/auth/v1/signup"), QString()};
    if (operation == QLatin1String("signIn"))
        return {QStringLiteral("/auth/v1/token"), QStringLiteral("grant_type=password")};
    return {QStringLiteral("/auth/v1/token"), QStringLiteral("grant_type=refresh_token")};
}

void pointAtFakeService(EngineHarness &h) {
    platform::testing::seam().authBaseUrl = h.engine.baseUrl();
    platform::testing::seam().authPublicKey = kPublicKey;
}

// Passwords and tokens never reach a log line, whatever the outcome.
void expectNoSecretInLogs() {
    for (const QString &line : EngineHarness::logLines()) {
        for (const QString &secret : {kPassword, kRefreshToken, kIssuedAccess, kIssuedRefresh})
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

} // namespace

class AuthServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestsAsSent_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("sign-up") << "signUp" << QJsonObject{{"email", "me@example.com"}, {"password", kPassword}};
        QTest::newRow("sign-in") << "signIn" << QJsonObject{{"email", "me@example.com"}, {"password", kPassword}};
        QTest::newRow("refresh") << "refresh" << QJsonObject{{"refresh_token", kRefreshToken}};
    }

    void requestsAsSent() {
        QFETCH(QString, operation);
        QFETCH(QJsonObject, body);
        EngineHarness h;
        pointAtFakeService(h);
        const Endpoint endpoint = endpointOf(operation);
        h.engine.setReply(QStringLiteral("POST"), endpoint.path,
                          ScriptedReply::json(QJsonObject{{"access_token", "a"}}));
        call(operation);
        QCOMPARE(h.engine.requests().size(), 1);
        const RecordedRequest r = h.engine.requests().first();
        QCOMPARE(r.method, QStringLiteral("POST"));
        QCOMPARE(r.path, endpoint.path);
        QCOMPARE(r.query, endpoint.query); // the query string exactly as written
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QCOMPARE(r.header("apikey"), kPublicKey.toUtf8());
        QVERIFY(!r.headers.contains("authorization"));
        QCOMPARE(r.jsonBody().object(), body);
        QVERIFY(!r.body.contains('\n') && !r.body.contains(": ")); // compact
        expectNoSecretInLogs();
    }

    void outcomeOfEveryReply_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QByteArray session = QStringLiteral("{\"access_token\":\"%1\",\"refresh_token\":\"%2\","
                                                  "\"user\":{\"id\":\"u1\",\"email\":\"me@example.com\"}}")
                                       .arg(kIssuedAccess, kIssuedRefresh)
                                       .toUtf8();
        const QString sessionText =
            QStringLiteral("session(%1, %2, u1, me@example.com)").arg(kIssuedAccess, kIssuedRefresh);
        const QByteArray both =
            j("{'error_description':'Invalid login credentials','msg':'Email rate limit exceeded'}");
        const QByteArray html = "<html><body>422 Unprocessable</body></html>";
        for (const char *op : {"signUp", "signIn", "refresh"}) {
            const QString name = QString::fromLatin1(op);
            QTest::newRow(qPrintable(name + ": 200 session")) << name << 200 << session << sessionText;
            QTest::newRow(qPrintable(name + ": 200 array")) << name << 200 << j("[{'access_token':'at'}]") << "parse";
            QTest::newRow(qPrintable(name + ": 200 not JSON")) << name << 200 << QByteArray("ok") << "platform";
            QTest::newRow(qPrintable(name + ": 200 empty object")) << name << 200 << QByteArray("{}") << "confirmEmail";
            // Redirects are not followed: a 3xx body is read like any reply below 400.
            QTest::newRow(qPrintable(name + ": 302 with a session")) << name << 302 << session << sessionText;
        }
        QTest::newRow("signUp: awaiting confirmation")
            << "signUp" << 200 << j("{'id':'u1','email':'me@example.com'}") << "confirmEmail";
        QTest::newRow("signIn: both texts") << "signIn" << 400 << both << "server(Invalid login credentials)";
        QTest::newRow("signUp: both texts") << "signUp" << 400 << both << "server(Email rate limit exceeded)";
        QTest::newRow("signIn: msg only")
            << "signIn" << 400 << j("{'msg':'Email not confirmed'}") << "server(Email not confirmed)";
        QTest::newRow("signUp: description only")
            << "signUp" << 422 << j("{'error_description':'Password too weak'}") << "server(Password too weak)";
        QTest::newRow("signIn: mistyped description")
            << "signIn" << 400 << j("{'error_description':5,'msg':'fallback text'}") << "server(fallback text)";
        QTest::newRow("signIn: no text") << "signIn" << 500 << QByteArray("{}") << "server(Login failed)";
        QTest::newRow("signIn: array") << "signIn" << 400 << j("['Invalid']") << "server(Login failed)";
        QTest::newRow("signUp: html") << "signUp" << 422 << html << "server(Signup failed)";
        QTest::newRow("signIn: html") << "signIn" << 503 << html << "server(Login failed)";
        QTest::newRow("signIn: markup kept as text")
            << "signIn" << 400 << j("{'error_description':'<b>Bad</b> & worse'}") << "server(<b>Bad</b> & worse)";
        QTest::newRow("refresh: 401") << "refresh" << 401 << j("{'error_description':'Invalid Refresh Token'}")
                                      << "expired";
        QTest::newRow("refresh: 400") << "refresh" << 400 << both << "expired";
        QTest::newRow("refresh: 500 html") << "refresh" << 500 << html << "expired";
    }

    void outcomeOfEveryReply() {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        EngineHarness h;
        pointAtFakeService(h);
        ScriptedReply reply = ScriptedReply::raw(body, status);
        if (status == 302)
            reply = reply.withHeader("Location", h.engine.baseUrl().toUtf8() + "/elsewhere");
        h.engine.setReply(QStringLiteral("POST"), endpointOf(operation).path, reply);
        const SessionResult result = call(operation);
        QCOMPARE(describe(result), expected);
        if (const auto *e = std::get_if<AuthError>(&result))
            QVERIFY(!e->errorDescription().isEmpty());
        QCOMPARE(h.engine.requests().size(), 1); // one exchange, no redirect followed
        expectNoSecretInLogs();
    }

    // The service's own text is shown as it wrote it, also when it holds the password: short
    // passwords are exactly when the service explains its rules.
    void serverMessageShownAsWritten_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        QTest::newRow("sign-in, one-letter password")
            << "signIn"
            << "a" << j("{'error_description':'Invalid login credentials'}") << "Invalid login credentials";
        QTest::newRow("sign-up, rule that names the password")
            << "signUp"
            << "Qx7" << j("{'msg':'Password Qx7 should be at least 6 characters'}")
            << "Password Qx7 should be at least 6 characters";
        QTest::newRow("sign-in, text repeats the password")
            << "signIn" << kPassword << j("{'error_description':'Bad password: correct horse battery staple'}")
            << "Bad password: correct horse battery staple";
        QTest::newRow("sign-up, text is the password")
            << "signUp" << kPassword << j("{'msg':'correct horse battery staple'}") << kPassword;
    }

    void serverMessageShownAsWritten() {
        QFETCH(QString, operation);
        QFETCH(QString, password);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        EngineHarness h;
        pointAtFakeService(h);
        h.engine.setReply(QStringLiteral("POST"), endpointOf(operation).path, ScriptedReply::raw(body, 400));
        const SessionResult result = QCoro::waitFor(
            operation == QLatin1String("signUp") ? hostedauth::signUp(QStringLiteral("me@example.com"), password)
                                                 : hostedauth::signIn(QStringLiteral("me@example.com"), password));
        QCOMPARE(describe(result), QStringLiteral("server(%1)").arg(shown));
        QCOMPARE(std::get<AuthError>(result).errorDescription(), shown);
        expectNoSecretInLogs();
    }

    void serviceUnreachable_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("sign-up") << "signUp";
        QTest::newRow("sign-in") << "signIn";
        QTest::newRow("refresh") << "refresh";
    }

    void serviceUnreachable() {
        QFETCH(QString, operation);
        EngineHarness h;
        pointAtFakeService(h);
        h.engine.close();
        const SessionResult result = call(operation);
        QCOMPARE(describe(result), QStringLiteral("platform"));
        const QString text = std::get<AuthError>(result).errorDescription();
        QVERIFY(!text.isEmpty());
        QVERIFY(!text.contains(kPassword) && !text.contains(kRefreshToken));
    }

    void hangingServiceIsCutOff() {
        EngineHarness h;
        pointAtFakeService(h);
        h.engine.setReply(QStringLiteral("POST"), QStringLiteral("/auth/v1/token"), ScriptedReply::hanging());
        QCoro::Task<SessionResult> pending = hostedauth::signIn(QStringLiteral("me@example.com"), kPassword);
        QVERIFY(h.engine.waitForRequests(QStringLiteral("POST"), QStringLiteral("/auth/v1/token"), 1));
        h.engine.close(); // the service goes away mid-exchange
        QCOMPARE(describe(QCoro::waitFor(std::move(pending))), QStringLiteral("platform"));
    }

    // ---- the launch refresh of a stored session ------------------------------------------------

    void launchRefreshStoresTheNewSession() {
        EngineHarness h;
        pointAtFakeService(h);
        h.env.setMode(QByteArray("production"));
        h.engine.setReply(
            QStringLiteral("POST"), QStringLiteral("/auth/v1/token"),
            ScriptedReply::json(QJsonObject{{"access_token", "new-access"},
                                            {"refresh_token", "new-refresh"},
                                            {"user", QJsonObject{{"id", "user-9"}, {"email", "new@example.com"}}}}));
        hostedauth::saveSession(
            {QStringLiteral("old-access"), kRefreshToken, QStringLiteral("user-9"), QStringLiteral("old@example.com")});
        h.env.keychain->operations.clear();

        AppState state;
        QVERIFY(state.isAuthenticated());
        QCOMPARE(state.accessToken(), QStringLiteral("old-access"));
        QTRY_COMPARE(state.accessToken(), QStringLiteral("new-access"));
        QVERIFY(state.isAuthenticated());
        const RecordedRequest r = h.engine.requests(QStringLiteral("POST"), QStringLiteral("/auth/v1/token")).first();
        QCOMPARE(r.query, QStringLiteral("grant_type=refresh_token"));
        QCOMPARE(r.jsonBody().object(), (QJsonObject{{"refresh_token", kRefreshToken}}));
        QCOMPARE(hostedauth::loadSession(),
                 std::optional<Session>(Session{QStringLiteral("new-access"), QStringLiteral("new-refresh"),
                                                QStringLiteral("user-9"), QStringLiteral("new@example.com")}));
        const QStringList saves = h.env.keychain->operations.filter(QStringLiteral("save:"));
        QCOMPARE(saves, (QStringList{"save:supabase_access_token", "save:supabase_refresh_token",
                                     "save:supabase_user_id", "save:supabase_email"}));
        expectNoSecretInLogs();
    }

    void launchRefreshRefusedSignsOut() {
        EngineHarness h;
        pointAtFakeService(h);
        h.env.setMode(QByteArray("production"));
        h.engine.setReply(
            QStringLiteral("POST"), QStringLiteral("/auth/v1/token"),
            ScriptedReply::json(QJsonObject{{"error_description", "Invalid Refresh Token: Already Used"}}, 400));
        hostedauth::saveSession(
            {QStringLiteral("old-access"), kRefreshToken, QStringLiteral("user-9"), QStringLiteral("old@example.com")});
        h.env.keychain->items.insert(QStringLiteral("proxyApiKey"), QStringLiteral("pk"));
        AppState state;
        QTRY_VERIFY(!state.isAuthenticated());
        QCOMPARE(state.accessToken(), QString());
        QCOMPARE(hostedauth::loadSession(), std::nullopt);
        QCOMPARE(h.env.keychain->items.keys(), QStringList{QStringLiteral("proxyApiKey")});
        // The engine started at construction keeps running.
        QTRY_VERIFY(state.engine().pollTimer() != nullptr);
        expectNoSecretInLogs();
    }

    // Log Out while the launch refresh is still out: whatever it brings back afterwards, the user
    // stays signed out (or signed in as whoever signed in since) and the next launch agrees.
    void logOutHoldsAgainstALaunchRefresh_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signInAgain");
        QTest::newRow("refreshed after the log out") << 200 << false;
        QTest::newRow("refused after the log out and a new sign-in") << 400 << true;
    }
    void logOutHoldsAgainstALaunchRefresh() {
        using namespace std::chrono_literals;
        QFETCH(int, status);
        QFETCH(bool, signInAgain);
        EngineHarness h;
        pointAtFakeService(h);
        h.env.setMode(QByteArray("production"));
        ScriptedReply held =
            status == 200 ? ScriptedReply::json(QJsonObject{{"access_token", "late-access"},
                                                            {"refresh_token", "late-refresh"},
                                                            {"user", QJsonObject{{"id", "user-9"}}}})
                          : ScriptedReply::json(QJsonObject{{"error_description", "Invalid Refresh Token"}}, 400);
        held.delayMs = 600; // the refresh is out while the user logs out
        h.engine.setReply(QStringLiteral("POST"), QStringLiteral("/auth/v1/token"), held);
        hostedauth::saveSession(
            {QStringLiteral("old-access"), kRefreshToken, QStringLiteral("user-9"), QStringLiteral("old@example.com")});

        AppState state;
        QVERIFY(h.engine.waitForRequests(QStringLiteral("POST"), QStringLiteral("/auth/v1/token"), 1));
        settingspage::logOut(state);
        QVERIFY(!state.isAuthenticated());
        QCOMPARE(hostedauth::loadSession(), std::nullopt);
        const Session fresh{QStringLiteral("fresh-access"), QStringLiteral("fresh-refresh"), QStringLiteral("user-5"),
                            QStringLiteral("new@example.com")};
        if (signInAgain) {
            // What the sign-in screen leaves behind.
            hostedauth::saveSession(fresh);
            state.setAccessToken(fresh.accessToken);
            state.setIsAuthenticated(true);
        }

        test::expectNothingFor(1500ms); // the held reply arrives and is dealt with meanwhile
        QCOMPARE(state.isAuthenticated(), signInAgain);
        QCOMPARE(state.accessToken(), signInAgain ? fresh.accessToken : QString());
        // What the next launch finds.
        QCOMPARE(hostedauth::loadSession(), signInAgain ? std::optional<Session>(fresh) : std::nullopt);
        state.shutdown();
    }
};

QTEST_GUILESS_MAIN(AuthServiceTest)
#include "tst_auth_service.moc"
