// The sign-in client without a network: reading a session from a reply body, the error texts,
// the refusal to send anywhere but an https (or loopback) service, and the stored session in
// the keychain store.

#include "platform/Platform.h"
#include "services/KeychainStore.h"
#include "services/SupabaseAuth.h"
#include "support/TestEnv.h"

#include <QtTest>
#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::services;
using hostedauth::AuthError;
using hostedauth::Session;
using hostedauth::SessionResult;

// Checks how a hosted sign-in client turns replies into sessions or errors, words its failures,
// refuses unusable service settings and keeps a session in the keychain, with no server involved.
// Reply bodies go in as literal bytes, and the result is flattened to one string, so table rows
// can expect a session or an error in the same column. The keychain tests work on an in-memory
// store from two sides: they plant or inspect items directly and call the service functions on the
// same data. Each test starts from a fresh environment, so stored items and the operation log
// don't carry over.
Q_DECLARE_METATYPE(AuthError::Kind)

namespace {

// Flattens either alternative of the result into one comparable string. Absent fields show up as
// gaps: a session without a refresh token reads "session(a1, , u1, e)". The error kind is printed
// as its number, so expected strings must be built from the enum value in the same way.
QString describe(const SessionResult &r) {
    if (const auto *s = std::get_if<Session>(&r))
        return QStringLiteral("session(%1, %2, %3, %4)").arg(s->accessToken, s->refreshToken, s->userId, s->email);
    const auto &e = std::get<AuthError>(r);
    // The number is filled in first and the message last, so a percent marker inside a message is
    // not taken for a placeholder.
    return QStringLiteral("error(%1, %2)").arg(int(e.kind)).arg(e.message);
}

} // namespace

class SupabaseAuthTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnv> m_env;
    // A second owner of the environment's keychain. The tests rely on the keychain functions
    // reaching this same object: what is inserted here is what loadSession must find.
    std::shared_ptr<test::InMemoryKeychain> m_keychain;

private Q_SLOTS:
    // Qt Test runs this before every test function and, for a table-driven one, before every row,
    // so a row can't see items stored by the row before it.
    void init() {
        m_env = std::make_unique<test::TestEnv>();
        m_keychain = m_env->keychain;
    }
    // Drops the test's own reference first, so that it doesn't keep the keychain alive past the
    // environment's teardown.
    void cleanup() {
        m_keychain.reset();
        m_env.reset();
    }

    // Only a non-empty string access token makes a session. Other fields that are missing or of
    // the wrong type become empty strings instead of failing the parse.
    void parseSessionReadsTheReply_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full session")
            << QByteArray(
                   R"({"access_token":"a1","refresh_token":"r1","user":{"id":"u1","email":"me@x.io"},"expires_in":3600})")
            << QStringLiteral("session(a1, r1, u1, me@x.io)");
        QTest::newRow("no refresh token") << QByteArray(R"({"access_token":"a1","user":{"id":"u1","email":"e"}})")
                                          << QStringLiteral("session(a1, , u1, e)");
        QTest::newRow("user not an object") << QByteArray(R"({"access_token":"a1","refresh_token":"r1","user":"u1"})")
                                            << QStringLiteral("session(a1, r1, , )");
        QTest::newRow("mistyped user fields") << QByteArray(R"({"access_token":"a1","user":{"id":7,"email":null}})")
                                              << QStringLiteral("session(a1, , , )");
        QTest::newRow("mistyped refresh token")
            << QByteArray(R"({"access_token":"a1","refresh_token":5})") << QStringLiteral("session(a1, , , )");
        // An object without a usable access token is read as a sign-up that still needs its email
        // confirmed, with an empty message. That covers a missing, an empty and a numeric token,
        // and even an empty object.
        const QString confirm = QStringLiteral("error(%1, )").arg(int(AuthError::Kind::ConfirmEmail));
        QTest::newRow("sign-up awaiting confirmation")
            << QByteArray(R"({"id":"u1","email":"e","confirmation_sent_at":"x"})") << confirm;
        QTest::newRow("empty access token") << QByteArray(R"({"access_token":"","refresh_token":"r"})") << confirm;
        QTest::newRow("numeric access token") << QByteArray(R"({"access_token":12})") << confirm;
        QTest::newRow("empty object") << QByteArray("{}") << confirm;
        // Valid JSON whose top level is not an object is a Parse error, even though an element
        // inside holds a token.
        QTest::newRow("array") << QByteArray(R"([{"access_token":"a"}])")
                               << QStringLiteral("error(%1, )").arg(int(AuthError::Kind::Parse));
    }

    void parseSessionReadsTheReply() {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(describe(hostedauth::parseSession(body)), expected);
    }

    void parseSessionReportsABodyThatIsNotJson_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("html") << QByteArray("<html><body>Bad gateway</body></html>");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << QByteArray("{\"access_token\":\"a");
    }

    // Bytes that are not JSON give the Platform kind, unlike valid JSON of the wrong shape, which
    // gives Parse. The wording is left open; it just must not be empty.
    void parseSessionReportsABodyThatIsNotJson() {
        QFETCH(QByteArray, body);
        const SessionResult r = hostedauth::parseSession(body);
        QVERIFY(std::holds_alternative<AuthError>(r));
        const AuthError e = std::get<AuthError>(r);
        QCOMPARE(e.kind, AuthError::Kind::Platform);
        QVERIFY(!e.errorDescription().isEmpty());
    }

    // Server and Platform errors show the message they carry. The other kinds are given an empty
    // message here and must supply a fixed text of their own.
    void errorDescriptions_data() {
        // The enum can be a column type because it is declared as a metatype above.
        QTest::addColumn<AuthError::Kind>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("description");
        QTest::newRow("server") << AuthError::Kind::Server << QStringLiteral("Invalid login credentials")
                                << QStringLiteral("Invalid login credentials");
        // Markup from the server must come through unchanged, neither stripped nor escaped.
        QTest::newRow("server markup stays text")
            << AuthError::Kind::Server << QStringLiteral("<b>nope</b> & more") << QStringLiteral("<b>nope</b> & more");
        QTest::newRow("network") << AuthError::Kind::Network << QString() << QStringLiteral("Network error");
        QTest::newRow("parse") << AuthError::Kind::Parse << QString() << QStringLiteral("Invalid response");
        QTest::newRow("expired") << AuthError::Kind::Expired << QString()
                                 << QStringLiteral("Session expired — please log in again");
        QTest::newRow("confirm email") << AuthError::Kind::ConfirmEmail << QString()
                                       << QStringLiteral("Check your email to confirm your account, then log in.");
        QTest::newRow("platform") << AuthError::Kind::Platform << QStringLiteral("Connection refused")
                                  << QStringLiteral("Connection refused");
    }

    void errorDescriptions() {
        QFETCH(AuthError::Kind, kind);
        QFETCH(QString, message);
        QFETCH(QString, description);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE((AuthError{kind, message}.errorDescription()), description);
    }

    // Without a usable service address nothing is sent and every exchange fails with a text
    // that says so, never with the password or token it was given.
    void unusableServiceSettingsRefuseToSend_data() {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("publicKey");
        QTest::addColumn<QString>("expectedStart");
        // Expected when the address or the key is missing. A blank address counts as missing, and
        // a valid https address doesn't help without a key.
        const QString notConfigured =
            QStringLiteral("Sign-in is not available in this build: the authentication service is not configured.");
        const QString notHttps = QStringLiteral(
            "Sign-in is not available in this build: the authentication service address is not a valid https address.");
        QTest::newRow("no base URL") << QString() << QStringLiteral("anon-key") << notConfigured;
        QTest::newRow("blank base URL") << QStringLiteral("  ") << QStringLiteral("anon-key") << notConfigured;
        QTest::newRow("no public key") << QStringLiteral("https://auth.example.com") << QString() << notConfigured;
        QTest::newRow("plain http to a remote host")
            << QStringLiteral("http://auth.example.com") << QStringLiteral("k") << notHttps;
        // The host merely begins with the loopback address, so matching by prefix would wrongly
        // accept it. The whole host has to be compared.
        QTest::newRow("plain http to a look-alike host")
            << QStringLiteral("http://127.0.0.1.example.com") << QStringLiteral("k") << notHttps;
        QTest::newRow("other scheme") << QStringLiteral("ftp://auth.example.com") << QStringLiteral("k") << notHttps;
        // The setting must be a bare origin: a path, a query or credentials make it invalid even
        // with https.
        QTest::newRow("origin with a path")
            << QStringLiteral("https://auth.example.com/auth") << QStringLiteral("k") << notHttps;
        QTest::newRow("origin with a query")
            << QStringLiteral("https://auth.example.com?x=1") << QStringLiteral("k") << notHttps;
        QTest::newRow("credentials in the origin")
            << QStringLiteral("https://user:pw@auth.example.com") << QStringLiteral("k") << notHttps;
        QTest::newRow("not a URL") << QStringLiteral("auth example com") << QStringLiteral("k") << notHttps;
    }

    void unusableServiceSettingsRefuseToSend() {
        QFETCH(QString, baseUrl);
        QFETCH(QString, publicKey);
        QFETCH(QString, expectedStart);
        platform::testing::seam().authBaseUrl = baseUrl;
        platform::testing::seam().authPublicKey = publicKey;
        // Distinctive values, so finding one in an error text can only mean that the input was
        // echoed.
        const QString password = QStringLiteral("hunter2-password");
        const QString token = QStringLiteral("refresh-token-xyz");
        // waitFor blocks until each coroutine has finished, so all three results are ready before
        // the loop looks at them.
        const SessionResult results[] = {
            QCoro::waitFor(hostedauth::signIn(QStringLiteral("me@example.com"), password)),
            QCoro::waitFor(hostedauth::signUp(QStringLiteral("me@example.com"), password)),
            QCoro::waitFor(hostedauth::refresh(token)),
        };
        for (const SessionResult &r : results) {
            QVERIFY(std::holds_alternative<AuthError>(r));
            const QString text = std::get<AuthError>(r).errorDescription();
            // The whole text is compared, not just its beginning, despite the column's name.
            QCOMPARE(text, expectedStart);
            QVERIFY(!text.contains(password) && !text.contains(token));
        }
    }

    void loadSessionNeedsTheThreeCoreItems_data() {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("email");
        // The rows below pick accounts by position, so this order matters: 0 is the access token,
        // 1 the refresh token, 2 the user id and 3 the email.
        const QStringList all{QStringLiteral("supabase_access_token"), QStringLiteral("supabase_refresh_token"),
                              QStringLiteral("supabase_user_id"), QStringLiteral("supabase_email")};
        QTest::newRow("all four") << all << true << QStringLiteral("value of supabase_email");
        QTest::newRow("no email") << all.mid(0, 3) << true << QString();
        // Three items are stored here, as in the row without an email, yet no session is found:
        // what counts is which items exist, not how many.
        QTest::newRow("no user id") << QStringList{all[0], all[1], all[3]} << false << QString();
        QTest::newRow("no refresh token") << QStringList{all[0], all[2], all[3]} << false << QString();
        QTest::newRow("no access token") << all.mid(1) << false << QString();
        QTest::newRow("nothing") << QStringList() << false << QString();
    }

    void loadSessionNeedsTheThreeCoreItems() {
        QFETCH(QStringList, stored);
        QFETCH(bool, found);
        QFETCH(QString, email);
        // Each value contains its account name, so a field filled from the wrong item fails the
        // comparison.
        for (const QString &account : stored)
            m_keychain->items.insert(account, QStringLiteral("value of ") + account);
        const std::optional<Session> session = hostedauth::loadSession();
        QCOMPARE(session.has_value(), found);
        if (found) {
            QCOMPARE(session->accessToken, QStringLiteral("value of supabase_access_token"));
            QCOMPARE(session->refreshToken, QStringLiteral("value of supabase_refresh_token"));
            QCOMPARE(session->userId, QStringLiteral("value of supabase_user_id"));
            QCOMPARE(session->email, email);
        }
    }

    void clearSessionDeletesTheFourItemsInOrderAndKeepsTheProxyKey() {
        hostedauth::saveSession({QStringLiteral("a"), QStringLiteral("r"), QStringLiteral("u"), QStringLiteral("e")});
        m_keychain->items.insert(QStringLiteral("proxyApiKey"), QStringLiteral("pk"));
        // Forgets what saveSession logged, so the list compared below holds the operations of
        // clearSession alone.
        m_keychain->operations.clear();
        hostedauth::clearSession();
        QCOMPARE(m_keychain->operations,
                 (QStringList{QStringLiteral("remove:supabase_access_token"),
                              QStringLiteral("remove:supabase_refresh_token"),
                              QStringLiteral("remove:supabase_user_id"), QStringLiteral("remove:supabase_email")}));
        // Comparing the whole store shows both that the session items are gone and that the
        // unrelated key kept its value.
        QCOMPARE(m_keychain->items, (QHash<QString, QString>{{QStringLiteral("proxyApiKey"), QStringLiteral("pk")}}));
        hostedauth::clearSession(); // nothing stored: still silent
        QCOMPARE(hostedauth::loadSession(), std::nullopt);
    }

    // Each save logs a remove and then a save, even the first one, when there is nothing to
    // replace. Saving twice therefore gives four operations but leaves one item, holding the
    // second value.
    void saveDeletesBeforeAdding() {
        keychain::save(QStringLiteral("first"), QStringLiteral("proxyApiKey"));
        keychain::save(QStringLiteral("second"), QStringLiteral("proxyApiKey"));
        QCOMPARE(m_keychain->operations,
                 (QStringList{QStringLiteral("remove:proxyApiKey"), QStringLiteral("save:proxyApiKey"),
                              QStringLiteral("remove:proxyApiKey"), QStringLiteral("save:proxyApiKey")}));
        QCOMPARE(keychain::load(QStringLiteral("proxyApiKey")), std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(m_keychain->items.size(), 1);
    }

    // With no backend, a save is dropped silently, loads find nothing and clearing does nothing.
    // The last call has no check after it: returning normally is the expectation.
    void withoutABackendNothingIsStoredOrFound() {
        keychain::setBackend(nullptr);
        keychain::save(QStringLiteral("v"), QStringLiteral("proxyApiKey"));
        QCOMPARE(keychain::load(QStringLiteral("proxyApiKey")), std::nullopt);
        QCOMPARE(hostedauth::loadSession(), std::nullopt);
        hostedauth::clearSession();
    }
};

// Runs with a QCoreApplication and no GUI, which still provides the event loop support that
// waiting on coroutines uses.
QTEST_GUILESS_MAIN(SupabaseAuthTest)
#include "tst_supabase_auth.moc"
