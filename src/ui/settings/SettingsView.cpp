/*
 * Builds the settings page once and swaps the selected tab's content in and out of it. A tab
 * click, a request waiting in the state and the constructor all end in showTab, which checks the
 * matching button, drops the old content widget and creates a new one. Since a tab widget lives
 * just as long as it is selected, anything that must outlast a switch has to be kept in the state.
 * The constructor builds the row and the scroll area before its first showTab call, because
 * showTab uses both.
 */
#include "ui/settings/SettingsView.h"

#include "platform/Platform.h"
#include "state/AppState.h"
#include "ui/components/Buttons.h"
#include "ui/components/Icons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/ScrollBars.h"
#include "ui/components/Surfaces.h"
#include "ui/components/TextLabel.h"
#include "ui/settings/InfrastructureTab.h"
#include "ui/settings/LlmTab.h"
#include "ui/settings/MonitoringTab.h"

#include <QButtonGroup>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

namespace kestro::ui {

using namespace theme;

namespace {
constexpr qreal kTabPadH = 12;
constexpr qreal kTabPadV = 6;
constexpr qreal kTabGlyph = 11;
constexpr qreal kTabGap = 6;
constexpr int kTabSpacing = 4;
constexpr int kColumnMaxWidth = 820;
constexpr int kFooterPadV = 8;
} // namespace

// ---- SettingsTabButton ------------------------------------------------------------------------------

SettingsTabButton::SettingsTabButton(state::settingspage::Tab tab, QWidget *parent)
    : PaintedButton({.radius = radiusMedium,
                     .normal = {.content = textSecondary()},
                     .checked = ButtonFace{.fill = surfaceRaised(), .edge = hairline(), .content = textPrimary()}},
                    parent),
      m_tab(tab) {
    // The button's own text is the single source for the accessible name, the width in sizeHint
    // and the painted title, so it is set first.
    setText(state::settingspage::title(tab));
    setAccessibleName(text());
    setAccessibleRole(QAccessible::PageTab);
    setObjectName(QStringLiteral("tab-") + state::settingspage::raw(tab));
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont SettingsTabButton::titleFont() const {
    // The selected title is medium; the width is taken at that weight so selecting never resizes.
    return theme::font(fontFamily, 12, isChecked() ? Weight::Medium : Weight::Regular);
}

// The width is 12 + 11 + 6 + title + 12, so a title 60.3 wide gives 101.3, rounded up to 102.
// Rounding down could cut off the end of the title. The paddings here must match the offsets used
// in paintContent.
QSize SettingsTabButton::sizeHint() const {
    const QFontMetricsF fm(theme::font(fontFamily, 12, Weight::Medium));
    const qreal w = kTabPadH + kTabGlyph + kTabGap + fm.horizontalAdvance(text()) + kTabPadH;
    const qreal h = kTabPadV + std::max(fm.height(), kTabGlyph) + kTabPadV;
    return {int(std::ceil(w)), int(std::ceil(h))};
}

void SettingsTabButton::paintContent(QPainter &p, const ButtonFace &face) {
    const QColor color = face.content;
    const qreal midY = height() / 2.0;
    // The glyph is centred on the button's middle: at a height of 27 the middle is 13.5 and the
    // glyph starts at 8.
    icons::paint(p, QRectF(kTabPadH, midY - kTabGlyph / 2, kTabGlyph, kTabGlyph), state::settingspage::icon(m_tab),
                 color);
    p.setFont(titleFont());
    p.setPen(color);
    const qreal textX = kTabPadH + kTabGlyph + kTabGap;
    // The text starts at 29 and may run to the right edge, through the right padding, so small
    // differences in measured width do not clip it.
    p.drawText(QRectF(textX, 0, width() - textX, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               text());
}

// ---- SettingsView ------------------------------------------------------------------------------------

SettingsView::SettingsView(state::AppState &state, QWidget *parent)
    : QWidget(parent), m_state(&state), m_selected(state::settingspage::defaultTab(model::appmode::isProduction())) {
    setObjectName(QStringLiteral("settingsView"));
    paintBackground(this);
    const bool production = model::appmode::isProduction();

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Top bar: the header, then the tab bar.
    auto *top = new QVBoxLayout;
    top->setContentsMargins(int(spacingL), int(spacingL), int(spacingL), int(spacingS));
    top->setSpacing(int(spacingS));
    auto *header = new QHBoxLayout;
    header->setSpacing(0);
    auto *title = new TextLabel(theme::font(fontFamily, 28, Weight::Medium), textPrimary(), this);
    title->setObjectName(QStringLiteral("settingsTitle"));
    title->setText(QStringLiteral("Settings"));
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // Outside production the button is never made and m_logOut stays null, which is what
    // logOutButton then returns.
    if (production) {
        m_logOut =
            new TextButton(QStringLiteral("Log Out"), theme::font(fontFamily, 12, Weight::Medium), critical(), this);
        m_logOut->setObjectName(QStringLiteral("logOut"));
        connect(m_logOut, &QAbstractButton::clicked, this, [this] {
            if (m_state)
                state::settingspage::logOut(*m_state);
        });
        header->addWidget(m_logOut, 0, Qt::AlignVCenter);
    }
    top->addLayout(header);
    auto *bar = new QHBoxLayout;
    bar->setSpacing(kTabSpacing);
    m_group = new QButtonGroup(this);
    // In an exclusive group a click on the checked button leaves it checked, so a second click
    // cannot leave the bar without a selected tab.
    m_group->setExclusive(true);
    for (Tab t : state::settingspage::visibleTabs(production)) {
        auto *b = new SettingsTabButton(t, this);
        m_group->addButton(b);
        connect(b, &QAbstractButton::clicked, this, [this, t] { select(t); });
        m_buttons.append(b);
        bar->addWidget(b, 0, Qt::AlignVCenter);
    }
    bar->addStretch(1);
    top->addLayout(bar);
    page->addLayout(top);
    page->addWidget(new Divider(this));

    // Content: the tab's column, inset and at most kColumnMaxWidth wide, at the leading edge.
    m_scroll = makeScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settingsScroll"));
    auto *inner = new QWidget;
    inner->setObjectName(QStringLiteral("settingsColumn"));
    m_column = new QVBoxLayout(inner);
    m_column->setContentsMargins(int(spacingL), int(spacingL), int(spacingL), int(spacingL));
    m_column->setSpacing(0);
    // The tab fills the row up to its maximum width; the spacer takes what is left on the right.
    m_row = new QHBoxLayout;
    m_row->setContentsMargins(0, 0, 0, 0);
    // A spacer with stretch 0 yields to the tab's stretch of 1 and gets what remains once the tab
    // has reached its maximum width.
    m_row->addStretch(0);
    m_column->addLayout(m_row);
    // Takes the spare height, so a tab shorter than the viewport stays at the top instead of being
    // spread over it.
    m_column->addStretch(1);
    // The scroll area takes ownership of the column here. Its layout is already in place, as
    // QScrollArea needs it to be when the widget is set.
    m_scroll->setWidget(inner);
    page->addWidget(m_scroll, 1);
    page->addWidget(new Divider(this));

    // Footer: the version at the trailing edge.
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(int(spacingL), kFooterPadV, int(spacingL), kFooterPadV);
    footer->addStretch(1);
    auto *version = new TextLabel(theme::font(fontFamily, 11, Weight::Medium), textTertiary(), this);
    version->setObjectName(QStringLiteral("versionFooter"));
    version->setText(QStringLiteral("Kestro v") + platform::appVersionString());
    footer->addWidget(version);
    page->addLayout(footer);

    // A request that arrives while the page is hidden is left alone here and picked up by
    // showEvent.
    connect(&state, &state::AppState::pendingSettingsTabChanged, this, [this] {
        if (isVisible())
            applyPendingTab();
    });
    showTab(m_selected);
}

// Defined here and not in the header because the header just forward-declares TextButton, and
// converting the pointer to QAbstractButton needs the full class.
QAbstractButton *SettingsView::logOutButton() const { return m_logOut; }

void SettingsView::select(Tab tab) {
    // Clicking the selected tab again keeps its widget and whatever is typed in it. Without
    // content the call goes on and builds the tab.
    if (tab == m_selected && m_tabContent)
        return;
    m_selected = tab;
    showTab(tab);
}

void SettingsView::showTab(Tab tab) {
    // Qt ignores unchecking the checked button of an exclusive group. The old button is unchecked
    // by the group when the new one is checked, so the loop works whichever of the two comes
    // first.
    for (SettingsTabButton *b : std::as_const(m_buttons))
        b->setChecked(b->tab() == tab);
    if (m_tabContent) {
        // Hidden first so the tab sees itself leave (the monitoring tab adds typed names then).
        m_row->removeWidget(m_tabContent);
        m_tabContent->hide();
        // Deletion waits for the event loop, so a handler of the old tab that is still on the call
        // stack can finish.
        m_tabContent->deleteLater();
        m_tabContent = nullptr;
    }
    if (!m_state)
        return;
    QWidget *content = nullptr;
    // A new Tab value needs its own case: content is used right after the switch without a null
    // check.
    switch (tab) {
    case Tab::Llm:
        content = new LlmTab(*m_state);
        break;
    case Tab::Monitoring:
        content = new WatchersSettingsView(*m_state);
        break;
    case Tab::Infrastructure:
        content = new InfrastructureTab(*m_state);
        break;
    }
    content->setMaximumWidth(kColumnMaxWidth);
    // Index 0 puts the tab before the spacer. In a row 1000 wide the tab gets 820 and the spacer
    // the other 180.
    m_row->insertWidget(0, content, 1);
    m_tabContent = content;
    // A widget added to a shown page would only appear on the next turn of the event loop.
    if (isVisible())
        content->show();
    // The scroll area is shared by the tabs, so the position left by the previous one is reset.
    m_scroll->verticalScrollBar()->setValue(0);
}

void SettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They are not a new visit to the page.
    if (!event->spontaneous())
        applyPendingTab();
}

void SettingsView::applyPendingTab() {
    if (!m_state)
        return;
    const std::optional<Tab> tab =
        state::settingspage::pendingTabSelection(m_state->pendingSettingsTab(), model::appmode::isProduction());
    if (!tab)
        return; // no request, or a word that names no tab: it stays pending
    select(*tab);
    // Cleared once it has been carried out, or the next showing would pull the user back to the
    // requested tab.
    m_state->setPendingSettingsTab(std::nullopt);
}

} // namespace kestro::ui
