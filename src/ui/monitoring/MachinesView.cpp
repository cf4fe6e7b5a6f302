/*
 * Builds a scrolling page about one machine and keeps it in step with the application state. The
 * widgets are laid out once, in SingleMachineView's constructor, and after that data flows one
 * way: a change signal requests a refresh, and the refresh reads the state, passes it through the
 * machinescreen helpers and writes the results into the existing widgets. The three
 * variable-length lists are first resized to match their data, then filled by position, so an
 * entry widget may show a different item after each pass. For that reason each setter has to
 * overwrite everything its widget displays, including what is hidden.
 */
#include "ui/monitoring/MachinesView.h"

#include "platform/Platform.h"
#include "state/AppState.h"
#include "ui/components/Buttons.h"
#include "ui/components/Dot.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/ReusedWidgets.h"
#include "ui/components/ScrollBars.h"
#include "ui/components/SparkLine.h"
#include "ui/components/Surfaces.h"
#include "ui/components/SystemColors.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/MonitoringWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace kestro::ui {

using namespace theme;
using state::machinescreen::Tone;

namespace {
constexpr int kColumnMaxWidth = 720;

// The switch names its tones without a default branch, which lets a compiler warn when a new Tone
// is left out. The return after it covers a value outside the enumeration, which gets the same
// grey as Tertiary.
QColor toneColor(Tone tone) {
    switch (tone) {
    case Tone::Success:
        return success();
    case Tone::Warning:
        return warning();
    case Tone::Critical:
        return critical();
    case Tone::Tertiary:
        return textTertiary();
    case Tone::SystemRed:
        return systemcolors::red();
    case Tone::SystemOrange:
        return systemcolors::orange();
    case Tone::SystemGreen:
        return systemcolors::green();
    }
    return textTertiary();
}

// Scales the colour's own alpha instead of replacing it, so a colour that is already translucent
// gets fainter still: alpha 0.5 with a factor of 0.25 gives 0.125. The colour is taken by value,
// so the caller's copy is untouched.
QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// The grey stand-in for a spark line without data.
class EmptyBar : public QWidget {
public:
    // The height is fixed at 2 while the width expands, so in a MetricRow the bar can fill the
    // same stretch of the row that the spark line would have taken.
    explicit EmptyBar(QWidget *parent) : QWidget(parent) {
        setFixedHeight(2);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), withAlpha(textTertiary(), 0.15));
    }
};

// Installs the layout on the section, which then owns it, and puts the title in first. Callers
// append their content to the returned column, so it lands below the title; the section must not
// already have a layout.
QVBoxLayout *sectionColumn(QWidget *section, const QString &title) {
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(spacingS));
    column->addWidget(makeSectionTitle(title, section));
    return column;
}

} // namespace

// ---- MetricRow ----------------------------------------------------------------------------------------

MetricRow::MetricRow(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    m_label = new TextLabel(theme::font(monoFontFamily, 12, Weight::Regular), textSecondary(), this);
    m_label->setFixedWidth(80);
    m_label->setObjectName(QStringLiteral("metricLabel"));
    m_percent = new TextLabel(theme::font(monoFontFamily, 12, Weight::Medium), textPrimary(), this);
    m_percent->setFixedWidth(48);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_percent->setObjectName(QStringLiteral("metricPercent"));
    m_spark = new SparkLine({}, this);
    m_spark->setFixedHeight(18);
    m_spark->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_bar = new EmptyBar(this);
    row->addWidget(m_label);
    row->addWidget(m_percent);
    // The spark line and the bar both sit in the row with stretch 1, but setMetric leaves just one
    // of them visible. A box layout gives a hidden widget no room, so the visible one takes all
    // the width left by the two fixed-width labels.
    row->addWidget(m_spark, 1);
    row->addWidget(m_bar, 1);
}

// Empty data is what marks a metric as having no history: the percent text turns grey and the flat
// bar replaces the spark line. Both visibilities are set on every call, so a row can switch either
// way as data comes and goes.
void MetricRow::setMetric(const state::machinescreen::Metric &metric) {
    m_data = metric.data;
    m_label->setText(metric.label);
    m_percent->setText(metric.percentText);
    const bool hasData = !metric.data.isEmpty();
    m_percent->setColor(hasData ? textPrimary() : textTertiary());
    m_spark->setData(metric.data);
    m_spark->setVisible(hasData);
    m_bar->setVisible(!hasData);
}

QString MetricRow::label() const { return m_label->text(); }
QString MetricRow::percentText() const { return m_percent->text(); }
QColor MetricRow::percentColor() const { return m_percent->color(); }
// Asks isHidden rather than isVisible, because isVisible is also false while a parent window is
// not on screen. After setMetric the answer therefore depends on the metric alone, even before the
// page is shown.
bool MetricRow::showsSparkLine() const { return !m_spark->isHidden(); }

// Paints the rounded background over the row's full rectangle; the labels and the spark line are
// child widgets and so are drawn on top of it.
void MetricRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintRoundedCard(p, rect(), radiusSmall, surfaceSunken());
}

// ---- WatchedRow ---------------------------------------------------------------------------------------

WatchedRow::WatchedRow(const QString &name, state::machinescreen::WatchedStatus status, const QString &uptime,
                       QWidget *parent)
    : QWidget(parent), m_status(status) {
    auto *row = new QHBoxLayout(this);
    m_dot = new Dot(8, textTertiary(), true, this);
    // The dot's widget is larger than the dot by this margin on each side, as room for the glow.
    // Taking it off the paddings keeps the visible dot 16 from the left edge and 12 from the name:
    // with a margin of 4, the layout uses 12 and 8.
    const int m = m_dot->margin();
    row->setContentsMargins(16 - m, 12 - m, 16, 12 - m);
    row->setSpacing(0);
    m_nameLabel = new TextLabel(theme::font(fontFamily, 14, Weight::Medium), textPrimary(), this);
    m_nameLabel->setObjectName(QStringLiteral("watchedName"));
    m_statusLabel = new TextLabel(theme::font(monoFontFamily, 12, Weight::Regular), textSecondary(), this);
    m_statusLabel->setObjectName(QStringLiteral("watchedStatus"));
    m_uptimeLabel = new TextLabel(theme::font(monoFontFamily, 12, Weight::Regular), textTertiary(), this);
    m_uptimeLabel->setFixedWidth(40);
    m_uptimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_dot);
    row->addSpacing(12 - m);
    row->addWidget(m_nameLabel);
    row->addStretch(1);
    row->addWidget(m_statusLabel);
    row->addSpacing(12);
    row->addWidget(m_uptimeLabel);
    // Comes last because setRow writes to the dot and to all three labels, which must exist by
    // then.
    setRow(name, status, uptime);
}

// The status decides both the colour and the word, so the two can't disagree. The dot and its glow
// get the same colour and have to be changed together, or a reused row would keep the glow of its
// former status.
void WatchedRow::setRow(const QString &name, state::machinescreen::WatchedStatus status, const QString &uptime) {
    m_name = name;
    m_status = status;
    const QColor color = toneColor(state::machinescreen::tone(status));
    m_dot->setColor(color);
    m_dot->setGlowColor(color);
    m_nameLabel->setText(name);
    m_statusLabel->setText(state::machinescreen::label(status));
    m_uptimeLabel->setText(uptime);
}

QString WatchedRow::statusLabel() const { return m_statusLabel->text(); }
QColor WatchedRow::dotColor() const { return m_dot->color(); }

// ---- the reused entries of the sections ------------------------------------------------------------------

// An entry of a card's list: its content with a hairline divider below it, which the list
// hides after the entry that needs none.
class DividedEntry : public QWidget {
public:
    explicit DividedEntry(QWidget *parent) : QWidget(parent) {
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(0);
        m_divider = new Divider(this);
        m_column->addWidget(m_divider);
    }

protected:
    // Inserts at index 0, above the divider that the constructor has already added. Meant to be
    // called once per entry: a second call would stack another widget above the first, not replace
    // it.
    void setContent(QWidget *content) { m_column->insertWidget(0, content); }
    void setDividerShown(bool shown) { m_divider->setVisible(shown); }

private:
    QVBoxLayout *m_column;
    Divider *m_divider;
};

// One watched name: its row and the divider below it (hidden for the last name).
class WatchedEntry : public DividedEntry {
public:
    explicit WatchedEntry(QWidget *parent) : DividedEntry(parent) {
        // The row starts with an empty name and the Unknown status as placeholders; set supplies
        // the real values once the entry has been given a position in the list.
        m_row = new WatchedRow(QString(), state::machinescreen::WatchedStatus::Unknown, QString(), this);
        setContent(m_row);
    }
    void set(const state::machinescreen::WatchedRow &row) {
        // The uptime column shows a dash for every watched name, since the row data used here is
        // only a name, a status and a divider flag.
        m_row->setRow(row.name, row.status, QStringLiteral("—"));
        setDividerShown(row.dividerBelow);
    }

private:
    WatchedRow *m_row;
};

// A task waiting for approval: a warning dot, the trigger and, when there is one, the diagnosis.
class PendingCard : public Card {
public:
    explicit PendingCard(QWidget *parent) : Card(withAlpha(warning(), 0.25), parent) {
        setObjectName(QStringLiteral("pendingCard"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        addTopPaddedDot(row, warning(), this);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        m_trigger = new TextLabel(theme::font(fontFamily, 14, Weight::Medium), textPrimary(), this);
        m_trigger->setWordWrap(true);
        m_trigger->setObjectName(QStringLiteral("pendingTrigger"));
        texts->addWidget(m_trigger);
        m_diagnosis = new TextLabel(theme::font(fontFamily, 13, Weight::Regular), textSecondary(), this);
        m_diagnosis->setWordWrap(true);
        m_diagnosis->setMaxLines(2);
        m_diagnosis->setObjectName(QStringLiteral("pendingDiagnosis"));
        texts->addWidget(m_diagnosis);
        row->addLayout(texts, 1);
    }
    void set(const model::PendingTask &task) {
        m_trigger->setText(task.trigger);
        m_diagnosis->setText(task.diagnosis);
        // Hiding the empty label also removes the 4-point gap above it, so a card without a
        // diagnosis closes up around its trigger. The visibility is set both ways because a reused
        // card may have hidden the label for an earlier task.
        m_diagnosis->setVisible(!task.diagnosis.isEmpty());
    }

private:
    TextLabel *m_trigger;
    TextLabel *m_diagnosis;
};

// One open event: a dot in the system colour of its severity, the summary on one line, and the
// divider below it (hidden after the last event shown).
class RecentLine : public DividedEntry {
public:
    explicit RecentLine(QWidget *parent) : DividedEntry(parent) {
        // The dot and the summary go into a widget of their own because an entry takes its content
        // as a single widget. The 8-point padding then belongs to the line and not to the divider
        // under it.
        auto *line = new QWidget(this);
        line->setObjectName(QStringLiteral("recentEvent"));
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(12);
        m_dot = new Dot(6, textTertiary(), false, line);
        m_dot->setObjectName(QStringLiteral("recentDot"));
        m_summary = new TextLabel(theme::font(fontFamily, 13, Weight::Regular), textPrimary(), line);
        m_summary->setWordWrap(true);
        m_summary->setMaxLines(1);
        m_summary->setObjectName(QStringLiteral("recentSummary"));
        row->addWidget(m_dot);
        row->addWidget(m_summary, 1);
        setContent(line);
    }
    // The caller passes the divider flag because it depends on the event's place in the list, not
    // on the event itself.
    void set(const model::KestroEvent &event, bool dividerBelow) {
        m_dot->setColor(toneColor(state::machinescreen::eventTone(event.severity)));
        m_summary->setText(event.summary);
        setDividerShown(dividerBelow);
    }

private:
    Dot *m_dot;
    TextLabel *m_summary;
};

// ---- SingleMachineView -------------------------------------------------------------------------------------

SingleMachineView::SingleMachineView(state::AppState &state, const QString &machineName, QWidget *parent)
    : QWidget(parent), m_state(&state), m_machineName(machineName) {
    paintBackground(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = makeScrollArea(this);
    outer->addWidget(m_scroll);

    // Created without a parent; the scroll area takes ownership of it in setWidget below.
    auto *canvas = new QWidget;
    paintBackground(canvas);
    auto *canvasRow = new QHBoxLayout(canvas);
    canvasRow->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(canvas);
    column->setObjectName(QStringLiteral("machineColumn"));
    column->setMaximumWidth(kColumnMaxWidth);
    // The column has all the stretch, so it fills a narrow canvas and stops growing at its maximum
    // width. The trailing spacer then takes what is left: a canvas 1000 wide gives the column 720
    // and leaves 280 empty on its right. Only a vertical alignment is given, as a horizontal one
    // would stop the column from filling the width.
    canvasRow->addWidget(column, 1, Qt::AlignTop);
    canvasRow->addStretch(0);
    m_scroll->setWidget(canvas);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(int(spacingL), int(spacingL), int(spacingL), int(spacingL));
    layout->setSpacing(int(spacingXL));
    // Each builder appends its section to the layout, so the order of these calls is the order on
    // the page from top to bottom. All of them must run before the first refresh, which uses the
    // widgets they create without checking for null.
    buildHeader(column, layout);
    buildLiveMetrics(column, layout);
    buildWatching(column, layout);
    buildPendingApprovals(column, layout);
    buildRecent(column, layout);
    layout->addSpacing(int(spacingXXL));
    layout->addStretch(1);

    // Passing this view as the receiver ends the connection when the view is destroyed.
    connect(&state, &state::AppState::changed, this, &SingleMachineView::scheduleRefresh);
    // The first pass runs directly rather than through a request, so the page has its contents as
    // soon as it is constructed.
    refresh();
}

// The header: the machine's name and host, and the engine indicator.
void SingleMachineView::buildHeader(QWidget *column, QVBoxLayout *layout) {
    auto *header = new QHBoxLayout;
    auto *names = new QVBoxLayout;
    names->setSpacing(4);
    auto *nameLabel = new TextLabel(theme::font(fontFamily, 28, Weight::Medium), textPrimary(), column);
    // Set once here; a refresh updates the host label below it but never the machine's name.
    nameLabel->setText(m_machineName);
    nameLabel->setObjectName(QStringLiteral("machineName"));
    m_hostLabel = new TextLabel(theme::font(monoFontFamily, 12, Weight::Regular), textTertiary(), column);
    m_hostLabel->setObjectName(QStringLiteral("hostName"));
    names->addWidget(nameLabel);
    names->addWidget(m_hostLabel);
    header->addLayout(names);
    header->addStretch(1);
    // The engine indicator: a dot and its word, 8 points apart (the dot's glow room included).
    auto *indicator = new QWidget(column);
    auto *indicatorRow = new QHBoxLayout(indicator);
    indicatorRow->setContentsMargins(0, 0, 0, 0);
    indicatorRow->setSpacing(0);
    m_engineDot = new Dot(8, textTertiary(), true, indicator);
    m_engineLabel = new TextLabel(theme::font(fontFamily, 13, Weight::Medium), textSecondary(), indicator);
    m_engineLabel->setObjectName(QStringLiteral("engineLabel"));
    m_engineLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    indicatorRow->addWidget(m_engineDot);
    indicatorRow->addSpacing(int(spacingXS) - m_engineDot->margin());
    indicatorRow->addWidget(m_engineLabel);
    header->addWidget(indicator, 0, Qt::AlignVCenter);
    layout->addLayout(header);
}

// Live metrics: the three metric rows and the uptime.
void SingleMachineView::buildLiveMetrics(QWidget *column, QVBoxLayout *layout) {
    auto *metrics = new QWidget(column);
    metrics->setObjectName(QStringLiteral("liveMetrics"));
    auto *metricsColumn = sectionColumn(metrics, QStringLiteral("Live metrics"));
    auto *rows = new QVBoxLayout;
    rows->setSpacing(8);
    // The rows are created without contents and stay for the view's lifetime. A refresh matches
    // them to the metrics by index, so the order of the metrics list decides which row shows what.
    for (int i = 0; i < 3; ++i) {
        auto *row = new MetricRow(metrics);
        m_metricRows.append(row);
        rows->addWidget(row);
    }
    metricsColumn->addLayout(rows);
    auto *uptimeRow = new QHBoxLayout;
    uptimeRow->setContentsMargins(0, 2, 0, 0);
    uptimeRow->addStretch(1);
    m_uptime = new TextLabel(theme::font(monoFontFamily, 11, Weight::Regular, 0.5), textTertiary(), metrics);
    m_uptime->setObjectName(QStringLiteral("uptimeText"));
    uptimeRow->addWidget(m_uptime);
    metricsColumn->addLayout(uptimeRow);
    layout->addWidget(metrics);
}

// Watching: "Nothing configured yet" without names, else a card of their rows.
void SingleMachineView::buildWatching(QWidget *column, QVBoxLayout *layout) {
    auto *watching = new QWidget(column);
    watching->setObjectName(QStringLiteral("watching"));
    auto *watchingColumn = sectionColumn(watching, QStringLiteral("Watching"));
    // Both the placeholder text and the card are built up front; syncWatching shows one and hides
    // the other according to whether there are names.
    m_nothingConfigured = new TextLabel(theme::font(fontFamily, 14, Weight::Regular), textTertiary(), watching);
    m_nothingConfigured->setText(QStringLiteral("Nothing configured yet"));
    m_nothingConfigured->setObjectName(QStringLiteral("nothingConfigured"));
    watchingColumn->addWidget(m_nothingConfigured);
    m_watchingCard = new Card(hairline(), watching);
    m_watchingCard->setObjectName(QStringLiteral("watchingCard"));
    m_watchingList = new QVBoxLayout(m_watchingCard);
    m_watchingList->setContentsMargins(0, 0, 0, 0);
    m_watchingList->setSpacing(0);
    watchingColumn->addWidget(m_watchingCard);
    layout->addWidget(watching);
}

// Pending approvals.
void SingleMachineView::buildPendingApprovals(QWidget *column, QVBoxLayout *layout) {
    m_pendingSection = new QWidget(column);
    m_pendingSection->setObjectName(QStringLiteral("pendingApprovals"));
    auto *pendingColumn = sectionColumn(m_pendingSection, QStringLiteral("Pending approvals"));
    // This layout is nested in the section's column and has no widget of its own, so the cards
    // added later take the section as their parent.
    m_pendingList = new QVBoxLayout;
    m_pendingList->setSpacing(8);
    pendingColumn->addLayout(m_pendingList);
    layout->addWidget(m_pendingSection);
}

// Recent on this machine.
void SingleMachineView::buildRecent(QWidget *column, QVBoxLayout *layout) {
    m_recentSection = new QWidget(column);
    m_recentSection->setObjectName(QStringLiteral("recentEvents"));
    auto *recentColumn = sectionColumn(m_recentSection, QStringLiteral("Recent on this machine"));
    auto *recentBody = new Card(hairline(), m_recentSection);
    // Installed on the card itself, which is how syncRecent can find the parent for new lines
    // through the layout.
    m_recentList = new QVBoxLayout(recentBody);
    m_recentList->setContentsMargins(16, 8, 16, 8);
    m_recentList->setSpacing(0);
    recentColumn->addWidget(recentBody);
    layout->addWidget(m_recentSection);
}

void SingleMachineView::scheduleRefresh() { m_refresher.request(); }

void SingleMachineView::refresh() {
    // Cleared before the state is read, so a request that arrives later in this pass is not wiped
    // out by it.
    m_refresher.clear();
    // The pointer becomes null when the state object is destroyed, and a refresh requested earlier
    // may still run after that. The page then simply keeps what it last showed.
    if (!m_state)
        return;
    const state::AppState &s = *m_state;

    // The host name is read from the system at every evaluation.
    m_hostLabel->setText(state::machinescreen::hostLabel(platform::computerName()));
    const bool running = s.daemonRunning();
    m_engineDot->setColor(running ? success() : textTertiary());
    // A stopped engine gets a transparent glow as well as a grey dot; changing the dot alone would
    // leave the green glow of the running engine around it.
    m_engineDot->setGlowColor(running ? success() : QColor(Qt::transparent));
    m_engineLabel->setText(state::machinescreen::engineLabel(running));

    // The metrics and the uptime are derived from the same inputs, so they describe the same
    // moment.
    const state::machinescreen::Inputs in = state::machinescreen::inputsFrom(s);
    const QList<state::machinescreen::Metric> metrics = state::machinescreen::metrics(in);
    // Bounded by both lists, so a metrics list of another length can't be read past its end.
    // Metrics beyond the third are not shown, and a row without a metric keeps its previous
    // contents.
    for (int i = 0; i < m_metricRows.size() && i < metrics.size(); ++i)
        m_metricRows[i]->setMetric(metrics[i]);
    // An empty uptime shows no text; its row keeps its place and its 2-point top inset.
    m_uptime->setText(state::machinescreen::uptimeText(in));

    syncWatching();
    syncPending();
    syncRecent();
}

void SingleMachineView::syncWatching() {
    const QList<state::machinescreen::WatchedRow> rows = state::machinescreen::watchedRows(
        m_state->watchedContainers(), m_state->watchedProcesses(), m_state->watchedStatus());
    m_nothingConfigured->setVisible(rows.isEmpty());
    m_watchingCard->setVisible(!rows.isEmpty());
    // The resize has to come before the loop, which indexes m_watched up to rows.size(). The
    // factory gives new entries the card as their parent, matching the layout they are placed in.
    resizeReusedWidgets(m_watched, rows.size(), m_watchingList, [this] { return new WatchedEntry(m_watchingCard); });
    for (qsizetype i = 0; i < rows.size(); ++i)
        m_watched[i]->set(rows[i]);
}

void SingleMachineView::syncPending() {
    const QList<model::PendingTask> &tasks = m_state->pendingTasks();
    // Hides the whole section, title included, when nothing is waiting, unlike the watching
    // section, which stays and shows a placeholder.
    m_pendingSection->setVisible(!tasks.isEmpty());
    resizeReusedWidgets(m_pending, tasks.size(), m_pendingList, [this] { return new PendingCard(m_pendingSection); });
    for (qsizetype i = 0; i < tasks.size(); ++i)
        m_pending[i]->set(tasks[i]);
}

void SingleMachineView::syncRecent() {
    // Takes events from the front of the list in the state's own order. A list shorter than the
    // limit comes back whole, and an empty one stays empty and hides the section.
    const QList<model::KestroEvent> events = m_state->unhandledEvents().mid(0, state::machinescreen::recentEventLimit);
    m_recentSection->setVisible(!events.isEmpty());
    QWidget *body = m_recentList->parentWidget();
    resizeReusedWidgets(m_recent, events.size(), m_recentList, [body] { return new RecentLine(body); });
    // The flag is true for every line but the last: three events give dividers under the first
    // two, and a single event gives none. It is worked out again for each line on every pass, so a
    // line that was last gets its divider back when the list grows.
    for (qsizetype i = 0; i < events.size(); ++i)
        m_recent[i]->set(events[i], i + 1 < events.size());
}

// ---- MachinesView ----------------------------------------------------------------------------------------

MachinesView::MachinesView(state::AppState &state, QWidget *parent) : QWidget(parent) {
    paintBackground(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The name is a fixed word for this machine; the real computer name appears separately in the
    // host label, which a refresh reads from the platform.
    m_machine = new SingleMachineView(state, QStringLiteral("local"), this);
    layout->addWidget(m_machine);
}

} // namespace kestro::ui
