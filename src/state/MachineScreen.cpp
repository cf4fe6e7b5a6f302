/*
 * Turns a snapshot of the state into the texts, tones and rows of a machine screen. inputsFrom
 * copies the metric values out of AppState, and metrics and uptimeText work from that copy alone.
 * Watched rows take a separate path: each name's status word goes through statusFromRaw, and label
 * and tone can then give the resulting status its wording and colour.
 */
#include "state/MachineScreen.h"

#include "state/AppState.h"

#include <cmath>
#include <limits>

namespace kestro::state::machinescreen {

// statusFromRaw searches this list, so a status missing here would not be recognised and its rows
// would show Unknown.
QList<WatchedStatus> allStatuses() {
    return {WatchedStatus::Running,  WatchedStatus::Stopped,     WatchedStatus::Failed,
            WatchedStatus::NotFound, WatchedStatus::Unreachable, WatchedStatus::Unknown};
}

QString raw(WatchedStatus s) {
    switch (s) {
    case WatchedStatus::Running:
        return QStringLiteral("running");
    case WatchedStatus::Stopped:
        return QStringLiteral("stopped");
    case WatchedStatus::Failed:
        return QStringLiteral("failed");
    case WatchedStatus::NotFound:
        return QStringLiteral("not_found");
    case WatchedStatus::Unreachable:
        return QStringLiteral("unreachable");
    case WatchedStatus::Unknown:
        return QStringLiteral("unknown");
    }
    return {};
}

// Wording for display, kept apart from raw: a change here leaves the parsing of status words
// alone, while a change in raw alters which words statusFromRaw accepts.
QString label(WatchedStatus s) {
    switch (s) {
    case WatchedStatus::Running:
        return QStringLiteral("running");
    case WatchedStatus::Stopped:
        return QStringLiteral("stopped");
    case WatchedStatus::Failed:
        return QStringLiteral("failed");
    case WatchedStatus::NotFound:
        return QStringLiteral("not found");
    case WatchedStatus::Unreachable:
        return QStringLiteral("Docker off");
    case WatchedStatus::Unknown:
        return QStringLiteral("checking…");
    }
    return {};
}

Tone tone(WatchedStatus s) {
    switch (s) {
    case WatchedStatus::Running:
        return Tone::Success;
    case WatchedStatus::Stopped:
        return Tone::Warning;
    case WatchedStatus::Failed:
    case WatchedStatus::NotFound:
        return Tone::Critical;
    // Neither status says how the target itself is doing, so both get the neutral tone.
    case WatchedStatus::Unreachable:
    case WatchedStatus::Unknown:
        return Tone::Tertiary;
    }
    return Tone::Tertiary;
}

std::optional<WatchedStatus> statusFromRaw(const QString &value) {
    for (WatchedStatus s : allStatuses())
        if (raw(s) == value)
            return s;
    return std::nullopt;
}

QString percentText(double value) {
    // This test has to come first: every ordered comparison with NaN is false, so NaN would slip
    // past the range check below and reach the cast.
    if (!std::isfinite(value))
        return QStringLiteral("—");
    const double rounded = std::round(value); // halves away from zero
    // 2^63 is exactly representable; anything at or beyond it does not fit a signed 64-bit integer.
    constexpr double limit = 9223372036854775808.0;
    // Converting an out-of-range double to an integer is undefined, hence the check before the
    // cast. The bounds are uneven because -2^63 itself still fits while 2^63 does not.
    if (rounded >= limit || rounded < -limit)
        return QStringLiteral("—");
    return QString::number(static_cast<qint64>(rounded)) + QLatin1Char('%');
}

namespace {
// Values are scaled, not clamped: 50 becomes 0.5 and 120 becomes 1.2. An empty history stays
// empty.
QList<double> fractions(const QList<double> &percents) {
    QList<double> out;
    out.reserve(percents.size());
    for (double v : percents)
        out.append(v / 100.0);
    return out;
}
} // namespace

QList<Metric> metrics(const Inputs &in) {
    // Until the first metrics arrive the inputs may still hold their zero defaults, which would
    // otherwise read as a real "0%".
    if (!in.metricsReady) {
        const QString dash = QStringLiteral("—");
        return {{QStringLiteral("CPU"), dash, {}},
                {QStringLiteral("Memory"), dash, {}},
                {QStringLiteral("Disk"), dash, {}}};
    }
    // The disk has a single reading and no history, so it is repeated to give a flat line: 40
    // yields thirty values of 0.4. The parentheses matter, since braces would build a list of just
    // two numbers.
    return {{QStringLiteral("CPU"), percentText(in.cpuCurrent), fractions(in.cpuHistory)},
            {QStringLiteral("Memory"), percentText(in.memoryCurrent), fractions(in.memoryHistory)},
            {QStringLiteral("Disk"), percentText(in.diskPercent), QList<double>(diskSamples, in.diskPercent / 100.0)}};
}

QString uptimeText(const Inputs &in) {
    if (!in.metricsReady)
        return QStringLiteral("collecting…");
    if (in.uptime.isEmpty())
        return {};
    return QStringLiteral("up ") + in.uptime;
}

QList<WatchedRow> watchedRows(const QStringList &containers, const QStringList &processes,
                              const model::StringMap &status) {
    const QStringList names = containers + processes;
    QList<WatchedRow> out;
    out.reserve(names.size());
    // last() must not be called on an empty list, hence the guard. For "web" then "db", only "web"
    // gets a divider.
    const QString last = names.isEmpty() ? QString() : names.last();
    for (const QString &name : names) {
        // Two fallbacks lead to Unknown: a name without an entry takes the word "unknown" here,
        // and an entry with an unrecognised word is caught by value_or below.
        const QString word = status.value(name, QStringLiteral("unknown"));
        out.append({name, statusFromRaw(word).value_or(WatchedStatus::Unknown), name != last});
    }
    return out;
}

Tone eventTone(const QString &severity) {
    if (severity == QStringLiteral("critical"))
        return Tone::SystemRed;
    if (severity == QStringLiteral("warning"))
        return Tone::SystemOrange;
    return Tone::SystemGreen;
}

QString engineLabel(bool daemonRunning) {
    return daemonRunning ? QStringLiteral("healthy") : QStringLiteral("offline");
}

QString hostLabel(const QString &computerName) {
    return computerName.isEmpty() ? QStringLiteral("local") : computerName;
}

// The result holds values, so later changes of the state do not reach it and a refresh needs a new
// call. A field added to Inputs keeps its default until it is also copied here.
Inputs inputsFrom(const AppState &state) {
    Inputs in;
    in.metricsReady = state.metricsReady();
    in.cpuCurrent = state.cpuCurrent();
    in.cpuHistory = state.cpuHistory();
    in.memoryCurrent = state.memoryCurrent();
    in.memoryHistory = state.memoryHistory();
    in.diskPercent = state.diskPercent();
    in.uptime = state.uptime();
    return in;
}

} // namespace kestro::state::machinescreen
