/*
 * Shows a floating card over its parent widget that follows the demo from offer to outcome.
 * Changes of the application state, of the optional runtime check and of time all lead to sync(),
 * which derives the content to show, builds a new page when the kind of content changes and
 * otherwise only refills the texts. Button presses change the state or the check rather than the
 * card, and their signals bring the result back through sync(). A spring value from 0 to 1 drives
 * opacity and position, so an offer that ends slides out before the widget is hidden. A skipped
 * demo is closed after a delay, or earlier if the card goes first.
 */
#include "ui/monitoring/DemoBreakChip.h"

#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/DemoBreakController.h"
#include "ui/components/BusySpinner.h"
#include "ui/components/Buttons.h"
#include "ui/components/Icons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SpringAnimator.h"
#include "ui/components/TextLabel.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestro::ui {

using namespace theme;
using Kind = state::demochip::Content::Kind;
using Button = state::demochip::Content::Button;

namespace {

// Room around the card for its shadow (black at 35 %, blur 14, 6 points down). Above the card the
// 12 points of padding hold the shadow's top; below it the shadow reaches further than that.
constexpr int kShadowBlur = 14;
constexpr int kShadowDown = 6;
constexpr double kShadowOpacity = 0.35;
constexpr int kMarginSide = kShadowBlur;
constexpr int kMarginTop = int(spacingS);
// The blur of 14 plus the drop of 6 makes 20 points below the card; above it 14 - 6 = 8 are
// needed, fewer than the 12 of the top margin.
constexpr int kMarginBottom = kShadowBlur + kShadowDown;
constexpr int kRowSpacing = 10;
constexpr int kColumnSpacing = 8;
constexpr int kProgressTextSpacing = 2;
constexpr int kHeadlineSpacing = 8;
// Fixed, so that the text beside the countdown does not shift when the digits change.
constexpr int kCountdownWidth = 170;
constexpr int kSymbolSize = 14;

// How the card lays its content out; several kinds share a look.
enum class Look { Checking, Progress, Prompt, Armed, FixReady, Skipped, Resolved };

// Has no default branch, so a compiler that checks enum switches can point out a kind added later.
// Until it gets a case, such a kind falls through to the last return and looks like Resolved.
Look lookOf(Kind kind) {
    switch (kind) {
    case Kind::Checking:
        return Look::Checking;
    case Kind::StartingRuntime:
    case Kind::Arming:
    case Kind::FixRunning:
    case Kind::Diagnosing:
        return Look::Progress;
    case Kind::RuntimeOff:
    case Kind::Offer:
        return Look::Prompt;
    case Kind::Armed:
        return Look::Armed;
    case Kind::FixReady:
        return Look::FixReady;
    case Kind::Skipped:
        return Look::Skipped;
    case Kind::Resolved:
        break;
    }
    return Look::Resolved;
}

// A filled circle with a glyph cut out of it (the glyph is drawn in the card's own fill).
class SymbolDisc : public QWidget {
public:
    SymbolDisc(QString glyph, const QColor &color, QWidget *parent)
        : QWidget(parent), m_glyph(std::move(glyph)), m_color(color) {
        setFixedSize(kSymbolSize, kSymbolSize);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()));
        // 14 * 0.22 is about 3.1 points on each side, which leaves a glyph about 7.8 points wide
        // inside the disc.
        const qreal inset = kSymbolSize * 0.22;
        icons::paint(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_glyph, surfaceRaised(), 3.5);
    }

private:
    QString m_glyph;
    QColor m_color;
};

// The parent owns the label. The object name goes through QLatin1String, so it must stay within
// Latin-1.
TextLabel *label(QWidget *parent, const QFont &font, const QColor &color, const char *name, bool wrap = false) {
    auto *l = new TextLabel(font, color, parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(wrap);
    return l;
}

// The layout comes back without an owner: the caller must add it to another layout, which then
// takes it over. The margins are zeroed because the card's own layout supplies the padding.
QHBoxLayout *row(int spacing = kRowSpacing) {
    auto *r = new QHBoxLayout;
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(spacing);
    return r;
}

QVBoxLayout *column(int spacing = kColumnSpacing) {
    auto *c = new QVBoxLayout;
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(spacing);
    return c;
}

// Both steps are needed, because whether the card is offered is worked out from the demo's phase
// and the pending offer together.
void closeSkipped(state::AppState &state) {
    state.demo().dismiss();
    state.setDemoOfferPending(false);
}

} // namespace

// The check may be null, and each use of it below tests for that. The spring's connections are
// made before the first sync(), which may already set its target.
DemoBreakChip::DemoBreakChip(state::AppState &state, state::DemoRuntimeCheck *check, QWidget *parent)
    : QWidget(parent), m_state(&state), m_check(check), m_now(platform::now()) {
    setObjectName(QStringLiteral("demoBreakChip"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_layout = new QVBoxLayout(this);
    // Shadow margin plus inner padding on each side, so the contents lie inside cardRect() and
    // totals asked of this layout already include the room for the shadow.
    m_layout->setContentsMargins(kMarginSide + int(spacingM), kMarginTop + int(spacingM), kMarginSide + int(spacingM),
                                 kMarginBottom + int(spacingM));
    m_layout->setSpacing(0);

    // A coarse timer may stray by up to 5 % of its interval, which a countdown would show as
    // uneven steps.
    m_clock.setTimerType(Qt::PreciseTimer);
    m_clock.setInterval(state::demochip::tickInterval);
    connect(&m_clock, &QTimer::timeout, this, &DemoBreakChip::tick);
    connect(&m_gate, &AnimationGate::openChanged, this, &DemoBreakChip::seen);

    m_presence = new SpringAnimator(springGentle, 0.0, this);
    connect(m_presence, &SpringAnimator::valueChanged, this, &DemoBreakChip::presenceMoved);
    // The spring also settles at 1, when the card has fully arrived; only a rest at 0 may hide it.
    connect(m_presence, &SpringAnimator::settled, this, [this] {
        if (m_presence->value() <= 0)
            hide();
    });

    for (auto signal : {&state::AppState::demoPhaseChanged, &state::AppState::demoOfferPendingChanged,
                        &state::AppState::daemonRunningChanged, &state::AppState::phoneConnectedChanged})
        connect(&state, signal, this, [this] { m_refresh.request(); });
    if (m_check) {
        // A new card is a new check: a runtime that was off may be on by now.
        m_check->reset();
        connect(m_check, &state::DemoRuntimeCheck::changed, this, [this] { m_refresh.request(); });
    }
    // The card is in no layout of its parent, so it has to watch for the parent's resizes to keep
    // its place.
    if (parent)
        parent->installEventFilter(this);

    // A card that is offered when it is built is simply there; only later changes move it.
    sync();
    if (m_offered)
        m_presence->jumpTo(1.0);
    // Called by hand because a card that is not offered stays at 0 and the spring need not report
    // a change. This gives it its transparent effect and first geometry either way.
    presenceMoved(m_presence->value());
    // The explicit hide matters too: a child that was never hidden on purpose would appear as soon
    // as its parent is shown.
    setVisible(m_offered);
}

// The order counts: closeSkippedNow() changes the state, whose signals would otherwise reach this
// half-destroyed object. The delayed close may still fire later, but finds its flag cleared and
// does nothing.
DemoBreakChip::~DemoBreakChip() {
    // Nothing that follows may call back into a card being destroyed.
    if (m_state)
        m_state->disconnect(this);
    if (m_check)
        m_check->disconnect(this);
    m_clock.stop();
    // A skipped demo's card that goes away early closes the demo at once.
    closeSkippedNow();
}

double DemoBreakChip::presence() const { return m_presence->value(); }

// The visible card is smaller than the widget: the margins around it belong to the shadow.
QRect DemoBreakChip::cardRect() const { return rect().adjusted(kMarginSide, kMarginTop, -kMarginSide, -kMarginBottom); }

QSize DemoBreakChip::sizeHint() const {
    const int width = cardWidth + 2 * kMarginSide;
    return {width, heightForWidth(width)};
}

// Wrapped labels make the height depend on the width; a page without any has one fixed height,
// taken from the layout's size hint.
int DemoBreakChip::heightForWidth(int width) const {
    return m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(width) : m_layout->totalSizeHint().height();
}

void DemoBreakChip::seen(bool open) {
    if (open) {
        // Back in sight: the countdown catches up at once rather than at the next tick.
        m_now = platform::now();
        m_refresh.request();
    }
    syncClock();
}

// Called after each sync() and each change of the gate, so the clock follows all three conditions.
// A running timer is left alone, since starting it again would restart its interval and frequent
// syncs could hold the next tick back.
void DemoBreakChip::syncClock() {
    // Only the countdown moves with time; every other look would wake the window for nothing.
    const bool run = m_gate.isOpen() && m_offered && m_content.kind == Kind::Armed;
    if (run && !m_clock.isActive())
        m_clock.start();
    else if (!run)
        m_clock.stop();
}

void DemoBreakChip::tick() {
    m_now = platform::now();
    sync();
}

// Brings the card in line with the state and may be called at any time; repeating it without a
// change rebuilds nothing and starts no second close. The former offer and content are compared
// with the new ones to find what was entered or left, so m_offered must not be updated before
// those comparisons.
void DemoBreakChip::sync() {
    // This run answers any request still waiting, so it is dropped first; a request made further
    // down, for instance by the probe, stays in force.
    m_refresh.clear();
    if (!m_state)
        return;
    const state::AppState &state = *m_state;
    const bool offered = state::demochip::isVisible(state.demoOfferPending(), state.demoPhase());
    // Must be read before m_content is replaced below. On the first run m_built is false, so a
    // card built while the demo is already skipped counts as newly skipped and gets its close
    // scheduled.
    const bool wasSkipped = m_built && m_offered && m_content.kind == Kind::Skipped;
    // When the offer has ended, the content is left untouched, so the card fades out with its last
    // texts.
    if (offered) {
        state::demochip::Inputs in;
        in.phase = state.demoPhase();
        in.check = m_check ? m_check->state() : state::demochip::RuntimeCheck::Unknown;
        in.phoneConnected = state.phoneConnected();
        in.daemonRunning = state.daemonRunning();
        if (in.phase.kind == model::DemoBreakPhase::Kind::Idle && m_check)
            in.installedRuntime = m_check->stack().installedRuntimeName();
        in.now = m_now;
        state::demochip::Content next = state::demochip::content(in);
        // A tick of the countdown keeps the same kind and so the same widgets: a button being
        // hovered or pressed is not replaced under the pointer each time.
        const bool rebuildNeeded = !m_built || next.kind != m_content.kind;
        m_content = std::move(next);
        if (rebuildNeeded)
            rebuild(m_content.kind);
        fill();
    }
    const bool isSkipped = offered && m_content.kind == Kind::Skipped;
    const bool arrived = offered && !m_offered;
    const bool left = !offered && m_offered;
    m_offered = offered;
    if (arrived) {
        show();
        raise();
        m_presence->setTarget(1.0);
    } else if (left) {
        m_presence->setTarget(0.0);
        // At 0 already, the spring has no way to go and may never report that it settled, so the
        // card is hidden here.
        if (m_presence->value() <= 0)
            hide();
    }
    // Acts on the change only: further syncs while the demo stays skipped neither restart the
    // delay nor add another. After the timer itself has closed the demo, closeSkippedNow() finds
    // the flag cleared and does nothing.
    if (isSkipped && !wasSkipped)
        scheduleSkippedClose();
    else if (wasSkipped && !isSkipped)
        closeSkippedNow();
    // The checking row is what starts the probe (it does nothing once a check has begun).
    if (offered && m_content.kind == Kind::Checking && m_check)
        m_check->probe();
    syncClock();
}

// Replaces the page with empty widgets for the look of this kind; fill() must follow to give them
// their texts. Parts that a look lacks stay null, which is how fill() knows to pass over them.
void DemoBreakChip::rebuild(Kind kind) {
    m_built = true;
    if (m_page) {
        // The old page may hold the button whose click got us here: it goes on the next turn.
        m_layout->removeWidget(m_page);
        // Until it is deleted the old page is still a child of the card and would be drawn along
        // with the new one.
        m_page->hide();
        m_page->deleteLater();
    }
    // These point into the old page and would dangle once it is deleted.
    m_title = m_subtitle = m_hint = nullptr;
    m_spinner = nullptr;
    m_primary = m_quietLink = nullptr;
    m_page = new QWidget(this);
    m_page->setObjectName(QStringLiteral("demoChipPage"));
    auto *page = new QVBoxLayout(m_page);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    const auto makePrimary = [this] {
        m_primary = new RoundedButton(RoundedButton::Style::OnboardingPrimary, QString(), m_page);
        m_primary->setObjectName(QStringLiteral("demoChipPrimary"));
        // The action is read at the moment of the click, so content that changes without a rebuild
        // still triggers its current action.
        connect(m_primary, &QAbstractButton::clicked, this, [this] { press(m_content.primaryAction); });
        return m_primary;
    };
    const auto makeQuietLink = [this] {
        m_quietLink = new QuietLinkButton(QString(), m_page);
        m_quietLink->setObjectName(QStringLiteral("demoChipQuietLink"));
        connect(m_quietLink, &QAbstractButton::clicked, this, [this] { press(m_content.quietLinkAction); });
        return m_quietLink;
    };
    const auto makeSpinner = [this] {
        m_spinner = new BusySpinner(m_page);
        m_spinner->setObjectName(QStringLiteral("demoChipSpinner"));
        return m_spinner;
    };

    switch (lookOf(kind)) {
    case Look::Checking: {
        auto *r = row();
        r->addWidget(makeSpinner());
        m_title = label(m_page, theme::font(fontFamily, 13, Weight::Regular), textSecondary(), "demoChipTitle");
        r->addWidget(m_title, 1);
        page->addLayout(r);
        break;
    }
    case Look::Progress: {
        auto *r = row();
        r->addWidget(makeSpinner());
        auto *texts = column(kProgressTextSpacing);
        m_title = label(m_page, theme::font(fontFamily, 13, Weight::Medium), textPrimary(), "demoChipTitle");
        m_subtitle = label(m_page, theme::font(fontFamily, 11, Weight::Medium), textTertiary(), "demoChipSubtitle");
        texts->addWidget(m_title);
        texts->addWidget(m_subtitle);
        r->addLayout(texts, 1);
        page->addLayout(r);
        break;
    }
    case Look::Prompt: {
        auto *c = column();
        m_title = label(m_page, theme::font(fontFamily, 14, Weight::Semibold), textPrimary(), "demoChipTitle");
        m_subtitle = label(m_page, theme::font(fontFamily, 12, Weight::Regular), textSecondary(), "demoChipSubtitle",
                           /*wrap=*/true);
        c->addWidget(m_title);
        c->addWidget(m_subtitle);
        auto *buttons = row();
        buttons->addStretch(1);
        buttons->addWidget(makeQuietLink());
        buttons->addWidget(makePrimary());
        c->addLayout(buttons);
        page->addLayout(c);
        break;
    }
    case Look::Armed: {
        auto *r = row();
        m_title = label(m_page, theme::font(monoFontFamily, 13, Weight::Regular), textPrimary(), "demoChipTitle");
        m_title->setMaxLines(1);
        m_title->setFixedWidth(kCountdownWidth);
        m_subtitle = label(m_page, theme::font(fontFamily, 12, Weight::Regular), textSecondary(), "demoChipSubtitle");
        m_subtitle->setMaxLines(1);
        r->addWidget(m_title);
        r->addWidget(m_subtitle);
        r->addStretch(1);
        r->addWidget(makeQuietLink());
        page->addLayout(r);
        break;
    }
    case Look::FixReady: {
        auto *r = row();
        auto *symbol = new SymbolDisc(QStringLiteral("arrow-up"), accent(), m_page);
        symbol->setObjectName(QStringLiteral("demoChipSymbol"));
        r->addWidget(symbol);
        m_title = label(m_page, theme::font(fontFamily, 12, Weight::Medium), textPrimary(), "demoChipTitle",
                        /*wrap=*/true);
        r->addWidget(m_title, 1);
        page->addLayout(r);
        break;
    }
    case Look::Skipped: {
        auto *r = row();
        m_title = label(m_page, theme::font(fontFamily, 12, Weight::Regular), textSecondary(), "demoChipTitle",
                        /*wrap=*/true);
        r->addWidget(m_title, 1);
        page->addLayout(r);
        break;
    }
    case Look::Resolved: {
        auto *c = column();
        auto *headline = row(kHeadlineSpacing);
        auto *symbol = new SymbolDisc(QStringLiteral("check"), success(), m_page);
        symbol->setObjectName(QStringLiteral("demoChipSymbol"));
        headline->addWidget(symbol);
        m_title = label(m_page, theme::font(fontFamily, 13, Weight::Semibold), textPrimary(), "demoChipTitle");
        headline->addWidget(m_title, 1);
        c->addLayout(headline);
        m_hint = label(m_page, theme::font(fontFamily, 12, Weight::Regular), textTertiary(), "demoChipHint",
                       /*wrap=*/true);
        c->addWidget(m_hint);
        auto *done = row();
        done->addStretch(1);
        done->addWidget(makePrimary());
        c->addLayout(done);
        page->addLayout(c);
        break;
    }
    }
    m_layout->addWidget(m_page);
    // A child created under a visible parent starts hidden, and layouts skip hidden widgets:
    // without this call the height that fill() measures next would leave the page out.
    m_page->show();
}

void DemoBreakChip::fill() {
    // Engine-free texts, but the skip message comes from the demo machine: all plain text.
    if (m_title)
        m_title->setText(m_content.title);
    if (m_subtitle)
        m_subtitle->setText(m_content.subtitle);
    if (m_hint) {
        m_hint->setText(m_content.hint.value_or(QString()));
        // A hidden hint takes no room in the layout, so the card shrinks when there is none.
        m_hint->setVisible(m_content.hint.has_value());
    }
    if (m_primary)
        m_primary->setText(m_content.primary.value_or(QString()));
    if (m_quietLink)
        m_quietLink->setText(m_content.quietLink.value_or(QString()));
    // New texts may wrap onto more or fewer lines, which changes the card's height.
    place();
}

void DemoBreakChip::press(Button button) {
    if (!m_state)
        return;
    state::AppState &state = *m_state;
    switch (button) {
    case Button::BreakIt:
        state.demo().start();
        break;
    case Button::NotNow:
        // The runtime check keeps its answer: a later offer in this visit shows it at once.
        state.setDemoOfferPending(false);
        break;
    case Button::StartRuntime:
        if (m_check)
            m_check->startRuntime();
        else
            state.setDemoOfferPending(false);
        break;
    case Button::Skip:
        state.demo().skip();
        break;
    case Button::Done:
        state.demo().dismiss();
        state.setDemoOfferPending(false);
        break;
    case Button::None:
        break;
    }
}

// The timer and the card share one flag, and whichever first exchanges it for false performs the
// close, so it happens once. With the state as the timer's context object, the call is dropped if
// the state is destroyed first, so the captured pointer is valid whenever the function runs.
void DemoBreakChip::scheduleSkippedClose() {
    auto pending = std::make_shared<bool>(true);
    m_skippedClose = pending;
    state::AppState *state = m_state.data();
    // Timed on the state, not on the card: the demo closes even when the dashboard is gone.
    QTimer::singleShot(platform::seam().delays.demoSkippedClose, Qt::PreciseTimer, state, [state, pending] {
        if (std::exchange(*pending, false))
            closeSkipped(*state);
    });
}

// Takes the flag out of the member, so a repeated call, or one with no close scheduled, does
// nothing.
void DemoBreakChip::closeSkippedNow() {
    const std::shared_ptr<bool> pending = std::exchange(m_skippedClose, nullptr);
    if (pending && std::exchange(*pending, false) && m_state)
        closeSkipped(*m_state);
}

void DemoBreakChip::presenceMoved(double value) {
    // Fades while it moves; a settled card draws without the effect's extra pass.
    if (value >= 1.0) {
        // The widget owns its effect, and this deletes it. The cast below then yields null on the
        // next fade, and a new effect is made.
        setGraphicsEffect(nullptr);
    } else {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(std::clamp(value, 0.0, 1.0));
    }
    place();
}

// Centres the card horizontally and narrows it to the parent's width if that is smaller. With a
// height of 100 and a presence of 0.25, away is 0.75 and the card sits 75 points below its resting
// place; at 1 it rests at topInset.
void DemoBreakChip::place() {
    QWidget *host = parentWidget();
    if (!host)
        return;
    const int width = std::min(cardWidth + 2 * kMarginSide, host->width());
    const int height = heightForWidth(width);
    // Comes in from below its place and leaves the same way.
    const double away = 1.0 - std::clamp(m_presence->value(), 0.0, 1.0);
    const int y = topInset + int(std::lround(away * height));
    setGeometry((host->width() - width) / 2, y, width, height);
}

// Only observes: the event goes on to the parent as usual. Raising keeps the card above its
// siblings.
bool DemoBreakChip::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void DemoBreakChip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRectF card = cardRect();
    // Drawn before the card, which covers the shadow's middle. A larger blur or drop needs larger
    // margins, or the widget's edge cuts the shadow off.
    paintSoftShadow(p, card, radiusLarge, kShadowBlur, kShadowDown, kShadowOpacity);
    paintRoundedCard(p, card, radiusLarge, surfaceRaised(), hairline());
}

} // namespace kestro::ui
