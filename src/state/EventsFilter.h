#pragma once

// The events sheet's severity filter and search, and the texts it derives from them.

#include "model/Models.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestro::state::eventsfilter {

enum class SeverityFilter { All, Critical, Warning, Info };
QList<SeverityFilter> allFilters();
QString raw(SeverityFilter f);                               // "all", "critical", "warning", "info"
QString title(SeverityFilter f);                             // the raw value capitalised: "All", "Critical", ...
std::optional<SeverityFilter> fromRaw(const QString &value); // exact, case-sensitive

// Severity first (exact comparison unless the filter is All); then an empty query passes, and a
// query (not trimmed) passes when the lower-cased summary or machine contains it lower-cased.
bool matches(const model::KestroEvent &event, SeverityFilter filter, const QString &query);
QList<model::KestroEvent> filtered(const QList<model::KestroEvent> &events, SeverityFilter filter,
                                   const QString &query);

QString countText(qsizetype shown, qsizetype total); // "3 of 12"
// "No events match \"<query as typed>\"", or "No events yet" when the query is empty.
QString emptyStateText(const QString &query);

// The colour of a row's dot and spikes text.
enum class Tone { Critical, Warning, Success };
Tone severityTone(const QString &severity);
// Whether a row offers "Diagnose & fix" (given a diagnose callback).
bool offersDiagnose(const QString &severity);
// "3 spikes" for two or more, nothing below.
std::optional<QString> spikesText(int spikeCount);

} // namespace kestro::state::eventsfilter
