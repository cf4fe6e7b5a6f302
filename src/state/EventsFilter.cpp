/*
 * Decides which events a list shows for a chosen severity and a typed search, and words the count,
 * the empty state and the row accents around it. filtered keeps the events that matches accepts,
 * in their incoming order. matches compares severities through raw, so one set of words serves the
 * comparison, the titles and fromRaw. Nothing is stored between calls, so they can come in any
 * order.
 */
#include "state/EventsFilter.h"

namespace kestro::state::eventsfilter {

QList<SeverityFilter> allFilters() {
    // fromRaw searches this list, so a filter left out here would not be recognised from its raw
    // word.
    return {SeverityFilter::All, SeverityFilter::Critical, SeverityFilter::Warning, SeverityFilter::Info};
}

QString raw(SeverityFilter f) {
    switch (f) {
    case SeverityFilter::All:
        return QStringLiteral("all");
    case SeverityFilter::Critical:
        return QStringLiteral("critical");
    case SeverityFilter::Warning:
        return QStringLiteral("warning");
    case SeverityFilter::Info:
        return QStringLiteral("info");
    }
    return {};
}

QString title(SeverityFilter f) {
    const QString r = raw(f);
    return r.left(1).toUpper() + r.mid(1);
}

std::optional<SeverityFilter> fromRaw(const QString &value) {
    for (SeverityFilter f : allFilters())
        if (raw(f) == value)
            return f;
    return std::nullopt;
}

namespace {
// Canonically equivalent spellings (a precomposed letter and its decomposed form) match.
QString searchForm(const QString &text) { return text.toLower().normalized(QString::NormalizationForm_C); }
} // namespace

bool matches(const model::KestroEvent &event, SeverityFilter filter, const QString &query) {
    // An event whose severity is none of the three words passes only under All.
    if (filter != SeverityFilter::All && event.severity != raw(filter))
        return false;
    if (query.isEmpty())
        return true;
    const QString needle = searchForm(query);
    // The two fields are searched separately, so a query cannot match across the end of one and
    // the start of the other.
    return searchForm(event.summary).contains(needle) || searchForm(event.machine).contains(needle);
}

QList<model::KestroEvent> filtered(const QList<model::KestroEvent> &events, SeverityFilter filter,
                                   const QString &query) {
    QList<model::KestroEvent> out;
    for (const model::KestroEvent &e : events)
        if (matches(e, filter, query))
            out.append(e);
    return out;
}

QString countText(qsizetype shown, qsizetype total) {
    return QString::number(shown) + QStringLiteral(" of ") + QString::number(total);
}

QString emptyStateText(const QString &query) {
    if (query.isEmpty())
        return QStringLiteral("No events yet");
    return QStringLiteral("No events match \"") + query + QLatin1Char('"');
}

Tone severityTone(const QString &severity) {
    if (severity == QStringLiteral("critical"))
        return Tone::Critical;
    if (severity == QStringLiteral("warning"))
        return Tone::Warning;
    return Tone::Success;
}

bool offersDiagnose(const QString &severity) {
    return severity == QStringLiteral("critical") || severity == QStringLiteral("warning");
}

std::optional<QString> spikesText(int spikeCount) {
    // Zero and one both give nothing, so the plural wording fits each count that gets through.
    if (spikeCount < 2)
        return std::nullopt;
    return QString::number(spikeCount) + QStringLiteral(" spikes");
}

} // namespace kestro::state::eventsfilter
