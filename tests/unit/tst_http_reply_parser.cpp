// The reading of an HTTP reply from the bytes that arrive: each framing, interim replies, the
// keep-alive decision, failures, and replies that declare more than they send.

#include "engine/HttpReplyParser.h"

#include <QTest>

using namespace kestro;
using namespace kestro::engine;
using State = HttpReplyParser::State;

// Feeds byte strings to HttpReplyParser and compares the state, status, body and keep-alive answer
// it arrives at. One table of replies drives two tests: the first reads the body once the bytes
// are in, the second drains it after each feed. A third test hands over replies whose declared
// sizes exceed their bytes, and bounds the memory the parser holds for them. Each run starts with
// a new parser, so no outcome depends on an earlier one.
Q_DECLARE_METATYPE(HttpReplyParser::State)

namespace {

// Feeds `bytes` in slices of `step` bytes, each one viewed or handed over as an array of its own,
// then closes the connection when the reply is unfinished.
HttpReplyParser read(const QByteArray &bytes, qsizetype step, bool closeAtEnd, bool handOver) {
    // `step` must be above zero, or the loop below would never advance.
    HttpReplyParser parser;
    for (qsizetype i = 0; i < bytes.size(); i += step) {
        // The last slice is cut to what is left, since sliced() must stay within the array: 7
        // bytes in threes go in as 3, 3 and 1.
        const QByteArrayView slice = QByteArrayView(bytes).sliced(i, std::min(step, bytes.size() - i));
        if (handOver)
            parser.feed(slice.toByteArray());
        else
            parser.feed(slice);
    }
    // The caller's flag decides this, not the parser's state, so a row can also end with its reply
    // still Incomplete.
    if (closeAtEnd)
        parser.close();
    return parser;
}

} // namespace

class TstHttpReplyParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The same outcome whether the bytes arrive at once, byte by byte or in threes, and whether
    // the parser views them or takes them over.
    void replies_data() {
        // Failed rows expect status 0 and an empty body even where the status line said 200.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closeAtEnd");
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("keepAlive");
        // Ends after the status line, so each row adds its own headers and the blank line that
        // closes them.
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        QTest::newRow("content length") << ok + "Content-Length: 7\r\n\r\n{\"a\":1}" << false << State::Complete << 200
                                        << QByteArray("{\"a\":1}") << true;
        // Four of the seven declared bytes. Neither test compares the last three columns of an
        // Incomplete row.
        QTest::newRow("content length, not all there")
            << ok + "Content-Length: 7\r\n\r\n{\"a\"" << false << State::Incomplete << 200 << QByteArray() << false;
        QTest::newRow("connection close") << ok + "Connection: close\r\nContent-Length: 2\r\n\r\nhi" << false
                                          << State::Complete << 200 << QByteArray("hi") << false;
        QTest::newRow("HTTP/1.0 closes unless asked") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi")
                                                      << false << State::Complete << 200 << QByteArray("hi") << false;
        QTest::newRow("HTTP/1.0 kept alive")
            << QByteArray("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nhi") << false
            << State::Complete << 200 << QByteArray("hi") << true;
        // The stray X leaves the body whole but costs the connection its reuse. Fed byte by byte,
        // it arrives after the reply is already Complete, and must still turn keepAlive off.
        QTest::newRow("bytes past the body")
            << ok + "Content-Length: 2\r\n\r\nhiX" << false << State::Complete << 200 << QByteArray("hi") << false;
        QTest::newRow("bytes past an empty reply") << QByteArray("HTTP/1.1 204 No Content\r\n\r\nX") << false
                                                   << State::Complete << 204 << QByteArray() << false;
        // The chunks of 3 and 2 bytes, "[1," and "2]", join into "[1,2]"; the extension after the
        // semicolon and the trailer stay out of the body.
        QTest::newRow("chunked with extension and trailer")
            << ok + "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\n[1,\r\n2\r\n2]\r\n0\r\nX-Trailer: 1\r\n\r\n"
            << false << State::Complete << 200 << QByteArray("[1,2]") << true;
        QTest::newRow("chunked, bytes past the end") << ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\nX"
                                                     << false << State::Complete << 200 << QByteArray("ab") << false;
        QTest::newRow("interim reply first") << "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 1\r\n\r\nx"
                                             << false << State::Complete << 200 << QByteArray("x") << true;
        // With neither a length nor chunks, only the close marks the end, so the connection cannot
        // be kept.
        QTest::newRow("until the close") << ok + "\r\ndata: 1\n\n"
                                         << true << State::Complete << 200 << QByteArray("data: 1\n\n") << false;
        QTest::newRow("closed mid-body") << ok + "Content-Length: 9\r\n\r\nabc" << true << State::Failed << 0
                                         << QByteArray() << false;
        // From here on the bytes alone must fail the reply, with no close to help.
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << false << State::Failed << 0
                                  << QByteArray() << false;
        QTest::newRow("status without digits")
            << QByteArray("HTTP/1.1 abc OK\r\n\r\n") << false << State::Failed << 0 << QByteArray() << false;
        QTest::newRow("negative length") << ok + "Content-Length: -1\r\n\r\n"
                                         << false << State::Failed << 0 << QByteArray() << false;
        QTest::newRow("unknown encoding")
            << ok + "Transfer-Encoding: gzip\r\n\r\nx" << false << State::Failed << 0 << QByteArray() << false;
        QTest::newRow("bad chunk size") << ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"
                                        << false << State::Failed << 0 << QByteArray() << false;
    }
    void replies() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closeAtEnd);
        QFETCH(State, state);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, keepAlive);
        // Two ways of handing over times three step sizes: six parses a row.
        for (const bool handOver : {false, true}) {
            for (const qsizetype step : {bytes.size(), qsizetype(1), qsizetype(3)}) {
                const HttpReplyParser parser = read(bytes, step, closeAtEnd, handOver);
                QCOMPARE(parser.state(), state);
                if (state == State::Incomplete)
                    continue;
                QCOMPARE(parser.status(), status);
                QCOMPARE(parser.body(), body);
                QCOMPARE(parser.keepAlive(), keepAlive);
                // Incomplete was skipped above, so this demands a message for Failed and none for
                // Complete.
                QCOMPARE(parser.errorString().isEmpty(), state == State::Complete);
            }
        }
    }

    // Read as it streams, the body comes out whole and in order however it was cut, and the
    // reply ends (or fails) exactly as when it is read at once.
    void bodyTakenAsItArrives_data() { replies_data(); }
    void bodyTakenAsItArrives() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closeAtEnd);
        QFETCH(State, state);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        for (const qsizetype step : {bytes.size(), qsizetype(1), qsizetype(3)}) {
            HttpReplyParser parser;
            QByteArray taken;
            for (qsizetype i = 0; i < bytes.size(); i += step) {
                parser.feed(QByteArrayView(bytes).sliced(i, std::min(step, bytes.size() - i)));
                taken += parser.takeBody();
            }
            if (closeAtEnd)
                parser.close();
            taken += parser.takeBody();
            QCOMPARE(parser.state(), state);
            // Bytes are handed out once: a second take with no feed between must be empty,
            // whatever the state.
            QVERIFY(parser.takeBody().isEmpty());
            // A reply that fails midway may already have handed out part of its body, so `taken`
            // is compared for complete ones only.
            if (state != State::Complete)
                continue;
            QCOMPARE(parser.status(), status);
            QCOMPARE(taken, body);
        }
    }

    // A reply may declare any length; what is set aside for it stays in proportion to what
    // arrived, and a chunk larger than anything that can arrive leaves the reply waiting.
    void declaredSizesBeyondTheBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("content length near 2 GB")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\nab");
        // The largest signed 64-bit number, as is the hexadecimal chunk size below: adding
        // anything to it would overflow.
        QTest::newRow("content length near the largest")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nab");
        QTest::newRow("largest chunk size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\nab\r\n0\r\n\r\n");
        // Five bytes declared, four there: the CR and LF after "ab" count as chunk data, which
        // leaves it one short.
        QTest::newRow("chunk size just past the bytes")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab\r\n");
    }
    void declaredSizesBeyondTheBytes() {
        QFETCH(QByteArray, bytes);
        HttpReplyParser parser;
        QCOMPARE(parser.feed(bytes), State::Incomplete);
        // The allowance grows with the bytes received, not the declared size: the 49 bytes of the
        // first row add 196 to the fixed limit.
        QVERIFY2(parser.memoryHeld() <= HttpReplyParser::kReserveLimit + 4 * bytes.size(),
                 QByteArray::number(parser.memoryHeld()));
        QCOMPARE(parser.close(), State::Failed);
    }
};

// Runs without a GUI application, as the parser needs no window system.
QTEST_GUILESS_MAIN(TstHttpReplyParser)
#include "tst_http_reply_parser.moc"
