// Drawing QR codes: images of the asked size whose module blocks reproduce the matrix with hard
// edges and a light quiet zone, the same code at 160 and 240 points, pixel ratios, and the view
// that shows the code of a payload and encodes it only when the text changes.

#include "state/Pairing.h"
#include "state/QrCode.h"
#include "ui/components/QrCodeView.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kestro;
using namespace kestro::state;
using namespace kestro::ui;

namespace {

QString samplePayload() {
    return pairing::makePairingPayload(QStringLiteral("kestro-0123456789ab"), QString(43, QLatin1Char('T')),
                                       QString(64, QLatin1Char('f')), QStringLiteral("wss://relay.example/ws"));
}

bool isBlack(QRgb c) { return c == qRgb(0, 0, 0); }
bool isWhite(QRgb c) { return c == qRgb(255, 255, 255); }

// Reads the matrix back from an image whose modules are whole pixel blocks: every pixel of a
// block must have the block's colour, and everything around the symbol must be white.
std::optional<qrcode::Matrix> readBack(const QImage &image, int size) {
    const int span = size + 2 * qrcode::quietZone;
    const int module = image.width() / span;
    if (module < 1)
        return std::nullopt;
    const int offset = (image.width() - module * size) / 2;
    if (offset < qrcode::quietZone * module)
        return std::nullopt;
    qrcode::Matrix m;
    m.size = size;
    m.modules.fill(0, qsizetype(size) * size);
    for (int py = 0; py < image.height(); ++py) {
        for (int px = 0; px < image.width(); ++px) {
            const QRgb c = image.pixel(px, py);
            if (!isBlack(c) && !isWhite(c))
                return std::nullopt; // no smoothing anywhere
            const int x = px - offset;
            const int y = py - offset;
            const bool inside = x >= 0 && y >= 0 && x < module * size && y < module * size;
            if (!inside) {
                if (!isWhite(c))
                    return std::nullopt;
                continue;
            }
            const qsizetype i = qsizetype(y / module) * size + x / module;
            const bool dark = isBlack(c);
            if (x % module == 0 && y % module == 0)
                m.modules[i] = char(dark);
            else if (bool(m.modules.at(i)) != dark)
                return std::nullopt; // a block of mixed colours
        }
    }
    return m;
}

} // namespace

class TestQrCodeUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sizes_data() {
        QTest::addColumn<int>("side");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("160 pt") << 160 << 1.0;
        QTest::newRow("240 pt") << 240 << 1.0;
        QTest::newRow("160 pt on a 2x screen") << 160 << 2.0;
        QTest::newRow("240 pt on a 1.5x screen") << 240 << 1.5;
    }
    void sizes() {
        QFETCH(int, side);
        QFETCH(qreal, ratio);
        const QString payload = samplePayload();
        const QImage image = makeQrCode(payload, side, ratio);
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(qRound(side * ratio), qRound(side * ratio)));
        QCOMPARE(image.devicePixelRatio(), ratio);
        QCOMPARE(image.deviceIndependentSize(), QSizeF(side, side));
        // The image holds exactly the encoder's symbol, whatever the size.
        const std::optional<qrcode::Matrix> matrix = qrcode::encode(payload.toUtf8());
        QCOMPARE(readBack(image, matrix->size), matrix);
    }

    // The same payload at two sizes: the same modules, only larger.
    void sizesDifferOnlyInModuleSize() {
        const std::optional<qrcode::Matrix> matrix = qrcode::encode(samplePayload().toUtf8());
        QVERIFY(matrix);
        const QImage small = renderQrImage(*matrix, 160);
        const QImage large = renderQrImage(*matrix, 240);
        const int span = matrix->size + 2 * qrcode::quietZone;
        QVERIFY(160 / span < 240 / span);
        QCOMPARE(readBack(small, matrix->size), matrix);
        QCOMPARE(readBack(large, matrix->size), matrix);
    }

    // Too small for a pixel per module: still the asked size, modules spread over it, no smoothing.
    void smallerThanOnePixelPerModule() {
        const std::optional<qrcode::Matrix> matrix = qrcode::encode(samplePayload().toUtf8());
        QVERIFY(matrix);
        const int side = matrix->size; // fewer pixels than modules plus quiet zone
        const QImage image = renderQrImage(*matrix, side);
        QCOMPARE(image.size(), QSize(side, side));
        int dark = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                QVERIFY(isBlack(image.pixel(x, y)) || isWhite(image.pixel(x, y)));
                dark += isBlack(image.pixel(x, y));
            }
        QVERIFY(dark > 0);
        QVERIFY(isWhite(image.pixel(0, 0))); // the quiet zone's corner
        QVERIFY(renderQrImage(*matrix, 0).isNull());
    }

    void nothingForTextThatDoesNotFit() {
        QVERIFY(makeQrCode(QString(3000, QLatin1Char('x')), 160).isNull());
        QVERIFY(makeQrCode(QString(), 160).isNull());
    }

    void view() {
        QrCodeView view(160);
        QSignalSpy changed(&view, &QrCodeView::codeChanged);
        QCOMPARE(view.size(), QSize(160, 160));
        QVERIFY(!view.hasCode());
        QVERIFY(view.image().isNull());

        const QString payload = samplePayload();
        view.setPayload(payload);
        QCOMPARE(changed.count(), 1);
        QVERIFY(view.hasCode());
        QCOMPARE(view.matrix(), qrcode::encode(payload.toUtf8()));
        QCOMPARE(view.image().size(), QSize(160, 160));

        // The same text again is not encoded again.
        view.setPayload(payload);
        QCOMPARE(changed.count(), 1);

        // What is drawn on screen is the code: the finder's dark corner, the light quiet zone.
        view.setCornerRadius(8);
        const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage code = view.image();
        const int span = view.matrix()->size + 2 * qrcode::quietZone;
        const int module = 160 / span;
        const int offset = (160 - module * view.matrix()->size) / 2;
        QVERIFY(isBlack(shot.pixel(offset, offset)));
        QCOMPARE(shot.pixel(80, offset), code.pixel(80, offset));
        QVERIFY(isWhite(shot.pixel(offset - 1, 80)));

        // A text that does not fit: no code, and the owner shows its fallback.
        view.setPayload(QString(3000, QLatin1Char('x')));
        QCOMPARE(changed.count(), 2);
        QVERIFY(!view.hasCode());
        QVERIFY(view.image().isNull());

        view.setPayload(pairing::makePairingPayload("c", "t", "", "u"));
        QCOMPARE(changed.count(), 3);
        QVERIFY(view.hasCode());
    }
};

QTEST_MAIN(TestQrCodeUi)
#include "tst_qrcode_ui.moc"
