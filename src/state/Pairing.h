#pragma once

// The phone-pairing payload: one line of compact JSON with a fixed key order that the companion
// app reads from a QR code or from a copyable "KST1." pairing code.

#include <QString>

#include <optional>

namespace kestro::state {

class AppState;

namespace pairing {

inline constexpr int apiPort = 8420;
inline constexpr char codePrefix[] = "KST1.";

// The characters of a JSON string literal between its quotes: quotes, backslashes and control
// characters escaped, everything else (non-ASCII included) as it is.
QString jsonStringContent(const QString &text);

// {"v":1|2,"relay":"cloudflare","channel":…,"worker_url":…,"api_port":8420,"auth_token":…[,"signing_key":…]}
// without whitespace and in exactly this key order; version 2, with the signing key as the last
// value, when the key is non-empty. Every value is escaped as a JSON string, so no input can end its
// string early or add a key.
QString makePairingPayload(const QString &channel, const QString &authToken, const QString &signingKey,
                           const QString &workerUrl);

// "KST1." followed by the standard, padded base64 of the payload's UTF-8 bytes, on one line.
QString pairingCode(const QString &payload);

// The payload for the settings page's relay section: built from whatever the state holds now (a
// version 1 payload while no signing key has been reported), with the engine token read afresh
// from the configuration file and the build's relay address.
QString relaySectionPayload(const AppState &state);

// The payload for the pairing view: nothing until the engine has reported both a channel and a
// signing key, so it is always a version 2 payload.
std::optional<QString> pairingViewPayload(const AppState &state);

} // namespace pairing
} // namespace kestro::state
