// The plain-text label: line breaks in the text start new lines on the wrapping and the
// single-line path alike, count against the line limit, and give the label its height; it paints
// the pixels of drawn text, and a repaint follows every change. The text button's size follows its
// text and font.

#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

using namespace kestro;
using namespace kestro::ui;

// Compares the label's lines, sizes and pixels with values worked out from QFontMetricsF or drawn
// directly with QPainter. Tables drive the line-break and painting tests, while the layout test
// changes one label step by step, so its order matters: each check depends on the settings left by
// the steps before. The painting tests go through one helper that renders a label to an image
// without showing it. Several tests ask the same label again after a change or a first paint,
// which is where a stale layout or picture would show.
class TestTextLabel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineBreaks_data();
    void lineBreaks();
    void widthIsTheWidestLine();
    void layoutFollowsEveryChange();
    void paintsAsText_data();
    void paintsAsText();
    void repaintFollowsEveryChange_data();
    void repaintFollowsEveryChange();
    void textButtonSizeFollowsTextAndFont();
};

namespace {
// Labels and expected sizes share this font, so both sides of a comparison are measured alike.
const QFont kFont = theme::font(theme::fontFamily, 14, theme::Weight::Regular);
// Wide enough in pixels that none of the line-break texts has to wrap; lines then come from the
// breaks in the text alone.
constexpr int kWide = 2000;
const QColor kBackground(29, 30, 33);

using Change = std::function<void(TextLabel &)>;

// The empty region means the whole widget. The empty flags leave out the widget's own window
// background, so the label's drawing lands straight on the filled colour, as it does in the
// hand-drawn reference image.
QImage painted(TextLabel &label) {
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(kBackground);
    label.render(&image, QPoint(), QRegion(), {});
    return image;
}
} // namespace

// Lets a function be a table column, so a row can carry the change it makes.
Q_DECLARE_METATYPE(Change)

void TestTextLabel::lineBreaks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<QStringList>("lines");
    // The ellipsis is one character, expected directly after the last shown line when lines were
    // dropped.
    const QString e = QString(QChar(0x2026));
    // Every row is added once for each path with the same expected lines: ten rows become twenty.
    // The path is part of the row name, which keeps the names distinct.
    for (const bool wrap : {false, true}) {
        const char *path = wrap ? "wrapping" : "single-line";
        auto row = [&](const char *name) -> QTestData & { return QTest::addRow("%s, %s", path, name); };
        row("line feed") << QStringLiteral("First line\nSecond line") << wrap << 0
                         << QStringList{"First line", "Second line"};
        row("no words run together") << QStringLiteral("Engine diagnosis.\nLine two") << wrap << 0
                                     << QStringList{"Engine diagnosis.", "Line two"};
        // The pair counts as one break; taking CR and LF separately would put an empty line
        // between the words.
        row("CR LF") << QStringLiteral("one\r\ntwo") << wrap << 0 << QStringList{"one", "two"};
        row("bare CR") << QStringLiteral("one\rtwo") << wrap << 0 << QStringList{"one", "two"};
        row("Unicode line separator") << QStringLiteral("one\u2028two") << wrap << 0 << QStringList{"one", "two"};
        row("empty line kept") << QStringLiteral("one\n\ntwo") << wrap << 0 << QStringList{"one", "", "two"};
        row("no break") << QStringLiteral("just one line") << wrap << 0 << QStringList{"just one line"};
        // With a limit of 2, "three" is dropped and the second line becomes "two" plus the
        // ellipsis, although there is width to spare. A limit of 0 means no limit.
        row("breaks count against the limit")
            << QStringLiteral("one\ntwo\nthree") << wrap << 2 << QStringList{"one", QStringLiteral("two") + e};
        row("limit of one") << QStringLiteral("one\ntwo") << wrap << 1 << QStringList{QStringLiteral("one") + e};
        // Nothing is dropped here, so no ellipsis may appear.
        row("limit reached exactly") << QStringLiteral("one\ntwo") << wrap << 2 << QStringList{"one", "two"};
    }
}

void TestTextLabel::lineBreaks() {
    QFETCH(QString, text);
    QFETCH(bool, wrap);
    QFETCH(int, maxLines);
    QFETCH(QStringList, lines);
    TextLabel label(kFont, Qt::white);
    label.setWordWrap(wrap);
    label.setMaxLines(maxLines);
    label.setText(text);
    QCOMPARE(label.shownLines(kWide), lines);
    QCOMPARE(label.lineCount(kWide), lines.size());
    // The label asks for the height of all its lines.
    const int lineHeight = int(std::ceil(QFontMetricsF(kFont).lineSpacing()));
    // The line height is rounded up before it is multiplied. With a spacing of 16.3, three lines
    // need 3 * 17 = 51 pixels, not the 49 that rounding the total would give.
    QCOMPARE(label.sizeHint().height(), int(lines.size()) * lineHeight);
    if (wrap)
        QCOMPARE(label.heightForWidth(kWide), int(lines.size()) * lineHeight);
}

void TestTextLabel::widthIsTheWidestLine() {
    const QFontMetricsF fm(kFont);
    TextLabel label(kFont, Qt::white);
    label.setText(QStringLiteral("short\na much longer line\nmid"));
    QCOMPARE(label.naturalWidth(), int(std::ceil(fm.horizontalAdvance(QStringLiteral("a much longer line")))));

    // A wrapping label breaks a long line at a word and still starts a new line at each break.
    label.setWordWrap(true);
    label.setText(QStringLiteral("alpha beta\ngamma"));
    // One pixel less than the rounded-up width is always too narrow for "alpha beta": a width of
    // 70.4 rounds up to 71 and gives 70. The break must then fall at the space.
    const int narrow = int(std::ceil(fm.horizontalAdvance(QStringLiteral("alpha beta")))) - 1;
    QCOMPARE(label.shownLines(narrow), (QStringList{"alpha", "beta", "gamma"}));
}

// The label keeps its last layout; each setting that changes the lines gives new ones at the
// width asked for before.
void TestTextLabel::layoutFollowsEveryChange() {
    const QFontMetricsF fm(kFont);
    TextLabel label(kFont, Qt::white);
    label.setWordWrap(true);
    label.setText(QStringLiteral("alpha beta\ngamma"));
    const int narrow = int(std::ceil(fm.horizontalAdvance(QStringLiteral("alpha beta")))) - 1;
    const int lineHeight = int(std::ceil(fm.lineSpacing()));
    QCOMPARE(label.shownLines(narrow), (QStringList{"alpha", "beta", "gamma"}));
    QCOMPARE(label.heightForWidth(narrow), 3 * lineHeight);

    // The same width is asked for again with a new text, so lines kept for the old text would show
    // here.
    label.setText(QStringLiteral("delta epsilon"));
    QCOMPARE(label.shownLines(narrow), (QStringList{"delta", "epsilon"}));
    QCOMPARE(label.heightForWidth(narrow), 2 * lineHeight);
    QCOMPARE(label.naturalWidth(), int(std::ceil(fm.horizontalAdvance(QStringLiteral("delta epsilon")))));
    // The size hint counts the breaks in the text and not the wrapping: one line here, while the
    // height for the narrow width is two lines.
    QCOMPARE(label.sizeHint().height(), lineHeight);

    label.setMaxLines(1);
    QCOMPARE(label.lineCount(narrow), 1);
    // Setting 0 lifts the limit, and the line hidden by it must come back.
    label.setMaxLines(0);
    QCOMPARE(label.lineCount(narrow), 2);

    // Without wrapping the width no longer splits the text, and as it holds no line break, one
    // line is left.
    label.setWordWrap(false);
    QCOMPARE(label.lineCount(narrow), 1);
    label.setWordWrap(true);

    // A larger font: the same text takes more room.
    const QFont larger = theme::font(theme::fontFamily, 28, theme::Weight::Regular);
    label.setFont(larger);
    QCOMPARE(label.naturalWidth(),
             int(std::ceil(QFontMetricsF(larger).horizontalAdvance(QStringLiteral("delta epsilon")))));
    // The width was measured at 14 pixels and the font is now 28. The text has two words, so more
    // than two lines means that a word is itself split when it does not fit.
    QVERIFY(label.lineCount(narrow) > 2);

    label.setText(QStringLiteral("one\ntwo\nthree"));
    const int largerLine = int(std::ceil(QFontMetricsF(larger).lineSpacing()));
    QCOMPARE(label.sizeHint().height(), 3 * largerLine);
}

void TestTextLabel::paintsAsText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("centred");
    QTest::addColumn<QFont>("font");
    // Letter spacing changes the advance of the text, and so where a centred line starts.
    const QFont tracked = theme::font(theme::monoFontFamily, 11, theme::Weight::Regular, 0.5);
    QTest::newRow("left") << QStringLiteral("Container 'web' is unhealthy") << false << kFont;
    QTest::newRow("centred") << QStringLiteral("Memory usage at 91% on api") << true << kFont;
    QTest::newRow("tracked") << QStringLiteral("docker restart web") << true << tracked;
    // Characters the font lacks are drawn from fallback fonts, and the label must end up with the
    // same glyphs and positions as QPainter.
    QTest::newRow("other scripts") << QStringLiteral("Ünïcødé – 日本語 → ok") << false << kFont;
    QTest::newRow("tab") << QStringLiteral("pid\t1234") << false << kFont;
}

void TestTextLabel::paintsAsText() {
    QFETCH(QString, text);
    QFETCH(bool, centred);
    QFETCH(QFont, font);
    const QFontMetricsF fm(font);
    TextLabel label(font, Qt::white);
    label.setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    label.setText(text);
    // The odd width can put centred text on a half pixel: a text 150 wide starts at (301 - 150) /
    // 2 = 75.5.
    label.resize(301, int(std::ceil(fm.lineSpacing())));
    QImage expected(label.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(kBackground);
    {
        QPainter p(&expected);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(Qt::white);
        const qreal x = centred ? (label.width() - fm.horizontalAdvance(text)) / 2 : 0;
        // Drawing at a point places the baseline there, so the ascent is added to bring the top of
        // the line to the top of the label.
        p.drawText(QPointF(x, fm.ascent()), text);
    }
    // The images must match exactly, with no tolerance for smoothing at the edges.
    QCOMPARE(painted(label), expected);
    QCOMPARE(painted(label), expected); // and again, from what the first paint kept
}

void TestTextLabel::repaintFollowsEveryChange_data() {
    QTest::addColumn<Change>("change");
    QTest::newRow("text") << Change([](TextLabel &l) { l.setText(QStringLiteral("delta epsilon zeta")); });
    QTest::newRow("colour") << Change([](TextLabel &l) { l.setColor(QColor(255, 159, 10)); });
    QTest::newRow("font") << Change(
        [](TextLabel &l) { l.setFont(theme::font(theme::fontFamily, 18, theme::Weight::Medium)); });
    // The painted image takes the label's size, so this row changes the image width as well as the
    // layout.
    QTest::newRow("width") << Change([](TextLabel &l) { l.resize(90, l.height()); });
    QTest::newRow("line limit") << Change([](TextLabel &l) { l.setMaxLines(1); });
    QTest::newRow("alignment") << Change([](TextLabel &l) { l.setAlignment(Qt::AlignRight | Qt::AlignTop); });
}

// A label painted once and then changed paints as a label made with the change.
void TestTextLabel::repaintFollowsEveryChange() {
    QFETCH(Change, change);
    // Both labels are built by the same steps, so the paint before the change is all that sets
    // them apart.
    auto make = [] {
        auto label = std::make_unique<TextLabel>(kFont, Qt::white);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setText(QStringLiteral("alpha beta gamma\ndelta"));
        label->resize(220, 90);
        return label;
    };
    auto shown = make();
    // This first paint gives the label something to keep; without it the test could not notice an
    // outdated picture.
    const QImage before = painted(*shown);
    change(*shown);
    auto fresh = make();
    change(*fresh);
    const QImage after = painted(*fresh);
    // Makes sure the change can be seen at all. If it had no effect, the comparison below would
    // pass even for a label that ignored it.
    QVERIFY(after != before);
    QCOMPARE(painted(*shown), after);
}

void TestTextLabel::textButtonSizeFollowsTextAndFont() {
    // The button's height comes from the font's height, not from the line spacing the label uses.
    const auto expected = [](const QString &text, const QFont &font) {
        const QFontMetricsF fm(font);
        return QSize(int(std::ceil(fm.horizontalAdvance(text))), int(std::ceil(fm.height())));
    };
    TextButton button(QStringLiteral("Run"), kFont, Qt::white);
    QCOMPARE(button.sizeHint(), expected(QStringLiteral("Run"), kFont));
    QCOMPARE(button.sizeHint(), expected(QStringLiteral("Run"), kFont)); // asked again, unchanged

    button.setText(QStringLiteral("Run the 60-second demo"));
    QCOMPARE(button.sizeHint(), expected(QStringLiteral("Run the 60-second demo"), kFont));

    const QFont larger = theme::font(theme::fontFamily, 28, theme::Weight::Regular);
    // The text stays as it was, so the new size has to come from measuring it again in the new
    // font.
    button.setFont(larger);
    QCOMPARE(button.sizeHint(), expected(QStringLiteral("Run the 60-second demo"), larger));
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestTextLabel)
#include "tst_text_label_ui.moc"
