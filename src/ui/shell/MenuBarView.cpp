/*
 * Builds a fixed set of menu actions once, then shows, hides and relabels them as the state
 * changes. A change signal asks for a refresh, which gathers plain inputs from the state, has the
 * menu model turn them into an ordered list of items, and lets apply() map that list onto the
 * prebuilt actions. Commands run the other way: each reports a UI event, then calls a supplied
 * callback or the state. The status dot and the tray icon are painted in code at two sizes.
 */
#include "ui/shell/MenuBarView.h"

#include "services/AppEventClient.h"
#include "state/AppState.h"
#include "ui/components/BrandMark.h"
#include "ui/components/SystemColors.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace kestro::ui {

using state::menumodel::ItemKind;

namespace {
// The inset keeps a fifth of the side clear all round: at 16 pixels the circle starts at 3.2 and
// is 9.6 wide, at 32 it starts at 6.4 and is 19.2 wide, so both sizes have the same proportions.
QPixmap filledCircle(int side, const QColor &color) {
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal inset = side * 0.2;
    p.drawEllipse(QRectF(inset, inset, side - 2 * inset, side - 2 * inset));
    return pm;
}
} // namespace

// The menu has no QObject parent and belongs to the unique_ptr. Its actions are its children, so
// the raw action pointers are valid only while it lives. The order of the calls below is the order
// of the rows, and apply() never moves a row, so a new action must be created at the place where
// the model lists its item.
MenuBarView::MenuBarView(state::AppState &state, Actions actions, QObject *parent)
    : QObject(parent), m_state(&state), m_actions(std::move(actions)), m_menu(std::make_unique<QMenu>()) {
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    auto add = [this](QAction *action) {
        m_menu->addAction(action);
        return action;
    };
    auto separator = [this] {
        auto *a = new QAction(m_menu.get());
        a->setSeparator(true);
        m_menu->addAction(a);
        return a;
    };
    // The status line informs and does nothing. It is not disabled, which would grey its coloured
    // dot; the menu keeps the pointer from highlighting or clicking it.
    m_status = add(new QAction(m_menu.get()));
    m_menu->installEventFilter(this);
    m_sepEvents = separator();
    // inputsFrom() cuts its summaries at the same maxEvents, so there is a row for each of them;
    // rows left without an event stay hidden.
    for (int i = 0; i < state::menumodel::maxEvents; ++i) {
        auto *a = add(new QAction(m_menu.get()));
        a->setEnabled(false);
        m_events.append(a);
    }
    m_noEvents = add(new QAction(m_menu.get()));
    m_noEvents->setEnabled(false);
    m_sepCost = separator();
    m_cost = add(new QAction(m_menu.get()));
    m_cost->setEnabled(false);
    m_sepCommands = separator();
    m_open = add(new QAction(m_menu.get()));
    m_toggle = add(new QAction(m_menu.get()));
    m_sepQuit = separator();
    m_quit = add(new QAction(m_menu.get()));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Shortcuts can be left out of context menus, depending on platform and style, so this one is
    // asked for explicitly.
    m_quit->setShortcutVisibleInContextMenu(true);

    connect(m_open, &QAction::triggered, this, &MenuBarView::openWindow);
    connect(m_toggle, &QAction::triggered, this, &MenuBarView::toggleMonitoring);
    connect(m_quit, &QAction::triggered, this, &MenuBarView::quit);
    connect(&state, &state::AppState::changed, this, &MenuBarView::scheduleRefresh);
    // Fills the menu at once; the rows would otherwise stay blank until the state first reported a
    // change.
    refresh();
}

// Defined here, where QMenu is a complete type: unique_ptr needs that to delete it, and the header
// only declares the class.
MenuBarView::~MenuBarView() = default;

state::menumodel::Inputs MenuBarView::inputsFrom(const state::AppState &state) {
    state::menumodel::Inputs in;
    in.daemonRunning = state.daemonRunning();
    in.daemonGone = state.daemonFailure().has_value();
    in.health = state.health();
    in.pendingTaskCount = int(state.pendingTasks().size());
    // This looks at the ungrouped events, so a critical one counts even if it is not among the
    // summaries kept below.
    for (const model::KestroEvent &e : state.recentEvents())
        if (e.severity == QStringLiteral("critical"))
            in.anyCriticalRecentEvent = true;
    const QList<model::KestroEvent> grouped = state.groupedEvents();
    for (qsizetype i = 0; i < grouped.size() && i < state::menumodel::maxEvents; ++i)
        in.groupedEventSummaries.append(grouped[i].summary);
    in.todayCost = state.todayCost();
    in.production = model::appmode::isProduction();
    in.monitoringPaused = state.monitoringPaused();
    return in;
}

QIcon MenuBarView::healthIcon(model::HealthStatus health) {
    QColor color;
    switch (health) {
    case model::HealthStatus::Healthy:
        color = systemcolors::green();
        break;
    case model::HealthStatus::Warning:
        color = systemcolors::orange();
        break;
    case model::HealthStatus::Critical:
        color = systemcolors::red();
        break;
    case model::HealthStatus::Unknown:
        color = systemcolors::grey();
        break;
    }
    QIcon icon;
    for (int side : {16, 32}) {
        const QPixmap dot = filledCircle(side, color);
        // A mode without its own pixmap would get one derived by the style, typically greyed for
        // Disabled, and the dot would lose its meaning.
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
            icon.addPixmap(dot, mode);
    }
    return icon;
}

const QColor &MenuBarView::trayGlyphColor() {
    static const QColor color(0xF2, 0xF2, 0xF2);
    return color;
}

const QColor &MenuBarView::trayEdgeColor() {
    // An alpha of 0xE6 is 230 of 255, about 90 per cent opaque; where the shifted copies in
    // trayIcon() overlap, the edge comes out denser.
    static const QColor color(0x10, 0x10, 0x10, 0xE6);
    return color;
}

QIcon MenuBarView::trayIcon() {
    QIcon icon;
    for (int scale : {1, 2}) {
        const QSize size = QSize(16, 16) * scale;
        // The mark as drawn for a template image: its shape in black, a little smaller than the
        // icon so the edge fits around it.
        QImage shape(size, QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        {
            QPainter p(&shape);
            // Moving before scaling keeps the offset in real pixels. At scale 2 a 16-unit mark
            // becomes 28 pixels wide and starts at 2, which leaves 2 pixels on each side for the
            // edge to spread into.
            p.translate(scale, scale);
            p.scale(scale * 14.0 / 16.0, scale * 14.0 / 16.0);
            drawKestroMarkIcon(&p, 16);
        }
        // SourceIn keeps the alpha of the shape and replaces its colour, so the smooth borders
        // survive. Painting detaches the copy, which leaves the shape intact for the second
        // colour.
        const auto tinted = [&shape](const QColor &color) {
            QImage out = shape;
            QPainter p(&out);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(out.rect(), color);
            return out;
        };
        const QImage edge = tinted(trayEdgeColor());
        const QImage glyph = tinted(trayGlyphColor());
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            // The edge: the shape spread by one pixel (of the icon's 16) in every direction.
            for (int dy = -scale; dy <= scale; dy += scale)
                for (int dx = -scale; dx <= scale; dx += scale)
                    if (dx != 0 || dy != 0)
                        p.drawImage(QPoint(dx, dy), edge);
            // Drawn last, because the shifted copies also cover the inside of the mark and the
            // glyph has to lie on top of them.
            p.drawImage(QPoint(0, 0), glyph);
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

bool MenuBarView::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_menu.get())
        return false;
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_menu->actionAt(mouse->position().toPoint()) != m_status)
            return false;
        // Only mouse events are filtered, so the keyboard may still make this row active; the
        // pointer passing over it then clears the highlight.
        if (m_menu->activeAction() == m_status)
            m_menu->setActiveAction(nullptr);
        return true; // the line is read, not pressed
    }
    default:
        return false;
    }
}

QList<QAction *> MenuBarView::visibleActions() const {
    QList<QAction *> out;
    for (QAction *a : m_menu->actions())
        if (a->isVisible())
            out.append(a);
    return out;
}

void MenuBarView::scheduleRefresh() { m_refresher.request(); }

void MenuBarView::refresh() {
    m_refresher.clear();
    // The QPointer turns null if the state is destroyed first; the menu then keeps its last
    // contents.
    if (!m_state)
        return;
    apply(state::menumodel::items(inputsFrom(*m_state)));
    // m_iconHealth starts as Unknown, so without m_iconSet a first health of Unknown would look
    // unchanged and the status line would start without its dot.
    if (!m_iconSet || m_iconHealth != m_state->health()) {
        m_iconHealth = m_state->health();
        m_iconSet = true;
        m_status->setIcon(healthIcon(m_iconHealth));
    }
}

void MenuBarView::apply(const QList<state::menumodel::Item> &items) {
    // Every place starts hidden; each item then claims its place. Only texts and visibility
    // change, so an open menu keeps its actions.
    QList<QAction *> shown;
    int event = 0;
    for (int i = 0; i < items.size(); ++i) {
        const state::menumodel::Item &item = items[i];
        QAction *target = nullptr;
        switch (item.kind) {
        case ItemKind::Status:
            target = m_status;
            break;
        case ItemKind::Separator: {
            // A separator item carries no place of its own, so the item after it decides. For
            // Status, Separator, Event, Separator, Open, the first falls through to m_sepEvents
            // and the second becomes m_sepCommands, while m_sepCost stays hidden. A separator at
            // the end of the list counts as the one before Quit.
            const ItemKind next = i + 1 < items.size() ? items[i + 1].kind : ItemKind::Quit;
            target = next == ItemKind::Cost   ? m_sepCost
                     : next == ItemKind::Open ? m_sepCommands
                     : next == ItemKind::Quit ? m_sepQuit
                                              : m_sepEvents;
            break;
        }
        case ItemKind::Event:
            // value() gives null past the last event row, so surplus events are skipped below
            // instead of reading out of range.
            target = m_events.value(event++);
            break;
        case ItemKind::NoEvents:
            target = m_noEvents;
            break;
        case ItemKind::Cost:
            target = m_cost;
            break;
        case ItemKind::Open:
            target = m_open;
            break;
        case ItemKind::ToggleMonitoring:
            target = m_toggle;
            break;
        case ItemKind::Quit:
            target = m_quit;
            break;
        }
        if (!target)
            continue;
        // Separators keep no text, since some styles draw a separator with text as a section
        // heading.
        if (!target->isSeparator() && target->text() != item.text)
            target->setText(item.text);
        shown.append(target);
    }
    for (QAction *a : m_menu->actions()) {
        const bool visible = shown.contains(a);
        if (a->isVisible() != visible)
            a->setVisible(visible);
    }
}

void MenuBarView::openWindow() {
    services::AppEventClient::shared().trackUIAction(QStringLiteral("open_window"), QStringLiteral("menubar"));
    // The callback may be empty, and calling an empty std::function throws.
    if (m_actions.openMainWindow)
        m_actions.openMainWindow();
}

void MenuBarView::toggleMonitoring() {
    if (!m_state)
        return;
    // This has to come before the toggle: the reported name depends on whether monitoring is
    // paused at the moment of the click.
    services::AppEventClient::shared().trackUIAction(state::menumodel::toggleAction(m_state->monitoringPaused()),
                                                     QStringLiteral("menubar"));
    m_state->toggleMonitoring();
}

void MenuBarView::quit() {
    // Reported before the callback runs, since that starts the termination.
    services::AppEventClient::shared().trackUIAction(QStringLiteral("quit"), QStringLiteral("menubar"));
    if (m_actions.quit)
        m_actions.quit();
}

} // namespace kestro::ui
