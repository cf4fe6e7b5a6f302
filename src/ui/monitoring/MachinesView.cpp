#include "ui/monitoring/MachinesView.h"

#include "platform/Platform.h"
#include "state/AppState.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SparkLine.h"
#include "ui/components/SystemColors.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/MonitoringWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace kestro {

using namespace KestroTheme;
using machinescreen::Tone;

namespace {
constexpr int kColumnMaxWidth = 720;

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

QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// The grey stand-in for a spark line without data.
class EmptyBar : public QWidget {
public:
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

QVBoxLayout *sectionColumn(QWidget *section, const QString &title) {
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(spacingS));
    column->addWidget(makeSectionTitle(title, section));
    return column;
}

void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}
} // namespace

// ---- MetricRow ----------------------------------------------------------------------------------------

MetricRow::MetricRow(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    m_label = new TextLabel(KestroTheme::font(monoFontFamily, 12, Weight::Regular), textSecondary(), this);
    m_label->setFixedWidth(80);
    m_label->setObjectName(QStringLiteral("metricLabel"));
    m_percent = new TextLabel(KestroTheme::font(monoFontFamily, 12, Weight::Medium), textPrimary(), this);
    m_percent->setFixedWidth(48);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_percent->setObjectName(QStringLiteral("metricPercent"));
    m_spark = new SparkLine({}, this);
    m_spark->setFixedHeight(18);
    m_spark->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_bar = new EmptyBar(this);
    row->addWidget(m_label);
    row->addWidget(m_percent);
    row->addWidget(m_spark, 1);
    row->addWidget(m_bar, 1);
}

void MetricRow::setMetric(const machinescreen::Metric &metric) {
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
bool MetricRow::showsSparkLine() const { return !m_spark->isHidden(); }

void MetricRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintRoundedCard(p, rect(), radiusSmall, surfaceSunken());
}

// ---- WatchedRow ---------------------------------------------------------------------------------------

WatchedRow::WatchedRow(const QString &name, machinescreen::WatchedStatus status, const QString &uptime, QWidget *parent)
    : QWidget(parent), m_name(name), m_status(status) {
    auto *row = new QHBoxLayout(this);
    const QColor color = toneColor(machinescreen::tone(status));
    m_dot = new Dot(8, color, true, this);
    const int m = m_dot->margin();
    row->setContentsMargins(16 - m, 12 - m, 16, 12 - m);
    row->setSpacing(0);
    auto *nameLabel = new TextLabel(KestroTheme::font(fontFamily, 14, Weight::Medium), textPrimary(), this);
    nameLabel->setText(name);
    nameLabel->setObjectName(QStringLiteral("watchedName"));
    m_statusLabel = new TextLabel(KestroTheme::font(monoFontFamily, 12, Weight::Regular), textSecondary(), this);
    m_statusLabel->setText(machinescreen::label(status));
    m_statusLabel->setObjectName(QStringLiteral("watchedStatus"));
    auto *uptimeLabel = new TextLabel(KestroTheme::font(monoFontFamily, 12, Weight::Regular), textTertiary(), this);
    uptimeLabel->setText(uptime);
    uptimeLabel->setFixedWidth(40);
    uptimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_dot);
    row->addSpacing(12 - m);
    row->addWidget(nameLabel);
    row->addStretch(1);
    row->addWidget(m_statusLabel);
    row->addSpacing(12);
    row->addWidget(uptimeLabel);
}

QString WatchedRow::statusLabel() const { return m_statusLabel->text(); }
QColor WatchedRow::dotColor() const { return m_dot->color(); }

// ---- SingleMachineView -------------------------------------------------------------------------------------

SingleMachineView::SingleMachineView(AppState &state, const QString &machineName, QWidget *parent)
    : QWidget(parent), m_state(&state), m_machineName(machineName) {
    paintBackground(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    auto *canvas = new QWidget;
    paintBackground(canvas);
    auto *canvasRow = new QHBoxLayout(canvas);
    canvasRow->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(canvas);
    column->setObjectName(QStringLiteral("machineColumn"));
    column->setMaximumWidth(kColumnMaxWidth);
    canvasRow->addWidget(column, 1, Qt::AlignTop);
    canvasRow->addStretch(0);
    m_scroll->setWidget(canvas);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(int(spacingL), int(spacingL), int(spacingL), int(spacingL));
    layout->setSpacing(int(spacingXL));

    // Header.
    auto *header = new QHBoxLayout;
    auto *names = new QVBoxLayout;
    names->setSpacing(4);
    auto *nameLabel = new TextLabel(KestroTheme::font(fontFamily, 28, Weight::Medium), textPrimary(), column);
    nameLabel->setText(machineName);
    nameLabel->setObjectName(QStringLiteral("machineName"));
    m_hostLabel = new TextLabel(KestroTheme::font(monoFontFamily, 12, Weight::Regular), textTertiary(), column);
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
    m_engineLabel = new TextLabel(KestroTheme::font(fontFamily, 13, Weight::Medium), textSecondary(), indicator);
    m_engineLabel->setObjectName(QStringLiteral("engineLabel"));
    m_engineLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    indicatorRow->addWidget(m_engineDot);
    indicatorRow->addSpacing(int(spacingXS) - m_engineDot->margin());
    indicatorRow->addWidget(m_engineLabel);
    header->addWidget(indicator, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    // Live metrics.
    auto *metrics = new QWidget(column);
    metrics->setObjectName(QStringLiteral("liveMetrics"));
    auto *metricsColumn = sectionColumn(metrics, QStringLiteral("Live metrics"));
    auto *rows = new QVBoxLayout;
    rows->setSpacing(8);
    for (int i = 0; i < 3; ++i) {
        auto *row = new MetricRow(metrics);
        m_metricRows.append(row);
        rows->addWidget(row);
    }
    metricsColumn->addLayout(rows);
    auto *uptimeRow = new QHBoxLayout;
    uptimeRow->setContentsMargins(0, 2, 0, 0);
    uptimeRow->addStretch(1);
    m_uptime = new TextLabel(KestroTheme::font(monoFontFamily, 11, Weight::Regular, 0.5), textTertiary(), metrics);
    m_uptime->setObjectName(QStringLiteral("uptimeText"));
    uptimeRow->addWidget(m_uptime);
    metricsColumn->addLayout(uptimeRow);
    layout->addWidget(metrics);

    // Watching.
    auto *watching = new QWidget(column);
    watching->setObjectName(QStringLiteral("watching"));
    auto *watchingColumn = sectionColumn(watching, QStringLiteral("Watching"));
    m_watchingBody = new QWidget(watching);
    auto *watchingBodyLayout = new QVBoxLayout(m_watchingBody);
    watchingBodyLayout->setContentsMargins(0, 0, 0, 0);
    watchingBodyLayout->setSpacing(0);
    watchingColumn->addWidget(m_watchingBody);
    layout->addWidget(watching);

    // Pending approvals.
    m_pendingSection = new QWidget(column);
    m_pendingSection->setObjectName(QStringLiteral("pendingApprovals"));
    auto *pendingColumn = sectionColumn(m_pendingSection, QStringLiteral("Pending approvals"));
    m_pendingList = new QVBoxLayout;
    m_pendingList->setSpacing(8);
    pendingColumn->addLayout(m_pendingList);
    layout->addWidget(m_pendingSection);

    // Recent on this machine.
    m_recentSection = new QWidget(column);
    m_recentSection->setObjectName(QStringLiteral("recentEvents"));
    auto *recentColumn = sectionColumn(m_recentSection, QStringLiteral("Recent on this machine"));
    m_recentBody = new Card(hairline(), m_recentSection);
    auto *recentLayout = new QVBoxLayout(m_recentBody);
    recentLayout->setContentsMargins(16, 8, 16, 8);
    recentLayout->setSpacing(0);
    recentColumn->addWidget(m_recentBody);
    layout->addWidget(m_recentSection);

    layout->addSpacing(int(spacingXXL));
    layout->addStretch(1);

    connect(&state, &AppState::changed, this, &SingleMachineView::scheduleRefresh);
    refresh();
}

void SingleMachineView::scheduleRefresh() { m_refresher.request(); }

void SingleMachineView::refresh() {
    m_refresher.clear();
    if (!m_state)
        return;
    const AppState &s = *m_state;

    // The host name is read from the system at every evaluation.
    m_hostLabel->setText(machinescreen::hostLabel(platform::machineName()));
    const bool running = s.daemonRunning();
    m_engineDot->setColor(running ? success() : textTertiary());
    m_engineDot->setGlowColor(running ? success() : QColor(Qt::transparent));
    m_engineLabel->setText(machinescreen::engineLabel(running));

    const machinescreen::Inputs in = machinescreen::inputsFrom(s);
    const QList<machinescreen::Metric> metrics = machinescreen::metrics(in);
    for (int i = 0; i < m_metricRows.size() && i < metrics.size(); ++i)
        m_metricRows[i]->setMetric(metrics[i]);
    const QString uptime = machinescreen::uptimeText(in);
    m_uptime->setText(uptime);
    m_uptime->setVisible(!uptime.isEmpty());

    const auto watched = machinescreen::watchedRows(s.watchedContainers(), s.watchedProcesses(), s.watchedStatus());
    if (!m_built || watched != m_shownWatched)
        rebuildWatching(watched);
    rebuildPending();
    rebuildRecent();
    m_built = true;
}

void SingleMachineView::rebuildWatching(const QList<machinescreen::WatchedRow> &rows) {
    m_shownWatched = rows;
    clearLayout(m_watchingBody->layout());
    auto *body = static_cast<QVBoxLayout *>(m_watchingBody->layout());
    if (rows.isEmpty()) {
        auto *empty = new TextLabel(KestroTheme::font(fontFamily, 14, Weight::Regular), textTertiary(), m_watchingBody);
        empty->setText(QStringLiteral("Nothing configured yet"));
        empty->setObjectName(QStringLiteral("nothingConfigured"));
        body->addWidget(empty);
        return;
    }
    auto *card = new Card(hairline(), m_watchingBody);
    card->setObjectName(QStringLiteral("watchingCard"));
    auto *list = new QVBoxLayout(card);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (const machinescreen::WatchedRow &row : rows) {
        list->addWidget(new WatchedRow(row.name, row.status, QStringLiteral("—"), card));
        if (row.dividerBelow)
            list->addWidget(new Divider(card));
    }
    body->addWidget(card);
}

void SingleMachineView::rebuildPending() {
    const QList<PendingTask> &tasks = m_state->pendingTasks();
    QList<std::pair<QString, QString>> shown;
    for (const PendingTask &t : tasks)
        shown.append({t.trigger, t.diagnosis});
    m_pendingSection->setVisible(!tasks.isEmpty());
    if (m_built && shown == m_shownPending)
        return;
    m_shownPending = shown;
    clearLayout(m_pendingList);
    for (const PendingTask &task : tasks) {
        auto *card = new Card(withAlpha(warning(), 0.25), m_pendingSection);
        card->setObjectName(QStringLiteral("pendingCard"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        auto *dotBox = new QVBoxLayout;
        dotBox->setContentsMargins(0, 6, 0, 0);
        dotBox->addWidget(new Dot(8, warning(), false, card));
        dotBox->addStretch(1);
        row->addLayout(dotBox);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto *trigger = new TextLabel(KestroTheme::font(fontFamily, 14, Weight::Medium), textPrimary(), card);
        trigger->setText(task.trigger);
        trigger->setWordWrap(true);
        trigger->setObjectName(QStringLiteral("pendingTrigger"));
        texts->addWidget(trigger);
        if (!task.diagnosis.isEmpty()) {
            auto *diagnosis = new TextLabel(KestroTheme::font(fontFamily, 13, Weight::Regular), textSecondary(), card);
            diagnosis->setText(task.diagnosis);
            diagnosis->setWordWrap(true);
            diagnosis->setMaxLines(2);
            diagnosis->setObjectName(QStringLiteral("pendingDiagnosis"));
            texts->addWidget(diagnosis);
        }
        row->addLayout(texts, 1);
        m_pendingList->addWidget(card);
    }
}

void SingleMachineView::rebuildRecent() {
    const QList<KestroEvent> events = m_state->unhandledEvents().mid(0, machinescreen::recentEventLimit);
    QList<std::pair<QString, QString>> shown;
    for (const KestroEvent &e : events)
        shown.append({e.severity, e.summary});
    m_recentSection->setVisible(!events.isEmpty());
    if (m_built && shown == m_shownRecent)
        return;
    m_shownRecent = shown;
    QLayout *list = m_recentBody->layout();
    clearLayout(list);
    for (int i = 0; i < events.size(); ++i) {
        auto *line = new QWidget(m_recentBody);
        line->setObjectName(QStringLiteral("recentEvent"));
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(12);
        auto *dot = new Dot(6, toneColor(machinescreen::eventTone(events[i].severity)), false, line);
        dot->setObjectName(QStringLiteral("recentDot"));
        auto *summary = new TextLabel(KestroTheme::font(fontFamily, 13, Weight::Regular), textPrimary(), line);
        summary->setText(events[i].summary);
        summary->setWordWrap(true);
        summary->setMaxLines(1);
        summary->setObjectName(QStringLiteral("recentSummary"));
        row->addWidget(dot);
        row->addWidget(summary, 1);
        list->addWidget(line);
        if (i + 1 < events.size())
            list->addWidget(new Divider(m_recentBody));
    }
}

// ---- MachinesView ----------------------------------------------------------------------------------------

MachinesView::MachinesView(AppState &state, QWidget *parent) : QWidget(parent) {
    paintBackground(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_machine = new SingleMachineView(state, QStringLiteral("local"), this);
    layout->addWidget(m_machine);
}

} // namespace kestro
