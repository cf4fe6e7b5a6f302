/*
 * Plays a whole engine from six JSON files on a simulated clock. Data::load() reads and checks the
 * files, start() builds a State from them, and install() gives the FakeEngine handlers that answer
 * from that State. Nothing moves between requests: a handler calls advance(elapsed()), which
 * replays what fell due since the last request in time order, and then reads or changes the
 * events, tasks, slots and loads. Task states are worked out from stored times. Call load() before
 * start(), and set the speed and the clock before start() too.
 */
#include "SimulatedEngine.h"

#include "FakeEngine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace kestro::test {

QString simulatedDataDirectory() { return QStringLiteral(KESTRO_SIMULATED_DATA_DIR); }

namespace {

// Infinity stands for a time that does not come: no `at <= t` test passes for it, and adding a
// delay leaves it infinite.
constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

// ---- strict reading of the data files -------------------------------------------------------
// Every key a file holds must be read (or be "comment"), so a typo fails loudly instead of
// quietly falling back to a default. The first error wins.

class Reader {
public:
    // The readers of one load share the error text, so it must be empty at the start and outlive
    // them.
    Reader(QJsonObject object, QString where, QString *error)
        : m_object(std::move(object)), m_where(std::move(where)), m_error(error) {}

    bool ok() const { return m_error->isEmpty(); }
    QString where() const { return m_where; }
    // Does not mark the key as read, so a key tested here must still be taken before finish().
    bool has(const QString &key) const { return m_object.contains(key); }

    // The place goes before the message, as in: machine.json, cpu: "base" is missing.
    void fail(const QString &message) const {
        if (m_error->isEmpty())
            *m_error = m_where + QStringLiteral(": ") + message;
    }

    // The typed reads go through here, which is how finish() learns the known keys. An absent key
    // gives an undefined value, which differs from a JSON null.
    QJsonValue take(const QString &key) {
        m_read.insert(key);
        return m_object.value(key);
    }

    // A wrong type sets the error and gives an empty text, so callers read on and look at the
    // error once at the end.
    QString text(const QString &key, const QString &fallback = QString(), bool required = false) {
        const QJsonValue value = take(key);
        if (value.isUndefined()) {
            if (required)
                fail(QStringLiteral("\"%1\" is missing").arg(key));
            return fallback;
        }
        if (!value.isString())
            fail(QStringLiteral("\"%1\" must be text").arg(key));
        return value.toString();
    }

    // The fallback is returned without the range check, so it may lie outside the range: `for_s`
    // must be at least 0.001, yet falls back to -1.
    double number(const QString &key, double fallback, double min, double max, bool required = false) {
        const QJsonValue value = take(key);
        if (value.isUndefined()) {
            if (required)
                fail(QStringLiteral("\"%1\" is missing").arg(key));
            return fallback;
        }
        if (!value.isDouble() || value.toDouble() < min || value.toDouble() > max)
            fail(QStringLiteral("\"%1\" must be a number from %2 to %3").arg(key).arg(min).arg(max));
        return value.toDouble();
    }

    QJsonObject object(const QString &key, bool required = false) {
        const QJsonValue value = take(key);
        if (value.isUndefined() && !required)
            return {};
        if (!value.isObject())
            fail(QStringLiteral("\"%1\" must be an object").arg(key));
        return value.toObject();
    }

    // The elements of a list of objects, each with its own reader.
    QList<Reader> objects(const QString &key, bool required = false) {
        const QJsonValue value = take(key);
        QList<Reader> out;
        if (value.isUndefined() && !required)
            return out;
        if (!value.isArray()) {
            fail(QStringLiteral("\"%1\" must be a list of objects").arg(key));
            return out;
        }
        const QJsonArray list = value.toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (!list[i].isObject()) {
                fail(QStringLiteral("\"%1\" must be a list of objects").arg(key));
                return {};
            }
            // Elements count from 1 in the place, so the third entry of `history` is called
            // "events.json, history 3".
            out.append(Reader(list[i].toObject(), QStringLiteral("%1, %2 %3").arg(m_where, key).arg(i + 1), m_error));
        }
        return out;
    }

    // A nested object (callers check has() first when it is optional).
    Reader child(const QString &key) {
        // The key is read as required, so an absent one sets the error and yields a reader over an
        // empty object.
        return Reader(object(key, true), QStringLiteral("%1, %2").arg(m_where, key), m_error);
    }

    // Numbers are accepted as texts too: [95, "high"] gives "95" and "high".
    QStringList texts(const QString &key) {
        const QJsonValue value = take(key);
        QStringList out;
        if (value.isUndefined())
            return out;
        for (const QJsonValue &v : value.toArray()) {
            if (v.isString())
                out.append(v.toString());
            else if (v.isDouble())
                out.append(QString::number(v.toDouble()));
            else
                break;
        }
        // The loop stops at the first unsuitable element, which leaves `out` shorter than the
        // list. A value that is no array looks like an empty list, hence the separate isArray()
        // test.
        if (!value.isArray() || out.size() != value.toArray().size())
            fail(QStringLiteral("\"%1\" must be a list of texts").arg(key));
        return out;
    }

    QList<double> numbers(const QString &key) {
        const QJsonValue value = take(key);
        QList<double> out;
        if (value.isUndefined())
            return out;
        for (const QJsonValue &v : value.toArray()) {
            if (!v.isDouble())
                break;
            out.append(v.toDouble());
        }
        // Same length test as in texts(); a number written as text is refused here.
        if (!value.isArray() || out.size() != value.toArray().size())
            fail(QStringLiteral("\"%1\" must be a list of numbers").arg(key));
        return out;
    }

    // Reports keys nobody asked for.
    void finish() const {
        // Call this after the last read of the object, or keys still to be read are reported as
        // unknown.
        for (auto it = m_object.begin(); it != m_object.end(); ++it) {
            if (!m_read.contains(it.key()) && it.key() != QLatin1String("comment")) {
                fail(QStringLiteral("unknown key \"%1\"").arg(it.key()));
                return;
            }
        }
    }

private:
    QJsonObject m_object;
    QString m_where;
    QString *m_error;
    QSet<QString> m_read;
};

// A value from 0 to 100 with one decimal.
double percent(double value) { return std::round(std::clamp(value, 0.5, 99.5) * 10) / 10; }
// Keeps three decimals, so 0.0126 becomes 0.013.
double cents(double value) { return std::round(value * 1000) / 1000; }

// Deterministic noise in [-1, 1] for sample k (SplitMix64).
double noise(quint64 k, quint64 salt) {
    // The same k and salt give the same value, so a sample that appears in two replies has the
    // same noise in both.
    quint64 z = k * 0x9E3779B97F4A7C15ULL + salt;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The remainder runs from 0 to 20000, so the result runs from -1 to 1 in steps of 0.0001;
    // 10000 gives 0.
    return double(z % 20001) / 10000.0 - 1.0;
}

QString formatUptime(double seconds) {
    // 273900 seconds are 3 days (259200), 4 hours (14400) and 5 minutes (300), so the text is "3d
    // 4h 5m".
    const qint64 total = qint64(seconds);
    return QStringLiteral("%1d %2h %3m").arg(total / 86400).arg((total / 3600) % 24).arg((total / 60) % 60);
}

} // namespace

// ---- the data -----------------------------------------------------------------------------------

namespace {

// The curve of one metric: a sine of height `swing` around `base`, plus noise scaled by `jitter`.
// Base 40 and swing 10 run from 30 to 50 before noise and load.
struct Wave {
    double base = 0;
    double swing = 0;
    double periodS = 60;
    double jitter = 0;
};

// One stretch of a service's life; State::stateAt() walks the phases in list order.
struct Phase {
    QString state;
    double forS = -1; // below 0: for good
};

// A container or a process. readServices() reports one without phases as an error, and stateAt()
// relies on at least one.
struct Service {
    QString name;
    QList<Phase> phases;
};

// An event as the files describe it. State::addEvent() turns it into an Event with an id, a time
// and its placeholders filled in; `values` are the texts that take turns for {value}.
struct EventTemplate {
    QString severity;
    QString summary;
    QString machine = QStringLiteral("local");
    QString pattern;
    QList<double> spikes;
    QStringList values;
    double lastsS = -1; // below 0: stays until resolved or pushed out
};

// The scripted result of one step. `takesS` is simulated time and decides when the result shows up
// in a running task.
struct StepResult {
    QString command;
    QString out;
    QString err;
    int exitCode = 0;
    bool retried = false;
    double takesS = 2;
};

// Read from the files as a script and then copied into a Task, whose copy may change, such as
// `closing` on a stop, without touching the data.
struct Plan {
    double planningS = 5;
    QString diagnosis;
    QString risk;
    QJsonArray steps;
    QList<StepResult> results;
    QString outcome = QStringLiteral("complete");
    QString closing;
    QJsonObject summary;
    double costUsd = 0;

    // Sums the results, not the steps: 2, 3 and 4 seconds make a run of 9, and a plan without
    // results ends the moment it is approved.
    double runTime() const {
        double total = 0;
        for (const StepResult &r : results)
            total += r.takesS;
        return total;
    }
};

// A scripted trouble: the event it raises, the container state and load it brings, the plan that
// deals with it and the events that follow a run. The demo incident leaves both times at kNever.
struct Incident {
    QString id;
    double startsAfterS = kNever;
    double againAfterS = kNever;
    EventTemplate event;
    QString triggerDetail;
    QString container;
    QString containerState;
    double cpuLoad = 0;
    double memoryLoad = 0;
    Plan plan;
    QList<EventTemplate> after;
};

// A scripted chat answer. With a plan the message opens a task that waits for approval; without
// one it is a query that is complete at once.
struct Reply {
    QStringList match;
    QString answer;
    std::optional<Plan> plan;
    double costUsd = 0;
};

// Finishes the reader itself, so the object may hold these four keys and `comment` but nothing
// else.
Wave readWave(Reader r) {
    Wave w;
    w.base = r.number(QStringLiteral("base"), 0, 0, 100, true);
    w.swing = r.number(QStringLiteral("swing"), 0, 0, 100);
    w.periodS = r.number(QStringLiteral("period_s"), 60, 1, 1e7);
    w.jitter = r.number(QStringLiteral("jitter"), 0, 0, 100);
    r.finish();
    return w;
}

// Takes the parent's reader by reference, so that `key` is marked as read in the reader the caller
// finishes.
QList<Service> readServices(Reader &r, const QString &key) {
    QList<Service> out;
    // A copy that can change, because reading marks keys; finish() must run on this same copy.
    for (Reader s : r.objects(key)) {
        Service service;
        service.name = s.text(QStringLiteral("name"), {}, true);
        for (Reader p : s.objects(QStringLiteral("states"), true)) {
            Phase phase;
            phase.state = p.text(QStringLiteral("state"), {}, true);
            // -1 means for good. A file cannot give 0 or less, so a phase with an end has a
            // positive length.
            phase.forS = p.number(QStringLiteral("for_s"), -1, 0.001, 1e9);
            p.finish();
            service.phases.append(phase);
        }
        if (service.phases.isEmpty())
            s.fail(QStringLiteral("\"states\" must not be empty"));
        s.finish();
        out.append(service);
    }
    return out;
}

// Leaves finish() to the caller, since the object may hold more keys than the event's own, such as
// `ago_s` in the history.
EventTemplate readEvent(Reader &r) {
    EventTemplate e;
    e.severity = r.text(QStringLiteral("severity"), {}, true);
    if (r.ok() && e.severity != QLatin1String("info") && e.severity != QLatin1String("warning") &&
        e.severity != QLatin1String("critical"))
        r.fail(QStringLiteral("\"severity\" must be info, warning or critical"));
    e.summary = r.text(QStringLiteral("summary"), {}, true);
    e.machine = r.text(QStringLiteral("machine"), QStringLiteral("local"));
    e.pattern = r.text(QStringLiteral("pattern"));
    e.spikes = r.numbers(QStringLiteral("spikes"));
    e.values = r.texts(QStringLiteral("values"));
    e.lastsS = r.number(QStringLiteral("lasts_s"), -1, 0.001, 1e9);
    return e;
}

// When the diagnosis is not required and absent, readReply() puts the answer in its place.
Plan readPlan(Reader r, bool diagnosisRequired = true) {
    Plan p;
    p.planningS = r.number(QStringLiteral("planning_s"), 5, 0, 3600);
    p.diagnosis = r.text(QStringLiteral("diagnosis"), {}, diagnosisRequired);
    p.risk = r.text(QStringLiteral("risk"), QStringLiteral("low"));
    // Steps are checked but kept as raw JSON, because taskJson() hands them on as they are, with
    // whatever text keys they have.
    const QJsonValue steps = r.take(QStringLiteral("steps"));
    for (const QJsonValue &step : steps.toArray()) {
        const QJsonObject o = step.toObject();
        bool texts = step.isObject() && o.value(QStringLiteral("command")).isString();
        for (auto it = o.begin(); it != o.end(); ++it)
            texts = texts && it.value().isString();
        if (!texts) {
            r.fail(QStringLiteral("every step must be an object of texts with a \"command\""));
            break;
        }
    }
    // A missing or mistyped value looks like an empty list to the loop above, so it has to be
    // caught here.
    if (!steps.isArray() || steps.toArray().isEmpty())
        r.fail(QStringLiteral("\"steps\" must be a non-empty list"));
    p.steps = steps.toArray();
    for (Reader s : r.objects(QStringLiteral("results"), true)) {
        StepResult result;
        result.command = s.text(QStringLiteral("command"), {}, true);
        result.out = s.text(QStringLiteral("stdout"));
        result.err = s.text(QStringLiteral("stderr"));
        result.exitCode = int(s.number(QStringLiteral("exit_code"), 0, -255, 255, true));
        result.retried = s.take(QStringLiteral("retried")).toBool(false);
        result.takesS = s.number(QStringLiteral("takes_s"), 2, 0, 3600);
        s.finish();
        p.results.append(result);
    }
    // Fewer results than steps are fine, for example when a run fails at the second of three
    // steps.
    if (p.results.size() > p.steps.size())
        r.fail(QStringLiteral("more results than steps"));
    p.outcome = r.text(QStringLiteral("outcome"), QStringLiteral("complete"));
    if (p.outcome != QLatin1String("complete") && p.outcome != QLatin1String("failed"))
        r.fail(QStringLiteral("\"outcome\" must be complete or failed"));
    p.closing = r.text(QStringLiteral("closing"));
    p.summary = r.object(QStringLiteral("summary"));
    p.costUsd = r.number(QStringLiteral("cost_usd"), 0, 0, 1000);
    r.finish();
    return p;
}

// For the demo `scheduled` is false: both times stay at kNever, and the two keys would be reported
// as unknown.
Incident readIncident(Reader r, bool scheduled) {
    Incident i;
    i.id = r.text(QStringLiteral("id"), {}, true);
    if (scheduled) {
        i.startsAfterS = r.number(QStringLiteral("starts_after_s"), 0, 0, 1e9, true);
        // Without this key the incident does not come back by itself.
        i.againAfterS = r.number(QStringLiteral("again_after_s"), kNever, 1, 1e9);
    }
    Reader event = r.child(QStringLiteral("event"));
    i.event = readEvent(event);
    event.finish();
    i.triggerDetail = r.text(QStringLiteral("trigger_detail"), {}, true);
    // Optional parts are tested with has() first, because child() treats an absent key as an
    // error.
    if (r.has(QStringLiteral("container"))) {
        Reader c = r.child(QStringLiteral("container"));
        i.container = c.text(QStringLiteral("name"), {}, true);
        i.containerState = c.text(QStringLiteral("state"), {}, true);
        c.finish();
    }
    if (r.has(QStringLiteral("load"))) {
        Reader l = r.child(QStringLiteral("load"));
        i.cpuLoad = l.number(QStringLiteral("cpu"), 0, 0, 100);
        i.memoryLoad = l.number(QStringLiteral("memory"), 0, 0, 100);
        l.finish();
    }
    i.plan = readPlan(r.child(QStringLiteral("plan")));
    for (Reader e : r.objects(QStringLiteral("after"))) {
        i.after.append(readEvent(e));
        e.finish();
    }
    r.finish();
    return i;
}

// The fallback passes `matched` as false; it has no words to match, and a `match` key in it is
// reported as unknown.
Reply readReply(Reader r, bool matched) {
    Reply reply;
    if (matched) {
        reply.match = r.texts(QStringLiteral("match"));
        if (reply.match.isEmpty())
            r.fail(QStringLiteral("\"match\" must hold at least one word"));
    }
    reply.answer = r.text(QStringLiteral("answer"), {}, true);
    reply.costUsd = r.number(QStringLiteral("cost_usd"), 0, 0, 1000);
    if (r.has(QStringLiteral("plan"))) {
        reply.plan = readPlan(r.child(QStringLiteral("plan")), false);
        // The streamed text is taken from the plan's diagnosis, so an empty one is replaced by the
        // answer.
        if (reply.plan->diagnosis.isEmpty())
            reply.plan->diagnosis = reply.answer;
    }
    r.finish();
    return reply;
}

bool readFile(const QString &dir, const QString &name, QJsonObject *out, QString *error) {
    QFile file(QDir(dir).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // False for broken JSON and also for a valid file whose top level is a list.
    if (!doc.isObject()) {
        *error = QStringLiteral("%1: not a JSON object (%2 at offset %3)")
                     .arg(name, parseError.errorString())
                     .arg(parseError.offset);
        return false;
    }
    *out = doc.object();
    return true;
}

} // namespace

// What the files hold, unchanged once load() has succeeded. The State and the handlers keep
// references to it, so it has to outlive them.
struct SimulatedEngine::Data {
    // machine.json
    QJsonObject health;
    int machineCount = 1;
    QString node;
    double warmupS = 0;
    double sampleEveryS = 2;
    int historySamples = 30;
    double uptimeAtStartS = 0;
    Wave cpu;
    Wave memory;
    double diskStart = 50;
    double diskPerHour = 0;
    QList<Service> containers;
    QList<Service> processes;
    QJsonObject watchers;
    // events.json
    int keep = 50;
    QList<std::pair<double, EventTemplate>> history;
    // Stream event n, counted from 0, is due at streamFirstS + n * streamEveryS.
    double streamFirstS = kNever;
    double streamEveryS = 10;
    QList<EventTemplate> stream;
    // incidents.json
    QList<Incident> incidents;
    Plan onDemand;
    // chat.json
    int tokenPauseMs = 40;
    QList<Reply> replies;
    Reply fallback;
    // account.json
    QList<double> previousDays;
    double todayCost = 0;
    QString channel;
    QString signingKey;
    QString phoneName;
    // Stays at kNever when the file names no phone, which keeps the list of phones empty.
    double phoneAfterS = kNever;
    // demo.json
    double demoBreaksInS = 30;
    QString demoContainer;
    Incident demo;

    bool load(const QString &dir, QString *error);
};

bool SimulatedEngine::Data::load(const QString &dir, QString *error) {
    QJsonObject machineFile, eventsFile, incidentsFile, chatFile, accountFile, demoFile;
    // Stops at the first file that cannot be read, because readFile() overwrites the error text.
    if (!readFile(dir, QStringLiteral("machine.json"), &machineFile, error) ||
        !readFile(dir, QStringLiteral("events.json"), &eventsFile, error) ||
        !readFile(dir, QStringLiteral("incidents.json"), &incidentsFile, error) ||
        !readFile(dir, QStringLiteral("chat.json"), &chatFile, error) ||
        !readFile(dir, QStringLiteral("account.json"), &accountFile, error) ||
        !readFile(dir, QStringLiteral("demo.json"), &demoFile, error))
        return false;

    {
        // After an error the following blocks still run; fail() keeps the first message, and the
        // last line of this method turns it into the result.
        Reader r(machineFile, QStringLiteral("machine.json"), error);
        health = r.object(QStringLiteral("health"), true);
        machineCount = int(r.number(QStringLiteral("machine_count"), 1, 1, 1000));
        node = r.text(QStringLiteral("node"), QStringLiteral("local"));
        warmupS = r.number(QStringLiteral("warmup_s"), 0, 0, 3600);
        sampleEveryS = r.number(QStringLiteral("sample_every_s"), 2, 0.1, 3600);
        historySamples = int(r.number(QStringLiteral("history_samples"), 30, 1, 10000));
        uptimeAtStartS = r.number(QStringLiteral("uptime_at_start_s"), 0, 0, 1e10);
        cpu = readWave(r.child(QStringLiteral("cpu")));
        memory = readWave(r.child(QStringLiteral("memory")));
        Reader disk = r.child(QStringLiteral("disk"));
        diskStart = disk.number(QStringLiteral("start"), 50, 0, 100, true);
        diskPerHour = disk.number(QStringLiteral("per_hour"), 0, -100, 100);
        disk.finish();
        containers = readServices(r, QStringLiteral("containers"));
        processes = readServices(r, QStringLiteral("processes"));
        watchers = r.object(QStringLiteral("watchers"), true);
        r.finish();
    }
    {
        Reader r(eventsFile, QStringLiteral("events.json"), error);
        keep = int(r.number(QStringLiteral("keep"), 50, 1, 100000));
        for (Reader e : r.objects(QStringLiteral("history"))) {
            const double ago = e.number(QStringLiteral("ago_s"), 0, 0, 1e9, true);
            history.append({ago, readEvent(e)});
            e.finish();
        }
        Reader s = r.child(QStringLiteral("stream"));
        streamFirstS = s.number(QStringLiteral("first_after_s"), 0, 0, 1e9, true);
        // The lower limit keeps the stream moving: with 0, advance() would find an event due at
        // the same moment without end.
        streamEveryS = s.number(QStringLiteral("every_s"), 10, 0.1, 1e9, true);
        for (Reader e : s.objects(QStringLiteral("events"), true)) {
            stream.append(readEvent(e));
            e.finish();
        }
        // emitStreamEvent() divides by the size of this list, so it must not be empty.
        if (stream.isEmpty())
            s.fail(QStringLiteral("\"events\" must not be empty"));
        s.finish();
        r.finish();
    }
    {
        Reader r(incidentsFile, QStringLiteral("incidents.json"), error);
        for (Reader i : r.objects(QStringLiteral("incidents"), true))
            incidents.append(readIncident(i, true));
        onDemand = readPlan(r.child(QStringLiteral("on_demand")));
        r.finish();
    }
    {
        Reader r(chatFile, QStringLiteral("chat.json"), error);
        tokenPauseMs = int(r.number(QStringLiteral("token_pause_ms"), 40, 0, 10000));
        for (Reader reply : r.objects(QStringLiteral("replies")))
            replies.append(readReply(reply, true));
        fallback = readReply(r.child(QStringLiteral("fallback")), false);
        r.finish();
    }
    {
        Reader r(accountFile, QStringLiteral("account.json"), error);
        Reader costs = r.child(QStringLiteral("costs"));
        previousDays = costs.numbers(QStringLiteral("previous_days"));
        todayCost = costs.number(QStringLiteral("today"), 0, 0, 1e6);
        costs.finish();
        Reader relay = r.child(QStringLiteral("relay"));
        channel = relay.text(QStringLiteral("channel"));
        signingKey = relay.text(QStringLiteral("signing_key"));
        if (relay.has(QStringLiteral("phone"))) {
            Reader phone = relay.child(QStringLiteral("phone"));
            phoneName = phone.text(QStringLiteral("name"), {}, true);
            phoneAfterS = phone.number(QStringLiteral("appears_after_s"), 0, 0, 1e9, true);
            phone.finish();
        }
        relay.finish();
        r.finish();
    }
    {
        Reader r(demoFile, QStringLiteral("demo.json"), error);
        demoBreaksInS = r.number(QStringLiteral("breaks_in_s"), 30, 0, 3600);
        demoContainer = r.text(QStringLiteral("container"), {}, true);
        demo = readIncident(r.child(QStringLiteral("incident")), false);
        // For a container named web the text must contain 'web' with its quotes. After an earlier
        // error the test is skipped, as either text may then be empty.
        if (r.ok() && !demo.triggerDetail.contains(QLatin1Char('\'') + demoContainer + QLatin1Char('\'')))
            r.fail(QStringLiteral("the incident's trigger_detail must name the container in single quotes"));
        r.finish();
    }
    // Text left in `error` from before would count as a failure, so pass in an empty one.
    return error->isEmpty();
}

// ---- the state ------------------------------------------------------------------------------------

namespace {

// Slot numbers from 0 up are indexes into the incidents. These two mark a thing without an
// incident and the demo's incident.
constexpr int kNoSlot = -1;
constexpr int kDemoSlot = -2;

// An event as it is listed now. `at` and `expiresAt` are simulated seconds, negative for what
// happened before the start; `sessionId` ties the event to the task that deals with it.
struct Event {
    qint64 id = 0;
    QString severity;
    QString summary;
    QString machine;
    QString pattern;
    QJsonArray spikes;
    QString sessionId;
    double at = 0;
    double expiresAt = kNever;
    int slot = kNoSlot; // the incident that raised it
};

// Keeps times instead of a state; status() compares them with `now`. `approvedAt`, `finishedAt`
// and `stoppedAfter` are below 0 until they apply, and approval sets `finishedAt` ahead of time to
// the planned end.
struct Task {
    QString id;
    QString triggerType;
    QString triggerDetail;
    bool query = false;
    Plan plan;
    double createdAt = 0;
    double readyAt = 0;
    double approvedAt = -1;
    double finishedAt = -1;
    bool rejected = false;
    bool settled = false;  // the consequences of the end have happened
    int stoppedAfter = -1; // results done when the user stopped it
    int slot = kNoSlot;
};

// The present round of one incident. `taskId` names the task whose end counts for it, `eventId` is
// 0 when no event is tied to it (real ids start at 1001), and `load` is an index into State::loads
// or -1.
struct Slot {
    double nextStartAt = kNever;
    QString taskId;
    qint64 eventId = 0;
    qsizetype load = -1;
};

// Extra usage from `from` up to, but not including, `to`. Ended loads stay in the list, so the
// histories still show them.
struct Load {
    double from = 0;
    double to = kNever;
    double cpu = 0;
    double memory = 0;
};

} // namespace

// The changing part of the simulation. Times are simulated seconds since the start, except those
// whose names end in Ms. advance() moves `now` forward, and the handlers call it before they use
// the rest.
struct SimulatedEngine::State {
    const Data &data;
    double speed = 1;
    qint64 startMs = 0;
    std::function<qint64()> wallMs;
    double now = 0; // simulated seconds the state has been brought up to

    QList<Event> events; // oldest first
    qint64 nextEventId = 1001;
    // Both the due time and the template of the next stream event follow from this count.
    int streamCount = 0;
    // One use count for each template in Data::stream; start() sizes it before the first stream
    // event.
    QList<int> templateUses;
    QList<Task> tasks;
    int taskCounter = 0;
    QList<Slot> incidentSlots;
    // Entries are added and ended but not removed, so the indexes held in slots stay right.
    QList<Load> loads;
    // Container name to the state an incident forces on it.
    QHash<QString, QString> containerOverrides;
    QJsonObject watchers;
    double demoBreakAt = -1; // below 0: no demo container
    // Set when the demo incident starts, so advance() does not start it again while demoBreakAt
    // lies in the past.
    bool demoBroken = false;

    explicit State(const Data &d) : data(d) {}

    // ---- time ----
    qint64 epochMs(double simSeconds) const { return startMs + qint64(simSeconds * 1000.0 / speed); }
    // Unix time for the replies. At speed 10, simulated second 60 lies 6 real seconds after the
    // start.
    double epochSeconds(double simSeconds) const { return double(epochMs(simSeconds)) / 1000.0; }

    // ---- metrics ----
    double load(double t, bool cpu) const {
        // Loads that overlap add up; metric() limits the sum.
        double total = 0;
        for (const Load &l : loads) {
            if (t >= l.from && t < l.to)
                total += cpu ? l.cpu : l.memory;
        }
        return total;
    }
    double metric(const Wave &w, double t, bool cpu) const {
        // Noise changes once per sample: with 2-second samples, the times from 4 up to 6 share k =
        // 2. Times before the start are held at 0, as a negative number must not be cast to an
        // unsigned one.
        const quint64 k = quint64(std::max(0.0, std::floor(t / data.sampleEveryS)));
        // The salts 17 and 91 keep CPU and memory noise apart, and percent() holds the sum from
        // 0.5 to 99.5 however large the load.
        return percent(w.base + w.swing * std::sin(2 * kPi * t / w.periodS) + w.jitter * noise(k, cpu ? 17 : 91) +
                       load(t, cpu));
    }
    double cpuNow() const { return metric(data.cpu, now, true); }
    double memoryNow() const { return metric(data.memory, now, false); }
    // A straight line: a start of 50 with 2 per hour gives 53 after 5400 simulated seconds.
    double diskNow() const { return percent(data.diskStart + data.diskPerHour * now / 3600.0); }
    QJsonArray history(const Wave &w, bool cpu) const {
        QJsonArray out;
        if (now < data.warmupS)
            return out;
        const qint64 last = qint64(std::floor(now / data.sampleEveryS));
        // The window ends at the present sample and holds at most historySamples. With 30 samples
        // of 2 seconds and no warm-up, time 100 gives samples 21 to 50; a warm-up of 60 seconds
        // moves the first one to 30.
        const qint64 first =
            std::max<qint64>(qint64(std::ceil(data.warmupS / data.sampleEveryS)), last - data.historySamples + 1);
        // Values are computed anew from the sample number and not stored.
        for (qint64 k = first; k <= last; ++k)
            out.append(metric(w, double(k) * data.sampleEveryS, cpu));
        return out;
    }

    QString expand(QString text, const QString &value = {}, const QString &summary = {}) const {
        // The figures are those of `now`, so `now` must be right before a text is expanded.
        text.replace(QStringLiteral("{cpu}"), QString::number(cpuNow(), 'f', 0));
        text.replace(QStringLiteral("{memory}"), QString::number(memoryNow(), 'f', 0));
        text.replace(QStringLiteral("{disk}"), QString::number(diskNow(), 'f', 0));
        text.replace(QStringLiteral("{value}"), value);
        // Comes last, so a placeholder inside the inserted summary stays as it is.
        text.replace(QStringLiteral("{summary}"), summary);
        return text;
    }

    // ---- services ----
    static QString stateAt(const Service &s, double t) {
        // Without a phase for good the list repeats: running 60 and exited 20 make a cycle of 80,
        // so time 150 falls at 70, which is exited. With a phase for good the time is not wrapped,
        // and the walk ends there.
        double total = 0;
        for (const Phase &p : s.phases) {
            if (p.forS < 0)
                break;
            total += p.forS;
        }
        bool cycles = true;
        for (const Phase &p : s.phases)
            cycles = cycles && p.forS > 0;
        double pos = cycles && total > 0 ? std::fmod(t, total) : t;
        for (const Phase &p : s.phases) {
            if (p.forS < 0 || pos < p.forS)
                return p.state;
            pos -= p.forS;
        }
        // Covers a rounding rest that passes the last phase.
        return s.phases.last().state;
    }

    // ---- events ----
    Event &addEvent(const EventTemplate &e, double at, const QString &value = {}) {
        // Placeholders are replaced once, here, so the text does not follow later figures.
        Event event;
        event.id = nextEventId++;
        event.severity = e.severity;
        event.summary = expand(e.summary, value);
        event.machine = e.machine;
        event.pattern = e.pattern;
        const qint64 ms = epochMs(at);
        for (qsizetype i = 0; i < e.spikes.size(); ++i) {
            // The last spike falls on the event and the others lie one sample apart before it:
            // three spikes with 2-second samples at speed 1 come 4, 2 and 0 seconds earlier. The
            // gap is divided by the speed because `ms` is real time.
            const qint64 ts = ms - qint64((e.spikes.size() - 1 - i) * data.sampleEveryS * 1000 / speed);
            event.spikes.append(
                QJsonObject{{QStringLiteral("ts"),
                             QDateTime::fromMSecsSinceEpoch(ts).toLocalTime().toString(QStringLiteral("HH:mm:ss"))},
                            {QStringLiteral("value"), e.spikes[i]}});
        }
        event.at = at;
        // Without a duration expiresAt stays at kNever and the event does not expire.
        if (e.lastsS > 0)
            event.expiresAt = at + e.lastsS;
        events.append(event);
        // Drops from the front, where the oldest are. `keep` is at least 1, so the new event stays
        // and the returned reference holds until the list changes again.
        while (events.size() > data.keep)
            events.removeFirst();
        return events.last();
    }
    // Does nothing for an id that is gone, so a slot may still name an event that expired, was
    // resolved or was pushed out.
    void removeEvent(qint64 id) {
        events.removeIf([id](const Event &e) { return e.id == id; });
    }
    Event *findEvent(qint64 id) {
        for (Event &e : events) {
            if (e.id == id)
                return &e;
        }
        return nullptr;
    }
    void emitStreamEvent(double at) {
        // Templates take turns, and each steps through its own values. With 3 templates, count 4
        // picks template 1 for the second time and so its second value, if it has one.
        const int index = streamCount % int(data.stream.size());
        const EventTemplate &e = data.stream[index];
        const int use = templateUses[index]++;
        addEvent(e, at, e.values.isEmpty() ? QString() : e.values[use % e.values.size()]);
        // Without this step advance() would find the same stream event due again.
        ++streamCount;
    }

    // ---- tasks ----
    Task *findTask(const QString &id) {
        for (Task &t : tasks) {
            if (t.id == id)
                return &t;
        }
        return nullptr;
    }
    // Works on a copy and fills in the figures of the moment the task is made. Steps and results
    // keep their text as written.
    Plan expandPlan(Plan plan, const QString &summary = {}) const {
        plan.diagnosis = expand(plan.diagnosis, {}, summary);
        plan.closing = expand(plan.closing, {}, summary);
        return plan;
    }
    Task &addTask(const QString &prefix, const QString &triggerType, const QString &triggerDetail, const Plan &plan,
                  int slot) {
        Task task;
        // One counter serves the different prefixes, and a removed task does not free its number,
        // so ids stay unique: diag-2 is followed by chat-3.
        task.id = QStringLiteral("%1-%2").arg(prefix).arg(++taskCounter);
        task.triggerType = triggerType;
        task.triggerDetail = triggerDetail;
        task.plan = plan;
        task.createdAt = now;
        task.readyAt = now + plan.planningS;
        task.slot = slot;
        tasks.append(task);
        // The reference holds until the list of tasks changes.
        return tasks.last();
    }
    QString status(const Task &task) const {
        // The order of the tests matters: a finished task has approvedAt set too, so the end is
        // tested before the approval. Approved at 10 with a run of 9 seconds, a task is executing
        // until 19 and then takes the plan's outcome.
        if (task.query)
            return QStringLiteral("complete");
        if (task.rejected)
            return QStringLiteral("rejected");
        if (task.finishedAt >= 0 && now >= task.finishedAt)
            return task.stoppedAfter >= 0 ? QStringLiteral("failed") : task.plan.outcome;
        if (task.approvedAt >= 0)
            return QStringLiteral("executing");
        return now < task.readyAt ? QStringLiteral("planning") : QStringLiteral("awaiting_approval");
    }
    bool active(const Task &task) const {
        // diagnose() returns an active task instead of making a second one, and a follow-up
        // message does not replace its plan.
        const QString s = status(task);
        return s == QLatin1String("planning") || s == QLatin1String("awaiting_approval") ||
               s == QLatin1String("executing");
    }
    // The results done by simulated time `t`.
    int resultsDone(const Task &task, double t) const {
        if (task.approvedAt < 0)
            return 0;
        int done = 0;
        // Approved at 10 with results of 2, 3 and 4 seconds, these end at 12, 15 and 19. At 15 two
        // are done, as a step that ends exactly at `t` counts.
        double at = task.approvedAt;
        for (const StepResult &r : task.plan.results) {
            at += r.takesS;
            if (at > t)
                break;
            ++done;
        }
        // A stopped task keeps the number it had at the stop, however much later this is asked.
        return task.stoppedAfter >= 0 ? std::min(done, task.stoppedAfter) : done;
    }
    // The task as the engine reports it; `final` as it will be once its run has ended.
    QJsonObject taskJson(const Task &task, bool final = false) const {
        // `final` serves the approve reply, which is built at once but delivered at the end of the
        // run.
        const QString st =
            final ? (task.stoppedAfter >= 0 ? QStringLiteral("failed") : task.plan.outcome) : status(task);
        QJsonObject o{{QStringLiteral("session_id"), task.id},
                      {QStringLiteral("status"), st},
                      {QStringLiteral("trigger_type"), task.triggerType},
                      {QStringLiteral("trigger_detail"), task.triggerDetail},
                      {QStringLiteral("created_at"), epochSeconds(task.createdAt)},
                      {QStringLiteral("total_cost_usd"), cents(task.plan.costUsd)}};
        // A query sends its answer as the diagnosis with an empty list of results; risk and steps
        // are left out.
        if (task.query) {
            o.insert(QStringLiteral("kind"), QStringLiteral("query"));
            o.insert(QStringLiteral("diagnosis"), task.plan.diagnosis);
            o.insert(QStringLiteral("step_results"), QJsonArray());
            return o;
        }
        const bool ended = st == QLatin1String("complete") || st == QLatin1String("failed");
        // The plan is known from the moment the task is made, but it stays hidden until the
        // planning time is over.
        if (st == QLatin1String("planning")) {
            o.insert(QStringLiteral("diagnosis"), QString());
            o.insert(QStringLiteral("steps"), QJsonArray());
        } else {
            // Once the run is over, the closing words take the place of the diagnosis.
            o.insert(QStringLiteral("diagnosis"), ended ? task.plan.closing : task.plan.diagnosis);
            o.insert(QStringLiteral("risk"), task.plan.risk);
            o.insert(QStringLiteral("steps"), task.plan.steps);
        }
        QJsonArray results;
        const int done = final ? (task.stoppedAfter >= 0 ? task.stoppedAfter : int(task.plan.results.size()))
                               : resultsDone(task, now);
        for (int i = 0; i < done; ++i) {
            const StepResult &r = task.plan.results[i];
            QJsonObject result{{QStringLiteral("command"), r.command},
                               {QStringLiteral("stdout"), r.out},
                               {QStringLiteral("stderr"), r.err},
                               {QStringLiteral("exit_code"), r.exitCode}};
            if (r.retried)
                result.insert(QStringLiteral("retried"), true);
            results.append(result);
        }
        o.insert(QStringLiteral("step_results"), results);
        // The scripted summary belongs to a full run, so a stopped one goes without.
        if (ended && task.stoppedAfter < 0 && !task.plan.summary.isEmpty())
            o.insert(QStringLiteral("summary"), task.plan.summary);
        return o;
    }

    // ---- incidents ----
    const Incident &incident(int slot) const { return slot == kDemoSlot ? data.demo : data.incidents[slot]; }
    Slot &slotState(int slot) { return slot == kDemoSlot ? demoSlot : incidentSlots[slot]; }
    // Kept apart from incidentSlots, so advance() does not look at its nextStartAt; the demo
    // starts through demoBreakAt.
    Slot demoSlot;

    void startIncident(int slot, double at) {
        const Incident &def = incident(slot);
        Slot &s = slotState(slot);
        // Taken off the schedule first, or advance() would find the same start due again.
        s.nextStartAt = kNever;
        // The event of the round before may still be listed, for instance after its task was
        // rejected.
        if (s.eventId)
            removeEvent(s.eventId);
        // The old load ends where the new round begins, so the two do not add up; std::min leaves
        // an earlier end alone.
        if (s.load >= 0)
            loads[s.load].to = std::min(loads[s.load].to, at);
        if (def.cpuLoad > 0 || def.memoryLoad > 0) {
            loads.append({at, kNever, def.cpuLoad, def.memoryLoad});
            s.load = loads.size() - 1;
        }
        if (!def.container.isEmpty())
            containerOverrides.insert(def.container, def.containerState);
        // The task comes first because the event carries its id. The load is in place by now, so
        // {cpu} and {memory} in the texts include it.
        Task &task = addTask(QStringLiteral("inc-") + def.id, QStringLiteral("event"), def.triggerDetail,
                             expandPlan(def.plan), slot);
        Event &event = addEvent(def.event, at);
        event.sessionId = task.id;
        event.slot = slot;
        s.taskId = task.id;
        s.eventId = event.id;
    }

    // A run has ended: its incident heals (or not), its event goes, the incident may come back.
    void settle(Task &task, double at) {
        // Set before the returns below, or advance() would find the same end due again.
        task.settled = true;
        // Neither a stopped run nor a plan with the outcome "failed" counts as a fix.
        const bool fixed = task.stoppedAfter < 0 && task.plan.outcome == QLatin1String("complete");
        if (task.slot == kNoSlot) {
            if (fixed) {
                for (const Event &e : std::as_const(events)) {
                    if (e.sessionId == task.id) {
                        removeEvent(e.id);
                        // The removal has changed the list being walked, so the loop must end
                        // here.
                        break;
                    }
                }
            }
            return;
        }
        const Incident &def = incident(task.slot);
        Slot &s = slotState(task.slot);
        // startIncident() and diagnose() put a newer task into the slot; the end of the one before
        // must not close the newer round.
        if (s.taskId != task.id)
            return; // an older round
        if (s.eventId) {
            removeEvent(s.eventId);
            s.eventId = 0;
        }
        if (s.load >= 0)
            loads[s.load].to = std::min(loads[s.load].to, at);
        // The event and the load go after a failed run as well, but the forced container state
        // stays until a run fixes it.
        if (fixed && !def.container.isEmpty())
            containerOverrides.remove(def.container);
        // The follow-up events also come after a failed run, but not after one the user stopped.
        if (task.stoppedAfter < 0) {
            for (const EventTemplate &e : def.after)
                addEvent(e, at);
        }
        // An incident without again_after_s gets an infinite time here and is not scheduled.
        s.nextStartAt = at + def.againAfterS;
    }

    void reject(Task &task) {
        // Nothing was repaired, so event, load and container state stay; startIncident() clears
        // the old event and load when the next round comes.
        task.rejected = true;
        task.settled = true;
        // A task that no longer leads its slot must not move the incident's next start.
        if (task.slot != kNoSlot && slotState(task.slot).taskId == task.id)
            slotState(task.slot).nextStartAt = now + incident(task.slot).againAfterS;
    }

    // ---- the clock ----
    // Brings everything up to simulated time t, one happening at a time in time order.
    void advance(double t) {
        enum class Kind { Stream, Start, Settle, DemoBreak, Expire };
        // The search begins anew after each happening, because one can bring others: an incident
        // adds an event that may expire, and a settled task may schedule the next round. Each case
        // must change what made it due, or the loop would not end.
        for (;;) {
            double when = kNever;
            Kind kind = Kind::Stream;
            qsizetype index = -1;
            const auto consider = [&](double at, Kind k, qsizetype i) {
                // Strictly earlier wins, so at equal times the order of the calls decides: stream,
                // starts, ends, the demo, then expiries.
                if (at <= t && at < when) {
                    when = at;
                    kind = k;
                    index = i;
                }
            };
            consider(data.streamFirstS + streamCount * data.streamEveryS, Kind::Stream, 0);
            for (qsizetype i = 0; i < incidentSlots.size(); ++i)
                consider(incidentSlots[i].nextStartAt, Kind::Start, i);
            for (qsizetype i = 0; i < tasks.size(); ++i) {
                if (!tasks[i].settled && tasks[i].finishedAt >= 0)
                    consider(tasks[i].finishedAt, Kind::Settle, i);
            }
            if (demoBreakAt >= 0 && !demoBroken)
                consider(demoBreakAt, Kind::DemoBreak, 0);
            for (qsizetype i = 0; i < events.size(); ++i)
                consider(events[i].expiresAt, Kind::Expire, i);
            if (index < 0)
                break;
            // Set before the case runs, so tasks and texts made in it carry the time of the
            // happening and not that of the request.
            now = when;
            switch (kind) {
            case Kind::Stream:
                emitStreamEvent(when);
                break;
            case Kind::Start:
                startIncident(int(index), when);
                break;
            case Kind::Settle:
                settle(tasks[index], when);
                break;
            case Kind::DemoBreak:
                demoBroken = true;
                startIncident(kDemoSlot, when);
                break;
            case Kind::Expire:
                events.removeAt(index);
                break;
            }
        }
        // Covers the rest of the way to `t` after the last happening; an earlier `t` does not turn
        // the time back.
        now = std::max(now, t);
    }
};

// ---- the engine ------------------------------------------------------------------------------------

SimulatedEngine::SimulatedEngine(FakeEngine &engine, QObject *parent)
    : QObject(parent), m_engine(&engine), m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

// The handlers refer to this object's state: an engine that outlives it answers 503 instead.
SimulatedEngine::~SimulatedEngine() {
    if (!m_engine)
        return;
    const ScriptedReply gone =
        ScriptedReply::json(QJsonObject{{QStringLiteral("error"), QStringLiteral("the simulation has ended")}}, 503);
    for (const auto &[method, path] : std::as_const(m_installed))
        m_engine->setReply(method, path, gone);
    // The fallback is not listed in m_installed, so it is taken off separately.
    m_engine->setFallback(nullptr);
}

bool SimulatedEngine::load(const QString &dataDirectory, QString *error) {
    // Filled as a new object, so a failed load leaves earlier data in place.
    auto data = std::make_unique<Data>();
    // The readers need an empty text to begin with, while `error` may be null or hold an old
    // message.
    QString problem;
    // The State and the handlers refer to *m_data, so it must not be replaced once start() has
    // run.
    if (m_state)
        problem = QStringLiteral("the simulation has started already");
    else
        data->load(dataDirectory, &problem);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    m_data = std::move(data);
    return true;
}

// Zero and negative speeds become 1. start() copies the speed into the State while elapsed() reads
// the member, so a later change would make the two disagree.
void SimulatedEngine::setSpeed(double speed) { m_speed = speed > 0 ? speed : 1.0; }

// start() takes its zero point from this clock, so the clock has to be set before.
void SimulatedEngine::setClock(Clock clock) { m_clock = std::move(clock); }

// Turns real time since start() into simulated seconds, the reverse of State::epochMs(): 1500 ms
// at speed 10 are 15.
double SimulatedEngine::elapsed() const { return double(m_clock() - m_startMs) / 1000.0 * m_speed; }

void SimulatedEngine::start() {
    Q_ASSERT(m_data);
    m_startMs = m_clock();
    m_state = std::make_unique<State>(*m_data);
    State &s = *m_state;
    s.speed = m_speed;
    s.startMs = m_startMs;
    // A copy, because a POST to the watchers route changes it while the data stays as read.
    s.watchers = m_data->watchers;
    s.templateUses = QList<int>(m_data->stream.size(), 0);
    for (const Incident &incident : m_data->incidents) {
        Slot slot;
        slot.nextStartAt = incident.startsAfterS;
        s.incidentSlots.append(slot);
    }
    // What happened before the engine was started, oldest first.
    auto history = m_data->history;
    // A larger age is older, so 300 comes before 60. State::events must be oldest first, since
    // addEvent() drops from the front and the list is sent in reverse.
    std::sort(history.begin(), history.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    // Times before the start are negative. An event aged 600 seconds that lasts 60 has expired at
    // -540, and the first advance() removes it. Without `values` the text for {value} is empty.
    for (const auto &[ago, event] : history)
        s.addEvent(event, -ago, event.values.value(0));
    // Comes last because the handlers hold references to the state built above.
    install();
}

void SimulatedEngine::install() {
    State &s = *m_state;
    const Data &d = *m_data;
    // Registers a GET route and notes it for the destructor. The state is brought up to the
    // request's time before `reply` runs, so the replies can use `now` directly.
    const auto get = [this](const QString &path, std::function<QJsonValue()> reply) {
        m_installed.append({QStringLiteral("GET"), path});
        m_engine->setHandler(QStringLiteral("GET"), path, [this, reply](const RecordedRequest &) {
            m_state->advance(elapsed());
            return ScriptedReply::json(reply());
        });
    };
    // The same for POST, with the JSON object of the body handed on.
    const auto post = [this](const QString &path, std::function<ScriptedReply(const QJsonObject &)> reply) {
        m_installed.append({QStringLiteral("POST"), path});
        m_engine->setHandler(QStringLiteral("POST"), path, [this, reply](const RecordedRequest &request) {
            m_state->advance(elapsed());
            return reply(request.jsonBody().object());
        });
    };
    const QJsonObject ok{{QStringLiteral("ok"), true}};
    const auto notFound = [](const QString &id) {
        return ScriptedReply::json(QJsonObject{{QStringLiteral("error"), QStringLiteral("task %1 not found").arg(id)}},
                                   404);
    };
    get(QStringLiteral("/health"), [&d] { return d.health; });

    get(QStringLiteral("/api/v1/machines/stats"), [&s, &d] {
        // The histories stay empty during the warm-up, while the current figures are there from
        // the start.
        const QJsonObject node{{QStringLiteral("cpu_history"), s.history(d.cpu, true)},
                               {QStringLiteral("memory_history"), s.history(d.memory, false)},
                               {QStringLiteral("disk_percent"), s.diskNow()},
                               {QStringLiteral("uptime"), formatUptime(d.uptimeAtStartS + s.now)},
                               {QStringLiteral("cpu_current"), s.cpuNow()},
                               {QStringLiteral("memory_current"), s.memoryNow()}};
        return QJsonObject{{QStringLiteral("machine_count"), d.machineCount},
                           {QStringLiteral("stats"), QJsonObject{{d.node, node}}}};
    });

    get(QStringLiteral("/api/v1/relay/status"), [this, &s, &d] {
        QJsonArray phones;
        // The phone appears by simulated time, but last_seen is real time, one second before the
        // reply, so it looks just seen at each request.
        if (s.now >= d.phoneAfterS)
            phones.append(QJsonObject{{QStringLiteral("name"), d.phoneName},
                                      {QStringLiteral("last_seen"), double(m_clock()) / 1000.0 - 1.0}});
        QJsonObject o{{QStringLiteral("signing_key"), d.signingKey}, {QStringLiteral("phones_online"), phones}};
        if (!d.channel.isEmpty())
            o.insert(QStringLiteral("channel"), d.channel);
        return o;
    });

    get(QStringLiteral("/api/v1/tasks"), [&s] {
        QJsonArray list;
        for (auto it = s.tasks.crbegin(); it != s.tasks.crend(); ++it) // newest first
            list.append(s.taskJson(*it));
        return list;
    });

    get(QStringLiteral("/api/v1/events"), [&s] {
        QJsonArray list;
        for (auto it = s.events.crbegin(); it != s.events.crend(); ++it) { // newest first
            // The detail is sent as JSON text inside a string, not as a nested object; without
            // pattern and spikes the text is {}.
            QJsonObject detail;
            if (!it->pattern.isEmpty())
                detail.insert(QStringLiteral("pattern"), it->pattern);
            if (!it->spikes.isEmpty())
                detail.insert(QStringLiteral("spikes"), it->spikes);
            QJsonObject e{
                {QStringLiteral("id"), it->id},
                {QStringLiteral("severity"), it->severity},
                {QStringLiteral("summary"), it->summary},
                {QStringLiteral("machine"), it->machine},
                {QStringLiteral("created_at"), s.epochSeconds(it->at)},
                {QStringLiteral("detail"), QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact))}};
            if (!it->sessionId.isEmpty())
                e.insert(QStringLiteral("session_id"), it->sessionId);
            list.append(e);
        }
        return list;
    });

    get(QStringLiteral("/api/v1/watched/status"), [&s, &d] {
        // Watched names come first, in their own order, and `all` adds the scripted services not
        // named yet. A name without a script is reported as running.
        const auto listed = [&s](const QList<Service> &services, const QString &key, bool all) {
            QStringList names;
            for (const QJsonValue &v : s.watchers.value(key).toArray())
                names.append(v.toString());
            if (all) {
                for (const Service &service : services) {
                    if (!names.contains(service.name))
                        names.append(service.name);
                }
            }
            QJsonArray out;
            for (const QString &name : std::as_const(names)) {
                QString state = QStringLiteral("running");
                for (const Service &service : services) {
                    if (service.name == name)
                        state = State::stateAt(service, s.now);
                }
                // A state forced by an incident wins over the scripted phase.
                state = s.containerOverrides.value(name, state);
                out.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("state"), state}});
            }
            return out;
        };
        QJsonArray containers = listed(d.containers, QStringLiteral("containers"),
                                       s.watchers.value(QStringLiteral("watch_all_containers")).toBool());
        // The demo container is listed from the break request until the clean-up, as running while
        // no incident has set its state.
        if (s.demoBreakAt >= 0)
            containers.append(QJsonObject{
                {QStringLiteral("name"), d.demoContainer},
                {QStringLiteral("state"), s.containerOverrides.value(d.demoContainer, QStringLiteral("running"))}});
        return QJsonObject{{QStringLiteral("containers"), containers},
                           {QStringLiteral("processes"), listed(d.processes, QStringLiteral("processes"), false)}};
    });

    get(QStringLiteral("/api/v1/costs/summary"), [this, &s, &d] {
        QJsonArray days;
        double total = 0;
        const QDate today = QDateTime::fromMSecsSinceEpoch(m_clock()).toLocalTime().date();
        for (qsizetype i = 0; i < d.previousDays.size(); ++i) {
            // previousDays is oldest first and ends with yesterday: of 3 entries, number 0 is
            // three days back and number 2 is one.
            const QDate day = today.addDays(-(d.previousDays.size() - i));
            days.append(QJsonObject{{QStringLiteral("day"), day.toString(Qt::ISODate)},
                                    {QStringLiteral("total"), d.previousDays[i]}});
            total += d.previousDays[i];
        }
        double todayTotal = d.todayCost;
        // A task counts in full from the moment it is made, whatever its state.
        for (const Task &t : std::as_const(s.tasks))
            todayTotal += t.plan.costUsd;
        days.append(QJsonObject{{QStringLiteral("day"), today.toString(Qt::ISODate)},
                                {QStringLiteral("total"), cents(todayTotal)}});
        return QJsonObject{{QStringLiteral("days"), days}, {QStringLiteral("total"), cents(total + todayTotal)}};
    });

    get(QStringLiteral("/api/v1/config/watchers"), [&s] { return s.watchers; });
    post(QStringLiteral("/api/v1/config/watchers"), [&s, ok](const QJsonObject &body) {
        // A key in the body replaces its old value as a whole, lists included; keys not sent stay.
        for (auto it = body.begin(); it != body.end(); ++it)
            s.watchers.insert(it.key(), it.value());
        return ScriptedReply::json(ok);
    });
    // This route and the next accept the request and change nothing but the clock.
    post(QStringLiteral("/api/v1/watchers/grace"), [ok](const QJsonObject &) { return ScriptedReply::json(ok); });
    post(QStringLiteral("/api/v1/app-event"), [ok](const QJsonObject &) { return ScriptedReply::json(ok); });

    post(QStringLiteral("/api/v1/events/resolve"), [&s](const QJsonObject &body) {
        const QString summary = body.value(QStringLiteral("summary")).toString();
        const QString machine = body.value(QStringLiteral("machine")).toString(QStringLiteral("local"));
        const bool prefix = body.value(QStringLiteral("prefix")).toBool();
        // An empty summary must match nothing; with `prefix` set it would otherwise match all
        // events of the machine.
        const qsizetype removed = s.events.removeIf([&](const Event &e) {
            return !summary.isEmpty() && e.machine == machine &&
                   (prefix ? e.summary.startsWith(summary) : e.summary == summary);
        });
        return ScriptedReply::json(QJsonObject{{QStringLiteral("resolved"), removed}});
    });

    // "Diagnose & fix" of an event: its incident's plan again, or a look at it on demand.
    const auto diagnose = [&s, &d](const QString &summary, std::optional<qint64> eventId) {
        // An id that is no longer listed falls through to the search by summary, which starts at
        // the newest event.
        Event *event = eventId ? s.findEvent(*eventId) : nullptr;
        for (auto it = s.events.rbegin(); !event && it != s.events.rend(); ++it) {
            if (it->summary == summary)
                event = &*it;
        }
        // A task that is still open for this event is returned as it is, so asking twice does not
        // make two.
        if (event && !event->sessionId.isEmpty()) {
            if (const Task *task = s.findTask(event->sessionId); task && s.active(*task))
                return s.taskJson(*task);
        }
        Task *task = nullptr;
        if (event && event->slot != kNoSlot) {
            const Incident &def = s.incident(event->slot);
            task = &s.addTask(QStringLiteral("inc-") + def.id, QStringLiteral("event"), def.triggerDetail,
                              s.expandPlan(def.plan), event->slot);
            // The new task takes over the slot, so its end settles the incident and that of an
            // older task does not. The planned next start is dropped, or a new round could begin
            // while this task is open.
            s.slotState(event->slot).taskId = task->id;
            s.slotState(event->slot).nextStartAt = kNever;
        } else {
            const QString trigger = event ? event->summary : summary;
            task = &s.addTask(QStringLiteral("diag"), QStringLiteral("event"), trigger,
                              s.expandPlan(d.onDemand, trigger), kNoSlot);
        }
        // This link is how the next request finds the task, and how settle() finds the event of a
        // task without a slot.
        if (event)
            event->sessionId = task->id;
        return s.taskJson(*task);
    };

    // A typed message: a streamed answer, and a task that holds it (or its plan).
    const auto chatReply = [&d](const QString &message) -> const Reply & {
        const QString lower = message.toLower();
        // The order in chat.json decides: the first reply with a matching word wins. Case is
        // ignored and parts of words count, so "disk" matches "Are the Disks full?".
        for (const Reply &reply : d.replies) {
            for (const QString &word : reply.match) {
                if (lower.contains(word.toLower()))
                    return reply;
            }
        }
        return d.fallback;
    };
    const auto answerTask = [&s](const Reply &reply, const QString &message) -> Task & {
        if (reply.plan)
            return s.addTask(QStringLiteral("chat"), QStringLiteral("chat"), message, s.expandPlan(*reply.plan),
                             kNoSlot);
        // A plan that carries nothing but the answer and its cost; `query` below makes status()
        // report it as complete at once.
        Plan answer;
        answer.planningS = 0;
        answer.diagnosis = s.expand(reply.answer);
        answer.costUsd = reply.costUsd;
        Task &task = s.addTask(QStringLiteral("chat"), QStringLiteral("chat"), message, answer, kNoSlot);
        task.query = true;
        return task;
    };

    post(QStringLiteral("/api/v1/command"), [diagnose, chatReply, answerTask, &s](const QJsonObject &body) {
        const QString command = body.value(QStringLiteral("command")).toString();
        // Either key marks a request to diagnose an event; otherwise the text is chat. An event_id
        // that is not a number is ignored, and the summary decides.
        if (body.contains(QStringLiteral("trigger_summary")) || body.contains(QStringLiteral("event_id"))) {
            const QJsonValue id = body.value(QStringLiteral("event_id"));
            return ScriptedReply::json(diagnose(body.value(QStringLiteral("trigger_summary")).toString(),
                                                id.isDouble() ? std::optional<qint64>(id.toInteger()) : std::nullopt));
        }
        return ScriptedReply::json(s.taskJson(answerTask(chatReply(command), command)));
    });

    post(QStringLiteral("/api/v1/command/stream"), [this, chatReply, answerTask, &s, &d](const QJsonObject &body) {
        const QString command = body.value(QStringLiteral("command")).toString();
        const Reply &reply = chatReply(command);
        const Task &task = answerTask(reply, command);
        QList<QJsonValue> events;
        // The task's copy has its placeholders filled in. The text is streamed even when the task
        // still reports an empty diagnosis because it is planning.
        const QString text = task.plan.diagnosis;
        qsizetype from = 0;
        while (from < text.size()) {
            // A piece ends after its space, so the pieces join to the exact text: "The disk is
            // full" becomes "The ", "disk ", "is " and "full".
            qsizetype end = text.indexOf(QLatin1Char(' '), from);
            end = end < 0 ? text.size() : end + 1;
            events.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("token")},
                                      {QStringLiteral("content"), text.mid(from, end - from)}});
            from = end;
        }
        events.append(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("done")}, {QStringLiteral("task"), s.taskJson(task)}});
        // The pause shrinks with the speed and is rounded up: 40 ms at speed 100 is 0.4 and
        // becomes 1.
        return ScriptedReply::eventStream(events, int(std::ceil(d.tokenPauseMs / m_speed)));
    });

    post(QStringLiteral("/api/v1/approve"), [this, &s, notFound](const QJsonObject &body) {
        const QString id = body.value(QStringLiteral("session_id")).toString();
        Task *task = s.findTask(id);
        if (!task)
            return notFound(id);
        const QString status = s.status(*task);
        // A missing `approved` counts as no. A refusal changes a task that has not begun; one that
        // runs or is over is returned unchanged.
        if (!body.value(QStringLiteral("approved")).toBool()) {
            if (status == QLatin1String("planning") || status == QLatin1String("awaiting_approval"))
                s.reject(*task);
            return ScriptedReply::json(s.taskJson(*task));
        }
        if (status == QLatin1String("planning"))
            return ScriptedReply::json(
                QJsonObject{{QStringLiteral("error"), QStringLiteral("task %1 is still planning").arg(id)}}, 409);
        if (status == QLatin1String("awaiting_approval")) {
            // The end is fixed at approval, and advance() settles the task when the clock gets
            // there.
            task->approvedAt = s.now;
            task->finishedAt = s.now + task->plan.runTime();
        } else if (status != QLatin1String("executing")) {
            return ScriptedReply::json(s.taskJson(*task)); // already over
        }
        // The reply comes when the last step has run, as the real engine's does.
        const int waitMs = int(std::ceil((task->finishedAt - s.now) * 1000.0 / m_speed));
        // Approving again during the run starts nothing new and waits for the same end. With 12
        // simulated seconds left at speed 10 the delay is 1200 ms.
        return ScriptedReply::json(s.taskJson(*task, true)).withDelay(std::max(0, waitMs));
    });

    post(QStringLiteral("/api/v1/demo/break"), [this, &s, &d](const QJsonObject &) {
        // demoBreakAt stays set after the break, so a second demo is refused until the clean-up.
        if (s.demoBreakAt >= 0)
            return ScriptedReply::json(
                QJsonObject{{QStringLiteral("error"), QStringLiteral("a demo is already running")}}, 409);
        s.demoBreakAt = s.now + d.demoBreaksInS;
        s.demoBroken = false;
        // Told in real seconds and rounded up: 30 at speed 4 is 7.5 and becomes 8.
        return ScriptedReply::json(QJsonObject{
            {QStringLiteral("ok"), true}, {QStringLiteral("breaks_in_s"), int(std::ceil(d.demoBreaksInS / m_speed))}});
    });
    post(QStringLiteral("/api/v1/demo/cleanup"), [&s, &d, ok](const QJsonObject &) {
        s.demoBreakAt = -1;
        s.demoBroken = false;
        s.containerOverrides.remove(d.demoContainer);
        // Tasks and events are picked by slot number, so those of other incidents stay.
        s.tasks.removeIf([](const Task &t) { return t.slot == kDemoSlot; });
        s.events.removeIf([](const Event &e) { return e.slot == kDemoSlot; });
        s.demoSlot = Slot();
        return ScriptedReply::json(ok);
    });

    // /api/v1/tasks/<id>/message and /api/v1/tasks/<id>/stop.
    m_engine->setFallback([this, &s, chatReply, notFound](const RecordedRequest &request) {
        static const QString prefix = QStringLiteral("/api/v1/tasks/");
        // For /api/v1/tasks/chat-3/stop the parts are chat-3 and stop. The cut is made before the
        // prefix is checked, and the test below refuses other paths.
        const QStringList parts = request.path.mid(prefix.size()).split(QLatin1Char('/'));
        if (request.method != QLatin1String("POST") || !request.path.startsWith(prefix) || parts.size() != 2)
            return ScriptedReply::json(QJsonObject{{QStringLiteral("error"), QStringLiteral("no such endpoint")}}, 404);
        // These requests do not pass through post(), so the clock is brought up here.
        s.advance(elapsed());
        const QString id = QUrl::fromPercentEncoding(parts[0].toUtf8());
        Task *task = s.findTask(id);
        if (!task)
            return notFound(id);
        if (parts[1] == QLatin1String("stop")) {
            const QString status = s.status(*task);
            if (status == QLatin1String("executing")) {
                // Counted while the task still runs. From here on the number marks the run as
                // stopped: status() says failed and settle() sees no fix.
                task->stoppedAfter = s.resultsDone(*task, s.now);
                // Replaces the planned end, so the task is over at once and the next advance()
                // settles it.
                task->finishedAt = s.now;
                task->plan.closing = QStringLiteral("Stopped after %1 of %2 steps.")
                                         .arg(task->stoppedAfter)
                                         .arg(task->plan.results.size());
            } else if (status == QLatin1String("planning") || status == QLatin1String("awaiting_approval")) {
                s.reject(*task);
            }
            // A task that is already over is left alone and still gets ok.
            return ScriptedReply::json(QJsonObject{{QStringLiteral("ok"), true}});
        }
        if (parts[1] != QLatin1String("message"))
            return ScriptedReply::json(QJsonObject{{QStringLiteral("error"), QStringLiteral("no such endpoint")}}, 404);
        // A follow-up: answered like a new message, in the same task.
        const QString message = request.jsonBody().object().value(QStringLiteral("message")).toString();
        const Reply &reply = chatReply(message);
        // An open task keeps its plan; the message then gets the answer text alone, as at the end
        // of this handler.
        if (reply.plan && !s.active(*task)) {
            const Plan plan = s.expandPlan(*reply.plan);
            task->plan = plan;
            task->readyAt = s.now + plan.planningS;
            // The same task starts over, so times and flags are reset together. With the old ones
            // status() would go on reporting the old end, and a task left as settled would be
            // skipped by advance().
            task->approvedAt = task->finishedAt = -1;
            task->rejected = task->settled = task->query = false;
            task->stoppedAfter = -1;
            return ScriptedReply::json(s.taskJson(*task));
        }
        // The answer is not stored: the task keeps its own diagnosis and state.
        return ScriptedReply::json(QJsonObject{{QStringLiteral("session_id"), task->id},
                                               {QStringLiteral("status"), QStringLiteral("complete")},
                                               {QStringLiteral("kind"), QStringLiteral("query")},
                                               {QStringLiteral("diagnosis"), s.expand(reply.answer)}});
    });
}

} // namespace kestro::test
