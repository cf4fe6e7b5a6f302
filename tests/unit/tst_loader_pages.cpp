// Handing back the loaded objects' relocation tables once the program runs: the pages leave the
// resident set, and the libraries go on working, for code run for the first time afterwards and
// for a library loaded afterwards as well.

#include "platform/LoaderPages.h"
#include "support/ProcessMemory.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QTest>

using namespace kestro;

class TstLoaderPages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tablesLeaveTheResidentSet() {
        const qint64 before = test::residentKiB();
        QVERIFY(before > 0);
        const qint64 released = platform::releaseRelocationPages();
        // Qt Core alone is bound through tens of thousands of relocations at load time.
        QVERIFY2(released >= 64 * 1024, QByteArray::number(released));
        const qint64 after = test::residentKiB();
        QVERIFY2(
            after <= before - released / 1024 / 2,
            qPrintable(
                QStringLiteral("%1 KiB before, %2 KiB after, %3 bytes released").arg(before).arg(after).arg(released)));
    }

    void librariesStillWorkAfterwards() {
        platform::releaseRelocationPages();
        // Code of a released library that had not run yet.
        const QJsonDocument doc = QJsonDocument::fromJson(R"({"severity":"critical","id":7})");
        QCOMPARE(doc.object().value(QStringLiteral("id")).toInt(), 7);
        // A library loaded afterwards is bound against the released ones.
        QLibrary xml(QStringLiteral("Qt6Xml"), 6);
        QVERIFY2(xml.load(), qPrintable(xml.errorString()));
        QVERIFY(xml.resolve("_ZN12QDomDocumentC1Ev"));
    }
};

QTEST_GUILESS_MAIN(TstLoaderPages)
#include "tst_loader_pages.moc"
