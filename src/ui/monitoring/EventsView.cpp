/*
 * Shows the application state's grouped events as a column of cards, narrowed by a search text and
 * a severity filter. EventsView owns the query and the filter; the search field and the picker
 * report user input by signal, and the matching setter stores the value and calls refresh(). That
 * method reads the events again, filters them, updates the count and the empty state, and hands
 * the results to the rows by position. Changes in the state reach the same refresh() through a
 * coalescer. Because rows are reused for other events, EventRow::setEvent() has to overwrite
 * everything that an earlier event left behind.
 */
#include "ui/monitoring/EventsView.h"

#include "state/AppState.h"
#include "ui/components/Buttons.h"
#include "ui/components/GlyphIcon.h"
#include "ui/components/Icons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/PaintedButton.h"
#include "ui/components/ReusedWidgets.h"
#include "ui/components/ScrollBars.h"
#include "ui/components/Surfaces.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/MonitoringWidgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace kestro::ui {

using namespace theme;
using state::eventsfilter::SeverityFilter;

namespace {
// Upper bounds only: in a narrower window the column and the search field shrink with their
// layouts.
constexpr int kColumnMaxWidth = 820;
constexpr int kSearchMaxWidth = 280;

QColor toneColor(state::eventsfilter::Tone tone) {
    switch (tone) {
    case state::eventsfilter::Tone::Critical:
        return critical();
    case state::eventsfilter::Tone::Warning:
        return warning();
    case state::eventsfilter::Tone::Success:
        return success();
    }
    // The switch has no default, so a compiler can warn when a new tone is left out; this return
    // covers a value outside the named tones.
    return success();
}

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with a factor
// of 0.6 ends at 0.3. Only an opaque colour ends at exactly the factor.
QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// "Diagnose & fix": accent at 85 % (60 % while pressed), no animation.
class DiagnoseButton : public PaintedButton {
public:
    explicit DiagnoseButton(QWidget *parent)
        : PaintedButton({.radius = radiusSmall,
                         .normal = {.fill = withAlpha(accent(), 0.85), .content = textPrimary()},
                         .pressed = ButtonFace{.fill = withAlpha(accent(), 0.6), .content = textPrimary()}},
                        parent) {
        setText(QStringLiteral("Diagnose & fix"));
        setFont(theme::font(fontFamily, 11, Weight::Medium));
        // With a fixed policy the layout keeps the button at its sizeHint(), so the padding added
        // there decides its final size.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setObjectName(QStringLiteral("diagnoseButton"));
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        // Leaves 10 pixels on either side of the text and 5 above and below: text 90 wide and 14
        // high gives a button of 110 by 24.
        return {fm.horizontalAdvance(text()) + 20, fm.height() + 10};
    }
};

// One severity of the picker: a raised plate and semibold label while checked.
class Segment : public PaintedButton {
public:
    Segment(const QString &title, QWidget *parent)
        : PaintedButton({.radius = 4,
                         .normal = {.content = textSecondary()},
                         .checked = ButtonFace{.fill = surfaceRaised(), .content = textPrimary()}},
                        parent) {
        setText(title);
        // Being checkable, a segment flips its own state on a click, even when it is the selected
        // one; SegmentedPicker puts the checks right afterwards.
        setCheckable(true);
        setAccessibleRole(QAccessible::RadioButton);
    }
    QSize sizeHint() const override {
        // Measures with the semibold font whether checked or not. The label turns semibold when
        // selected, so measuring the current weight would let segments change width and shift
        // their neighbours.
        const QFontMetrics fm(theme::font(fontFamily, 11, Weight::Semibold));
        return {fm.horizontalAdvance(text()) + 20, fm.height() + 10};
    }

protected:
    void paintContent(QPainter &p, const ButtonFace &face) override {
        // The font is chosen at paint time and not set on the widget, so font() does not tell what
        // is drawn; the family and size here must stay in step with sizeHint().
        p.setFont(theme::font(fontFamily, 11, isChecked() ? Weight::Semibold : Weight::Regular));
        p.setPen(face.content);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

// ---- SearchField -------------------------------------------------------------------------------------------

SearchField::SearchField(const QString &text, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    auto *glass = new GlyphIcon(QStringLiteral("search"), 12, textTertiary(), this);
    m_edit = new QLineEdit(text, this);
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(QStringLiteral("Search events"));
    m_edit->setFont(theme::font(fontFamily, 13, Weight::Regular));
    m_edit->setObjectName(QStringLiteral("searchEdit"));
    QPalette pal = m_edit->palette();
    // The edit paints no background of its own, so the rounded card drawn in paintEvent() shows
    // through behind the text.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, textPrimary());
    pal.setColor(QPalette::PlaceholderText, textTertiary());
    m_edit->setPalette(pal);
    // Turns off the focus ring that macOS would draw around the edit, inside the card's own
    // outline.
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_clear = new GlyphButton(QStringLiteral("xmark.circle.fill"), 12, textTertiary(), this);
    m_clear->setObjectName(QStringLiteral("clearSearch"));
    m_clear->setToolTip(QStringLiteral("Clear"));
    m_clear->setAccessibleName(QStringLiteral("Clear"));
    m_clear->setFocusPolicy(Qt::NoFocus); // Escape and the keyboard clear the field itself
    row->addWidget(glass);
    row->addWidget(m_edit, 1);
    row->addWidget(m_clear);
    // textChanged fires for changes made by code as well as by typing, so textEdited() is also
    // emitted after setText() and after the clear button. Listeners have to cope with hearing
    // their own writes back, as EventsView::setQuery() does.
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &t) {
        syncClear();
        Q_EMIT textEdited(t);
    });
    // Clearing takes the same path as typing: the text change hides this button and tells the
    // listeners, so nothing more is needed here.
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_edit->setText(QString()); });
    // The initial text was given to the edit before the signal was connected, so the clear
    // button's first state has to be set by hand.
    syncClear();
}

QString SearchField::text() const { return m_edit->text(); }
void SearchField::setText(const QString &text) { m_edit->setText(text); }
void SearchField::syncClear() { m_clear->setVisible(!m_edit->text().isEmpty()); }

void SearchField::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintRoundedCard(p, rect(), radiusSmall, surfaceRaised(), hairline());
}

// ---- SegmentedPicker ---------------------------------------------------------------------------------------

SegmentedPicker::SegmentedPicker(SeverityFilter selection, QWidget *parent) : QWidget(parent), m_selection(selection) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    // Buttons are appended in the order of allFilters(). setSelection() and button() match the two
    // lists by index, so that order and length must be the same on each call.
    for (SeverityFilter f : state::eventsfilter::allFilters()) {
        auto *b = new Segment(state::eventsfilter::title(f), this);
        b->setObjectName(QStringLiteral("filter-") + state::eventsfilter::raw(f));
        b->setChecked(f == selection);
        // Runs after the clicked segment has toggled itself. Clicking the selected segment would
        // leave it unchecked; setSelection() checks it again and unchecks the others. The signal
        // goes out last, when selection() already returns the new filter.
        connect(b, &QAbstractButton::clicked, this, [this, f] {
            setSelection(f);
            Q_EMIT selectionChanged(f);
        });
        m_buttons.append(b);
        row->addWidget(b);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Emits nothing, since setChecked() does not raise clicked(). EventsView can therefore write a
// filter back to the picker without being called again.
void SegmentedPicker::setSelection(SeverityFilter selection) {
    m_selection = selection;
    const auto all = state::eventsfilter::allFilters();
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(all[i] == selection);
}

QAbstractButton *SegmentedPicker::button(SeverityFilter filter) const {
    // A filter that is not in the list gives index -1, for which value() returns null instead of
    // failing as operator[] would.
    return m_buttons.value(state::eventsfilter::allFilters().indexOf(filter));
}

void SegmentedPicker::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintRoundedCard(p, rect(), radiusSmall, surface(), hairline());
}

// ---- EventRow ------------------------------------------------------------------------------------------------

EventRow::EventRow(const model::KestroEvent &event, std::function<void(const QString &)> onDiagnose, QWidget *parent)
    : QWidget(parent), m_onDiagnose(std::move(onDiagnose)) {
    setObjectName(QStringLiteral("eventRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    // The colour is a placeholder, as is the one given to the spikes label below; setEvent() at
    // the end of the constructor sets both from the severity.
    m_dot = addTopPaddedDot(row, success(), this);
    m_dot->setObjectName(QStringLiteral("severityDot"));

    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_summary = new TextLabel(theme::font(fontFamily, 14, Weight::Medium), textPrimary(), this);
    m_summary->setWordWrap(true);
    m_summary->setMaxLines(2);
    m_summary->setObjectName(QStringLiteral("eventSummary"));
    texts->addWidget(m_summary);

    auto *detail = new QHBoxLayout;
    detail->setSpacing(6);
    auto addDetail = [&](const QFont &f, const QColor &color) {
        auto *label = new TextLabel(f, color, this);
        detail->addWidget(label);
        return label;
    };
    const QFont separatorFont = QWidget::font(); // no font of its own
    m_machine = addDetail(theme::font(monoFontFamily, 11, Weight::Regular), textTertiary());
    m_spikesSeparator = addDetail(separatorFont, textTertiary());
    m_spikes = addDetail(theme::font(fontFamily, 11, Weight::Medium), success());
    m_patternSeparator = addDetail(separatorFont, textTertiary());
    m_pattern = addDetail(theme::font(fontFamily, 11, Weight::Medium), warning());
    m_spikesSeparator->setText(QStringLiteral("·"));
    m_patternSeparator->setText(QStringLiteral("·"));
    detail->addStretch(1);
    texts->addLayout(detail);
    row->addLayout(texts, 1);

    // Without a callback no button is made and m_diagnose stays null for the row's whole life, so
    // the other methods test it before use. With one, setEvent() decides for each event whether
    // the button shows.
    if (m_onDiagnose) {
        m_diagnose = new DiagnoseButton(this);
        connect(m_diagnose, &QAbstractButton::clicked, this, [this] {
            // The callback may close the sheet that holds this row; keep what it needs first.
            const auto callback = m_onDiagnose;
            const QString text = m_event.summary;
            callback(text);
        });
        row->addWidget(m_diagnose, 0, Qt::AlignVCenter);
    }
    // Has to come last: it writes to the dot, the labels and the button created above.
    setEvent(event);
}

// Sets or hides every part, including those the new event lacks, because the row may still show
// another event. The dot colour is stored before the labels are filled, since the spikes text
// takes the same colour.
void EventRow::setEvent(const model::KestroEvent &event) {
    m_event = event;
    m_dotColor = toneColor(state::eventsfilter::severityTone(event.severity));
    m_dot->setColor(m_dotColor);
    m_summary->setText(event.summary);
    m_machine->setText(event.machine);
    const std::optional<QString> spikes = state::eventsfilter::spikesText(event.spikeCount);
    m_spikes->setText(spikes.value_or(QString()));
    m_spikes->setColor(m_dotColor);
    // Each separator is shown and hidden with the part that follows it. An event with a pattern
    // but no spikes text reads "machine · pattern", with no second dot left over.
    m_spikesSeparator->setVisible(spikes.has_value());
    m_spikes->setVisible(spikes.has_value());
    m_pattern->setText(event.pattern.value_or(QString()));
    m_patternSeparator->setVisible(event.pattern.has_value());
    m_pattern->setVisible(event.pattern.has_value());
    if (m_diagnose)
        m_diagnose->setVisible(state::eventsfilter::offersDiagnose(event.severity));
}

QAbstractButton *EventRow::diagnoseButton() const {
    // isHidden() reports whether the button itself was hidden, so the answer holds before the
    // sheet is on screen, when isVisible() would still be false.
    return m_diagnose && !m_diagnose->isHidden() ? m_diagnose : nullptr;
}

QColor EventRow::dotColor() const { return m_dotColor; }

QStringList EventRow::detailTexts() const {
    QStringList out;
    // The list follows the order in the layout, and hidden parts are skipped. A row with neither
    // spikes nor pattern gives just the machine, one with both gives five entries.
    for (const TextLabel *l : {m_machine, m_spikesSeparator, m_spikes, m_patternSeparator, m_pattern})
        if (!l->isHidden())
            out.append(l->text());
    return out;
}

void EventRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintRoundedCard(p, rect(), radiusLarge, surfaceRaised(), hairline());
}

// ---- EventsView ----------------------------------------------------------------------------------------------

EventsView::EventsView(state::AppState &state, const QString &query, SeverityFilter filter,
                       std::function<void(const QString &)> onDiagnoseCritical, QWidget *parent)
    : QWidget(parent), m_state(&state), m_query(query), m_filter(filter), m_onDiagnose(std::move(onDiagnoseCritical)) {
    paintBackground(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header block.
    auto *header = new QVBoxLayout;
    header->setContentsMargins(int(spacingL), int(spacingL), int(spacingL), 12);
    header->setSpacing(int(spacingS));
    auto *titleRow = new QHBoxLayout;
    auto *title = new TextLabel(theme::font(fontFamily, 28, Weight::Medium), textPrimary(), this);
    title->setText(QStringLiteral("Events"));
    title->setObjectName(QStringLiteral("eventsTitle"));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    m_count = new TextLabel(theme::font(monoFontFamily, 11, Weight::Regular, 0.5), textTertiary(), this);
    m_count->setObjectName(QStringLiteral("eventsCount"));
    titleRow->addWidget(m_count);
    titleRow->addSpacing(12);
    m_close = new GlyphButton(QStringLiteral("xmark.circle.fill"), 18, textTertiary(), this);
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setObjectName(QStringLiteral("closeButton"));
    connect(m_close, &QAbstractButton::clicked, this, &EventsView::dismiss);
    titleRow->addWidget(m_close);
    header->addLayout(titleRow);

    auto *filterRow = new QHBoxLayout;
    filterRow->setSpacing(int(spacingXS));
    m_search = new SearchField(query, this);
    m_search->setMaximumWidth(kSearchMaxWidth);
    m_search->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Connected after the field received its starting query, so building the view does not call
    // setQuery() before the list exists.
    connect(m_search, &SearchField::textEdited, this, &EventsView::setQuery);
    filterRow->addWidget(m_search, 1);
    filterRow->addStretch(1);
    m_picker = new SegmentedPicker(filter, this);
    connect(m_picker, &SegmentedPicker::selectionChanged, this, &EventsView::setSeverityFilter);
    filterRow->addWidget(m_picker);
    header->addLayout(filterRow);
    outer->addLayout(header);

    outer->addWidget(new Divider(this));

    m_scroll = makeScrollArea(this);
    auto *canvas = new QWidget;
    paintBackground(canvas);
    auto *canvasRow = new QHBoxLayout(canvas);
    canvasRow->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(canvas);
    column->setMaximumWidth(kColumnMaxWidth);
    // The column takes the stretch until it reaches its maximum width; space beyond that is left
    // to the empty stretch after it, so the column stays at the leading edge. Top alignment keeps
    // a short list from being centred vertically.
    canvasRow->addWidget(column, 1, Qt::AlignTop);
    canvasRow->addStretch(0);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(int(spacingL), int(spacingL), int(spacingL), int(spacingL));
    columnLayout->setSpacing(0);
    auto *listHolder = new QWidget(column);
    m_list = new QVBoxLayout(listHolder);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(int(spacingXS));
    // The empty state follows the (reused) rows and shows when there are none.
    m_emptyState = new QWidget(listHolder);
    m_emptyState->setObjectName(QStringLiteral("emptyState"));
    auto *emptyColumn = new QVBoxLayout(m_emptyState);
    emptyColumn->setContentsMargins(0, 60, 0, 0);
    emptyColumn->setSpacing(int(spacingS));
    emptyColumn->addWidget(new GlyphIcon(QStringLiteral("sparkles"), 28, textTertiary(), m_emptyState), 0,
                           Qt::AlignHCenter);
    m_emptyText = new TextLabel(theme::font(fontFamily, 14, Weight::Regular), textSecondary(), m_emptyState);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyColumn->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    m_list->addWidget(m_emptyState);
    columnLayout->addWidget(listHolder);
    columnLayout->addSpacing(int(spacingXXL));
    columnLayout->addStretch(1);
    // The canvas was created without a parent; the scroll area takes ownership here. Qt asks for
    // the widget's layout to be in place before this call, which is why it comes after the column
    // is built.
    m_scroll->setWidget(canvas);
    outer->addWidget(m_scroll, 1);

    // The cancel key closes the sheet, also while the search field has the focus.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The default context would react to Escape anywhere in the window; this one needs the focus
    // to be on the view or one of its children.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &EventsView::dismiss);

    connect(&state, &state::AppState::changed, this, &EventsView::scheduleRefresh);
    // Fills the list at once, so the view has its content before the state reports its first
    // change.
    refresh();
}

bool EventsView::matches(const model::KestroEvent &event) const {
    return state::eventsfilter::matches(event, m_filter, m_query);
}

void EventsView::setQuery(const QString &query) {
    // Stops the echo from the search field. When code sets "disk", m_query is stored first, then
    // the field's setText() emits textEdited() and calls this again with "disk", which returns
    // here. The outer call then refreshes once. Storing the query after writing to the field would
    // break this.
    if (query == m_query)
        return;
    m_query = query;
    if (m_search->text() != query)
        m_search->setText(query);
    refresh();
}

void EventsView::setSeverityFilter(SeverityFilter filter) {
    m_filter = filter;
    // After a click the picker already shows the filter, so this write is only for calls from
    // code. Setting the same filter again is not skipped; it simply refreshes once more.
    if (m_picker->selection() != filter)
        m_picker->setSelection(filter);
    refresh();
}

QString EventsView::countText() const { return m_count->text(); }
QList<EventRow *> EventsView::rows() const { return m_rows; }
// The label gets its text on every refresh, even when rows are shown, so whether the empty state
// is hidden decides the answer.
QString EventsView::emptyText() const { return m_emptyState->isHidden() ? QString() : m_emptyText->text(); }

void EventsView::keyPressEvent(QKeyEvent *event) {
    // Handles an Escape that arrives as a plain key press instead of through the shortcut. Other
    // keys go to the base class, which leaves them unaccepted so that a parent can use them.
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void EventsView::dismiss() {
    // The callback is set after construction through setDismiss(); until then a request to close
    // does nothing.
    if (m_dismiss)
        m_dismiss();
}

void EventsView::scheduleRefresh() { m_refresher.request(); }

void EventsView::refresh() {
    m_refresher.clear();
    // The pointer turns null when the state is destroyed. The rows and the count then stay as they
    // last were.
    if (!m_state)
        return;
    const QList<model::KestroEvent> all = m_state->groupedEvents();
    const QList<model::KestroEvent> shown = state::eventsfilter::filtered(all, m_filter, m_query);
    // The count gets both sizes: with 12 grouped events of which 3 match, it is made from 3 and
    // 12. The total counts groups, not the single events within them.
    m_count->setText(state::eventsfilter::countText(shown.size(), all.size()));

    m_emptyState->setVisible(shown.isEmpty());
    m_emptyText->setText(state::eventsfilter::emptyStateText(m_query));
    QWidget *holder = m_list->parentWidget();
    // New rows start with an empty event and are filled by the loop below. That loop indexes both
    // lists together, so m_rows must hold exactly shown.size() rows after this call. Rows belong
    // to positions, not to events: when a new event comes first, the first row takes it over and
    // the others each show what was one place above.
    resizeReusedWidgets(m_rows, shown.size(), m_list,
                        [this, holder] { return new EventRow({}, m_onDiagnose, holder); });
    for (qsizetype i = 0; i < shown.size(); ++i)
        m_rows[i]->setEvent(shown[i]);
}

} // namespace kestro::ui
