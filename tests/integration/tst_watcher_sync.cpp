// Watcher-configuration sync against the fake engine: loading (with the fall-back to the
// configuration file), applying, pushing, Coolify round trips, the first hydration and the
// first-run hand-over, all with the seam's short delays.

#include "engine/APIClient.h"
#include "state/AppState.h"
#include "state/ConfigController.h"
#include "state/EngineLifecycle.h"
#include "support/EngineHarness.h"
#include "support/Waits.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::model;
using namespace kestro::state;
using namespace std::chrono_literals;
using kestro::test::EngineHarness;
using kestro::test::RecordedRequest;
using kestro::test::ScriptedReply;

// QFETCH and addColumn carry values through the meta-type system, so the optional types used as
// columns below are declared here, at global scope and ahead of their first use.
Q_DECLARE_METATYPE(std::optional<QStringList>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// The task is taken by value so that it lives in the coroutine's own frame while it is awaited.
// The object behind out must outlive the coroutine; push() ensures that by waiting before its
// local goes out of scope.
QCoro::Task<> storeResult(QCoro::Task<api::Status> task, std::optional<api::Status> *out) {
    out->emplace(co_await std::move(task));
}

// Runs a push to its end (its result type has no default value, which QCoro::waitFor needs).
api::Status push(AppState &state, std::optional<bool> watchAll) {
    std::optional<api::Status> out;
    // waitFor runs an event loop until the coroutine has ended, so out holds a value by the time
    // it is dereferenced below.
    QCoro::waitFor(storeResult(state.config().pushWatchers(watchAll), &out));
    return *out;
}

// JSON written with single quotes, for readable tables.
QByteArray j(const char *text) { return QByteArray(text).replace('\'', '"'); }

// Loading and saving share this path and differ only in the method, GET or POST, so requests are
// filtered by both.
const QString kWatchers = QStringLiteral("/api/v1/config/watchers");

// A configuration file the fall-back can read: the token block and a watchers section.
QByteArray configWithWatchers() {
    // The thresholds 70, 71 and 72 differ from the sentinels 11 to 13 and from the 90 that a reply
    // without thresholds gives, so a result shows which source it came from. The token is the
    // harness's own, which keeps authorised requests recognisable after the file has been
    // replaced.
    return QByteArray("watchers:\n"
                      "  containers: [from-file]\n"
                      "  processes:\n"
                      "    - file-proc\n"
                      "  resource_thresholds:\n"
                      "    cpu_percent: 70\n"
                      "    memory_percent: 71\n"
                      "    disk_percent: 72\n"
                      "api:\n"
                      "  auth_token: ") +
           EngineHarness::token + "\n";
}

// Leaves apps and pollInterval untouched. The url and token are derived from the name, so two
// instances made with different names differ in all three fields.
CoolifyInstance coolify(const QString &name) {
    CoolifyInstance c;
    c.name = name;
    c.url = QStringLiteral("https://") + name + QStringLiteral(".example");
    c.apiToken = QStringLiteral("tok-") + name;
    return c;
}

// Puts values into the watch state that no load would produce.
void setSentinels(AppState &state) {
    // A field that still holds one of these values after a load was not assigned by it, which
    // tells "left alone" from "reset to the default".
    state.setWatchedContainers({QStringLiteral("before")});
    state.setWatchedProcesses({QStringLiteral("before-proc")});
    state.setCpuThreshold(11);
    state.setMemoryThreshold(12);
    state.setDiskThreshold(13);
    state.setCoolifyInstances({coolify(QStringLiteral("before"))});
}

// Flattens the watch state into one line, so a single comparison covers all six fields and a
// failure prints the whole state. Instances appear by name only; an empty list leaves nothing
// after its equals sign, as in "containers= processes=".
QString describe(const AppState &s) {
    QStringList instances;
    for (const CoolifyInstance &c : s.coolifyInstances())
        instances.append(c.name);
    // The first arg call fills %1 and %2 together; each later call fills the lowest marker left,
    // so the order of the calls must follow the order of the numbers. A threshold of 80 prints as
    // "80" and 85.5 as "85.5".
    return QStringLiteral("containers=%1 processes=%2 cpu=%3 memory=%4 disk=%5 coolify=%6")
        .arg(s.watchedContainers().join(QLatin1Char(',')), s.watchedProcesses().join(QLatin1Char(',')))
        .arg(s.cpuThreshold())
        .arg(s.memoryThreshold())
        .arg(s.diskThreshold())
        .arg(instances.join(QLatin1Char(',')));
}

// From request `from` on: the engine was stopped and started again, the engine was waited for
// (probes without a token), and then one refresh ran (with the token).
void expectRestartThenWaitThenRefresh(EngineHarness &h, AppState &state, QSignalSpy &running, qsizetype from) {
    // The spy must be created before the hand-over begins, or the change is missed. A failed check
    // in this helper returns from the helper, not from the test that called it.
    QVERIFY(!running.isEmpty());                        // stopped: daemonRunning set false
    QTRY_VERIFY(state.engine().pollTimer() != nullptr); // started again: it polls
    // Taken once the poll timer exists, as a snapshot, so the indexes below stay valid even if
    // further requests arrive. They count from the given start, not from the beginning of the log.
    const QList<RecordedRequest> rest = h.engine.requests().mid(from);
    QVERIFY(!rest.isEmpty());
    QCOMPARE(rest.first().path, QStringLiteral("/health"));
    QVERIFY(rest.first().header("authorization").isEmpty());
    // The token is what tells the two kinds of health request apart: the first one that carries it
    // marks the start of the refresh. The value stays -1 when none is found.
    qsizetype refresh = -1;
    for (qsizetype i = 0; i < rest.size() && refresh < 0; ++i) {
        if (rest[i].path == QLatin1String("/health") && !rest[i].header("authorization").isEmpty())
            refresh = i;
    }
    // Rejects both -1, no refresh at all, and 0, a refresh without a probe ahead of it.
    QVERIFY(refresh > 0);
    QStringList refreshPaths;
    for (const RecordedRequest &r : rest.mid(refresh))
        refreshPaths.append(r.path);
    // A health request alone could belong to a refresh that broke off. The costs request shows
    // that it went on to fetch data.
    QVERIFY(refreshPaths.contains(QStringLiteral("/api/v1/costs/summary")));
}

} // namespace

// In tests with an engine the harness is declared before the AppState. The fake engine is then in
// place when the state is built, and the state is destroyed first, while the harness still exists.
class WatcherSyncTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadAppliesOnlyASuccessfulReply_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("configFile");
        QTest::addColumn<QString>("expected");
        // The fall-back file has no instances, so reading it sets the lists and thresholds and
        // leaves the instance list as it was, hence coolify=before.
        const QString fromFile =
            QStringLiteral("containers=from-file processes=file-proc cpu=70 memory=71 disk=72 coolify=before");
        const QString untouched =
            QStringLiteral("containers=before processes=before-proc cpu=11 memory=12 disk=13 coolify=before");
        // A successful JSON reply counts as the complete configuration: what it lacks is cleared
        // or set back to 90 instead of keeping the earlier value.
        const QString emptied = QStringLiteral("containers= processes= cpu=90 memory=90 disk=90 coolify=");
        QTest::newRow("containers only") << 200 << j("{'containers':['web'],'processes':[]}") << true
                                         << QStringLiteral(
                                                "containers=web processes= cpu=90 memory=90 disk=90 coolify=");
        QTest::newRow("everything")
            << 200
            << j("{'containers':['web','db'],'processes':['nginx'],'cpu_percent':80,'memory_percent':85.5,'disk_"
                 "percent':95,'coolify':[{'name':'prod'},{'name':'staging'}]}")
            << true
            << QStringLiteral("containers=web,db processes=nginx cpu=80 memory=85.5 disk=95 coolify=prod,staging");
        // Valid JSON that is not an object is still a successful reply. It is applied like an
        // object without keys and does not lead to the file.
        QTest::newRow("array") << 200 << j("['web']") << true << emptied;
        // One wrong element discards its whole list: ['web',3] gives no containers, not just
        // "web". Likewise the string '80' is not converted, so the threshold becomes 90.
        QTest::newRow("mistyped values")
            << 200 << j("{'containers':['web',3],'processes':'nginx','cpu_percent':'80','coolify':[{'name':'a'},'b']}")
            << true << emptied;
        // The status is a success, but without a body there is nothing to apply, so the load
        // treats it like a failure and reads the file.
        QTest::newRow("204 empty body") << 204 << QByteArray() << true << fromFile;
        QTest::newRow("500 error object") << 500 << j("{'detail':'internal error'}") << true << fromFile;
        QTest::newRow("404") << 404 << j("{'detail':'not found'}") << true << fromFile;
        QTest::newRow("401") << 401 << j("{'detail':'unauthorized'}") << true << fromFile;
        QTest::newRow("not JSON") << 200 << QByteArray("containers: web") << true << fromFile;
        // With neither a usable reply nor a file, the load must keep the working copy instead of
        // emptying it.
        QTest::newRow("error without a file") << 500 << j("{'detail':'x'}") << false << untouched;
    }

    void loadAppliesOnlyASuccessfulReply() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, configFile);
        QFETCH(QString, expected);
        EngineHarness h;
        h.engine.setReply(QStringLiteral("GET"), kWatchers, ScriptedReply::raw(body, status));
        AppState state;
        // The file is replaced or removed after the state has been built and before the load, so
        // the expected values come out right only if the load reads the file at that moment.
        if (configFile)
            h.env.writeHomeFile(QStringLiteral(".config/kestro/config.yaml"), configWithWatchers());
        else
            QFile::remove(h.env.configPath());
        setSentinels(state);
        QCoro::waitFor(state.config().loadWatchers());
        QCOMPARE(describe(state), expected);
        const QList<RecordedRequest> loads = h.engine.requests(QStringLiteral("GET"), kWatchers);
        // A failed load goes straight to the fall-back; a second request here would mean that it
        // had been tried again.
        QCOMPARE(loads.size(), 1);
        // The file carries the token, so the header is compared only in the rows that have the
        // file.
        if (configFile)
            QCOMPARE(loads.first().header("authorization"), QByteArray("Bearer ") + EngineHarness::token);
    }

    void loadWithEngineDown_data() {
        QTest::addColumn<bool>("configFile");
        QTest::newRow("falls back to the file") << true;
        QTest::newRow("no file: nothing changes") << false;
    }

    void loadWithEngineDown() {
        QFETCH(bool, configFile);
        EngineHarness h;
        AppState state;
        // Closed only after the state was built. The load then gets no HTTP answer at all, which
        // must take the same path as the error statuses in the test above.
        h.engine.close();
        if (configFile)
            h.env.writeHomeFile(QStringLiteral(".config/kestro/config.yaml"), configWithWatchers());
        else
            QFile::remove(h.env.configPath());
        // Set last before the load, so nothing done while preparing the test can overwrite the
        // sentinels.
        setSentinels(state);
        QCoro::waitFor(state.config().loadWatchers());
        QCOMPARE(
            describe(state),
            configFile
                ? QStringLiteral("containers=from-file processes=file-proc cpu=70 memory=71 disk=72 coolify=before")
                : QStringLiteral("containers=before processes=before-proc cpu=11 memory=12 disk=13 coolify=before"));
    }

    // An empty object assigns all six fields. Each assignment must emit its own signal once, even
    // where the value stays the same, and the shared changed signal once as well: two lists, three
    // thresholds and the instances make 6.
    void applyAnnouncesEachAssignment() {
        EngineHarness h;
        AppState state;
        QSignalSpy containers(&state, &AppState::watchedContainersChanged);
        QSignalSpy processes(&state, &AppState::watchedProcessesChanged);
        QSignalSpy cpu(&state, &AppState::cpuThresholdChanged);
        QSignalSpy memory(&state, &AppState::memoryThresholdChanged);
        QSignalSpy disk(&state, &AppState::diskThresholdChanged);
        QSignalSpy instances(&state, &AppState::coolifyInstancesChanged);
        QSignalSpy all(&state, &AppState::changed);
        state.config().applyWatchersConfig(QJsonObject()); // unchanged values are announced all the same
        for (QSignalSpy *spy : {&containers, &processes, &cpu, &memory, &disk, &instances})
            QCOMPARE(spy->count(), 1);
        QCOMPARE(all.count(), 6);
    }

    // The table keeps three cases of apps apart: a missing key gives no value, [] gives an empty
    // list, and a list with a wrong element gives no value again. The difference matters because a
    // missing list is pushed back as null.
    void coolifyFromTheEngine_data() {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token");
        QTest::addColumn<std::optional<QStringList>>("apps");
        QTest::addColumn<std::optional<double>>("pollInterval");
        QTest::newRow("no apps, interval 30")
            << j("{'name':'prod','url':'https://c.example','api_token':'t','poll_interval':30}") << "prod"
            << "https://c.example"
            << "t" << std::optional<QStringList>() << std::optional<double>(30.0);
        QTest::newRow("empty apps list") << j("{'name':'n','url':'u','api_token':'t','apps':[],'poll_interval':null}")
                                         << "n"
                                         << "u"
                                         << "t" << std::optional<QStringList>(QStringList()) << std::optional<double>();
        QTest::newRow("apps kept in order")
            << j("{'name':'n','url':'u','api_token':'t','apps':['b','a']}") << "n"
            << "u"
            << "t" << std::optional<QStringList>(QStringList{"b", "a"}) << std::optional<double>();
        // Wrong types never fail the conversion. Strings become empty, ['a',2] is dropped as a
        // whole, and the text '30' is not read as a number.
        QTest::newRow("mistyped") << j("{'name':1,'url':null,'api_token':['t'],'apps':['a',2],'poll_interval':'30'}")
                                  << ""
                                  << ""
                                  << "" << std::optional<QStringList>() << std::optional<double>();
        QTest::newRow("empty object") << QByteArray("{}") << ""
                                      << ""
                                      << "" << std::optional<QStringList>() << std::optional<double>();
    }

    void coolifyFromTheEngine() {
        QFETCH(QByteArray, object);
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, token);
        QFETCH(std::optional<QStringList>, apps);
        QFETCH(std::optional<double>, pollInterval);
        const CoolifyInstance c = api::coolifyFromDictionary(QJsonDocument::fromJson(object).object());
        QCOMPARE(c.name, name);
        QCOMPARE(c.url, url);
        QCOMPARE(c.apiToken, token);
        QCOMPARE(c.apps, apps);
        QCOMPARE(c.pollInterval, pollInterval);
        // The id does not come from the engine's object; the conversion makes one even for an
        // empty object.
        QVERIFY(!c.id.isNull());
    }

    // Loaded from the engine and pushed back unchanged: absent values go back as null.
    void coolifyRoundTrip() {
        EngineHarness h;
        h.serveHealthyEngine();
        // The first instance leaves out apps and the second has all five keys, so the push is
        // checked once with a value to fill in and once with nothing to add.
        const QJsonArray instances{
            QJsonObject{
                {"name", "prod"}, {"url", "https://c.example"}, {"api_token", "secret-1"}, {"poll_interval", 30}},
            QJsonObject{{"name", "lab"},
                        {"url", "https://l.example"},
                        {"api_token", "secret-2"},
                        {"apps", QJsonArray{"api", "web"}},
                        {"poll_interval", 12.5}},
        };
        h.engine.setReply(QStringLiteral("GET"), kWatchers,
                          ScriptedReply::json(QJsonObject{{"containers", QJsonArray{"web"}}, {"coolify", instances}}));
        AppState state;
        QCoro::waitFor(state.config().loadWatchers());
        QCOMPARE(state.coolifyInstances().size(), 2);
        // The later check for null rests on this: had the load turned the missing key into an
        // empty list, the push would send [] in its place.
        QVERIFY(!state.coolifyInstances()[0].apps.has_value());
        QCOMPARE(state.coolifyInstances()[0].pollInterval, std::optional<double>(30.0));

        const api::Status pushed = push(state, std::nullopt);
        QVERIFY(pushed.ok());
        const QList<RecordedRequest> saves = h.engine.requests(QStringLiteral("POST"), kWatchers);
        QCOMPARE(saves.size(), 1);
        const QJsonObject sent = saves.first().jsonBody().object();
        const QJsonArray sentCoolify = sent.value("coolify").toArray();
        QCOMPARE(sentCoolify.size(), 2);
        // Whole objects are compared, so a missing key fails as much as a wrong value. The apps
        // key was absent in the loaded object and is present as null in the sent one.
        QCOMPARE(sentCoolify[0].toObject(), (QJsonObject{{"name", "prod"},
                                                         {"url", "https://c.example"},
                                                         {"api_token", "secret-1"},
                                                         {"apps", QJsonValue::Null},
                                                         {"poll_interval", 30}}));
        // All five keys were there from the start, so this object must come back identical,
        // including the fraction in 12.5 and the order of apps.
        QCOMPARE(sentCoolify[1].toObject(), instances[1].toObject());
        // Without a value for the flag the key is left out entirely; it is sent neither as null
        // nor as false.
        QVERIFY(!sent.contains("watch_all_containers"));
        QCOMPARE(sent.value("containers").toArray(), QJsonArray{"web"});

        // A second load makes new instances: equal content, different identity.
        const CoolifyInstance first = state.coolifyInstances()[0];
        QCoro::waitFor(state.config().loadWatchers());
        const CoolifyInstance second = state.coolifyInstances()[0];
        QCOMPARE(second.name, first.name);
        QCOMPARE(second.apiToken, first.apiToken);
        QVERIFY(second.id != first.id);
        QVERIFY(!(second == first));
    }

    void pushSendsTheWorkingCopy_data() {
        QTest::addColumn<std::optional<bool>>("watchAll");
        // An absent flag and a false one are different requests: the first omits the key, the
        // second sends it with the value false.
        QTest::newRow("flag absent") << std::optional<bool>();
        QTest::newRow("flag true") << std::optional<bool>(true);
        QTest::newRow("flag false") << std::optional<bool>(false);
    }

    void pushSendsTheWorkingCopy() {
        QFETCH(std::optional<bool>, watchAll);
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        // The values go straight into the state without a load, so what is sent can only come from
        // the state's own fields.
        state.setWatchedContainers({"web", "db"});
        state.setWatchedProcesses({"nginx"});
        state.setCpuThreshold(75);
        state.setMemoryThreshold(80.5);
        state.setDiskThreshold(95);
        state.setCoolifyInstances({});
        QVERIFY(push(state, watchAll).ok());
        const QList<RecordedRequest> saves = h.engine.requests(QStringLiteral("POST"), kWatchers);
        QCOMPARE(saves.size(), 1);
        QJsonObject expected{{"containers", QJsonArray{"web", "db"}},
                             {"processes", QJsonArray{"nginx"}},
                             {"cpu_percent", 75},
                             {"memory_percent", 80.5},
                             {"disk_percent", 95},
                             {"coolify", QJsonArray()}};
        // This asks whether the optional has a value, not whether the flag is true. In the "flag
        // false" row the key is therefore inserted, with false.
        if (watchAll)
            expected.insert("watch_all_containers", *watchAll);
        // Comparing the full object also catches extra keys, which is how the "flag absent" row
        // proves that the flag is missing.
        QCOMPARE(saves.first().jsonBody().object(), expected);
        QCOMPARE(saves.first().header("authorization"), QByteArray("Bearer ") + EngineHarness::token);
    }

    void pushReportsTheSaveError() {
        EngineHarness h;
        // Plain text on purpose: the body has to reach the error message even when it is not a
        // JSON error object.
        h.engine.setReply(QStringLiteral("POST"), kWatchers, ScriptedReply::raw("disk full", 500, "text/plain"));
        AppState state;
        const api::Status pushed = push(state, std::nullopt);
        QVERIFY(!pushed.ok());
        // The failure is reported through the returned status with its own kind, which sets a
        // failed save apart from other errors.
        QCOMPARE(pushed.error().kind, api::ErrorKind::WatcherSave);
        QVERIFY(pushed.error().message.contains(QLatin1String("disk full")));
    }

    // The first answer of "/health" starts one hydration; empty lists get one more look.
    void firstHydration_data() {
        QTest::addColumn<QByteArray>("firstReply");
        QTest::addColumn<int>("expectedLoads");
        QTest::addColumn<QStringList>("expectedContainers");
        QTest::addColumn<QStringList>("expectedProcesses");
        // One filled list is enough to end the hydration, even if the other stays empty, as this
        // row and the next show from both sides. Only two empty lists lead to another load.
        QTest::newRow("lists found") << j("{'containers':['web']}") << 1 << QStringList{"web"} << QStringList();
        QTest::newRow("processes only") << j("{'processes':['nginx']}") << 1 << QStringList() << QStringList{"nginx"};
        QTest::newRow("both empty: one more load")
            << j("{'containers':[],'processes':[]}") << 2 << QStringList{"late"} << QStringList();
    }

    void firstHydration() {
        QFETCH(QByteArray, firstReply);
        QFETCH(int, expectedLoads);
        QFETCH(QStringList, expectedContainers);
        QFETCH(QStringList, expectedProcesses);
        EngineHarness h;
        h.serveHealthyEngine();
        // The queued reply answers the first load and the reply set below answers those after it.
        // If a row that expects one load made a second, "late" would appear among its containers.
        h.engine.queueReply(QStringLiteral("GET"), kWatchers, ScriptedReply::raw(firstReply));
        h.engine.setReply(QStringLiteral("GET"), kWatchers,
                          ScriptedReply::json(QJsonObject{{"containers", QJsonArray{"late"}}}));
        AppState state;
        QCoro::waitFor(state.refresh());
        // The flag is set by the time the refresh returns, although the second load may still be
        // outstanding. That is why the loads and the lists are waited for below and not compared
        // at once.
        QVERIFY(state.isWatchersHydrated());
        QVERIFY(h.engine.waitForRequests(QStringLiteral("GET"), kWatchers, expectedLoads));
        QTRY_COMPARE(state.watchedContainers(), expectedContainers);
        QTRY_COMPARE(state.watchedProcesses(), expectedProcesses);
        // Later refreshes do not hydrate again, and no third load comes.
        QCoro::waitFor(state.refresh());
        test::expectNothingFor(100ms);
        // Counted after a quiet period, so that a stray load from the second refresh would have
        // had time to arrive.
        QCOMPARE(h.engine.requests(QStringLiteral("GET"), kWatchers).size(), expectedLoads);
    }

    // The healthy engine's own answers leave the lists empty both times. The second look must be
    // the last one, or an engine with nothing to watch would be asked for ever.
    void secondHydrationStopsEvenWhenStillEmpty() {
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(state.refresh());
        QVERIFY(h.engine.waitForRequests(QStringLiteral("GET"), kWatchers, 2));
        const QList<RecordedRequest> loads = h.engine.requests(QStringLiteral("GET"), kWatchers);
        // The second look waited the seam's pause.
        QVERIFY(loads[1].monotonicMs - loads[0].monotonicMs >= 25);
        test::expectNothingFor(150ms);
        QCOMPARE(h.engine.requests(QStringLiteral("GET"), kWatchers).size(), 2);
        QVERIFY(state.watchedContainers().isEmpty());
    }

    // The four waits of the sync are never cut short. Each one begins just past a half-second
    // boundary of the monotonic clock: a coarse timer, which may fire up to 5 % early, would
    // round a one-second wait begun there down to the boundary.
    void waitsAreNeverShort_data() {
        // Names the field of the seam's delays that the row stretches; the test looks it up in a
        // table and fails if the name is unknown there.
        QTest::addColumn<QString>("wait");
        QTest::addColumn<QString>("mark");   // the request answered just before the wait
        QTest::addColumn<int>("markStatus"); // its answer
        QTest::addColumn<QString>("next");   // the first request after the wait; empty: any
        // Mark and next are the same request here and in the two rows that follow, so the test has
        // to look for the second occurrence.
        QTest::newRow("pause after a failed probe") << "engineProbeInterval"
                                                    << "GET /health" << 503 << "GET /health";
        QTest::newRow("second load of the first hydration") << "watcherRehydrate"
                                                            << "GET " + kWatchers << 200 << "GET " + kWatchers;
        QTest::newRow("pause after a failed push") << "watcherPushRetry"
                                                   << "POST " + kWatchers << 503 << "POST " + kWatchers;
        // No particular request is named after the restart pause, so whichever one comes first
        // must already lie beyond the wait.
        QTest::newRow("restart pause") << "engineRestartPause"
                                       << "POST " + kWatchers << 200 << QString();
    }

    void waitsAreNeverShort() {
        QFETCH(QString, wait);
        QFETCH(QString, mark);
        QFETCH(int, markStatus);
        QFETCH(QString, next);
        constexpr qint64 waitMs = 1000;
        EngineHarness h;
        h.serveHealthyEngine();
        platform::Delays &delays = platform::testing::seam().delays;
        // The table holds pointers into the live seam, so writing through the chosen one stretches
        // a single delay to 1000 ms while the others stay short.
        const QHash<QString, platform::Millis *> waits{{"engineProbeInterval", &delays.engineProbeInterval},
                                                       {"watcherRehydrate", &delays.watcherRehydrate},
                                                       {"watcherPushRetry", &delays.watcherPushRetry},
                                                       {"engineRestartPause", &delays.engineRestartPause}};
        QVERIFY(waits.contains(wait));
        *waits.value(wait) = platform::Millis(waitMs);

        const QString markMethod = mark.section(QLatin1Char(' '), 0, 0);
        const QString markPath = mark.section(QLatin1Char(' '), 1);
        // Queued for one request only, so a 503 is followed by normal answers and the hand-over
        // can continue. For the rehydrate row the "{}" leaves both lists empty, which is what
        // brings on the second load.
        h.engine.queueReply(markMethod, markPath, ScriptedReply::raw("{}", markStatus));
        // Answered a few milliseconds past a half-second boundary; the wait begins right after.
        // Times are on the monotonic clock that the recorded requests and Qt's timers use.
        const auto monotonicMs = [] {
            QElapsedTimer clock;
            clock.start();
            return clock.msecsSinceReference();
        };
        qint64 answeredAt = -1;
        connect(&h.engine, &kestro::test::FakeEngine::requestReceived, this, [&](const RecordedRequest &r) {
            // Only the first request that matches the mark sets the time. Later ones, such as the
            // repeated health probes, must neither move it nor spin again.
            if (answeredAt >= 0 || r.method != markMethod || r.path != markPath)
                return;
            // Spins until the clock stands 20 to 40 ms past a multiple of 500. Arriving at 12345,
            // it leaves at about 12520; a 1000 ms wait begun there is due at 13520, and a timer
            // rounded down to 13500 would give 980 ms, which the final check rejects.
            while (monotonicMs() % 500 < 20 || monotonicMs() % 500 > 40) {
            }
            answeredAt = monotonicMs();
        });

        AppState state;
        // The pause before the second load belongs to a refresh, the other three waits to the
        // hand-over, so the row decides which of the two is run.
        if (wait == QLatin1String("watcherRehydrate")) {
            QCoro::waitFor(state.refresh());
            QVERIFY(h.engine.waitForRequests(QStringLiteral("GET"), kWatchers, 2));
        } else {
            // Marking the state as hydrated keeps the first hydration, with its own loads and
            // pause, out of the hand-over's request log.
            state.setWatchersHydrated(true);
            QCoro::waitFor(state.config().persistOnboardingWatchers({"web"}, {}));
        }

        QVERIFY(answeredAt >= 0);
        const QList<RecordedRequest> requests = h.engine.requests();
        qsizetype i = 0;
        // Finds the first request that matches the mark, the one that answeredAt belongs to.
        while (i < requests.size() && requests[i].method + QLatin1Char(' ') + requests[i].path != mark)
            ++i;
        // Steps past the mark, without which the search below would stop at the mark itself
        // wherever mark and next are equal. With an empty next the search does not run and the
        // request right after the mark is taken.
        ++i;
        while (i < requests.size() && !next.isEmpty() &&
               requests[i].method + QLatin1Char(' ') + requests[i].path != next)
            ++i;
        // Also covers a mark that was never found: the index is then one past the size, the second
        // loop has not read anything, and the test ends here before the access below.
        QVERIFY(i < requests.size());
        QVERIFY2(requests[i].monotonicMs - answeredAt >= waitMs,
                 qPrintable(QStringLiteral("%1 ms").arg(requests[i].monotonicMs - answeredAt)));
    }

    // ---- first-run hand-over ------------------------------------------------------------------

    void handOverStoresPushesRestartsAndOffersTheDemo() {
        EngineHarness h;
        h.serveHealthyEngine();
        // Two refusals followed by the harness's healthy answer make the third probe the first
        // good one, hence the three health requests expected before the push.
        h.engine.queueReply(QStringLiteral("GET"), QStringLiteral("/health"), ScriptedReply::raw("starting", 503));
        h.engine.queueReply(QStringLiteral("GET"), QStringLiteral("/health"), ScriptedReply::raw("starting", 503));
        AppState state;
        // The refresh at the end of the hand-over would otherwise be the first one and start a
        // hydration, whose load could replace the lists checked below.
        state.setWatchersHydrated(true);
        QSignalSpy running(&state, &AppState::daemonRunningChanged);
        QCoro::waitFor(state.config().persistOnboardingWatchers({"web", "db"}, {"nginx"}));

        QCOMPARE(state.watchedContainers(), (QStringList{"web", "db"}));
        QCOMPARE(state.watchedProcesses(), QStringList{"nginx"});
        QVERIFY(state.demoOfferPending());
        const QList<RecordedRequest> saves = h.engine.requests(QStringLiteral("POST"), kWatchers);
        QCOMPARE(saves.size(), 1);
        // The hand-over sends the flag as true even though it also names containers, unlike a
        // plain push, which leaves the key out unless it is given a value.
        QCOMPARE(saves.first().jsonBody().object().value("watch_all_containers"), QJsonValue(true));
        QCOMPARE(saves.first().jsonBody().object().value("containers").toArray(), (QJsonArray{"web", "db"}));
        // Two unhealthy probes and one healthy before the push; probes carry no token.
        const QStringList lines = h.requestLines();
        // Positions in requestLines are used as positions in requests() below, so both must list
        // the same requests in the same order.
        const int push = lines.indexOf(QStringLiteral("POST ") + kWatchers);
        QCOMPARE(lines.mid(0, push), (QStringList{"GET /health", "GET /health", "GET /health"}));
        for (int i = 0; i < push; ++i)
            QVERIFY(h.engine.requests()[i].header("authorization").isEmpty());
        // Starts just after the push, so the probes made before it cannot be mistaken for the wait
        // that follows the restart.
        expectRestartThenWaitThenRefresh(h, state, running, push + 1);
        QVERIFY(EngineHarness::logLines().filter(QStringLiteral("persistOnboardingWatchers")).isEmpty());
    }

    // Empty lists mean that nothing was chosen: they are not stored over the working copy and not
    // pushed, so the sentinel container survives. The restart and the demo offer do not depend on
    // them.
    void handOverWithEmptyListsOnlyRestarts() {
        EngineHarness h;
        h.serveHealthyEngine();
        AppState state;
        state.setWatchersHydrated(true);
        setSentinels(state);
        QSignalSpy running(&state, &AppState::daemonRunningChanged);
        QCoro::waitFor(state.config().persistOnboardingWatchers({}, {}));
        QCOMPARE(h.engine.requests(QStringLiteral("POST"), kWatchers).size(), 0);
        // No first wait and no push: the restart comes first.
        expectRestartThenWaitThenRefresh(h, state, running, 0);
        QCOMPARE(state.watchedContainers(), QStringList{"before"});
        QVERIFY(state.demoOfferPending());
    }

    void handOverRetriesThePush_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("expectedPushes");
        QTest::addColumn<bool>("logged");
        // Five tries are the limit. Four failures still succeed on the fifth push, with nothing
        // logged; a fifth failure ends the series.
        QTest::newRow("first push works") << 0 << 1 << false;
        QTest::newRow("fifth push works") << 4 << 5 << false;
        QTest::newRow("all five fail") << 5 << 5 << true;
        // With 50 refusals queued, the count of 5 must come from the limit itself and not from the
        // engine starting to accept.
        QTest::newRow("engine keeps refusing") << 50 << 5 << true;
    }

    void handOverRetriesThePush() {
        QFETCH(int, failures);
        QFETCH(int, expectedPushes);
        QFETCH(bool, logged);
        EngineHarness h;
        h.serveHealthyEngine();
        // The refusals are used up one per push, after which the harness's normal answer applies.
        // With five of them a sixth push would succeed, and would show up in the count.
        for (int i = 0; i < failures; ++i)
            h.engine.queueReply(QStringLiteral("POST"), kWatchers, ScriptedReply::raw("busy", 503, "text/plain"));
        AppState state;
        state.setWatchersHydrated(true);
        QCoro::waitFor(state.config().persistOnboardingWatchers({"web"}, {}));
        QCOMPARE(h.engine.requests(QStringLiteral("POST"), kWatchers).size(), expectedPushes);
        const QStringList lines = EngineHarness::logLines().filter(QStringLiteral("persistOnboardingWatchers failed"));
        // The failure is logged once for the whole series, not once per try, and not at all when a
        // later try succeeds.
        QCOMPARE(lines.size(), logged ? 1 : 0);
        // The line is built from the hand-over's prefix, the text of the save error and the
        // engine's own body, "busy".
        if (logged)
            QCOMPARE(lines.first(),
                     QStringLiteral("[kestro] persistOnboardingWatchers failed: watchers save failed: busy"));
        // Whatever the pushes did, the engine is restarted and the demo offered.
        QVERIFY(state.demoOfferPending());
        // The tasks request is part of a refresh, so its last occurrence after the last push shows
        // that a refresh followed. If none had been made its index would be -1 and the comparison
        // would fail.
        QVERIFY(h.requestLines().lastIndexOf(QStringLiteral("GET /api/v1/tasks")) >
                h.requestLines().lastIndexOf(QStringLiteral("POST ") + kWatchers));
    }

    // An engine that never turns healthy: each wait gives up after 90 probes.
    void handOverWithAnEngineThatNeverAnswers() {
        EngineHarness h;
        // Set as the standing reply, not queued, so it also holds for the probes after the
        // restart.
        h.engine.setReply(QStringLiteral("GET"), QStringLiteral("/health"),
                          ScriptedReply::raw("down", 503, "text/plain"));
        h.engine.setReply(QStringLiteral("POST"), kWatchers, ScriptedReply::raw("down", 503, "text/plain"));
        AppState state;
        state.setWatchersHydrated(true);
        QCoro::waitFor(state.config().persistOnboardingWatchers({"web"}, {"nginx"}));
        const QStringList lines = h.requestLines();
        const int firstPush = lines.indexOf(QStringLiteral("POST ") + kWatchers);
        // Indexes start at 0, so 90 probes fill 0 to 89 and the first push stands at 90. Giving up
        // on the wait does not cancel the push.
        QCOMPARE(firstPush, 90);
        QCOMPARE(lines.count(QStringLiteral("POST ") + kWatchers), 5);
        const int lastPush = lines.lastIndexOf(QStringLiteral("POST ") + kWatchers);
        // 90 plus four more pushes gives 94; a health probe between two tries would move it
        // further back.
        QCOMPARE(lastPush, 94); // the five pushes follow each other
        // After the restart at least 90 probes, then the refresh's own health request, which
        // fails too and ends that refresh.
        const QList<RecordedRequest> after = h.engine.requests().mid(lastPush + 1);
        // 90 probes plus the refresh's request make 91. It is a lower bound, so the refresh is
        // looked for at the end of the log and not at a fixed index.
        QVERIFY(after.size() >= 91);
        // Stops one short of the end: the last entry is the refresh's request, which carries a
        // token, while those before it must not.
        for (qsizetype i = 0; i + 1 < after.size(); ++i) {
            QCOMPARE(after[i].path, QStringLiteral("/health"));
            QVERIFY(after[i].header("authorization").isEmpty());
        }
        QCOMPARE(after.last().path, QStringLiteral("/health"));
        QCOMPARE(after.last().header("authorization"), QByteArray("Bearer ") + EngineHarness::token);
        // The choice is kept in the state even though no push got through, so it is not lost with
        // the engine down.
        QCOMPARE(state.watchedContainers(), QStringList{"web"});
        QCOMPARE(EngineHarness::logLines().filter(QStringLiteral("[kestro] persistOnboardingWatchers failed: ")).size(),
                 1);
        QVERIFY(state.demoOfferPending());
    }
};

// No widgets are used in these tests, so a core application without a display is enough to run the
// event loop.
QTEST_GUILESS_MAIN(WatcherSyncTest)
#include "tst_watcher_sync.moc"
