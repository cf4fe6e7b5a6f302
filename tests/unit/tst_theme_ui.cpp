// Theme tokens, font registration from the resources, and tinted icons.

#include "platform/Platform.h"
#include "ui/components/Icons.h"
#include "ui/components/KestroTheme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QToolTip>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace kestro;
using namespace kestro::ui;

// Checks the theme's colours, lengths, fonts, icons and palette by what they produce: painted
// pixels, measured text and captured output. Colour tokens go through the tables as functions,
// which this metatype declaration allows, and are called inside the test. Much of the state is
// shared by the whole process: the font database, the registration flag, the platform seam and the
// application's look. Font tests therefore reset the registration when they need its output again,
// and cleanup restores the seam after each test. The missing-files test also relies on the shipped
// fonts having been registered earlier in the run.
Q_DECLARE_METATYPE(std::function<const QColor &()>)

namespace {

// Runs `work` with standard output sent to a file and returns what it printed.
QString captureStdout(const std::function<void()> &work) {
    // Redirecting the descriptor itself also catches text printed through C stdio, which replacing
    // a C++ stream buffer would not.
    QTemporaryFile file;
    if (!file.open())
        return QStringLiteral("<no temp file>");
    // Text still buffered from before would otherwise be written to the file and count as output
    // of the work.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    work();
    // Flushed while the file is still in place; text left in the buffer would go to the real
    // output after the switch back, and the result would lack it.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // The duplicated descriptor shares its position with the file, so printing moved it to the end
    // and reading has to start over.
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

// Sends the colour through a painter and reads one pixel back, so the tests see what reaches the
// screen as 8-bit channels and not just the stored value.
QColor paintedPixel(const QColor &color) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(image.rect(), color);
    p.end();
    return image.pixelColor(1, 1);
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after failed tests too, so a font directory set by one test does not reach the next.
    void cleanup() { platform::testing::reset(); }

    void opaqueColours_data();
    void opaqueColours();
    void whiteColours_data();
    void whiteColours();
    void accentSoftDerivesFromAccent();
    void tokensAreShared();
    void springsAndLengths();

    void registersShippedFonts();
    void secondRegistrationPrintsNothing();
    void missingFilesArePrinted();
    void staticInstancesGiveRealWeights();
    void fontHelperUsesPointsAsPixels();

    void iconIsTintedAtPaintTime();
    void iconFollowsSizeScaleAndStroke();
    void missingIconDrawsNothing();

    void paletteSetsEveryRole();
    void stockControlsAreDark();
};

void TestTheme::opaqueColours_data() {
    // The column holds the function and not its colour, so the token is looked up when the row
    // runs.
    QTest::addColumn<std::function<const QColor &()>>("token");
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");
    using F = std::function<const QColor &()>;
    QTest::newRow("background") << F(theme::background) << 29 << 30 << 33;
    QTest::newRow("surface") << F(theme::surface) << 38 << 39 << 43;
    QTest::newRow("surfaceRaised") << F(theme::surfaceRaised) << 47 << 48 << 53;
    QTest::newRow("surfaceSunken") << F(theme::surfaceSunken) << 23 << 24 << 27;
    QTest::newRow("accent") << F(theme::accent) << 78 << 168 << 255;
    QTest::newRow("success") << F(theme::success) << 48 << 209 << 88;
    QTest::newRow("warning") << F(theme::warning) << 255 << 159 << 10;
    QTest::newRow("critical") << F(theme::critical) << 255 << 69 << 58;
}

void TestTheme::opaqueColours() {
    QFETCH(std::function<const QColor &()>, token);
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    const QColor c = paintedPixel(token());
    QCOMPARE(c.red(), r);
    QCOMPARE(c.green(), g);
    QCOMPARE(c.blue(), b);
    // Read from the token itself, because the red, green and blue checks above say nothing about
    // opacity.
    QCOMPARE(token().alphaF(), 1.0f);
}

void TestTheme::whiteColours_data() {
    QTest::addColumn<std::function<const QColor &()>>("token");
    QTest::addColumn<double>("opacity");
    using F = std::function<const QColor &()>;
    QTest::newRow("hairline") << F(theme::hairline) << 0.10;
    QTest::newRow("textPrimary") << F(theme::textPrimary) << 0.95;
    QTest::newRow("textSecondary") << F(theme::textSecondary) << 0.55;
    QTest::newRow("textTertiary") << F(theme::textTertiary) << 0.35;
}

void TestTheme::whiteColours() {
    QFETCH(std::function<const QColor &()>, token);
    QFETCH(double, opacity);
    const QColor c = token();
    QCOMPARE(c.redF(), 1.0f);
    QCOMPARE(c.greenF(), 1.0f);
    QCOMPARE(c.blueF(), 1.0f);
    // QColor keeps 16 bits a channel, so 0.35 comes back well within the tolerance. Rounded to 8
    // bits it would be 89 / 255 = 0.3490, about 0.001 off, and would fail.
    QVERIFY(qAbs(c.alphaF() - opacity) < 1e-4);
}

void TestTheme::accentSoftDerivesFromAccent() {
    const QColor soft = theme::accentSoft();
    const QColor accent = theme::accent();
    // rgb() leaves the alpha out, so this compares the colour alone; the opacity is checked next.
    // With an opaque accent it has to be 0.12.
    QCOMPARE(soft.rgb(), accent.rgb());
    QVERIFY(qAbs(soft.alphaF() - accent.alphaF() * 0.12) < 1e-4);
}

void TestTheme::tokensAreShared() {
    // Compares addresses, not colours: repeated calls must refer to one stored object and not
    // build a new one.
    QCOMPARE(&theme::background(), &theme::background());
    QCOMPARE(&theme::accentSoft(), &theme::accentSoft());
}

void TestTheme::springsAndLengths() {
    QCOMPARE(theme::springSnappy.response, 0.3);
    QCOMPARE(theme::springSnappy.dampingFraction, 0.75);
    QCOMPARE(theme::springGentle.response, 0.6);
    QCOMPARE(theme::springGentle.dampingFraction, 0.85);
    QCOMPARE(theme::fontFamily, QStringLiteral("Geist"));
    QCOMPARE(theme::monoFontFamily, QStringLiteral("Geist Mono"));
    const QList<qreal> lengths{theme::radiusLarge, theme::radiusMedium, theme::radiusSmall,
                               theme::spacingXS,   theme::spacingS,     theme::spacingM,
                               theme::spacingL,    theme::spacingXL,    theme::spacingXXL};
    QCOMPARE(lengths, (QList<qreal>{14, 10, 6, 8, 12, 16, 24, 32, 64}));
}

void TestTheme::registersShippedFonts() {
    // Registration prints once per process; the reset makes it run and report again, whichever
    // test came first.
    theme::testing::resetRegistration();
    const QString out = captureStdout([] { theme::registerFonts(); });
    QCOMPARE(out, QStringLiteral("[KestroTheme] Geist registered: true, Geist Mono: true\n"));
    QVERIFY(QFontDatabase::families().contains(QStringLiteral("Geist")));
    QVERIFY(QFontDatabase::families().contains(QStringLiteral("Geist Mono")));
}

void TestTheme::secondRegistrationPrintsNothing() {
    // Makes sure the fonts are registered even when this test runs alone, so that the captured
    // call is a repeated one.
    theme::registerFonts();
    const int before = int(QFontDatabase::families().size());
    const QString out = captureStdout([] { theme::registerFonts(); });
    QCOMPARE(out, QString());
    QCOMPARE(int(QFontDatabase::families().size()), before);
}

void TestTheme::missingFilesArePrinted() {
    QTemporaryDir empty;
    // Points the font lookup at an empty directory, so both files are missing.
    platform::testing::seam().fontResources = empty.path() + QLatin1Char('/');
    theme::testing::resetRegistration();
    const QString out = captureStdout([] { theme::registerFonts(); });
    // The families are still there from the earlier registration, so the summary says true.
    QCOMPARE(out, QStringLiteral("[KestroTheme] Missing font resource: Geist-Variable.ttf\n"
                                 "[KestroTheme] Missing font resource: GeistMono-Variable.ttf\n"
                                 "[KestroTheme] Geist registered: true, Geist Mono: true\n"));
    // A file that is not a font is reported as a failed registration.
    QFile junk(empty.filePath(QStringLiteral("Geist-Variable.ttf")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a font");
    // Closing writes the buffered bytes to disk before registration reads the file.
    junk.close();
    // Without another reset the next call would count as a repeat and print nothing.
    theme::testing::resetRegistration();
    const QString second = captureStdout([] { theme::registerFonts(); });
    // Only the start is compared, since the text after the colon is left open.
    QVERIFY2(second.startsWith(QStringLiteral("[KestroTheme] Font register failed Geist-Variable: ")),
             qPrintable(second));
    QVERIFY(second.contains(QStringLiteral("[KestroTheme] Missing font resource: GeistMono-Variable.ttf\n")));
}

void TestTheme::staticInstancesGiveRealWeights() {
    theme::registerFonts();
    const QString sample = QStringLiteral("Kestro watches 1234567890");
    QList<qreal> widths;
    // Listed from light to bold, because the check below compares neighbouring widths.
    for (auto w : {theme::Weight::Light, theme::Weight::Regular, theme::Weight::Medium, theme::Weight::Semibold,
                   theme::Weight::Bold}) {
        const QFont f = theme::font(theme::fontFamily, 20, w);
        // QFontInfo describes the font that was really matched, so a silent fallback to another
        // family or weight shows here, where the QFont would just repeat the request.
        QCOMPARE(QFontInfo(f).family(), QStringLiteral("Geist"));
        QCOMPARE(QFontInfo(f).weight(), int(w));
        widths.append(QFontMetricsF(f).horizontalAdvance(sample));
    }
    // Each heavier weight is drawn wider: the weight is real, not synthesised or ignored.
    for (int i = 1; i < widths.size(); ++i)
        QVERIFY2(widths[i] > widths[i - 1], qPrintable(QStringLiteral("weight step %1").arg(i)));
    const QFont mono = theme::font(theme::monoFontFamily, 11, theme::Weight::Regular);
    QCOMPARE(QFontInfo(mono).family(), QStringLiteral("Geist Mono"));
    const QFontMetricsF fm(mono);
    // Narrow and wide letters take the same room only in a fixed-width font, so this also catches
    // a proportional fallback.
    QCOMPARE(fm.horizontalAdvance(QStringLiteral("iiii")), fm.horizontalAdvance(QStringLiteral("MMMM")));
}

void TestTheme::fontHelperUsesPointsAsPixels() {
    const QFont f = theme::font(theme::fontFamily, 28, theme::Weight::Medium, 0.5);
    QCOMPARE(f.pixelSize(), 28);
    QCOMPARE(f.weight(), QFont::Medium);
    // Absolute spacing makes 0.5 an extra half pixel after each letter; as a percentage it would
    // squeeze the text together.
    QCOMPARE(f.letterSpacingType(), QFont::AbsoluteSpacing);
    QCOMPARE(f.letterSpacing(), 0.5);
}

void TestTheme::iconIsTintedAtPaintTime() {
    // The same glyph is drawn in two tints, so a picture kept from the first round without regard
    // to colour would fail in the second.
    for (const QColor &tint : {QColor(255, 0, 0), QColor(0, 128, 255)}) {
        QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        QVERIFY(icons::paint(p, QRectF(0, 0, 24, 24), QStringLiteral("chevron-right"), tint));
        p.end();
        int covered = 0;
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 24; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Smoothed edge pixels are skipped: premultiplied storage rounds their colour, and
                // the error grows as alpha falls.
                if (c.alpha() < 250)
                    continue;
                ++covered;
                QCOMPARE(c.rgb(), tint.rgb());
            }
        }
        // An empty image would pass the loop above without comparing a single pixel.
        QVERIFY(covered > 10);
        // The chevron points right: its tip (x ~ 14.5) is covered, the far left is not.
        QVERIFY(image.pixelColor(14, 11).alpha() > 200);
        QCOMPARE(image.pixelColor(3, 12).alpha(), 0);
    }
}

// Each look of a glyph is its own drawing, the first one as much as any later one.
void TestTheme::iconFollowsSizeScaleAndStroke() {
    const QString glyph = QStringLiteral("chevron-right");
    // Adds up the alpha of all pixels as a measure of how much is drawn; a fully covered pixel
    // adds 255.
    auto ink = [](const QImage &image) {
        qint64 sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += qAlpha(image.pixel(x, y));
        return sum;
    };
    const QImage thin = icons::render(glyph, QSizeF(24, 24), 1, Qt::white, 2);
    const QImage thick = icons::render(glyph, QSizeF(24, 24), 1, Qt::white, 3.5);
    QCOMPARE(thick.size(), QSize(24, 24));
    // A stroke of 3.5 is 1.75 times as wide as one of 2. Asking for 1.5 times the ink leaves room
    // for ends and smoothed edges. Multiplying before dividing matters, as 3 / 2 alone is 1 in
    // integers.
    QVERIFY(ink(thick) > ink(thin) * 3 / 2);
    const QImage small = icons::render(glyph, QSizeF(12, 12), 1, Qt::white, 2);
    QCOMPARE(small.size(), QSize(12, 12));
    // The size is in logical units: 12 at scale 2 gives 24 pixels a side, and the pixel ratio
    // makes it draw at 12 again.
    const QImage sharp = icons::render(glyph, QSizeF(12, 12), 2, Qt::white, 2);
    QCOMPARE(sharp.size(), QSize(24, 24));
    QCOMPARE(sharp.devicePixelRatio(), 2.0);
    // Asking for the first look again after the others must give the same picture, so later sizes
    // and strokes may not replace it.
    QCOMPARE(icons::render(glyph, QSizeF(24, 24), 1, Qt::white, 2), thin);
}

void TestTheme::missingIconDrawsNothing() {
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // A glyph that does not exist is reported by the return value, and the image must stay fully
    // transparent.
    QVERIFY(!icons::paint(p, QRectF(0, 0, 8, 8), QStringLiteral("no-such-glyph"), Qt::red));
    p.end();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            QCOMPARE(image.pixelColor(x, y).alpha(), 0);
}

// Every role of every colour group comes from the theme, text reads light on its background in
// each group, and nothing of the toolkit's light default is left.
void TestTheme::paletteSetsEveryRole() {
    const QPalette pal = theme::palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto role = QPalette::ColorRole(r);
            // NoRole lies inside the numeric range of roles but stands for no colour, so it is
            // left out.
            if (role == QPalette::NoRole)
                continue;
            // Asks whether the role was set explicitly. Comparing colours could not tell a set
            // role from an inherited default that happens to look right.
            QVERIFY2(pal.isBrushSet(group, role), qPrintable(QStringLiteral("group %1, role %2").arg(group).arg(r)));
        }
        for (const auto &[back, front] :
             {std::pair{QPalette::Window, QPalette::WindowText}, std::pair{QPalette::Base, QPalette::Text},
              std::pair{QPalette::Button, QPalette::ButtonText},
              std::pair{QPalette::ToolTipBase, QPalette::ToolTipText}}) {
            // Lightness is the mean of the largest and smallest channel: a tooltip background of
            // 47, 48, 53 gives 50 / 255, about 0.2. Alpha plays no part in it.
            QVERIFY(pal.color(group, back).lightnessF() < 0.3);
            QVERIFY(pal.color(group, front).lightnessF() > 0.6);
        }
    }
    QCOMPARE(pal.color(QPalette::Active, QPalette::Highlight), theme::accent());
    // Disabled text also has to pass the lightness check above, so it is set apart by being more
    // transparent.
    QVERIFY(pal.color(QPalette::Disabled, QPalette::Text).alphaF() <
            pal.color(QPalette::Active, QPalette::Text).alphaF());
}

// A context menu and a picker's pop-up, windows of their own, are drawn dark once the
// application has its look.
void TestTheme::stockControlsAreDark() {
    // Applied before the controls are created, so they start out with the dark look.
    theme::applyApplicationLook();
    QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), theme::surfaceRaised());

    QMenu menu;
    menu.addAction(QStringLiteral("Copy"));
    menu.addAction(QStringLiteral("Paste"));
    // The menu is not shown before it is grabbed, so it has to be given the size of its entries
    // first.
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    // Sampled close to the right edge at half height, clear of the short labels on the left and
    // inside the outermost border.
    QVERIFY(image.pixelColor(image.width() - 3, image.height() / 2).lightnessF() < 0.3);

    QComboBox combo;
    combo.addItems({QStringLiteral("small"), QStringLiteral("large")});
    combo.show();
    combo.showPopup();
    // The list lives in a top-level window of its own, so grabbing the combo box would not include
    // it.
    QWidget *popup = combo.view()->window();
    // The window may appear after some turns of the event loop, so the check is repeated until it
    // holds or times out.
    QTRY_VERIFY(popup->isVisible());
    QVERIFY(combo.view()->palette().color(QPalette::Base).lightnessF() < 0.3);
    const QImage list = popup->grab().toImage();
    // The bottom right corner is away from the entries' text, so the pixel shows the background of
    // the list.
    QVERIFY(list.pixelColor(list.width() - 3, list.height() - 3).lightnessF() < 0.3);
    combo.hidePopup();
}

QTEST_MAIN(TestTheme)
#include "tst_theme_ui.moc"
