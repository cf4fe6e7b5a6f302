#pragma once

#include "ui/components/CoalescedRefresh.h"

// The events sheet's content: the engine's recent events as AppState::groupedEvents groups them,
// with a text search, a severity filter, a count of the events shown and "Diagnose & fix" on
// warning and critical rows. It only reads the state; the query and filter are its own and go
// with it.

#include "model/Models.h"
#include "state/EventsFilter.h"
#include "ui/components/GlyphIcon.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class Dot;
class TextLabel;

// The search box: a magnifying glass, a plain field with "Search events" and, while there is
// text, a clear button. Writes only through textEdited().
class SearchField : public QWidget {
    Q_OBJECT
public:
    explicit SearchField(const QString &text, QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &text);
    QLineEdit *lineEdit() const { return m_edit; }
    GlyphButton *clearButton() const { return m_clear; }

Q_SIGNALS:
    void textEdited(const QString &text);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void syncClear();
    QLineEdit *m_edit;
    GlyphButton *m_clear;
};

// The severity filter: one flat button per filter, the selected one raised.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedPicker(state::eventsfilter::SeverityFilter selection, QWidget *parent = nullptr);
    state::eventsfilter::SeverityFilter selection() const { return m_selection; }
    void setSelection(state::eventsfilter::SeverityFilter selection);
    QAbstractButton *button(state::eventsfilter::SeverityFilter filter) const;

Q_SIGNALS:
    void selectionChanged(state::eventsfilter::SeverityFilter selection);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    state::eventsfilter::SeverityFilter m_selection;
    QList<QAbstractButton *> m_buttons;
};

class EventRow : public QWidget {
    Q_OBJECT
public:
    EventRow(const model::KestroEvent &event, std::function<void(const QString &)> onDiagnose,
             QWidget *parent = nullptr);
    // Shows another event in place (the list reuses its rows by position).
    void setEvent(const model::KestroEvent &event);
    using QWidget::event; // the event handler stays reachable beside the accessor
    const model::KestroEvent &event() const { return m_event; }
    // "Diagnose & fix", or null when this row does not offer it.
    QAbstractButton *diagnoseButton() const;
    QColor dotColor() const;
    // The detail line's parts in order: machine, then "·" and spikes, then "·" and pattern.
    QStringList detailTexts() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    model::KestroEvent m_event;
    std::function<void(const QString &)> m_onDiagnose;
    QAbstractButton *m_diagnose = nullptr;
    QColor m_dotColor;
    Dot *m_dot;
    TextLabel *m_summary;
    TextLabel *m_machine;
    TextLabel *m_spikesSeparator;
    TextLabel *m_spikes;
    TextLabel *m_patternSeparator;
    TextLabel *m_pattern;
};

class EventsView : public QWidget {
    Q_OBJECT
public:
    EventsView(state::AppState &state, const QString &query, state::eventsfilter::SeverityFilter filter,
               std::function<void(const QString &summary)> onDiagnoseCritical, QWidget *parent = nullptr);

    // Closes the presented sheet: the close button, the cancel key and Escape call it.
    void setDismiss(std::function<void()> dismiss) { m_dismiss = std::move(dismiss); }

    bool matches(const model::KestroEvent &event) const;
    QString query() const { return m_query; }
    state::eventsfilter::SeverityFilter severityFilter() const { return m_filter; }
    void setQuery(const QString &query);
    void setSeverityFilter(state::eventsfilter::SeverityFilter filter);

    QString countText() const;
    QList<EventRow *> rows() const;
    // The empty state's text, or "" while rows are shown.
    QString emptyText() const;
    SearchField *searchField() const { return m_search; }
    SegmentedPicker *picker() const { return m_picker; }
    QAbstractButton *closeButton() const { return m_close; }

    // Rebuilds the list from the state, the query and the filter now.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void scheduleRefresh();
    void dismiss();

    QPointer<state::AppState> m_state;
    QString m_query;
    state::eventsfilter::SeverityFilter m_filter;
    std::function<void(const QString &)> m_onDiagnose;
    std::function<void()> m_dismiss;
    CoalescedRefresh m_refresher{this, [this] { refresh(); }};

    TextLabel *m_count;
    GlyphButton *m_close;
    SearchField *m_search;
    SegmentedPicker *m_picker;
    QScrollArea *m_scroll;
    QVBoxLayout *m_list;
    // Reused by position: each poll gives the rows the events now at their places.
    QList<EventRow *> m_rows;
    QWidget *m_emptyState;
    TextLabel *m_emptyText;
};

} // namespace kestro::ui
