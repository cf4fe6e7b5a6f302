// The usage-event client's in-memory rules: event shape, the buffer's overflow rule, detection
// of an applied update, the settings-change diff, rounding of the session length, and the
// request that carries a batch.

#include "model/Models.h"
#include "platform/Platform.h"
#include "services/AppEventClient.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::services;

namespace {

// "ui_action*3,crash_report*2" -> the types in order.
QStringList expandRuns(const QString &runs) {
    // An entry without a star counts once, and empty entries are skipped, so an empty text gives
    // an empty list.
    QStringList types;
    for (const QString &run : runs.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = run.split(QLatin1Char('*'));
        const int count = parts.size() > 1 ? parts.at(1).toInt() : 1;
        for (int i = 0; i < count; ++i)
            types.append(parts.at(0));
    }
    return types;
}

// "0,2-4" -> 0, 2, 3, 4.
QList<int> expandRanges(const QString &ranges) {
    // A single number is a range whose two ends are equal. Both ends are included, so "0-1,3-500"
    // gives 2 + 498 = 500 indices.
    QList<int> out;
    for (const QString &range : ranges.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = range.split(QLatin1Char('-'));
        const int first = ends.at(0).toInt();
        const int last = ends.size() > 1 ? ends.at(1).toInt() : first;
        for (int i = first; i <= last; ++i)
            out.append(i);
    }
    return out;
}

// Gives an empty object when "data" is missing or is not an object, so a malformed event fails the
// comparison that follows instead of crashing the test.
QJsonObject dataOf(const QJsonObject &event) { return event.value(QStringLiteral("data")).toObject(); }

// The name events should carry for the system the test runs on, asked of the running kernel
// rather than of the build: "linux", or "macos" for Darwin.
QString runningPlatform() {
    const QString kernel = QSysInfo::kernelType();
    return kernel == QLatin1String("darwin") ? QStringLiteral("macos") : kernel;
}

} // namespace

// Each test builds its own client on a fresh settings file and a fixed clock, then reads the
// results from the client's buffer or from the stored settings. The seam is set up before the
// client exists and reset after the test, so tests don't depend on one another.
class TestAppEventClient : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The time the client sees. A test moves the clock by assigning to it.
    QDateTime m_now;

private Q_SLOTS:
    // Qt Test runs this before each test function and before each data row, so rows of one table
    // can't see what an earlier row stored.
    void init() {
        QVERIFY(m_dir.isValid());
        // The folder lives as long as the test object, so the file has to go by hand. A failed
        // removal is ignored because on the first run there is no file yet.
        QFile::remove(m_dir.filePath(QStringLiteral("settings.ini")));
        auto &seam = platform::testing::seam();
        seam.settingsFile = m_dir.filePath(QStringLiteral("settings.ini"));
        seam.homeOverride = m_dir.path(); // no engine token is found there
        seam.engineBaseUrl = QStringLiteral("http://127.0.0.1:9");
        // The odd 250 ms matter: a timestamp cut down to whole seconds would no longer match.
        m_now = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 250), Qt::UTC);
        // The lambda reads m_now at each call, so a later change to m_now takes effect without
        // installing the clock again.
        seam.clock = [this] { return m_now; };
    }
    // Runs after failed tests too. The clock lambda holds a pointer to this object, so it must not
    // stay in the seam once the tests are over.
    void cleanup() { platform::testing::reset(); }

    void trackedEventHasTypeTimestampAndData() {
        AppEventClient client;
        client.track(QStringLiteral("screen_view"), {{QStringLiteral("screen"), QStringLiteral("chat")}});
        QCOMPARE(client.buffer().size(), 1);
        const QJsonObject event = client.buffer().constFirst();
        // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the whole
        // list also rules out extra fields.
        QCOMPARE(event.keys(),
                 (QStringList{QStringLiteral("data"), QStringLiteral("event_type"), QStringLiteral("ts")}));
        QCOMPARE(event.value(QStringLiteral("event_type")).toString(), QStringLiteral("screen_view"));
        // Whole milliseconds, serialised as an integer.
        QCOMPARE(event.value(QStringLiteral("ts")).toInteger(), m_now.toMSecsSinceEpoch());
        // The serialised text is checked as well, because the parsed value doesn't show how the
        // number was written. A comma or brace right after the digits excludes a fraction or an
        // exponent.
        const QByteArray wire = QJsonDocument(event).toJson(QJsonDocument::Compact);
        const QByteArray ts = "\"ts\":" + QByteArray::number(m_now.toMSecsSinceEpoch());
        QVERIFY2(wire.contains(ts + ",") || wire.contains(ts + "}"), wire.constData());
        // A plain track() passes its data through unchanged. The platform field is expected only
        // from the helpers tested below.
        QCOMPARE(dataOf(event), (QJsonObject{{QStringLiteral("screen"), QStringLiteral("chat")}}));
    }

    void helpersBuildTheirData_data() {
        // Selects the call under test: 0 is trackUIAction with a context, 1 is trackUIAction
        // without one, anything else is trackScreen.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("data");
        const QString platform = runningPlatform();
        QTest::newRow("ui action with context")
            << 0 << "ui_action" << QJsonObject{{"platform", platform}, {"action", "quit"}, {"context", "menubar"}};
        // Without a context the key itself must be absent. An empty string under "context" would
        // fail the exact comparison.
        QTest::newRow("ui action without context")
            << 1 << "ui_action" << QJsonObject{{"platform", platform}, {"action", "open_settings"}};
        QTest::newRow("screen") << 2 << "screen_view" << QJsonObject{{"platform", platform}, {"screen", "dashboard"}};
    }
    void helpersBuildTheirData() {
        QFETCH(int, which);
        QFETCH(QString, type);
        QFETCH(QJsonObject, data);
        AppEventClient client;
        if (which == 0)
            client.trackUIAction(QStringLiteral("quit"), QStringLiteral("menubar"));
        else if (which == 1)
            client.trackUIAction(QStringLiteral("open_settings"));
        else
            client.trackScreen(QStringLiteral("dashboard"));
        QCOMPARE(client.buffer().size(), 1);
        QCOMPARE(client.buffer().constFirst().value(QStringLiteral("event_type")).toString(), type);
        QCOMPARE(dataOf(client.buffer().constFirst()), data);
    }

    void platformIsTheRunningSystem() {
        // Without this check, two empty names would compare equal below and the test would pass
        // for nothing.
        QVERIFY(!runningPlatform().isEmpty());
        QCOMPARE(platformName(), runningPlatform());
    }

    // The rows together describe one rule: beyond 500 events, the oldest unprotected event is
    // dropped, and only if there is none, the oldest protected one. crash_report and
    // update_applied are protected; ui_action and screen_view are not.
    void overflow_data() {
        QTest::addColumn<QString>("tracked"); // runs of event types, oldest first
        QTest::addColumn<QString>("kept");    // indices of the tracked events that remain

        QTest::newRow("500 fit") << "ui_action*500"
                                 << "0-499";
        QTest::newRow("501 unprotected: the oldest goes") << "ui_action*501"
                                                          << "1-500";
        // The event just added is the one dropped: index 500 is the only unprotected event, so
        // being the newest doesn't save it.
        QTest::newRow("500 protected then a ui action: the ui action goes")
            << "crash_report*250,update_applied*250,ui_action*1"
            << "0-499";
        QTest::newRow("501 protected: the oldest protected goes") << "crash_report*501"
                                                                  << "1-500";
        // Indices 0 and 1 are older but protected, so the first screen_view, index 2, is dropped
        // and the rest keep their order.
        QTest::newRow("protected events are skipped over, order kept")
            << "update_applied*1,crash_report*1,screen_view*499"
            << "0-1,3-500";
        QTest::newRow("the unprotected event between protected ones goes")
            << "crash_report*1,ui_action*1,crash_report*499"
            << "0,2-500";
        // The 500th event still fits. The 501st forces one out, and of the unprotected indices 499
        // and 500 the older goes.
        QTest::newRow("499 protected then two unprotected: the first of them goes") << "crash_report*499,ui_action*2"
                                                                                    << "0-498,500";
        // 602 events mean 102 drops. Each takes the oldest ui_action left, so indices 2 to 103 go,
        // and the 2 reports plus the 498 newest actions remain.
        QTest::newRow("steady overflow keeps the newest unprotected") << "crash_report*2,ui_action*600"
                                                                      << "0-1,104-601";
    }
    void overflow() {
        QFETCH(QString, tracked);
        QFETCH(QString, kept);
        AppEventClient client;
        const QStringList types = expandRuns(tracked);
        // Each event carries its own index as "n", so the survivors can be identified afterwards
        // even when their types are equal.
        for (int i = 0; i < types.size(); ++i)
            client.track(types.at(i), {{QStringLiteral("n"), i}});

        const QList<int> expected = expandRanges(kept);
        QList<int> actual;
        for (const QJsonObject &event : client.buffer())
            actual.append(dataOf(event).value(QStringLiteral("n")).toInt());
        // The smaller of the limit and the number tracked: 501 events leave 500, and 500 events
        // leave 500.
        QCOMPARE(client.buffer().size(),
                 AppEventClient::maxBuffer < types.size() ? AppEventClient::maxBuffer : types.size());
        QCOMPARE(actual, expected);
        // Checks that type and data stayed together: the event with index n must still have the
        // type tracked at position n.
        for (const QJsonObject &event : client.buffer()) {
            const int n = dataOf(event).value(QStringLiteral("n")).toInt();
            QCOMPARE(event.value(QStringLiteral("event_type")).toString(), types.at(n));
        }
    }

    void updateApplied_data() {
        QTest::addColumn<QVariant>("stored"); // the last run's version; invalid: none stored
        QTest::addColumn<QString>("shortVersion");
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("tracked");
        QTest::addColumn<QString>("current");

        // With no stored version there is nothing to compare, so a first run is not an update, but
        // the current version is still stored.
        QTest::newRow("first run") << QVariant() << "1.4.0"
                                   << "12" << false << "1.4.0 (12)";
        QTest::newRow("same version") << QVariant(QStringLiteral("1.4.0 (12)")) << "1.4.0"
                                      << "12" << false << "1.4.0 (12)";
        QTest::newRow("new short version") << QVariant(QStringLiteral("1.3.9 (12)")) << "1.4.0"
                                           << "12" << true << "1.4.0 (12)";
        QTest::newRow("new build number") << QVariant(QStringLiteral("1.4.0 (11)")) << "1.4.0"
                                          << "12" << true << "1.4.0 (12)";
        // Versions are not ordered, only compared for equality, so going from 2.0 (30) back to
        // 1.4.0 (12) is reported like any other change.
        QTest::newRow("older version counts too") << QVariant(QStringLiteral("2.0 (30)")) << "1.4.0"
                                                  << "12" << true << "1.4.0 (12)";
        // The stored text differs only by a trailing space, which is enough to count as another
        // version.
        QTest::newRow("comparison is exact text") << QVariant(QStringLiteral("1.4.0 (12) ")) << "1.4.0"
                                                  << "12" << true << "1.4.0 (12)";
        // An empty short version and build read as "1.0" and "1". The result equals the stored
        // text, so no event is expected.
        QTest::newRow("missing values stand in") << QVariant(QStringLiteral("1.0 (1)")) << ""
                                                 << "" << false << "1.0 (1)";
        // A stored value of the wrong type is handled like a first run: no event, and the current
        // version replaces it.
        QTest::newRow("stored list is not a version") << QVariant(QStringList{"a", "b"}) << "1.4.0"
                                                      << "12" << false << "1.4.0 (12)";
    }
    void updateApplied() {
        QFETCH(QVariant, stored);
        QFETCH(QString, shortVersion);
        QFETCH(QString, build);
        QFETCH(bool, tracked);
        QFETCH(QString, current);
        // An invalid variant leaves the key unset, which is how a row describes a first run.
        if (stored.isValid())
            platform::userDefaults()->setValue(QString::fromLatin1(AppEventClient::lastRunVersionKey), stored);
        platform::testing::seam().shortVersion = shortVersion;
        platform::testing::seam().buildNumber = build;
        // Checks the composed version text on its own first, so a mistake there is not taken for
        // one in the client.
        QCOMPARE(platform::appVersionString(), current);

        AppEventClient client;
        client.start();
        // Checked before the early return, because the stored version must become the current one
        // in each row. If it stayed old, the same update would be reported again at the next
        // start.
        QCOMPARE(platform::userDefaults()->value(QString::fromLatin1(AppEventClient::lastRunVersionKey)).toString(),
                 current);
        if (!tracked) {
            QVERIFY(client.buffer().isEmpty());
            return;
        }
        QCOMPARE(client.buffer().size(), 1);
        const QJsonObject event = client.buffer().constFirst();
        QCOMPARE(event.value(QStringLiteral("event_type")).toString(), QStringLiteral("update_applied"));
        // The old version is reported exactly as it was stored, so the "1.4.0 (12) " row must keep
        // its trailing space.
        QCOMPARE(
            dataOf(event),
            (QJsonObject{{"platform", platformName()}, {"from_version", stored.toString()}, {"to_version", current}}));
    }

    void startRunsOnce() {
        // A differing stored version makes the first start track one update event. That gives the
        // second start something to repeat if it did its work twice.
        platform::userDefaults()->setValue(QString::fromLatin1(AppEventClient::lastRunVersionKey),
                                           QStringLiteral("0.9 (1)"));
        AppEventClient client;
        QVERIFY(!client.sessionStart());
        client.start();
        QVERIFY(client.isStarted());
        QCOMPARE(client.sessionStart(), m_now);
        QCOMPARE(client.buffer().size(), 1);

        // A second start neither restarts the session nor looks at the version again.
        platform::userDefaults()->setValue(QString::fromLatin1(AppEventClient::lastRunVersionKey),
                                           QStringLiteral("0.8 (1)"));
        // With the clock moved on by 10 seconds, a restarted session would show a different start
        // time. The other stored version, "0.8 (1)", would likewise show as a second event.
        const QDateTime first = m_now;
        m_now = m_now.addSecs(10);
        client.start();
        QCOMPARE(client.sessionStart(), first);
        QCOMPARE(client.buffer().size(), 1);
    }

    void settingsDiff_data() {
        QTest::addColumn<QVariant>("baseline"); // invalid: nothing stored
        QTest::addColumn<StringMap>("snapshot");
        QTest::addColumn<bool>("tracked");
        QTest::addColumn<QStringList>("changedKeys");

        const StringMap base{{"tier1Model", "a"}, {"proxyURL", "https://p"}, {"relayChannel", "c1"}};
        const QVariantMap baseVariant{{"tier1Model", "a"}, {"proxyURL", "https://p"}, {"relayChannel", "c1"}};

        // Without a baseline nothing can be called changed, so even a snapshot with three entries
        // gives no event.
        QTest::newRow("first snapshot only sets the baseline") << QVariant() << base << false << QStringList();
        QTest::newRow("identical snapshot") << QVariant(baseVariant) << base << false << QStringList();
        StringMap changedAndGone = base;
        changedAndGone["tier1Model"] = "b";
        changedAndGone.remove("relayChannel");
        // Changed and removed keys go into the same list, and the unchanged proxyURL stays out of
        // it. The list is sorted, not in the order of the edits above.
        QTest::newRow("one changed, one gone")
            << QVariant(baseVariant) << changedAndGone << true << QStringList{"relayChannel", "tier1Model"};
        StringMap added = base;
        added["machinesTabPolicy"] = "auto";
        QTest::newRow("one added") << QVariant(baseVariant) << added << true << QStringList{"machinesTabPolicy"};
        StringMap emptied = base;
        emptied["proxyURL"] = "";
        // The key is still present with an empty value. That counts as a change, because only
        // equal text counts as unchanged.
        QTest::newRow("value emptied") << QVariant(baseVariant) << emptied << true << QStringList{"proxyURL"};
        // Capitals sort before small letters, so "C" comes first. A sort that ignored case would
        // give a, b, C.
        QTest::newRow("case-sensitive ascending order")
            << QVariant(QVariantMap{{"b", "1"}, {"a", "1"}, {"C", "1"}})
            << StringMap{{"b", "2"}, {"a", "2"}, {"C", "2"}} << true << QStringList{"C", "a", "b"};
        // An empty snapshot is compared like any other: the three old keys are reported, and the
        // stored baseline becomes empty.
        QTest::newRow("everything removed")
            << QVariant(baseVariant) << StringMap() << true << QStringList{"proxyURL", "relayChannel", "tier1Model"};
        // One non-string value discards the whole baseline. tier1Model goes from "x" to "a" here,
        // and still no event is expected.
        QTest::newRow("baseline with a non-string value counts as none")
            << QVariant(QVariantMap{{"tier1Model", "x"}, {"count", 3}}) << base << false << QStringList();
        QTest::newRow("baseline that is not a map counts as none")
            << QVariant(QStringLiteral("x")) << base << false << QStringList();
    }
    void settingsDiff() {
        QFETCH(QVariant, baseline);
        QFETCH(StringMap, snapshot);
        QFETCH(bool, tracked);
        QFETCH(QStringList, changedKeys);
        const QString key = QString::fromLatin1(AppEventClient::settingsBaselineKey);
        if (baseline.isValid())
            platform::userDefaults()->setValue(key, baseline);

        AppEventClient client;
        client.trackSettingsChanged(snapshot);

        // The new snapshot is always the next baseline.
        QVariantMap expectedStored;
        // The settings give back a map of variants, so the expected map is built in that form.
        for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it)
            expectedStored.insert(it.key(), it.value());
        // Comes before the early return so that rows without an event check it too, including
        // those whose old baseline was unusable.
        QCOMPARE(platform::userDefaults()->value(key).toMap(), expectedStored);

        if (!tracked) {
            QVERIFY(client.buffer().isEmpty());
            return;
        }
        QCOMPARE(client.buffer().size(), 1);
        const QJsonObject event = client.buffer().constFirst();
        QCOMPARE(event.value(QStringLiteral("event_type")).toString(), QStringLiteral("settings_changed"));
        const QJsonObject data = dataOf(event);
        QCOMPARE(data.value(QStringLiteral("platform")).toString(), platformName());
        // Arrays compare element by element, so this checks the order of the keys as well as their
        // presence.
        QCOMPARE(data.value(QStringLiteral("changed_keys")).toArray(), QJsonArray::fromStringList(changedKeys));
        // The event carries the complete new snapshot, not just the entries that changed.
        QJsonObject expectedSnapshot;
        for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it)
            expectedSnapshot.insert(it.key(), it.value());
        QCOMPARE(data.value(QStringLiteral("snapshot")).toObject(), expectedSnapshot);
        // platform, changed_keys and snapshot are the three fields. The count makes sure that no
        // other field is sent along.
        QCOMPARE(data.size(), 3);
    }

    void settingsDiffAcrossCalls() {
        AppEventClient client;
        const StringMap first{{"a", "1"}, {"b", "1"}};
        client.trackSettingsChanged(first);
        // The first call only stores the baseline, and this one finds nothing different, so the
        // buffer is still empty.
        client.trackSettingsChanged(first);
        QVERIFY(client.buffer().isEmpty());
        client.trackSettingsChanged({{"a", "2"}, {"b", "1"}});
        client.trackSettingsChanged({{"a", "2"}, {"b", "3"}}); // compared with the previous call, not the first
        QCOMPARE(client.buffer().size(), 2);
        QCOMPARE(dataOf(client.buffer().at(0)).value("changed_keys").toArray(), QJsonArray{"a"});
        // Measured against the first snapshot, both "a" and "b" would be listed here. Only "b"
        // shows that the third call moved the baseline.
        QCOMPARE(dataOf(client.buffer().at(1)).value("changed_keys").toArray(), QJsonArray{"b"});
    }

    // Rounds to the nearest second, with halves going away from zero. The rows sit on both sides
    // of each half, where cutting off the fraction would give another result.
    void durationRounding_data() {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("zero") << qint64(0) << qint64(0);
        QTest::newRow("just under a half") << qint64(499) << qint64(0);
        QTest::newRow("a half rounds up") << qint64(500) << qint64(1);
        QTest::newRow("2.4 s") << qint64(2400) << qint64(2);
        QTest::newRow("2.499 s") << qint64(2499) << qint64(2);
        QTest::newRow("2.5 s") << qint64(2500) << qint64(3);
        QTest::newRow("2.501 s") << qint64(2501) << qint64(3);
        QTest::newRow("whole") << qint64(3000) << qint64(3);
        // 86400.499 s is a day and just under half a second, so it stays at 86400.
        QTest::newRow("a long run") << qint64(86400499) << qint64(86400);
        // -2.5 s must give -3. Adding a half and rounding down would give -2, so this row tells
        // the two methods apart.
        QTest::newRow("negative half away from zero") << qint64(-2500) << qint64(-3);
        QTest::newRow("negative under a half") << qint64(-2400) << qint64(-2);
    }
    void durationRounding() {
        QFETCH(qint64, milliseconds);
        QFETCH(qint64, seconds);
        QCOMPARE(roundedSeconds(milliseconds), seconds);
    }

    void requestCarriesTheBatch() {
        AppEventClient client;
        client.trackUIAction(QStringLiteral("chat_send"));
        client.trackScreen(QStringLiteral("chat"));
        // Called on the class with the buffer passed in, so the request can be examined without
        // starting a session.
        const auto request = AppEventClient::makeRequest(client.buffer());
        QVERIFY(request);
        QCOMPARE(request->request.url(), QUrl(QStringLiteral("http://127.0.0.1:9/api/v1/app-event")));
        QCOMPARE(request->request.header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("application/json"));
        // In milliseconds, so a transfer is given ten seconds.
        QCOMPARE(request->request.transferTimeout(), 10000);
        QVERIFY(!request->request.hasRawHeader("Authorization")); // no engine token in this home

        QJsonParseError error;
        const QJsonDocument body = QJsonDocument::fromJson(request->body, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Qt's indented JSON contains line breaks, so their absence shows that the compact form
        // was used.
        QVERIFY(!request->body.contains('\n'));
        QCOMPARE(body.object().keys(), QStringList{"events"});
        const QJsonArray events = body.object().value("events").toArray();
        QCOMPARE(events.size(), 2);
        // Events are sent in the order they were tracked, unchanged. The buffer still holds both
        // after makeRequest, which is what allows this comparison.
        QCOMPARE(events.at(0).toObject(), client.buffer().at(0));
        QCOMPARE(events.at(1).toObject(), client.buffer().at(1));
    }

    void requestNeedsAnAddress() {
        // A scheme without a host is no address to send to. makeRequest reports that with an empty
        // result, which callers have to check before using it.
        platform::testing::seam().engineBaseUrl = QStringLiteral("http://");
        QVERIFY(!AppEventClient::makeRequest({}));
    }

    void endSessionWithoutStartTracksNoSession() {
        // Nothing buffered and never started: nothing to send, returns at once.
        AppEventClient client;
        // The limit of one second is a tenth of the request's transfer timeout, so waiting for
        // that timeout to run out would fail the test.
        QElapsedTimer timer;
        timer.start();
        client.endSession();
        QVERIFY(client.buffer().isEmpty());
        QVERIFY(timer.elapsed() < 1000);
    }
};

// The guiless variant creates a QCoreApplication, so no display is needed. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAppEventClient)
#include "tst_app_event_client.moc"
