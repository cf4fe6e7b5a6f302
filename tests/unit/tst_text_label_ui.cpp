// The plain-text label: line breaks in the text start new lines on the wrapping and the
// single-line path alike, count against the line limit, and give the label its height.

#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"

#include <QFontMetricsF>
#include <QtTest>

#include <cmath>

using namespace kestro;
using namespace kestro::ui;

class TestTextLabel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineBreaks_data();
    void lineBreaks();
    void widthIsTheWidestLine();
    void layoutFollowsEveryChange();
};

namespace {
const QFont kFont = theme::font(theme::fontFamily, 14, theme::Weight::Regular);
constexpr int kWide = 2000;
} // namespace

void TestTextLabel::lineBreaks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<QStringList>("lines");
    const QString e = QString(QChar(0x2026));
    for (const bool wrap : {false, true}) {
        const char *path = wrap ? "wrapping" : "single-line";
        auto row = [&](const char *name) -> QTestData & { return QTest::addRow("%s, %s", path, name); };
        row("line feed") << QStringLiteral("First line\nSecond line") << wrap << 0
                         << QStringList{"First line", "Second line"};
        row("no words run together") << QStringLiteral("Engine diagnosis.\nLine two") << wrap << 0
                                     << QStringList{"Engine diagnosis.", "Line two"};
        row("CR LF") << QStringLiteral("one\r\ntwo") << wrap << 0 << QStringList{"one", "two"};
        row("bare CR") << QStringLiteral("one\rtwo") << wrap << 0 << QStringList{"one", "two"};
        row("Unicode line separator") << QStringLiteral("one\u2028two") << wrap << 0 << QStringList{"one", "two"};
        row("empty line kept") << QStringLiteral("one\n\ntwo") << wrap << 0 << QStringList{"one", "", "two"};
        row("no break") << QStringLiteral("just one line") << wrap << 0 << QStringList{"just one line"};
        row("breaks count against the limit")
            << QStringLiteral("one\ntwo\nthree") << wrap << 2 << QStringList{"one", QStringLiteral("two") + e};
        row("limit of one") << QStringLiteral("one\ntwo") << wrap << 1 << QStringList{QStringLiteral("one") + e};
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

    label.setText(QStringLiteral("delta epsilon"));
    QCOMPARE(label.shownLines(narrow), (QStringList{"delta", "epsilon"}));
    QCOMPARE(label.heightForWidth(narrow), 2 * lineHeight);
    QCOMPARE(label.naturalWidth(), int(std::ceil(fm.horizontalAdvance(QStringLiteral("delta epsilon")))));
    QCOMPARE(label.sizeHint().height(), lineHeight);

    label.setMaxLines(1);
    QCOMPARE(label.lineCount(narrow), 1);
    label.setMaxLines(0);
    QCOMPARE(label.lineCount(narrow), 2);

    label.setWordWrap(false);
    QCOMPARE(label.lineCount(narrow), 1);
    label.setWordWrap(true);

    // A larger font: the same text takes more room.
    const QFont larger = theme::font(theme::fontFamily, 28, theme::Weight::Regular);
    label.setFont(larger);
    QCOMPARE(label.naturalWidth(),
             int(std::ceil(QFontMetricsF(larger).horizontalAdvance(QStringLiteral("delta epsilon")))));
    QVERIFY(label.lineCount(narrow) > 2);

    label.setText(QStringLiteral("one\ntwo\nthree"));
    const int largerLine = int(std::ceil(QFontMetricsF(larger).lineSpacing()));
    QCOMPARE(label.sizeHint().height(), 3 * largerLine);
}

QTEST_MAIN(TestTextLabel)
#include "tst_text_label_ui.moc"
