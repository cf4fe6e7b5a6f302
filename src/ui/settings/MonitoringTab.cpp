/*
 * Builds the page for the watchers: threshold sliders, two lists of names to watch, a stack
 * detection and a save. The widgets write an edit into the shared state and redraw when the state
 * reports a change, so an edit made here and a change from elsewhere reach the screen by the same
 * path. When the application shows the page the watchers are loaded again, and when it hides the
 * page the names still typed in the add fields are committed. A detection can outlast the page, so
 * its completion first checks that the page still exists.
 */
#include "ui/settings/MonitoringTab.h"

#include "platform/TaskRunner.h"
#include "state/AppState.h"
#include "state/ConfigController.h"
#include "state/SettingsPage.h"
#include "ui/components/AddRow.h"
#include "ui/components/Buttons.h"
#include "ui/components/GlyphIcon.h"
#include "ui/components/Icons.h"
#include "ui/components/InsetField.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/ReusedWidgets.h"
#include "ui/components/SteppedSlider.h"
#include "ui/components/Surfaces.h"
#include "ui/components/TextLabel.h"
#include "ui/settings/SettingsWidgets.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestro::ui {

using namespace theme;

namespace {

// The caption and the percentage have fixed widths and the slider takes the rest, so the sliders
// of all rows start and end at the same place.
constexpr int kCaptionWidth = 70;
constexpr int kPercentWidth = 38;
constexpr qreal kRowGlyph = 14;
constexpr int kRowGlyphFrame = 16;
constexpr qreal kRemoveGlyph = 15;
constexpr int kFieldCorner = 8; // the add field of a watch list
// The measures of the detect button. sizeHint and paintContent both use them, so the reserved
// space and the drawing stay in agreement.
constexpr qreal kDetectPadH = 14;
constexpr qreal kDetectPadV = 7;
constexpr qreal kDetectGlyph = 12;
constexpr qreal kDetectGap = 6;
// Counts the steps between the positions, not the positions: from 50 to 95 by 5 there are 45 / 5 =
// 9 steps and 10 positions.
constexpr int kSliderSteps = int((state::settingspage::thresholdMaximum - state::settingspage::thresholdMinimum) /
                                 state::settingspage::thresholdStep); // 50, 55, ... 95

QFont body13() { return theme::font(fontFamily, 13, Weight::Regular); }

} // namespace

// ---- SettingsSection -----------------------------------------------------------------------------------

SettingsSection::SettingsSection(const QString &title, QWidget *content, QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(spacingXS));
    auto *heading = new TextLabel(theme::font(fontFamily, 10, Weight::Semibold, 1.2), textTertiary(), this);
    heading->setObjectName(QStringLiteral("sectionHeading"));
    heading->setText(title.toUpper());
    column->addWidget(heading);
    auto *card = new Card(hairline(), this);
    auto *inside = new QVBoxLayout(card);
    inside->setContentsMargins(int(spacingM), int(spacingM), int(spacingM), int(spacingM));
    inside->setSpacing(int(spacingS));
    // The card becomes the content's owner and deletes it along with itself, so a caller may hand
    // over a widget made without a parent, as the thresholds are.
    content->setParent(card);
    inside->addWidget(content);
    column->addWidget(card);
}

// ---- ThresholdRow ----------------------------------------------------------------------------------

ThresholdRow::ThresholdRow(const QString &label, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(spacingS));
    auto *caption = new TextLabel(body13(), textPrimary(), this);
    caption->setText(label);
    caption->setFixedWidth(kCaptionWidth);
    row->addWidget(caption);
    // The slider works in whole positions; the row converts with shownValue and positionOf and
    // keeps the threshold itself in m_value.
    m_slider = new SteppedSlider(state::settingspage::thresholdMinimum, state::settingspage::thresholdStep,
                                 kSliderSteps, state::settingspage::percentLabel, this);
    m_slider->setObjectName(QStringLiteral("thresholdSlider"));
    m_slider->setAccessibleName(label);
    // palette() gives read-only access, so a copy is changed and set back, which leaves the other
    // colours as they were.
    QPalette pal = m_slider->palette();
    pal.setColor(QPalette::Highlight, accent());
    m_slider->setPalette(pal);
    row->addWidget(m_slider, 1);
    m_percent = new TextLabel(theme::font(monoFontFamily, 11, Weight::Regular), textSecondary(), this);
    m_percent->setObjectName(QStringLiteral("percentLabel"));
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_percent->setFixedWidth(kPercentWidth);
    row->addWidget(m_percent);
    // valueChanged fires for a move by the user and for setValue alike, and m_applying tells them
    // apart. Without the check, showing a value from the state would count as an edit, and a 72
    // could be written back as a multiple of 5.
    connect(m_slider, &QSlider::valueChanged, this, [this] {
        if (m_applying)
            return;
        const double value = m_slider->shownValue();
        // Comes before the signal, so the row already holds and shows the new value when a
        // receiver looks at it.
        setValue(value);
        Q_EMIT valueEdited(value);
    });
    // Fills in the percentage, which would otherwise stay blank until the first value arrives.
    setValue(state::settingspage::thresholdMinimum);
}

// Shows a value without reporting it as an edit. The label is made from the value itself and not
// from the slider's position, since the slider can stand only on one of its steps.
void ThresholdRow::setValue(double value) {
    m_value = value;
    // The slider emits valueChanged synchronously from within its setValue, so the flag has to be
    // up around exactly that call.
    m_applying = true;
    m_slider->setValue(m_slider->positionOf(value));
    m_applying = false;
    m_percent->setText(state::settingspage::percentLabel(value));
    // Both colours are set here, so the warning also goes away when the value leaves the warning
    // range.
    m_percent->setColor(state::settingspage::percentIsWarning(value) ? warning() : textSecondary());
}

// ---- WatchListBlock --------------------------------------------------------------------------------

class WatchListBlock::Row : public QWidget {
public:
    Row(const Look &look, WatchListBlock *block) : QWidget(block) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(int(spacingXS));
        // A frame 16 wide centres the glyph of 14 and gives the names in all rows the same left
        // edge.
        auto *frame = new QWidget(this);
        frame->setFixedWidth(kRowGlyphFrame);
        auto *frameLayout = new QHBoxLayout(frame);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        frameLayout->addWidget(new GlyphIcon(look.glyph, kRowGlyph, look.glyphColor, frame), 0, Qt::AlignCenter);
        row->addWidget(frame);
        m_name = new TextLabel(body13(), textPrimary(), this);
        m_name->setObjectName(QStringLiteral("watchName"));
        row->addWidget(m_name, 1);
        removeButton = new GlyphButton(QStringLiteral("circle-minus"), kRemoveGlyph, critical(), this);
        removeButton->setObjectName(QStringLiteral("removeWatch"));
        row->addWidget(removeButton);
        // The name is read at the click and not captured, because rows are reused: a row made for
        // one name may show another after a removal.
        connect(removeButton, &QAbstractButton::clicked, block, [this, block] { block->remove(m_name->text()); });
    }
    // An unchanged name is skipped, so a refresh leaves such rows alone. The button's accessible
    // name is changed together with the label, so it names the entry that a click removes.
    void setName(const QString &name) {
        if (m_name->text() != name) {
            m_name->setText(name);
            removeButton->setAccessibleName(QStringLiteral("Remove ") + name);
        }
    }
    QString name() const { return m_name->text(); }
    GlyphButton *removeButton;

private:
    TextLabel *m_name;
};

// The two callbacks are the block's only link to the data. It keeps no list of its own, so the
// same class serves containers and processes.
WatchListBlock::WatchListBlock(const Look &look, Get get, Set set, QWidget *parent)
    : QWidget(parent), m_look(look), m_get(std::move(get)), m_set(std::move(set)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(int(spacingXS));
    // The rows have a layout of their own, so they can come and go above the divider and the add
    // field. The caption for an empty list sits there too and takes no room while hidden.
    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(int(spacingXS));
    m_empty = makeCaption(look.emptyText, this);
    m_empty->setObjectName(QStringLiteral("emptyList"));
    m_rows->addWidget(m_empty);
    column->addLayout(m_rows);
    column->addWidget(new Divider(this));

    auto *addRow = new AddRow(
        {.placeholder = look.placeholder, .fieldName = look.fieldName, .button = AddRow::ButtonLook::Rounded}, this);
    InsetField *field = addRow->field();
    field->setObjectName(QStringLiteral("addField"));
    field->setCornerRadius(kFieldCorner);
    field->setFocusAccent(false);
    m_field = field;
    m_add = addRow->button();
    m_add->setObjectName(QStringLiteral("addButton"));
    column->addWidget(addRow);
    connect(addRow, &AddRow::addRequested, this, &WatchListBlock::addTyped);
    // Fills the rows before the first showing; refresh lets this through because m_shownOnce is
    // still false.
    refresh();
}

// Hands the whole new list to the state, with the typed name at the end. No row is made here: it
// appears when the state's change signal calls refresh. commitPendingEntries calls this as well,
// often with an empty field, which has to change nothing.
void WatchListBlock::addTyped() {
    const QStringList list = m_get();
    const std::optional<QString> name = state::settingspage::nameToAdd(list, m_field->text());
    if (!name)
        return; // blank or already listed: the field keeps what was typed
    m_set(list + QStringList{*name});
    m_field->clear();
}

// Works on the list as it is now, not on the rows shown, and leaves the redraw to the change
// signal.
void WatchListBlock::remove(const QString &name) { m_set(state::settingspage::removingName(m_get(), name)); }

// Matches the number of rows to the number of names, then names the rows in list order. When a is
// removed from a, b, c, two rows remain and are named b and c, whichever widgets they are.
void WatchListBlock::refresh() {
    // Once shown, a hidden block redraws when it shows again: it is hidden when its tab leaves or
    // its window goes, and rows made under a parent on its way out break Qt's focus chain.
    if (m_shownOnce && !isVisible()) {
        // However many changes come while the block is hidden, they cost one redraw, which reads
        // the newest list.
        m_stale = true;
        return;
    }
    m_stale = false;
    const QStringList list = m_get();
    // Has to come before the loop, which expects a row for every index of the list.
    resizeReusedWidgets(m_rowWidgets, list.size(), m_rows, [this] { return new Row(m_look, this); });
    for (qsizetype i = 0; i < list.size(); ++i)
        m_rowWidgets[i]->setName(list[i]);
    m_empty->setVisible(list.isEmpty());
}

// Qt marks a widget visible before it delivers the show event, so the refresh here passes the
// hidden check and clears m_stale.
void WatchListBlock::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_shownOnce = true;
    if (m_stale)
        refresh();
}

// Taken from the rows and not from m_get, so a hidden block waiting for its redraw still gives the
// old names.
QStringList WatchListBlock::shownNames() const {
    QStringList out;
    for (const Row *r : m_rowWidgets)
        out.append(r->name());
    return out;
}

// Null when no row has this index, negative ones included.
GlyphButton *WatchListBlock::removeButton(qsizetype index) const {
    return index >= 0 && index < m_rowWidgets.size() ? m_rowWidgets[index]->removeButton : nullptr;
}

// ---- DetectButton ----------------------------------------------------------------------------------

namespace {
ButtonLook detectLook() {
    const ButtonFace face{
        .fill = surfaceRaised(), .edge = hairline(), .content = textPrimary(), .glyph = textSecondary()};
    // setScanning disables the button, so the disabled face is the one seen during a scan: the
    // same colours, faded.
    return {.radius = radiusSmall, .normal = face, .disabled = faded(face, 0.6)};
}
} // namespace

DetectButton::DetectButton(QWidget *parent) : PaintedButton(detectLook(), parent) {
    setText(QStringLiteral("Detect stack"));
    setAccessibleName(text());
    setObjectName(QStringLiteral("detectStack"));
    setFont(theme::font(fontFamily, 12, Weight::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Switches the text, the accessible name, the spinner and the enabled state together. The disabled
// button takes no second click while a scan runs.
void DetectButton::setScanning(bool scanning) {
    m_scanning = scanning;
    setEnabled(!scanning);
    setText(scanning ? QStringLiteral("Detecting…") : QStringLiteral("Detect stack"));
    setAccessibleName(text());
    updateGeometry();
    m_spinner.setBusy(scanning);
    update();
}

// Measures both texts and takes the wider, so the button keeps its width when a scan starts or
// ends. With a text 80 wide that is 2 * 14 + 12 + 6 + 80 = 126.
QSize DetectButton::sizeHint() const {
    const QFontMetricsF fm(font());
    const qreal textWidth = std::max(fm.horizontalAdvance(QStringLiteral("Detect stack")),
                                     fm.horizontalAdvance(QStringLiteral("Detecting…")));
    return {int(std::ceil(2 * kDetectPadH + kDetectGlyph + kDetectGap + textWidth)),
            int(std::ceil(2 * kDetectPadV + std::max(fm.height(), kDetectGlyph)))};
}

void DetectButton::paintContent(QPainter &p, const ButtonFace &face) {
    const QRectF glyph(kDetectPadH, (height() - kDetectGlyph) / 2, kDetectGlyph, kDetectGlyph);
    if (m_scanning) {
        // An indeterminate busy arc, three quarters of a circle, turning.
        QPen pen(face.glyphColor(), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        // Inset by 1 on each side, because a pen 1.5 wide draws 0.75 outside its path; the arc
        // then stays within the glyph's square.
        m_spinner.paint(p, glyph.adjusted(1, 1, -1, -1), pen);
    } else {
        icons::paint(p, glyph, QStringLiteral("search"), face.content);
    }
    p.setFont(font());
    p.setPen(face.content);
    // The text starts at 14 + 12 + 6 = 32 in both states, so it does not shift when the arc
    // replaces the search glyph.
    const qreal x = kDetectPadH + kDetectGlyph + kDetectGap;
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// ---- WatchersSettingsView ----------------------------------------------------------------------------

WatchersSettingsView::WatchersSettingsView(state::AppState &state, QWidget *parent) : QWidget(parent), m_state(&state) {
    setObjectName(QStringLiteral("monitoringTab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(int(spacingM), int(spacingM), int(spacingM), int(spacingM));
    column->setSpacing(int(spacingL));
    column->addWidget(makeHeading(QStringLiteral("Watchers"), this));

    // Thresholds.
    auto *thresholds = new QWidget;
    auto *thresholdColumn = new QVBoxLayout(thresholds);
    thresholdColumn->setContentsMargins(0, 0, 0, 0);
    thresholdColumn->setSpacing(int(spacingS));
    struct Threshold {
        const char *label;
        void (state::AppState::*set)(const double &);
        void (state::AppState::*changed)();
    };
    // The order matters: refreshThresholds pairs its values with these rows by index. The label in
    // lower case also ends the object name, as in threshold-cpu.
    const Threshold rows[] = {
        {"CPU", &state::AppState::setCpuThreshold, &state::AppState::cpuThresholdChanged},
        {"Memory", &state::AppState::setMemoryThreshold, &state::AppState::memoryThresholdChanged},
        {"Disk", &state::AppState::setDiskThreshold, &state::AppState::diskThresholdChanged},
    };
    for (const Threshold &t : rows) {
        auto *row = new ThresholdRow(QString::fromLatin1(t.label), thresholds);
        row->setObjectName(QStringLiteral("threshold-") + QString::fromLatin1(t.label).toLower());
        // Copied out for the lambda, since the array that t refers to is gone once the constructor
        // returns.
        const auto set = t.set;
        connect(row, &ThresholdRow::valueEdited, this, [this, set](double value) {
            if (m_state)
                (m_state.data()->*set)(value);
        });
        // An edit comes back here through the state. The rows are then set with setValue, which
        // sends no valueEdited, so the round trip ends.
        connect(&state, t.changed, this, &WatchersSettingsView::refreshThresholds);
        thresholdColumn->addWidget(row);
        m_thresholds.append(row);
    }
    refreshThresholds();
    column->addWidget(new SettingsSection(QStringLiteral("Resource Alert Thresholds"), thresholds, this));

    // The two watch lists.
    const QPointer<state::AppState> s(&state);
    // The look is filled in by position: empty text, glyph, glyph colour, placeholder, field name.
    // The callbacks hold a guarded pointer to the state; once it is gone they read an empty list
    // and write nothing.
    m_containers = new WatchListBlock(
        {QStringLiteral("No containers configured"), QStringLiteral("package"), accent(),
         QStringLiteral("Add container name…"), QStringLiteral("Container to watch")},
        [s] { return s ? s->watchedContainers() : QStringList(); },
        [s](const QStringList &list) {
            if (s)
                s->setWatchedContainers(list);
        });
    m_containers->setObjectName(QStringLiteral("containers"));
    column->addWidget(new SettingsSection(QStringLiteral("Docker Containers"), m_containers, this));
    m_processes = new WatchListBlock(
        {QStringLiteral("No processes configured"), QStringLiteral("cog"), warning(),
         QStringLiteral("Add process name (e.g. nginx, postgres)…"), QStringLiteral("Process to watch")},
        [s] { return s ? s->watchedProcesses() : QStringList(); },
        [s](const QStringList &list) {
            if (s)
                s->setWatchedProcesses(list);
        });
    m_processes->setObjectName(QStringLiteral("processes"));
    column->addWidget(new SettingsSection(QStringLiteral("Server Processes"), m_processes, this));
    // These connections also redraw a block after its own edits, as addTyped and remove only write
    // to the state.
    connect(&state, &state::AppState::watchedContainersChanged, m_containers, &WatchListBlock::refresh);
    connect(&state, &state::AppState::watchedProcessesChanged, m_processes, &WatchListBlock::refresh);

    // Actions.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(int(spacingS));
    m_detect = new DetectButton(this);
    connect(m_detect, &QAbstractButton::clicked, this, &WatchersSettingsView::startDetection);
    actions->addWidget(m_detect, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    m_save = new RoundedButton(RoundedButton::Style::Primary, QStringLiteral("Save & Restart Daemon"), this);
    m_save->setObjectName(QStringLiteral("saveRestart"));
    m_save->setFont(theme::font(fontFamily, 12, Weight::Medium));
    connect(m_save, &QAbstractButton::clicked, this, &WatchersSettingsView::saveAndRestart);
    actions->addWidget(m_save, 0, Qt::AlignVCenter);
    column->addLayout(actions);
}

// Sets every row, whichever threshold changed. The values stand in the order of the constructor's
// rows, and a row added there needs a value here, because the loop runs over the rows.
void WatchersSettingsView::refreshThresholds() {
    if (!m_state)
        return;
    const double values[] = {m_state->cpuThreshold(), m_state->memoryThreshold(), m_state->diskThreshold()};
    for (qsizetype i = 0; i < m_thresholds.size(); ++i)
        m_thresholds[i]->setValue(values[i]);
}

void WatchersSettingsView::startDetection() {
    if (m_scanning || !m_state)
        return;
    // Both are set before the task starts, so the completion that clears them cannot come first.
    m_scanning = true;
    m_detect->setScanning(true);
    // The detection and its merge go on when the tab is gone; only the button waits for it here.
    const QPointer<WatchersSettingsView> self(this);
    // The task is given the state and not the tab; the last argument is the completion, which ends
    // the busy look.
    m_state->tasks().start(&state::settingspage::detectAndMergeStack, *m_state, [self] {
        if (!self)
            return;
        self->m_scanning = false;
        self->m_detect->setScanning(false);
    });
}

void WatchersSettingsView::saveAndRestart() {
    if (m_state)
        m_state->config().saveWatchersAndRestart();
}

// While the daemon runs, loadWatchers is started as a task; otherwise the configuration is read
// directly. Neither branch touches a widget: the sliders and lists follow the state's change
// signals.
void WatchersSettingsView::loadWatchersOnAppear() {
    if (!m_state)
        return;
    if (m_state->daemonRunning())
        m_state->config().tasks().start(&state::ConfigController::loadWatchers, &m_state->config());
    else
        m_state->config().loadWatchersFromConfig();
}

// Treats a name still in an add field as if it had been added, so leaving the page does not lose
// it. Blank or already listed text changes nothing.
void WatchersSettingsView::commitPendingEntries() {
    m_containers->addTyped();
    m_processes->addTyped();
}

// A spontaneous event comes from the window system, for example when a minimized window is
// restored. Loading then could replace edits that are not saved yet, so only a showing by the
// application itself loads.
void WatchersSettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        loadWatchersOnAppear();
}

// Here too the window system's own events are left out, so minimizing the window does not add a
// half-typed name.
void WatchersSettingsView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        commitPendingEntries();
}

} // namespace kestro::ui
