#include "ui/shell/MenuBarView.h"

#include "services/AppEventClient.h"
#include "state/AppState.h"
#include "ui/components/BrandMark.h"
#include "ui/components/SystemColors.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QTimer>

namespace kestro::ui {

using state::menumodel::ItemKind;

namespace {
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
    m_status = add(new QAction(m_menu.get()));
    m_status->setEnabled(false);
    m_sepEvents = separator();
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
    m_quit->setShortcutVisibleInContextMenu(true);

    connect(m_open, &QAction::triggered, this, &MenuBarView::openWindow);
    connect(m_toggle, &QAction::triggered, this, &MenuBarView::toggleMonitoring);
    connect(m_quit, &QAction::triggered, this, &MenuBarView::quit);
    connect(&state, &state::AppState::changed, this, &MenuBarView::scheduleRefresh);
    refresh();
}

MenuBarView::~MenuBarView() = default;

state::menumodel::Inputs MenuBarView::inputsFrom(const state::AppState &state) {
    state::menumodel::Inputs in;
    in.daemonRunning = state.daemonRunning();
    in.health = state.health();
    in.pendingTaskCount = int(state.pendingTasks().size());
    for (const model::KestroEvent &e : state.recentEvents())
    in.daemonGone = state.daemonFailure().has_value();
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
    icon.addPixmap(filledCircle(16, color));
    icon.addPixmap(filledCircle(32, color));
    return icon;
}

QIcon MenuBarView::trayIcon(const QColor &color) {
    QIcon icon;
    for (int scale : {1, 2}) {
        QImage image(QSize(16, 16) * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.scale(scale, scale);
            drawKestroMarkIcon(&p, 16);
            // The mark is drawn in black as a template; tint it for the panel.
            p.resetTransform();
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(image.rect(), color);
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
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
    if (!m_state)
        return;
    apply(state::menumodel::items(inputsFrom(*m_state)));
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
            const ItemKind next = i + 1 < items.size() ? items[i + 1].kind : ItemKind::Quit;
            target = next == ItemKind::Cost   ? m_sepCost
                     : next == ItemKind::Open ? m_sepCommands
                     : next == ItemKind::Quit ? m_sepQuit
                                              : m_sepEvents;
            break;
        }
        case ItemKind::Event:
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
    if (m_actions.openMainWindow)
        m_actions.openMainWindow();
}

void MenuBarView::toggleMonitoring() {
    if (!m_state)
        return;
    services::AppEventClient::shared().trackUIAction(state::menumodel::toggleAction(m_state->monitoringPaused()),
                                                     QStringLiteral("menubar"));
    m_state->toggleMonitoring();
}

void MenuBarView::quit() {
    services::AppEventClient::shared().trackUIAction(QStringLiteral("quit"), QStringLiteral("menubar"));
    if (m_actions.quit)
        m_actions.quit();
}

} // namespace kestro::ui
