/*
 * Ties the sidebar, the detail column and the events sheet to one selection and one shared state.
 * A row press or a dashboard callback ends in select, which stores the destination, refreshes the
 * rows, replaces the screen and records the change. Signals of the state come in through
 * runSelectionCheck, syncRows and syncFooter, which read the state afresh instead of taking values
 * from the signal. Rows, screens, the reminder pill and the sheet are removed with deleteLater,
 * since the request to remove one can come from its own handler. The state is held weakly, so the
 * methods that read it return or skip that work once it is gone.
 */
#include "ui/shell/MainWindowView.h"

#include "services/AppEventClient.h"
#include "state/AppState.h"
#include "state/DashboardState.h"
#include "state/DemoChip.h"
#include "state/DiagnosisController.h"
#include "state/PhonePairing.h"
#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "ui/chat/ChatTab.h"
#include "ui/components/BrandMark.h"
#include "ui/components/Dot.h"
#include "ui/components/Icons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/ReusedWidgets.h"
#include "ui/components/Surfaces.h"
#include "ui/components/TextLabel.h"
#include "ui/components/Toast.h"
#include "ui/monitoring/DemoBreakChip.h"
#include "ui/monitoring/EventsView.h"
#include "ui/monitoring/FirstRunCoachCard.h"
#include "ui/monitoring/MachinesView.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/SidebarPhonePairPill.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

namespace kestro::ui {

using namespace theme;

namespace {
// The sidebar opens at the ideal width and can be dragged between the other two. The ideal is also
// the width a row asks for, though rows expand to whatever the column gives them.
constexpr int kSidebarMin = 180;
constexpr int kSidebarIdeal = 200;
constexpr int kSidebarMax = 240;
constexpr qreal kRowIcon = 13;
constexpr qreal kRowIconBox = 18;
constexpr int kBadgeMin = 16;
constexpr int kBadgePad = 4;

// Which records are due is decided by the state functions that return the list; here they are only
// sent, in list order. Any kind other than ScreenView goes out as a UI action.
void applyRecords(const QList<state::UsageRecord> &records) {
    services::AppEventClient &events = services::AppEventClient::shared();
    for (const state::UsageRecord &r : records) {
        if (r.kind == state::UsageRecord::Kind::ScreenView)
            events.trackScreen(r.name);
        else
            events.trackUIAction(r.name);
    }
}

// The sidebar column: the window background with a 0.5 line along its trailing edge.
class SidebarColumn : public QWidget {
public:
    explicit SidebarColumn(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), background());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(hairline(), 0.5));
        const qreal x = width() - 0.25;
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
};

// The dashboard with the demo-break card over its top and the first-run coach card in its corner,
// both built afresh with the dashboard, so each visit starts them anew.
class DashboardHost : public QWidget {
public:
    DashboardHost(state::AppState &state, state::DemoRuntimeCheck &check, const DashboardView::Callbacks &callbacks,
                  QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("dashboardHost"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_dashboard = new DashboardView(state, callbacks, this);
        layout->addWidget(m_dashboard);
        // The coach card's 8 s dismissal is timed on the state, so its flag is stored even when
        // the dashboard is left before then.
        m_dashboard->setCoachCard(new DashboardFirstRunCoach(platform::settings::hasSeenFirstRunCoach, state));
        // The chip is a child of the host but not part of its layout, so the dashboard keeps the
        // whole area. Being created after the dashboard, it stacks above it.
        new DemoBreakChip(state, &check, this);
    }
    DashboardView *dashboard() const { return m_dashboard; }

private:
    DashboardView *m_dashboard;
};
} // namespace

// ---- SidebarRow ---------------------------------------------------------------------------------------------

SidebarRow::SidebarRow(state::SidebarDestination destination, std::optional<int> badge, QWidget *parent)
    : PaintedButton({.radius = 6,
                     .normal = {.content = textSecondary()},
                     .checked = ButtonFace{.fill = surfaceRaised(), .content = textPrimary(), .glyph = accent()}},
                    parent),
      m_destination(destination), m_badge(badge) {
    setText(state::sidebar::title(destination));
    setAccessibleName(state::sidebar::title(destination));
    setAccessibleRole(QAccessible::PageTab);
    setObjectName(QStringLiteral("row-") + state::sidebar::raw(destination));
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarRow::setBadge(std::optional<int> badge) {
    if (badge == m_badge)
        return;
    // Stored before badgeText is called, because that reads the member. Equal values have already
    // returned, so the frequent refreshes from syncRows cost no repaint.
    m_badge = badge;
    // The drawn count, for a screen reader.
    setAccessibleDescription(badgeText());
    update();
}

QString SidebarRow::badgeText() const {
    // A count of zero or less counts as no badge, just like an absent one, so the drawing code and
    // the screen reader only need to test for an empty text.
    if (!m_badge || *m_badge < 1)
        return {};
    return QString::number(*m_badge);
}

QSize SidebarRow::sizeHint() const {
    // Measured in the medium weight even when the row is unchecked, so its height stays the same
    // when the selection changes. The height is at least 18 + 12 = 30; the 12 is the 6 points that
    // paintContent leaves free above and below.
    const QFontMetrics fm(theme::font(fontFamily, 13, Weight::Medium));
    const int content = std::max({fm.height(), int(kRowIconBox), kBadgeMin});
    return {kSidebarIdeal, content + 12};
}

void SidebarRow::paintContent(QPainter &p, const ButtonFace &face) {
    // In a row 188 wide the inner area runs from 8 to 180. The icon starts at 8 + 2.5 = 10.5 and
    // the title at 8 + 18 + 10 = 36.
    const QRectF inner = QRectF(rect()).adjusted(8, 6, -8, -6);
    qreal x = inner.left();
    // Icon, 13 points in an 18-point box.
    const QRectF iconRect(x + (kRowIconBox - kRowIcon) / 2, inner.center().y() - kRowIcon / 2, kRowIcon, kRowIcon);
    icons::paint(p, iconRect, state::sidebar::icon(m_destination), face.glyphColor());
    x += kRowIconBox + 10;

    // Badge at the trailing end.
    const QString badge = badgeText();
    qreal right = inner.right();
    if (!badge.isEmpty()) {
        const QFont badgeFont = theme::font(fontFamily, 10, Weight::Semibold);
        const QFontMetricsF fm(badgeFont);
        // The minimum applies to the text before the padding is added: a single digit narrower
        // than 16 gives a capsule 16 + 8 = 24 wide, while a text 20.3 wide gives 21 + 8 = 29.
        const qreal w = std::max<qreal>(kBadgeMin, std::ceil(fm.horizontalAdvance(badge))) + 2 * kBadgePad;
        const QRectF capsule(inner.right() - w, inner.center().y() - kBadgeMin / 2.0, w, kBadgeMin);
        p.setPen(Qt::NoPen);
        p.setBrush(warning());
        p.drawRoundedRect(capsule, kBadgeMin / 2.0, kBadgeMin / 2.0);
        p.setFont(badgeFont);
        p.setPen(Qt::black);
        p.drawText(capsule, Qt::AlignCenter, badge);
        // The title must end 10 points before the capsule. With the row of 188 and a badge of 24,
        // the capsule starts at 156 and the title may run from 36 to 146, so 110 points; without a
        // badge it has 144.
        right = capsule.left() - 10;
    }

    // Set before the title is shortened below, so the elision is measured in the weight that is
    // drawn. In a very narrow row the text width stops at 0 instead of going negative.
    p.setFont(theme::font(fontFamily, 13, isChecked() ? Weight::Medium : Weight::Regular));
    p.setPen(face.content);
    const QRectF textRect(x, inner.top(), std::max<qreal>(0, right - x), inner.height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

void forwardQuitShortcut(QDialog *sheet) {
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), sheet);
    QObject::connect(quit, &QShortcut::activated, sheet, [sheet] {
        // Looks from the sheet's parent up to its top-level window, because the shortcut is
        // searched for only among that window's direct children and by object name. Renaming it or
        // moving it deeper would leave the key without effect here, as does a sheet without a
        // parent.
        QWidget *below = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
        if (auto *shortcut =
                below ? below->findChild<QShortcut *>(QStringLiteral("quitShortcut"), Qt::FindDirectChildrenOnly)
                      : nullptr)
            Q_EMIT shortcut->activated();
    });
}

// ---- EventsSheet ----------------------------------------------------------------------------------------------

EventsSheet::EventsSheet(state::AppState &state, std::function<void(const QString &)> onDiagnose, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("eventsSheet"));
    setWindowTitle(QStringLiteral("Events"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(700, 500);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new EventsView(state, QString(), state::eventsfilter::SeverityFilter::All, std::move(onDiagnose), this);
    // The view's own dismissal goes through reject, so it emits finished like any other way of
    // closing the dialog, and the main window needs just that one signal to learn of it.
    m_view->setDismiss([this] { reject(); });
    layout->addWidget(m_view);
    // Takes the size of the window below, but never less than the minimum in either direction: a
    // window of 640 by 800 would give a sheet of 700 by 800.
    if (parent)
        resize(parent->window()->size().expandedTo(minimumSize()));
    forwardQuitShortcut(this);
}

// ---- MainWindowView -------------------------------------------------------------------------------------------

MainWindowView::MainWindowView(state::AppState &state, state::DiagnosisController &diagnosis, QWidget *parent)
    : QWidget(parent), m_state(&state), m_diagnosis(diagnosis),
      m_chatController(new state::chat::ChatController(&state, this)), m_chatSession(&m_chatController->session()),
      m_demoCheck(
          new state::DemoRuntimeCheck(state::systemLocalStack(), state::DemoRuntimeCheck::hooksFor(state), {}, this)) {
    setObjectName(QStringLiteral("mainWindowView"));
    setMinimumSize(windowMinimumSize);
    paintBackground(this);

    // The task id is put on the state before the selection changes, because select builds the chat
    // screen at once. If the chat is already showing, select does nothing and the changed state is
    // all that reaches it.
    m_callbacks.onApproveTask = [this](const QString &taskId) {
        if (m_state)
            m_state->setPendingApprovalTaskId(taskId);
        select(state::SidebarDestination::Chat);
    };
    // Copies the callback assigned just above, so it has to stay after that assignment.
    m_callbacks.onSeeDiagnosis = m_callbacks.onApproveTask;
    m_callbacks.onSeeLogs = [this] {
        if (m_state)
            m_state->setPendingSettingsTab(QStringLiteral("infrastructure"));
        select(state::SidebarDestination::Settings);
    };
    m_callbacks.onSeeEvents = [this] { setEventLogShown(true); };
    m_callbacks.onOpenDocker = [this] { openDocker(); };
    m_callbacks.onDiagnoseCritical = [this](const QString &summary, std::optional<qint64> eventId) {
        diagnose(summary, eventId);
    };
    m_callbacks.onRunDemo = [this] {
        if (m_state)
            m_state->setDemoOfferPending(true);
    };

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    // Neither column can be dragged shut: a sidebar dragged to nothing would leave only a
    // one-pixel edge to find it by.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    layout->addWidget(m_splitter);

    QWidget *sidebar = buildSidebar();
    m_splitter->addWidget(sidebar);
    m_detail = new QWidget(m_splitter);
    m_detail->setObjectName(QStringLiteral("detailColumn"));
    paintBackground(m_detail);
    m_detailLayout = new QVBoxLayout(m_detail);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    m_splitter->addWidget(m_detail);
    // Assistive technology reads a widget's children in their stacking order, which the splitter
    // leaves with the screen first: the sidebar, at the leading edge, is to be read first.
    sidebar->stackUnder(m_detail);
    // Extra width goes to the detail column alone: widening the window by 300 points leaves the
    // sidebar as wide as it was.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({kSidebarIdeal, 700});
    m_toast = new ToastOverlay(state, m_detail);

    // These two can change which destinations are listed, so the selection is checked before the
    // rows are refreshed. Pending tasks change only the badges and go straight to syncRows.
    connect(&state, &state::AppState::machineCountChanged, this, &MainWindowView::runSelectionCheck);
    connect(&state, &state::AppState::machinesTabPolicyChanged, this, &MainWindowView::runSelectionCheck);
    connect(&state, &state::AppState::pendingTasksChanged, this, &MainWindowView::syncRows);
    connect(&state, &state::AppState::daemonRunningChanged, this, &MainWindowView::syncFooter);
    connect(&state, &state::AppState::phonePairDeferredChanged, this, &MainWindowView::syncFooter);
    connect(&state, &state::AppState::phoneConnectedChanged, this, &MainWindowView::syncFooter);

    // The signals report later changes only, so the present state is read once here. showScreen
    // needs the callbacks, the detail layout and the toast, and therefore comes after all of them.
    syncRows();
    syncFooter();
    showScreen();
}

MainWindowView::~MainWindowView() {
    // The sheet's callbacks capture this window. Deleting it here, while the members still exist,
    // keeps it from lasting until the base class destroys its children, when those members are
    // already gone.
    if (m_sheet)
        delete m_sheet.data();
}

// Builds only the fixed parts. The row layout stays empty until syncRows fills it, and the status
// line has no text until syncFooter runs, so both depend on this having run first.
QWidget *MainWindowView::buildSidebar() {
    auto *column = new SidebarColumn(this);
    column->setObjectName(QStringLiteral("sidebar"));
    column->setMinimumWidth(kSidebarMin);
    column->setMaximumWidth(kSidebarMax);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *brand = new QHBoxLayout;
    brand->setContentsMargins(int(spacingM), int(spacingM), int(spacingM), int(spacingM));
    brand->setSpacing(10);
    brand->addWidget(new KestroMark(18, textPrimary(), column));
    auto *name = new TextLabel(theme::font(fontFamily, 17, Weight::Semibold, -0.2), textPrimary(), column);
    name->setText(QStringLiteral("Kestro"));
    name->setObjectName(QStringLiteral("brandName"));
    brand->addWidget(name);
    brand->addStretch(1);
    layout->addLayout(brand);

    m_rowGroup = new QButtonGroup(column);
    m_rowGroup->setExclusive(true);
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setContentsMargins(6, 2, 6, 0);
    m_rowsLayout->setSpacing(2);
    layout->addLayout(m_rowsLayout);
    layout->addStretch(1);

    m_footer = new QVBoxLayout;
    m_footer->setContentsMargins(int(spacingM), 0, int(spacingM), int(spacingM));
    m_footer->setSpacing(8);
    auto *status = new QHBoxLayout;
    status->setSpacing(8);
    m_engineDot = new Dot(6, textTertiary(), false, column);
    m_engineText = new TextLabel(theme::font(monoFontFamily, 10, Weight::Regular, 0.3), textTertiary(), column);
    m_engineText->setObjectName(QStringLiteral("engineStatus"));
    status->addWidget(m_engineDot);
    status->addWidget(m_engineText);
    status->addStretch(1);
    m_footer->addLayout(status);
    layout->addLayout(m_footer);
    return column;
}

// Null when the destination is not listed at the moment, so callers must allow for that.
SidebarRow *MainWindowView::row(state::SidebarDestination destination) const {
    for (SidebarRow *r : m_rows)
        if (r->destination() == destination)
            return r;
    return nullptr;
}

void MainWindowView::syncRows() {
    if (!m_state)
        return;
    const QList<state::SidebarDestination> visible =
        state::sidebar::visibleDestinations(m_state->machinesTabPolicy(), m_state->machineCount());
    // Rows of destinations no longer listed go on the next turn (one may be in its own click).
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        // Going from the last row to the first keeps the indexes still to be visited valid when a
        // row is taken out.
        SidebarRow *r = m_rows[i];
        if (visible.contains(r->destination()))
            continue;
        m_rowsLayout->removeWidget(r);
        m_rowGroup->removeButton(r);
        r->hide();
        r->deleteLater();
        m_rows.removeAt(i);
    }
    // Newly listed destinations get a row at their place in the declaration order.
    for (qsizetype i = 0; i < visible.size(); ++i) {
        const state::SidebarDestination d = visible[i];
        // Both lists share one order, so a mismatch at i means that the row for d is missing. With
        // rows Dashboard, Chat, Settings and Machines newly visible in second place, i = 1 finds
        // Chat, inserts Machines there, and i = 2 then matches Chat again.
        if (i < m_rows.size() && m_rows[i]->destination() == d)
            continue;
        auto *r = new SidebarRow(d, std::nullopt, m_rowsLayout->parentWidget());
        m_rowGroup->addButton(r);
        connect(r, &QAbstractButton::clicked, this, [this, d] { select(d); });
        m_rows.insert(i, r);
        m_rowsLayout->insertWidget(int(i), r);
        placeAsDrawn(r, m_rowsLayout, int(i));
        r->show();
    }
    const int pending = int(m_state->pendingTasks().size());
    for (SidebarRow *r : std::as_const(m_rows)) {
        // An exclusive group refuses to uncheck its checked button directly, so the old row may
        // stay checked for a moment; checking the new row is what clears it, whichever of the two
        // comes first.
        r->setChecked(r->destination() == m_selection);
        r->setBadge(state::sidebar::badge(r->destination(), pending));
    }
}

void MainWindowView::syncFooter() {
    if (!m_state)
        return;
    const bool running = m_state->daemonRunning();
    m_engineDot->setColor(running ? success() : textTertiary());
    m_engineText->setText(running ? QStringLiteral("daemon running") : QStringLiteral("daemon stopped"));
    const bool showPill =
        state::phonepairing::showsReminderPill(m_state->phonePairDeferred(), m_state->phoneConnected());
    // The pill is created or removed only when the answer differs from what is there, so repeated
    // signals leave an existing one alone.
    if (showPill && !m_pill) {
        m_pill = new SidebarPhonePairPill(*m_state, m_engineText->parentWidget());
        m_footer->addWidget(m_pill);
        m_pill->show();
    } else if (!showPill && m_pill) {
        m_footer->removeWidget(m_pill);
        m_pill->hide();
        m_pill->deleteLater();
        // Cleared at once, not when the deletion happens, so a reminder wanted again before then
        // gets a new pill.
        m_pill = nullptr;
    }
}

QString MainWindowView::engineStatusText() const { return m_engineText->text(); }

void MainWindowView::runSelectionCheck() {
    if (!m_state)
        return;
    const state::SidebarDestination checked =
        state::sidebar::checkedSelection(m_selection, m_state->machinesTabPolicy(), m_state->machineCount());
    // select refreshes the rows itself, so each branch does so once. A selection moved because its
    // destination vanished is shown and recorded like a row press.
    if (checked != m_selection)
        select(checked);
    else
        syncRows();
}

void MainWindowView::select(state::SidebarDestination destination) {
    // Pressing the current row must not rebuild its screen, which would discard what that screen
    // holds, nor record a change.
    if (destination == m_selection)
        return;
    // Has to come first: syncRows and showScreen both read the member, not the argument.
    m_selection = destination;
    syncRows();
    showScreen();
    applyRecords(state::screenviews::onSelectionChange(destination));
}

void MainWindowView::showScreen() {
    if (!m_state)
        return;
    // The screen left behind takes its own state with it; only the chat session stays.
    if (m_screen) {
        // The old screen leaves the layout now, so it takes no space beside the new one, but is
        // deleted later: a dashboard callback such as onSeeLogs gets here while the dashboard is
        // still running its handler.
        m_detailLayout->removeWidget(m_screen);
        m_screen->hide();
        m_screen->deleteLater();
    }
    state::AppState &state = *m_state;
    QWidget *screen = nullptr;
    switch (m_selection) {
    case state::SidebarDestination::Dashboard:
        screen = new DashboardHost(state, *m_demoCheck, m_callbacks, m_detail);
        break;
    case state::SidebarDestination::Machines:
        screen = new MachinesView(state, m_detail);
        break;
    case state::SidebarDestination::Chat:
        screen = new chat::ChatTab(state, *m_chatSession, *m_chatController, m_detail);
        break;
    case state::SidebarDestination::Settings:
        screen = new SettingsView(state, m_detail);
        break;
    }
    m_screen = screen;
    m_detailLayout->addWidget(screen);
    screen->show();
    // A newly created sibling is stacked on top, so without this each change of screen would cover
    // the toast.
    m_toast->raise();
}

void MainWindowView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The first screen is shown by the constructor and not through select, so its record is made
    // here. The flag goes along because a widget gets a show event each time it is shown again.
    applyRecords(state::screenviews::onAppear(m_didLogInitialScreen, m_selection));
}

void MainWindowView::setEventLogShown(bool shown) {
    m_eventLogShown = shown;
    if (shown && !m_sheet && m_state) {
        // Each presentation starts afresh: empty query, every severity.
        m_sheet = new EventsSheet(
            *m_state,
            [this](const QString &summary) {
                // Called from within the sheet's own view. Closing only schedules the deletion, so
                // the sheet, and a summary that may refer into it, last until this call has
                // returned.
                setEventLogShown(false);
                diagnose(summary, std::nullopt);
            },
            this);
        // Closing by any means (button, Escape, the window's own close) ends the presentation.
        connect(m_sheet, &QDialog::finished, this, [this] {
            if (m_eventLogShown)
                setEventLogShown(false);
        });
        // Returns at once instead of waiting for the sheet to close; the end is reported through
        // finished, which is why that is connected beforehand.
        m_sheet->open();
    } else if (!shown && m_sheet) {
        EventsSheet *sheet = m_sheet;
        // The pointer is cleared and the connections to this window are cut before the sheet is
        // hidden, so hiding it cannot lead back into this method, and a new sheet can be opened
        // before the old one is deleted.
        m_sheet = nullptr;
        sheet->disconnect(this);
        sheet->hide();
        sheet->deleteLater();
    }
}

void MainWindowView::diagnose(const QString &summary, std::optional<qint64> eventId) {
    // The controller is held by reference, unlike the state, so it has to outlive this view.
    m_diagnosis.diagnose(summary, eventId);
}

void MainWindowView::openDocker() {
    if (m_state)
        state::dashboard::openDocker(*m_state);
}

} // namespace kestro::ui
