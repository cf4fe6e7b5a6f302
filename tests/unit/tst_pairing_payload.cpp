// The pairing payload as golden strings (version 1 and 2, escaping of every value), its parse by
// a JSON reader for hostile inputs, the "KST1." pairing code, and the payloads the relay section
// and the pairing view build from the state.

#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/Pairing.h"
#include "support/TestEnv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace kestro;
using namespace kestro::state;
using kestro::test::TestEnv;

namespace {
// None of these three values holds a character that JSON has to escape, so the rows can paste them
// into an expected string as they stand.
const QString kChannel = QStringLiteral("kestro-0123456789ab");
const QString kUrl = QStringLiteral("wss://relay.example/ws");
const QString kKey = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

// The arguments go channel, token, key, URL, while the built text puts the URL before the token.
// Four strings in a row compile in any order, so a new row has to keep to this one.
QString payload(const QString &channel, const QString &token, const QString &key, const QString &url) {
    return pairing::makePairingPayload(channel, token, key, url);
}
} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus "_data".
// payloadsFromTheState has no such table, so it runs once and carries its state from step to step.
class TestPairingPayload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void golden_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");

        // The pieces carry the quotes around the values, so an expected text is head, channel,
        // mid, URL, port, token and tail, with keyPiece and the key before the tail in version 2.
        // An empty value then leaves a pair of quotes with nothing between them.
        const QString head1 = QStringLiteral("{\"v\":1,\"relay\":\"cloudflare\",\"channel\":\"");
        const QString head2 = QStringLiteral("{\"v\":2,\"relay\":\"cloudflare\",\"channel\":\"");
        const QString mid = QStringLiteral("\",\"worker_url\":\"");
        const QString port = QStringLiteral("\",\"api_port\":8420,\"auth_token\":\"");
        const QString keyPiece = QStringLiteral("\",\"signing_key\":\"");
        const QString tail = QStringLiteral("\"}");

        // This row and the next spell the text out, so a mistake in the shared pieces cannot hide
        // in both the expected and the actual side.
        QTest::newRow("v1 without a signing key")
            << kChannel << "tok-123"
            << "" << kUrl
            << "{\"v\":1,\"relay\":\"cloudflare\",\"channel\":\"kestro-0123456789ab\",\"worker_url\":\"wss://"
               "relay.example/ws\",\"api_port\":8420,\"auth_token\":\"tok-123\"}";
        QTest::newRow("v2 with a signing key")
            << kChannel << "tok-123" << kKey << kUrl
            << QString("{\"v\":2,\"relay\":\"cloudflare\",\"channel\":\"kestro-0123456789ab\",\"worker_url\":\"wss://"
                       "relay.example/ws\",\"api_port\":8420,\"auth_token\":\"tok-123\",\"signing_key\":\"" +
                       kKey + "\"}");
        QTest::newRow("v1 with an empty token") << kChannel << ""
                                                << "" << kUrl << head1 + kChannel + mid + kUrl + port + tail;
        // The version depends on whether the key is empty, not on what it holds: a single space
        // gives version 2 and is written out untrimmed.
        QTest::newRow("a blank key is a key")
            << kChannel << "t"
            << " " << kUrl << head2 + kChannel + mid + kUrl + port + "t" + keyPiece + " " + tail;
        // Empty values do not drop their keys. The channel, URL and token stay as empty strings,
        // and only signing_key is absent.
        QTest::newRow("all inputs empty") << ""
                                          << ""
                                          << ""
                                          << "" << head1 + mid + port + tail;
        QTest::newRow("quote in the token")
            << kChannel << "ab\"cd" << kKey << kUrl
            << head2 + kChannel + mid + kUrl + port + "ab\\\"cd" + keyPiece + kKey + tail;
        QTest::newRow("backslash in the token")
            << kChannel << "ab\\cd"
            << "" << kUrl << head1 + kChannel + mid + kUrl + port + "ab\\\\cd" + tail;
        // The key is the four characters k"\" and comes out as the seven characters k\"\\\".
        // Escaping quotes first and backslashes in a second pass would double the backslashes just
        // added.
        QTest::newRow("quote and backslash in the key")
            << kChannel << "t"
            << "k\"\\\"" << kUrl << head2 + kChannel + mid + kUrl + port + "t" + keyPiece + "k\\\"\\\\\\\"" + tail;
        QTest::newRow("quote in the channel") << "ch\"an"
                                              << "t"
                                              << "" << kUrl << head1 + "ch\\\"an" + mid + kUrl + port + "t" + tail;
        QTest::newRow("backslash in the channel") << "ch\\an"
                                                  << "t"
                                                  << "" << kUrl << head1 + "ch\\\\an" + mid + kUrl + port + "t" + tail;
        QTest::newRow("quote and backslash in the worker URL")
            << kChannel << "t"
            << ""
            << "wss://r\"\\x" << head1 + kChannel + mid + "wss://r\\\"\\\\x" + port + "t" + tail;
        QTest::newRow("control characters")
            << kChannel << QStringLiteral("a\nb\tc\rd\be\ff") + QChar(0x01) + "g" + QChar(0x1f) + "h" + QChar(0) + "i"
            << "" << kUrl
            << head1 + kChannel + mid + kUrl + port + "a\\nb\\tc\\rd\\be\\ff\\u0001g\\u001fh\\u0000i" + tail;
        // JSON requires escapes for quotes, backslashes and characters below 0x20. DEL is 0x7f and
        // so passes through, as do the slash and the non-ASCII letters.
        QTest::newRow("non-ASCII, slash and DEL unchanged")
            << QStringLiteral("kanal-ä✓") << QStringLiteral("t/é") + QChar(0x7f) << "" << kUrl
            << head1 + QStringLiteral("kanal-ä✓") + mid + kUrl + port + QStringLiteral("t/é") + QChar(0x7f) + tail;
        // The quotes inside the token are escaped, so the text after them stays part of auth_token
        // and the version stays 1.
        QTest::newRow("a token cannot add a key")
            << kChannel << "x\",\"signing_key\":\"evil"
            << "" << kUrl << head1 + kChannel + mid + kUrl + port + "x\\\",\\\"signing_key\\\":\\\"evil" + tail;
    }
    // Comparing whole strings pins key order, spacing and the form of each escape, which a JSON
    // reader would not notice.
    void golden() {
        QFETCH(QString, channel);
        QFETCH(QString, token);
        QFETCH(QString, key);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(payload(channel, token, key, url), expected);
    }

    // Whatever the inputs hold, a JSON reader gets back exactly them, under six or seven keys.
    void parsesBackToTheInputs_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("url");

        QTest::newRow("ordinary v1") << kChannel << "tok"
                                     << "" << kUrl;
        QTest::newRow("ordinary v2") << kChannel << "tok" << kKey << kUrl;
        // The key is one backslash. Written raw, it would escape its own closing quote and leave
        // the string open to the end of the text.
        QTest::newRow("closing the object early") << "a\"}"
                                                  << "\"}{\"v\":9"
                                                  << "\\"
                                                  << "\\\"";
        // Some of these names already exist in the payload. QJsonObject holds a name once, so a
        // smuggled duplicate would not change the key count; the comparison of the values has to
        // catch it.
        QTest::newRow("adding keys everywhere") << "c\",\"api_port\":1,\"x\":\""
                                                << "t\",\"relay\":\"evil"
                                                << "k\",\"v\":3,\"y\":\""
                                                << "u\",\"z\":\"";
        QTest::newRow("control and line breaks") << QStringLiteral("c\n\r") << QStringLiteral("t\t") + QChar(0x02)
                                                 << QStringLiteral("\x1b[0m") << QStringLiteral("u\f\b");
        // The runs are two, one, three and one backslashes long. Each has to be doubled, since an
        // odd run before the closing quote would escape that quote.
        QTest::newRow("trailing backslashes") << "c\\\\"
                                              << "t\\"
                                              << "k\\\\\\"
                                              << "u\\";
    }
    void parsesBackToTheInputs() {
        QFETCH(QString, channel);
        QFETCH(QString, token);
        QFETCH(QString, key);
        QFETCH(QString, url);
        const QString text = payload(channel, token, key, url);
        // JSON allows line breaks between its tokens, so the parser would accept them there. This
        // check is what keeps the payload on one line.
        QVERIFY(!text.contains(QLatin1Char('\n')));
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(doc.isObject());
        const QJsonObject o = doc.object();
        const bool v2 = !key.isEmpty();
        // Version 1 has v, relay, channel, worker_url, api_port and auth_token; a key that is not
        // empty adds signing_key as the seventh.
        QCOMPARE(o.size(), v2 ? 7 : 6);
        QCOMPARE(o.value("v").toInt(), v2 ? 2 : 1);
        QCOMPARE(o.value("relay").toString(), QStringLiteral("cloudflare"));
        QCOMPARE(o.value("channel").toString(), channel);
        QCOMPARE(o.value("worker_url").toString(), url);
        QCOMPARE(o.value("api_port").toInt(), 8420);
        QCOMPARE(o.value("auth_token").toString(), token);
        if (v2)
            QCOMPARE(o.value("signing_key").toString(), key);
        // The keys come in their fixed order.
        const QStringList order{
            "{\"v\":", ",\"relay\":", ",\"channel\":", ",\"worker_url\":", ",\"api_port\":", ",\"auth_token\":"};
        // Starting at -1 lets the first piece match at index 0, and a missing piece, which also
        // gives -1, still fails. Hostile values cannot match a piece, because their quotes have a
        // backslash in front.
        qsizetype at = -1;
        for (const QString &piece : order) {
            const qsizetype next = text.indexOf(piece);
            QVERIFY2(next > at, qPrintable(piece));
            at = next;
        }
    }

    void pairingCode_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("expected"); // empty: only the general properties are checked

        // The seven bytes make two full groups of three and one byte over, so the code is 12
        // characters with two of padding.
        QTest::newRow("golden, two padding characters") << "{\"v\":1}"
                                                        << "KST1.eyJ2IjoxfQ==";
        QTest::newRow("golden, one padding character") << "ab"
                                                       << "KST1.YWI=";
        QTest::newRow("golden, no padding") << "abc"
                                            << "KST1.YWJj";
        // The two characters take two and three bytes in UTF-8. Five bytes give eight characters,
        // one of them padding.
        QTest::newRow("golden, UTF-8 bytes") << QStringLiteral("é✓") << "KST1.w6ninJM=";
        QTest::newRow("v1 payload") << payload(kChannel, "tok", "", kUrl) << "";
        QTest::newRow("v2 payload") << payload(kChannel, "tok", kKey, kUrl) << "";
        QTest::newRow("escaped payload") << payload("c\"\\", "t\n", "k\"", kUrl) << "";
        // Long enough that a line-wrapping encoder would break it.
        QTest::newRow("long payload") << payload(kChannel, QString(300, QLatin1Char('x')), kKey, kUrl) << "";
    }
    void pairingCode() {
        // This local hides the helper function of the same name, so payloads have to be built in
        // the data slot.
        QFETCH(QString, payload);
        QFETCH(QString, expected);
        const QString code = pairing::pairingCode(payload);
        // Rows without a golden string rest on the length, the character range and the round trip
        // below.
        if (!expected.isEmpty())
            QCOMPARE(code, expected);
        const QByteArray bytes = payload.toUtf8();
        QVERIFY(code.startsWith(QStringLiteral("KST1.")));
        // Five characters of prefix, then four for each started group of three bytes. For "ab"
        // that is 5 + 4 * (4 / 3) = 9, with integer division, so missing padding fails here.
        QCOMPARE(code.size(), 5 + 4 * ((bytes.size() + 2) / 3));
        for (const QChar c : code)
            QVERIFY2(c.unicode() > 0x20 && c.unicode() < 0x7f, qPrintable(code));
        // By default Qt skips characters outside the Base64 alphabet. The flag makes the decoding
        // fail on them instead, so a stray character cannot go unnoticed.
        const auto decoded =
            QByteArray::fromBase64Encoding(code.mid(5).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(decoded);
        QCOMPARE(*decoded, bytes);
        QCOMPARE(QString::fromUtf8(*decoded), payload);
    }

    // The relay section always builds a payload from the state, with the token read from the
    // configuration file at that moment; the pairing view waits for a channel and a key.
    void payloadsFromTheState() {
        TestEnv env;
        AppState state;
        state.setRelayChannel(kChannel);
        // Channel and key are both set by hand, so the first checks do not depend on what a new
        // AppState starts with.
        state.setRelaySigningKeyHex(QString());

        // No configuration file: empty token, version 1, and nothing for the pairing view.
        QCOMPARE(pairing::relaySectionPayload(state), payload(kChannel, "", "", platform::relayWorkerUrl()));
        QCOMPARE(pairing::pairingViewPayload(state), std::nullopt);

        env.writeHomeFile(".config/kestro/config.yaml", "api:\n  auth_token: \"tok-1\"\n");
        // The token alone raises nothing to version 2, and the pairing view still has no key to go
        // on. The expected side asks for the same worker URL, so the test holds whatever that URL
        // is.
        QCOMPARE(pairing::relaySectionPayload(state), payload(kChannel, "tok-1", "", platform::relayWorkerUrl()));
        QCOMPARE(pairing::pairingViewPayload(state), std::nullopt);

        state.setRelaySigningKeyHex(kKey);
        const QString v2 = payload(kChannel, "tok-1", kKey, platform::relayWorkerUrl());
        QCOMPARE(pairing::relaySectionPayload(state), v2);
        // The expected value is wrapped because QCOMPARE wants the same type on both sides.
        QCOMPARE(pairing::pairingViewPayload(state), std::optional<QString>(v2));

        // A new token is picked up at the next build.
        env.writeHomeFile(".config/kestro/config.yaml", "api:\n  auth_token: tok-2\n");
        // No setter ran since the last check, so the new token can only come from the file. It
        // stands unquoted this time, and the quoted form above has to read the same way.
        QCOMPARE(pairing::pairingViewPayload(state),
                 std::optional<QString>(payload(kChannel, "tok-2", kKey, platform::relayWorkerUrl())));

        state.setRelayChannel(QString());
        // Key and token are still there, so the missing channel alone holds the pairing view back.
        // The relay section goes on building, with an empty channel.
        QCOMPARE(pairing::pairingViewPayload(state), std::nullopt);
        QCOMPARE(pairing::relaySectionPayload(state), payload("", "tok-2", kKey, platform::relayWorkerUrl()));
    }
};

// The tests need no window, so this main starts a QCoreApplication. The class is declared in a
// .cpp file, which is why the moc output is included after it.
QTEST_GUILESS_MAIN(TestPairingPayload)
#include "tst_pairing_payload.moc"
