#pragma once

#include "ui/components/CoalescedRefresh.h"

// The Machines destination: one read-only screen about the local machine (its name, whether the
// engine runs, live CPU, memory and disk with their histories, the watched containers and
// processes, the tasks waiting for approval and the first open events). It writes nothing to
// the state and has no controls; it follows every change of the state.

#include "state/MachineScreen.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class Dot;
class SparkLine;
class TextLabel;

class MetricRow : public QWidget {
    Q_OBJECT
public:
    explicit MetricRow(QWidget *parent = nullptr);
    void setMetric(const state::machinescreen::Metric &metric);
    QString label() const;
    QString percentText() const;
    QColor percentColor() const;
    bool showsSparkLine() const;
    const QList<double> &data() const { return m_data; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    TextLabel *m_label;
    TextLabel *m_percent;
    SparkLine *m_spark;
    QWidget *m_bar;
    QList<double> m_data;
};

class WatchedRow : public QWidget {
    Q_OBJECT
public:
    WatchedRow(const QString &name, state::machinescreen::WatchedStatus status, const QString &uptime,
               QWidget *parent = nullptr);
    // Shows another name, status or uptime in place.
    void setRow(const QString &name, state::machinescreen::WatchedStatus status, const QString &uptime);
    QString name() const { return m_name; }
    state::machinescreen::WatchedStatus status() const { return m_status; }
    QString statusLabel() const;
    QColor dotColor() const;

private:
    QString m_name;
    state::machinescreen::WatchedStatus m_status;
    Dot *m_dot;
    TextLabel *m_nameLabel;
    TextLabel *m_statusLabel;
    TextLabel *m_uptimeLabel;
};

class WatchedEntry;
class PendingCard;
class RecentLine;

class SingleMachineView : public QWidget {
    Q_OBJECT
public:
    SingleMachineView(state::AppState &state, const QString &machineName, QWidget *parent = nullptr);
    QString machineName() const { return m_machineName; }
    // Re-derives everything from the state now (changes schedule this once per event-loop turn).
    void refresh();

private:
    // The constructor's steps, in the order it takes them.
    void buildHeader(QWidget *column, QVBoxLayout *layout);
    void buildLiveMetrics(QWidget *column, QVBoxLayout *layout);
    void buildWatching(QWidget *column, QVBoxLayout *layout);
    void buildPendingApprovals(QWidget *column, QVBoxLayout *layout);
    void buildRecent(QWidget *column, QVBoxLayout *layout);

    void scheduleRefresh();
    void syncWatching();
    void syncPending();
    void syncRecent();

    QPointer<state::AppState> m_state;
    QString m_machineName;
    CoalescedRefresh m_refresher{this, [this] { refresh(); }};

    QScrollArea *m_scroll;
    TextLabel *m_hostLabel;
    Dot *m_engineDot;
    TextLabel *m_engineLabel;
    QList<MetricRow *> m_metricRows;
    TextLabel *m_uptime;
    // The sections' widgets are reused by position (see ReusedWidgets.h).
    TextLabel *m_nothingConfigured;
    QWidget *m_watchingCard;
    QVBoxLayout *m_watchingList;
    QList<WatchedEntry *> m_watched;
    QWidget *m_pendingSection;
    QVBoxLayout *m_pendingList;
    QList<PendingCard *> m_pending;
    QWidget *m_recentSection;
    QVBoxLayout *m_recentList;
    QList<RecentLine *> m_recent;
};

class MachinesView : public QWidget {
    Q_OBJECT
public:
    explicit MachinesView(state::AppState &state, QWidget *parent = nullptr);
    SingleMachineView *machine() const { return m_machine; }

private:
    SingleMachineView *m_machine;
};

} // namespace kestro::ui
