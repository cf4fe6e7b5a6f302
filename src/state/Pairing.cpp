/*
 * Builds the text that a phone receives when pairing. makePairingPayload assembles the JSON by
 * hand, which fixes the key order, and passes each string value through jsonStringContent. The two
 * payload functions differ only in their precondition: the pairing view waits for a key and a
 * channel, then delegates to the relay section's version.
 */
#include "state/Pairing.h"

#include "engine/APIClient.h"
#include "platform/Platform.h"
#include "state/AppState.h"

namespace kestro::state::pairing {

QString jsonStringContent(const QString &text) {
    QString out;
    out.reserve(text.size());
    // A single pass over the input, so the backslashes it adds are not escaped again. Surrogate
    // pairs are copied unit by unit and stay intact.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString makePairingPayload(const QString &channel, const QString &authToken, const QString &signingKey,
                           const QString &workerUrl) {
    // This one test picks both the version number and the presence of signing_key, which keeps the
    // two in step.
    const bool signedChannel = !signingKey.isEmpty();
    QString payload = QStringLiteral("{\"v\":") + (signedChannel ? QLatin1Char('2') : QLatin1Char('1')) +
                      QStringLiteral(",\"relay\":\"cloudflare\",\"channel\":\"") + jsonStringContent(channel) +
                      QStringLiteral("\",\"worker_url\":\"") + jsonStringContent(workerUrl) +
                      QStringLiteral("\",\"api_port\":") + QString::number(apiPort) +
                      QStringLiteral(",\"auth_token\":\"") + jsonStringContent(authToken);
    // The auth token's closing quote is still missing at this point. Either this text or the final
    // one supplies it, so a new field must begin by closing the previous string.
    if (signedChannel)
        payload += QStringLiteral("\",\"signing_key\":\"") + jsonStringContent(signingKey);
    payload += QStringLiteral("\"}");
    return payload;
}

QString pairingCode(const QString &payload) {
    // Base64 output is plain ASCII, so reading it as Latin-1 loses nothing.
    return QLatin1String(codePrefix) + QString::fromLatin1(payload.toUtf8().toBase64());
}

QString relaySectionPayload(const AppState &state) {
    return makePairingPayload(state.relayChannel(), engine::api::readAuthToken(), state.relaySigningKeyHex(),
                              platform::relayWorkerUrl());
}

std::optional<QString> pairingViewPayload(const AppState &state) {
    if (state.relaySigningKeyHex().isEmpty() || state.relayChannel().isEmpty())
        return std::nullopt;
    return relaySectionPayload(state);
}

} // namespace kestro::state::pairing
