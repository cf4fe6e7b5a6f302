// The decoder of changed list bodies, which takes over the elements a body shares with the
// previous one. The input is cut into two bodies at a byte chosen by its first byte (or at a NUL
// byte, when there is one, so that seeds stay readable); the second is decoded after the first.
//
// Properties: a body the decoder takes gives exactly the objects a full parse gives, and it takes
// every body that a decoder without history takes; what the poll ends with (the decoder, or the
// full parse when it refuses) is the full parse; a refused body leaves the decoder as it was, so
// that decoding again, or going back to the first body, still agrees with the full parse.

#include "FuzzCheck.h"
#include "engine/APIClient.h"
#include "engine/ObjectArrayDecoder.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace kestro;
using namespace kestro::engine;

namespace {

// The objects of a body that is a JSON array of objects, by a full parse; nothing otherwise.
std::optional<QList<QJsonObject>> fullParse(const QByteArray &body) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<QJsonObject> out;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isObject())
            return std::nullopt;
        out.append(v.toObject());
    }
    return out;
}

// Decodes `body` with `decoder` and checks it against the full parse and a fresh decoder.
void check(ObjectArrayDecoder &decoder, const QByteArray &body, const char *what) {
    const std::optional<QList<QJsonObject>> decoded = decoder.decode(body);
    const std::optional<QList<QJsonObject>> full = fullParse(body);
    if (decoded) {
        KESTRO_FUZZ_CHECK(full.has_value(), what << "taken, but a full parse refuses it:" << body.left(300));
        KESTRO_FUZZ_CHECK(*decoded == *full, what << "decodes unlike a full parse:" << body.left(300));
        KESTRO_FUZZ_CHECK(decoder.parsed() <= decoded->size(), "parsed more elements than there are");
    }
    ObjectArrayDecoder fresh;
    const bool freshTakes = fresh.decode(body).has_value();
    KESTRO_FUZZ_CHECK(decoded.has_value() == freshTakes,
                      what << (freshTakes ? "refused after the previous body," : "taken only after the previous body,")
                           << "though a fresh decoder" << (freshTakes ? "takes" : "refuses")
                           << "it:" << body.left(300));

    // What the poll ends with.
    const api::Result<QList<QJsonObject>> lenient = api::decodeArray(body);
    if (decoded)
        KESTRO_FUZZ_CHECK(lenient && lenient.value() == *decoded, what << "differs from the poll's full parse");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    QByteArray first;
    QByteArray second;
    if (const qsizetype nul = input.indexOf('\0'); nul >= 0) {
        first = input.first(nul);
        second = input.sliced(nul + 1);
    } else if (!input.isEmpty()) {
        const QByteArray rest = input.sliced(1);
        const qsizetype cut = rest.isEmpty() ? 0 : qsizetype(uint8_t(input.at(0))) % (rest.size() + 1);
        first = rest.first(cut);
        second = rest.sliced(cut);
    }

    ObjectArrayDecoder decoder;
    check(decoder, first, "the first body");
    check(decoder, second, "the second body");
    // Again, after itself: every element is shared.
    check(decoder, second, "the second body again");
    if (!decoder.decode(second)) {
        // Refused: the decoder still reads the first body (and edits of it) as a full parse does.
        check(decoder, first, "the first body after a refused one");
        check(decoder, second, "the refused body once more");
    }
    check(decoder, first, "the first body after the second");
    return 0;
}
