// The reading of the engine's HTTP replies. The input is what the server sends on the connection,
// fed whole, byte by byte and in slices cut at points drawn from the input; a reply that is still
// unfinished after the last byte sees the connection close.
//
// Properties: the three feedings reach the same outcome (state, status, body, reason, where the
// reply ends, whether the connection is kept); a complete reply's body is the declared length of
// bytes after the head, or the data of its chunks in order; the connection is kept only when no
// byte past the reply arrived; the memory held stays in proportion to the input.

#include "FuzzCheck.h"
#include "engine/HttpReplyParser.h"

#include <QHash>

#include <random>

using namespace kestro;
using namespace kestro::engine;

namespace {

struct Outcome {
    HttpReplyParser::State state = HttpReplyParser::State::Incomplete;
    int status = 0;
    QByteArray body;
    QString error;
    qsizetype replySize = 0;
    bool keepAlive = false;
    bool overran = false;

    bool operator==(const Outcome &) const = default;
};

QDebug operator<<(QDebug debug, const Outcome &o) {
    return debug << "state" << int(o.state) << "status" << o.status << "body" << o.body.size() << "bytes, error"
                 << o.error << "reply size" << o.replySize << "keep-alive" << o.keepAlive << "overran" << o.overran;
}

Outcome finish(HttpReplyParser &parser, qsizetype inputSize) {
    if (parser.state() == HttpReplyParser::State::Incomplete)
        parser.close();
    KESTRO_FUZZ_CHECK(parser.state() != HttpReplyParser::State::Incomplete, "still incomplete after the close");
    KESTRO_FUZZ_CHECK(parser.memoryHeld() <= 4 * inputSize + HttpReplyParser::kReserveLimit + 4096,
                      "holds" << parser.memoryHeld() << "bytes for" << inputSize << "bytes of input");
    return Outcome{parser.state(),     parser.status(),    parser.body(),   parser.errorString(),
                   parser.replySize(), parser.keepAlive(), parser.overran()};
}

// The chunks' data from `pos` on, walked by their size lines, to compare with the body read.
QByteArray chunkData(const QByteArray &input, qsizetype pos) {
    QByteArray data;
    for (;;) {
        const qsizetype lineEnd = input.indexOf("\r\n", pos);
        KESTRO_FUZZ_CHECK(lineEnd >= 0, "a chunked body without its last size line");
        QByteArrayView sizeText = QByteArrayView(input).sliced(pos, lineEnd - pos);
        sizeText = sizeText.first(sizeText.indexOf(';') < 0 ? sizeText.size() : sizeText.indexOf(';'));
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        KESTRO_FUZZ_CHECK(ok && size >= 0 && size <= input.size() - lineEnd - 2,
                          "a chunked body read past a bad or overlong chunk" << sizeText.toByteArray());
        if (size == 0)
            return data;
        data += QByteArrayView(input).sliced(lineEnd + 2, qsizetype(size));
        pos = lineEnd + 2 + qsizetype(size) + 2;
    }
}

void checkComplete(const HttpReplyParser &parser, const QByteArray &input) {
    const Outcome o{parser.state(),     parser.status(),    parser.body(),   parser.errorString(),
                    parser.replySize(), parser.keepAlive(), parser.overran()};
    KESTRO_FUZZ_CHECK(o.status >= 200 && o.status <= 999, "a final status of" << o.status);
    KESTRO_FUZZ_CHECK(o.replySize >= parser.bodyStart() && o.replySize <= input.size(), o);
    KESTRO_FUZZ_CHECK(o.overran == (input.size() > o.replySize), o);
    KESTRO_FUZZ_CHECK(!o.keepAlive || !o.overran, o);
    const qsizetype start = parser.bodyStart();
    switch (parser.framing()) {
    case HttpReplyParser::Framing::None:
        KESTRO_FUZZ_CHECK(o.body.isEmpty() && o.replySize == start, o);
        break;
    case HttpReplyParser::Framing::Length:
        KESTRO_FUZZ_CHECK(o.body.size() == parser.declaredLength(),
                          "body of" << o.body.size() << "bytes, declared" << parser.declaredLength());
        KESTRO_FUZZ_CHECK(o.body == input.mid(start, o.body.size()) && o.replySize == start + o.body.size(), o);
        break;
    case HttpReplyParser::Framing::Chunked:
        KESTRO_FUZZ_CHECK(o.body == chunkData(input, start), "the body is not the chunks' data" << o);
        break;
    case HttpReplyParser::Framing::UntilClose:
        KESTRO_FUZZ_CHECK(!o.keepAlive && o.body == input.sliced(start) && o.replySize == input.size(), o);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);

    HttpReplyParser whole;
    whole.feed(input);
    const Outcome expected = finish(whole, input.size());
    if (expected.state == HttpReplyParser::State::Complete)
        checkComplete(whole, input);
    else
        KESTRO_FUZZ_CHECK(expected.status == 0 && expected.body.isEmpty() && !expected.error.isEmpty(), expected);

    // Handed over as an array of its own, as the engine client does with what one read returned.
    HttpReplyParser handedOver;
    handedOver.feed(QByteArray(input.constData(), input.size()));
    const Outcome taken = finish(handedOver, input.size());
    KESTRO_FUZZ_CHECK(taken == expected, "handed over:" << taken << "whole:" << expected);

    HttpReplyParser bytewise;
    for (qsizetype i = 0; i < input.size(); ++i)
        bytewise.feed(QByteArrayView(input).sliced(i, 1));
    const Outcome byByte = finish(bytewise, input.size());
    KESTRO_FUZZ_CHECK(byByte == expected, "byte by byte:" << byByte << "whole:" << expected);

    std::minstd_rand random(uint32_t(qHash(input)));
    HttpReplyParser sliced;
    for (qsizetype i = 0; i < input.size();) {
        // Short and long slices both, so that cuts fall inside every part of the reply.
        const qsizetype most = random() % 2 ? input.size() - i : std::min<qsizetype>(8, input.size() - i);
        const qsizetype n = std::uniform_int_distribution<qsizetype>(1, most)(random);
        sliced.feed(QByteArrayView(input).sliced(i, n));
        i += n;
    }
    const Outcome bySlice = finish(sliced, input.size());
    KESTRO_FUZZ_CHECK(bySlice == expected, "in slices:" << bySlice << "whole:" << expected);
    return 0;
}
