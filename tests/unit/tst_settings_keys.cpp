// The table of stored settings keys: every key's name, default and run-mode rule, and the round
// trip of its typed value through the settings file.

#include "platform/SettingsKeys.h"
#include "support/TestEnv.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace kestro;
namespace settings = kestro::platform::settings;
using settings::KeptIn;
using settings::StringMap;

namespace {

// One key of the table, its type erased so that keys of every type share one list of cases.
// Values travel as QVariant only inside the test; the key itself reads and writes its own type.
struct Row {
    QString name;
    KeptIn keptIn;
    QVariant expectedDefault; // invalid: the key has no default (an absent value stays absent)
    QVariant expectedBeta;    // production-only keys: what beta mode holds
    QVariant sample;          // a value unlike the default, written and read back
    std::function<QString()> keyName;
    std::function<void(QSettings &, const QVariant &)> write;
    std::function<QVariant(const QSettings &)> stored; // invalid when nothing usable is stored
    std::function<QVariant(const QSettings &)> read;
    std::function<QVariant(const QSettings &, bool)> atStartup;
};

template <typename T> QVariant toVariant(const T &value) {
    if constexpr (std::is_same_v<T, StringMap>) {
        QVariantMap out;
        for (auto it = value.cbegin(); it != value.cend(); ++it)
            out.insert(it.key(), it.value());
        return out;
    } else {
        return QVariant::fromValue(value);
    }
}

template <typename T> T fromVariant(const QVariant &v) {
    if constexpr (std::is_same_v<T, StringMap>) {
        StringMap out;
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out.insert(it.key(), it.value().toString());
        return out;
    } else {
        return v.value<T>();
    }
}

template <typename T>
Row row(const settings::Key<T> &key, const char *name, KeptIn keptIn, std::optional<T> expectedDefault, T sample,
        std::optional<T> expectedBeta = std::nullopt) {
    Row r;
    r.name = QString::fromLatin1(name);
    r.keptIn = keptIn;
    if (expectedDefault)
        r.expectedDefault = toVariant(*expectedDefault);
    if (expectedBeta)
        r.expectedBeta = toVariant(*expectedBeta);
    r.sample = toVariant(sample);
    r.keyName = [&key] { return key.key(); };
    r.write = [&key](QSettings &s, const QVariant &v) { key.write(s, fromVariant<T>(v)); };
    r.stored = [&key](const QSettings &s) {
        const std::optional<T> v = key.stored(s);
        return v ? toVariant(*v) : QVariant();
    };
    r.read = [&key](const QSettings &s) { return toVariant(key.read(s)); };
    r.atStartup = [&key](const QSettings &s, bool production) { return toVariant(key.atStartup(s, production)); };
    return r;
}

const QList<Row> &table() {
    static const QList<Row> rows = [] {
        const QString hosted = platform::hostedProxyUrl();
        const StringMap snapshot{{QStringLiteral("tier1_model"), QStringLiteral("m1")},
                                 {QStringLiteral("embedding_model"), QStringLiteral("e")}};
        return QList<Row>{
            row(settings::isOnboarded, "isOnboarded", KeptIn::BothModes, std::optional(false), true),
            row<QString>(settings::relayChannel, "relayChannel", KeptIn::BothModes, std::nullopt,
                         QStringLiteral("kestro-0123456789ab")),
            row<QString>(settings::machinesTabPolicy, "machinesTabPolicy", KeptIn::BothModes, QStringLiteral("auto"),
                         QStringLiteral("alwaysHide")),
            row<QString>(settings::tier1Model, "tier1Model", KeptIn::ProductionOnly,
                         QStringLiteral("claude-haiku-4-5-20251001"), QStringLiteral("model-1"),
                         QStringLiteral("deepseek-v4-flash")),
            row<QString>(settings::tier2Model, "tier2Model", KeptIn::ProductionOnly,
                         QStringLiteral("claude-sonnet-4-6"), QStringLiteral("model-2"),
                         QStringLiteral("claude-sonnet-4-5-20250929")),
            row<QString>(settings::tier3Model, "tier3Model", KeptIn::ProductionOnly, QStringLiteral("claude-opus-4-6"),
                         QStringLiteral("model-3"), QStringLiteral("deepseek-v4-pro-thinking")),
            row<QString>(settings::tier4Model, "tier4Model", KeptIn::ProductionOnly, QStringLiteral("gpt-5.4-mini"),
                         QStringLiteral("model-4"), QStringLiteral("deepseek-v4-flash")),
            row<QString>(settings::embeddingModel, "embeddingModel", KeptIn::ProductionOnly,
                         QStringLiteral("text-embedding-3-small"), QStringLiteral("embed-x"),
                         QStringLiteral("text-embedding-3-small")),
            row<QString>(settings::proxyURL, "proxyURL", KeptIn::ProductionOnly, hosted,
                         QStringLiteral("https://proxy.example/v1"), hosted),
            row(settings::phonePairDeferred, "phonePairDeferred", KeptIn::BothModes, std::optional(false), true),
            row(settings::demoBreakActive, "demoBreakActive", KeptIn::BothModes, std::optional(false), true),
            row(settings::hasSeenBrandAnimation, "hasSeenBrandAnimation", KeptIn::BothModes, std::optional(false),
                true),
            row(settings::hasSeenFirstRunCoach, "hasSeenFirstRunCoach", KeptIn::BothModes, std::optional(false), true),
            row<QString>(settings::lastRunVersion, "AppEventClient.lastRunVersion", KeptIn::BothModes, std::nullopt,
                         QStringLiteral("2.3 (41)")),
            row<StringMap>(settings::settingsBaseline, "AppEventClient.settingsBaseline", KeptIn::BothModes,
                           StringMap(), snapshot),
        };
    }();
    return rows;
}

// What a key without a default reads as when nothing is stored: its type's empty value.
QVariant emptyOf(const QVariant &sample) { return QVariant(sample.metaType()); }

} // namespace

class SettingsKeysTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_files = 0;

    // A fresh settings file for each case, reopened from disk to read what was written.
    QString newFile() { return m_dir.filePath(QStringLiteral("settings-%1.ini").arg(++m_files)); }

    static void addRows() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < table().size(); ++i)
            QTest::newRow(qPrintable(table().at(i).name)) << i;
    }

private Q_SLOTS:
    void namesAreDistinct() {
        QSet<QString> seen;
        for (const Row &r : table()) {
            QVERIFY2(!seen.contains(r.keyName()), qPrintable(r.keyName()));
            seen.insert(r.keyName());
        }
        QCOMPARE(seen.size(), table().size());
    }

    void nameAndDefault_data() { addRows(); }
    void nameAndDefault() {
        QFETCH(int, index);
        const Row &r = table().at(index);
        QCOMPARE(r.keyName(), r.name);
        const QSettings empty(newFile(), QSettings::IniFormat);
        QVERIFY(!r.stored(empty).isValid());
        const QVariant expected = r.expectedDefault.isValid() ? r.expectedDefault : emptyOf(r.sample);
        QCOMPARE(r.read(empty), expected);
    }

    void roundTrip_data() { addRows(); }
    void roundTrip() {
        QFETCH(int, index);
        const Row &r = table().at(index);
        const QString file = newFile();
        {
            QSettings s(file, QSettings::IniFormat);
            r.write(s, r.sample);
        }
        const QSettings reopened(file, QSettings::IniFormat);
        QCOMPARE(r.stored(reopened), r.sample);
        QCOMPARE(r.read(reopened), r.sample);
        QCOMPARE(r.stored(reopened).metaType(), r.sample.metaType());

        // The empty value is a value too: stored, it is not replaced by the default.
        {
            QSettings s(file, QSettings::IniFormat);
            r.write(s, emptyOf(r.sample));
        }
        const QSettings again(file, QSettings::IniFormat);
        QCOMPARE(r.read(again), emptyOf(r.sample));
    }

    // Production reads back every stored value; beta mode holds its fixed value for a
    // production-only key whatever is stored, and reads back the others.
    void runModeRule_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("production");
        for (int i = 0; i < table().size(); ++i) {
            for (const bool production : {true, false})
                QTest::newRow(qPrintable(table().at(i).name +
                                         (production ? QStringLiteral(", production") : QStringLiteral(", beta"))))
                    << i << production;
        }
    }
    void runModeRule() {
        QFETCH(int, index);
        QFETCH(bool, production);
        const Row &r = table().at(index);
        QCOMPARE(r.keptIn == KeptIn::ProductionOnly, r.expectedBeta.isValid());

        QSettings s(newFile(), QSettings::IniFormat);
        const QVariant nothingStored = r.atStartup(s, production);
        r.write(s, r.sample);
        const QVariant withStored = r.atStartup(s, production);
        if (r.keptIn == KeptIn::ProductionOnly && !production) {
            QCOMPARE(nothingStored, r.expectedBeta);
            QCOMPARE(withStored, r.expectedBeta);
        } else {
            QCOMPARE(nothingStored, r.read(QSettings(newFile(), QSettings::IniFormat)));
            QCOMPARE(withStored, r.sample);
        }
    }

    // What counts as stored when the file holds a value of another type than the key's; a refused
    // value reads as the default.
    void storedOfAnotherType_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("raw");
        QTest::addColumn<QVariant>("stored"); // invalid: refused
        const QVariant list = QStringList{QStringLiteral("a"), QStringLiteral("b")};
        const QVariant refused;
        // Text keys take only text ...
        QTest::newRow("model, list") << QStringLiteral("tier1Model") << list << refused;
        QTest::newRow("policy, list") << QStringLiteral("machinesTabPolicy") << list << refused;
        QTest::newRow("version, list") << QStringLiteral("AppEventClient.lastRunVersion") << list << refused;
        // ... except the relay channel, which takes whatever is stored, converted to text.
        QTest::newRow("relay, list") << QStringLiteral("relayChannel") << list << QVariant(QString());
        // Booleans convert: the file keeps them as text.
        QTest::newRow("flag, text true") << QStringLiteral("isOnboarded") << QVariant(QStringLiteral("true"))
                                         << QVariant(true);
        QTest::newRow("flag, text false")
            << QStringLiteral("demoBreakActive") << QVariant(QStringLiteral("false")) << QVariant(false);
        QTest::newRow("flag, number 1") << QStringLiteral("phonePairDeferred") << QVariant(1) << QVariant(true);
        QTest::newRow("flag, list") << QStringLiteral("hasSeenFirstRunCoach") << list << QVariant(false);
        // A map with one value that is not text is refused whole.
        QTest::newRow("baseline, mixed") << QStringLiteral("AppEventClient.settingsBaseline")
                                         << QVariant(QVariantMap{{QStringLiteral("a"), QStringLiteral("x")},
                                                                 {QStringLiteral("b"), 3}})
                                         << refused;
        QTest::newRow("baseline, text") << QStringLiteral("AppEventClient.settingsBaseline")
                                        << QVariant(QStringLiteral("x")) << refused;
    }
    void storedOfAnotherType() {
        QFETCH(QString, key);
        QFETCH(QVariant, raw);
        QFETCH(QVariant, stored);
        const auto it = std::find_if(table().cbegin(), table().cend(), [&](const Row &r) { return r.name == key; });
        QVERIFY(it != table().cend());
        const QString file = newFile();
        QSettings(file, QSettings::IniFormat).setValue(key, raw);
        const QSettings reopened(file, QSettings::IniFormat);
        QCOMPARE(it->stored(reopened), stored);
        const QVariant fallback = it->expectedDefault.isValid() ? it->expectedDefault : emptyOf(it->sample);
        QCOMPARE(it->read(reopened), stored.isValid() ? stored : fallback);
    }

    // The helpers without a store act on the application's user defaults.
    void userDefaults() {
        test::TestEnv env;
        QVERIFY(!settings::demoBreakActive.stored());
        settings::demoBreakActive.write(true);
        QCOMPARE(platform::userDefaults()->value(QStringLiteral("demoBreakActive")).toBool(), true);
        QVERIFY(settings::demoBreakActive.read());
        settings::demoBreakActive.remove();
        QVERIFY(!platform::userDefaults()->contains(QStringLiteral("demoBreakActive")));
        QVERIFY(!settings::demoBreakActive.read());
    }

    // A lock file of the store that no writer can read, left behind by a process that died while
    // creating it, is cleared before the store is handed out; the next write then goes through
    // without waiting out the lock (QLockFile's own wait for such a file is 30 s).
    void unreadableLockFileIsCleared_data() {
        QTest::addColumn<QByteArray>("lockContent");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("half-written") << QByteArray("48213");
        QTest::newRow("not a lock at all") << QByteArray("\xff\xfe garbage\n\n\n");
    }
    void unreadableLockFileIsCleared() {
        QFETCH(QByteArray, lockContent);
        test::TestEnv env;
        const QString lock = platform::seam().settingsFile + QStringLiteral(".lock");
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(lockContent);
        file.close();

        {
            const std::unique_ptr<QSettings> store = platform::userDefaults();
            QVERIFY(!QFile::exists(lock));
            settings::demoBreakActive.write(*store, true);
            store->sync();
            QCOMPARE(store->status(), QSettings::NoError);
        }
        QVERIFY(settings::demoBreakActive.read());
    }
};

QTEST_GUILESS_MAIN(SettingsKeysTest)
#include "tst_settings_keys.moc"
