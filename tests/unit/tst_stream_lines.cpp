// Splitting a streamed body into lines: every line end of server-sent events (CR LF, LF, CR),
// whatever the pieces the bytes arrive in, and the bound on one line.

#include "engine/LineSplitter.h"

#include <QTest>

using namespace kestro;
using namespace kestro::engine;

namespace {

// Feeds the pieces one after the other, taking every complete line after each; at the end, the
// unterminated rest. "!" stands for a failed stream.
QList<QByteArray> split(const QList<QByteArray> &pieces, qsizetype limit) {
    LineSplitter splitter(limit);
    QList<QByteArray> lines;
    for (const QByteArray &piece : pieces) {
        splitter.append(piece);
        while (std::optional<QByteArray> line = splitter.takeLine())
            lines.append(*line);
    }
    const QByteArray rest = splitter.takeRest();
    if (!rest.isEmpty())
        lines.append(rest);
    if (splitter.failed())
        lines.append(QByteArrayLiteral("!"));
    return lines;
}

// Every way of cutting the text into two pieces, and the text byte by byte.
QList<QList<QByteArray>> everyCut(const QByteArray &text) {
    QList<QList<QByteArray>> cuts;
    for (qsizetype at = 0; at <= text.size(); ++at)
        cuts.append({text.left(at), text.mid(at)});
    QList<QByteArray> bytes;
    for (char c : text)
        bytes.append(QByteArray(1, c));
    cuts.append(bytes);
    return cuts;
}

} // namespace

class TestStreamLines : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineEnds_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("lines");
        using L = QList<QByteArray>;
        QTest::newRow("LF") << QByteArray("data: a\n\ndata: b\n\n") << L{"data: a", "", "data: b", ""};
        QTest::newRow("CR LF") << QByteArray("data: a\r\n\r\ndata: b\r\n\r\n") << L{"data: a", "", "data: b", ""};
        QTest::newRow("CR") << QByteArray("data: a\r\rdata: b\r\r") << L{"data: a", "", "data: b", ""};
        QTest::newRow("mixed") << QByteArray("a\rb\nc\r\nd\n\re") << L{"a", "b", "c", "d", "", "e"};
        QTest::newRow("LF CR is two line ends") << QByteArray("a\n\rb") << L{"a", "", "b"};
        QTest::newRow("CR CR LF is two line ends") << QByteArray("a\r\r\nb") << L{"a", "", "b"};
        QTest::newRow("unterminated last line") << QByteArray("a\nlast") << L{"a", "last"};
        QTest::newRow("nothing") << QByteArray() << L{};
        QTest::newRow("only line ends") << QByteArray("\r\n\n\r") << L{"", "", ""};
        QTest::newRow("other bytes stay") << QByteArray("t\tx\x01\xc3\xa9\n") << L{"t\tx\x01\xc3\xa9"};
    }
    void lineEnds() {
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, lines);
        for (const QList<QByteArray> &pieces : everyCut(text))
            QCOMPARE(split(pieces, 1024), lines);
    }

    // A CR that ends the bytes read so far ends its line at once; an LF that arrives next is
    // part of the same line end, anything else starts the next line.
    void crAtTheEndOfAPiece() {
        LineSplitter splitter(1024);
        splitter.append("data: a\r");
        QCOMPARE(splitter.takeLine(), std::optional<QByteArray>("data: a"));
        QCOMPARE(splitter.takeLine(), std::nullopt);
        splitter.append("\ndata: b\r");
        QCOMPARE(splitter.takeLine(), std::optional<QByteArray>("data: b"));
        splitter.append("x\n");
        QCOMPARE(splitter.takeLine(), std::optional<QByteArray>("x"));
        QCOMPARE(splitter.takeLine(), std::nullopt);
        QCOMPARE(splitter.takeRest(), QByteArray());
    }

    void longestLine_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<QByteArray>>("lines");
        using L = QList<QByteArray>;
        const QByteArray limit(8, 'x');
        const QByteArray over(9, 'x');
        QTest::newRow("at the limit") << L{limit + "\nok\n"} << L{limit, "ok"};
        QTest::newRow("at the limit, CR LF") << L{limit + "\r", "\nok\n"} << L{limit, "ok"};
        QTest::newRow("at the limit, unterminated") << L{"a\n", limit} << L{"a", limit};
        QTest::newRow("over, with its end") << L{"a\n" + over + "\nb\n"} << L{"a", "!"};
        QTest::newRow("over, end not yet arrived") << L{"a\nxxxx", "xxxxx"} << L{"a", "!"};
        QTest::newRow("over, unterminated at the end") << L{over} << L{"!"};
        QTest::newRow("nothing after a failure") << L{over, "\nb\n", "c\n"} << L{"!"};
    }
    void longestLine() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<QByteArray>, lines);
        QCOMPARE(split(pieces, 8), lines);
    }

    // Memory stays bounded: a stream without line ends fails once it holds more than the limit.
    void failsAsSoonAsTheLimitIsPassed() {
        LineSplitter splitter(1000);
        const QByteArray piece(100, 'x');
        int pieces = 0;
        while (!splitter.failed() && pieces < 1000) {
            splitter.append(piece);
            ++pieces;
            QCOMPARE(splitter.takeLine(), std::nullopt);
        }
        QCOMPARE(pieces, 11);
        QCOMPARE(splitter.takeRest(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestStreamLines)
#include "tst_stream_lines.moc"
