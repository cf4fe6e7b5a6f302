// QR Code matrices: the modules equal the encoder's own output at level M, the format information
// in the symbol says level M, the three finder patterns sit in their corners, and the version is
// the smallest whose byte-mode capacity at level M holds the data.

#include "state/Pairing.h"
#include "state/QrCode.h"

#include <QtTest>
#include <qrencode.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace kestro;
using namespace kestro::state;

namespace {

// The encoder called directly, for comparison.
std::optional<qrcode::Matrix> reference(const QByteArray &data, QRecLevel level = QR_ECLEVEL_M) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char *>(data.constData()), 0, level),
        &QRcode_free);
    if (!code)
        return std::nullopt;
    qrcode::Matrix m;
    m.size = code->width;
    for (int i = 0; i < code->width * code->width; ++i)
        m.modules.append(char(code->data[i] & 1));
    return m;
}

// The 15 format bits, read from the copy beside the top-left finder and from the split copy
// beside the other two (bit 0 first).
int formatNearTopLeft(const qrcode::Matrix &m) {
    int format = 0;
    for (int i = 0; i < 15; ++i) {
        bool dark = false;
        if (i < 6)
            dark = m.dark(8, i);
        else if (i < 8)
            dark = m.dark(8, i + 1);
        else if (i == 8)
            dark = m.dark(7, 8);
        else
            dark = m.dark(14 - i, 8);
        format |= int(dark) << i;
    }
    return format;
}
int formatSplit(const qrcode::Matrix &m) {
    int format = 0;
    for (int i = 0; i < 15; ++i) {
        const bool dark = i < 8 ? m.dark(m.size - 1 - i, 8) : m.dark(8, m.size - 15 + i);
        format |= int(dark) << i;
    }
    return format;
}

// A 7 x 7 finder pattern with its top-left module at (x, y): dark ring, light ring, dark 3 x 3.
bool finderAt(const qrcode::Matrix &m, int x, int y) {
    for (int dy = 0; dy < 7; ++dy) {
        for (int dx = 0; dx < 7; ++dx) {
            const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
            if (m.dark(x + dx, y + dy) != (ring != 2))
                return false;
        }
    }
    return true;
}

// Bytes in byte mode at level M that each version holds (versions 1 to 10, and 40).
const QMap<int, int> kCapacityM{{1, 14},  {2, 26},  {3, 42},  {4, 62},   {5, 84},   {6, 106},
                                {7, 122}, {8, 152}, {9, 180}, {10, 213}, {40, 2331}};

QByteArray filler(int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out.append(char('a' + i % 26));
    return out;
}

} // namespace

class TestQrCode : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void samples_data() {
        QTest::addColumn<QByteArray>("data");
        const QString url = QStringLiteral("wss://relay.example/ws");
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("v1 payload") << pairing::makePairingPayload("kestro-0123456789ab", "tok", "", url).toUtf8();
        QTest::newRow("v2 payload") << pairing::makePairingPayload("kestro-0123456789ab", QString(43, QLatin1Char('T')),
                                                                   QString(64, QLatin1Char('f')), url)
                                           .toUtf8();
        QTest::newRow("non-ASCII") << QStringLiteral("kanal-ä✓ — ünïcode").toUtf8();
        QTest::newRow("NUL bytes") << QByteArray("a\0b\0c", 5);
        QTest::newRow("large") << filler(1500);
    }
    void samples() {
        QFETCH(QByteArray, data);
        const std::optional<qrcode::Matrix> m = qrcode::encode(data);
        QVERIFY(m);
        QCOMPARE(m->modules.size(), qsizetype(m->size) * m->size);
        QCOMPARE(m->size, 17 + 4 * m->version());
        QVERIFY(m->version() >= 1 && m->version() <= 40);
        QCOMPARE(m, reference(data));
        // A symbol at another level differs (its format bits alone would differ).
        QVERIFY(m != reference(data, QR_ECLEVEL_L));

        // Level M with one of the eight masks, written identically in both places.
        static const QList<int> levelM{0x5412, 0x5125, 0x5E7C, 0x5B4B, 0x45F9, 0x40CE, 0x4F97, 0x4AA0};
        QVERIFY2(levelM.contains(formatNearTopLeft(*m)), qPrintable(QString::number(formatNearTopLeft(*m), 16)));
        QCOMPARE(formatSplit(*m), formatNearTopLeft(*m));

        QVERIFY(finderAt(*m, 0, 0));
        QVERIFY(finderAt(*m, m->size - 7, 0));
        QVERIFY(finderAt(*m, 0, m->size - 7));
        // The dark module beside the bottom-left finder.
        QVERIFY(m->dark(8, m->size - 8));
    }

    void smallestVersion_data() {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("version");
        for (auto it = kCapacityM.cbegin(); it != kCapacityM.cend(); ++it) {
            QTest::addRow("%d bytes fill version %d", it.value(), it.key()) << it.value() << it.key();
            if (it.key() < 40)
                QTest::addRow("%d bytes need version %d", it.value() + 1, it.key() + 1)
                    << it.value() + 1 << it.key() + 1;
        }
    }
    void smallestVersion() {
        QFETCH(int, bytes);
        QFETCH(int, version);
        const std::optional<qrcode::Matrix> m = qrcode::encode(filler(bytes));
        QVERIFY(m);
        QCOMPARE(m->version(), version);
        QCOMPARE(m->size, 17 + 4 * version);
    }

    void nothingToEncode() {
        QCOMPARE(qrcode::encode(QByteArray()), std::nullopt);
        // One byte more than the largest symbol holds.
        QCOMPARE(qrcode::encode(filler(kCapacityM.value(40) + 1)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestQrCode)
#include "tst_qrcode.moc"
