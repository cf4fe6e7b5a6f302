#include "ui/monitoring/DashboardView.h"

#include "platform/MotionPreference.h"
#include "platform/Platform.h"
#include "state/AppState.h"
#include "ui/components/Buttons.h"
#include "ui/components/Icons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/ReusedWidgets.h"
#include "ui/components/ScrollBars.h"
#include "ui/components/SparkLine.h"
#include "ui/components/SpringAnimator.h"
#include "ui/components/StatusRing.h"
#include "ui/components/TextLabel.h"
#include "ui/monitoring/FirstRunCoachCard.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestro::ui {

using namespace theme;
using state::dashboard::Action;
using state::dashboard::ActionItem;

namespace {
constexpr qreal kHeroRing = 180;
constexpr qreal kHeaderRing = 64;
constexpr int kSubtitleMaxWidth = 560;
constexpr int kSubtitleMaxLines = 4;
constexpr int kCoachInset = 24;
constexpr qreal kSparkWidth = 160;
constexpr qreal kSparkHeight = 10;
constexpr qreal kSparkOpacity = 0.4;
constexpr qreal kHeadlineDrop = 12;       // how far the hero text drops in when the headline changes
constexpr int kReservedHeadlineLines = 2; // kept for the headline while an action row shows
} // namespace

// ---- one row of the multi-issue list ---------------------------------------------------------------

class IssueRow : public PaintedButton {
public:
    explicit IssueRow(QWidget *parent)
        : PaintedButton({.radius = 10, .normal = {.fill = surfaceRaised(), .edge = hairline()}}, parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(int(spacingM), int(spacingS), int(spacingM), int(spacingS));
        row->setSpacing(int(spacingS));
        m_dot = new QWidget(this);
        m_dot->setFixedSize(8, 8 + 7); // 7 points of padding above the 8-point dot
        m_dot->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->setContentsMargins(0, 0, 0, 0);
        m_trigger = new TextLabel(theme::font(fontFamily, 14, Weight::Medium), textPrimary(), this);
        m_trigger->setWordWrap(true);
        m_trigger->setMaxLines(2);
        m_trigger->setObjectName(QStringLiteral("issueTrigger"));
        m_diagnosis = new TextLabel(theme::font(fontFamily, 12, Weight::Regular), textSecondary(), this);
        m_diagnosis->setWordWrap(true);
        m_diagnosis->setMaxLines(2);
        m_diagnosis->setObjectName(QStringLiteral("issueDiagnosis"));
        for (TextLabel *l : {m_trigger, m_diagnosis}) {
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            texts->addWidget(l);
        }
        m_chevron = new QWidget(this);
        m_chevron->setFixedSize(11, 11 + 5); // 5 points of padding above
        m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_dot, 0, Qt::AlignTop);
        row->addLayout(texts, 1);
        row->addWidget(m_chevron, 0, Qt::AlignTop);
    }

    void setTask(const model::PendingTask &task) {
        m_taskId = task.id;
        setText(task.trigger);
        setAccessibleName(task.trigger);
        m_trigger->setText(task.trigger);
        m_diagnosis->setText(task.diagnosis);
        m_diagnosis->setVisible(!task.diagnosis.isEmpty());
    }
    QString taskId() const { return m_taskId; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return layout()->totalHeightForWidth(w); }

protected:
    void paintContent(QPainter &p, const ButtonFace &) override {
        const QRectF dot = QRectF(m_dot->geometry()).adjusted(0, 7, 0, 0);
        p.setPen(Qt::NoPen);
        p.setBrush(warning()); // warning-coloured for every task, whatever its severity
        p.drawEllipse(dot);
        const QRectF chevron = QRectF(m_chevron->geometry()).adjusted(0, 5, 0, 0);
        icons::paint(p, chevron, QStringLiteral("chevron-right"), textTertiary(), 2.75);
    }

private:
    QString m_taskId;
    QWidget *m_dot;
    TextLabel *m_trigger;
    TextLabel *m_diagnosis;
    QWidget *m_chevron;
};

// ---- hero layout --------------------------------------------------------------------------------------

class DashboardView::Hero : public QWidget {
public:
    explicit Hero(DashboardView *owner) : QWidget(owner), m_owner(owner) {
        setAttribute(Qt::WA_TranslucentBackground);
        // Its scroll area asks heightForWidth() only of a widget whose policy says it has one.
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        m_ring = new StatusRing(state::StatusRingState::starting(), kHeroRing, this);
        m_ring->setObjectName(QStringLiteral("heroRing"));
        m_headline = new TextLabel(theme::font(fontFamily, 28, Weight::Medium), textPrimary(), this);
        m_headline->setObjectName(QStringLiteral("headline"));
        m_headline->setWordWrap(true);
        m_headline->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_subtitle = new TextLabel(theme::font(fontFamily, 14, Weight::Regular), textSecondary(), this);
        m_subtitle->setObjectName(QStringLiteral("subtitle"));
        m_subtitle->setWordWrap(true);
        m_subtitle->setMaxLines(kSubtitleMaxLines);
        m_subtitle->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_plan = new TextLabel(theme::font(monoFontFamily, 11, Weight::Regular, 0.5), textTertiary(), this);
        m_plan->setObjectName(QStringLiteral("planSummary"));
        m_plan->setPadding(QMargins(0, 2, 0, 0));
        m_plan->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_actionRow = new QWidget(this);
        m_actionRow->setObjectName(QStringLiteral("actionRow"));
        m_actionLayout = new QHBoxLayout(m_actionRow);
        m_actionLayout->setContentsMargins(0, 0, 0, 0);
        m_actionLayout->setSpacing(int(spacingS));
        m_spark = new SparkLine({}, this);
        m_spark->setObjectName(QStringLiteral("cpuSparkLine"));
        m_spark->setOpacity(kSparkOpacity);
        m_footer = new TextLabel(theme::font(monoFontFamily, 11, Weight::Regular, 0.5), textTertiary(), this);
        m_footer->setObjectName(QStringLiteral("calmFooter"));
        m_footer->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_demo = new TextButton(QStringLiteral("Run the 60-second demo"),
                                theme::font(monoFontFamily, 11, Weight::Regular, 0.5), textTertiary(), this);
        m_demo->setObjectName(QStringLiteral("demoOffer"));
        connect(m_demo, &QAbstractButton::clicked, this, [this] {
            if (m_owner->m_callbacks.onRunDemo)
                m_owner->m_callbacks.onRunDemo();
        });
        m_textIn = new SpringAnimator(springSnappy, 1.0, this);
        connect(m_textIn, &SpringAnimator::valueChanged, this, [this] { placeTextGroup(); });
    }

    void apply(const state::dashboard::Derived &d, const QList<double> &cpuHistory, bool demoAvailable) {
        m_ring->setState(d.ring);
        if (m_headline->text() != d.headline && !m_headline->text().isEmpty()) {
            // The group drops in and fades in with the snappy spring when the headline changes.
            m_textIn->jumpTo(0);
            m_textIn->setTarget(1);
        }
        m_headline->setText(d.headline);
        m_subtitle->setText(d.subtitle);
        m_plan->setText(d.planSummary.value_or(QString()));
        m_plan->setVisible(d.planSummary.has_value());

        m_actionRow->setVisible(d.showsActionRow);
        if (d.showsActionRow && (d.actionRow != m_shownRow || d.ring.kind != m_rowKind))
            rebuildActionRow(d.actionRow);
        m_rowKind = d.ring.kind;

        m_spark->setVisible(d.showsSparkLine);
        if (d.showsSparkLine) {
            QList<double> scaled;
            scaled.reserve(cpuHistory.size());
            for (double v : cpuHistory)
                scaled.append(v / 100.0);
            m_spark->setData(scaled);
        }
        m_footer->setText(d.calmFooter.value_or(QString()));
        m_footer->setVisible(d.calmFooter.has_value());
        m_demo->setVisible(d.ring.kind == state::StatusRingState::Kind::Calm && demoAvailable);
        updateGeometry(); // the scroll area asks for the new height
        relayout();
    }

    // The height the column needs at `width`, the flexible spaces at nothing; more than the area
    // offers makes the hero scroll.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const Metrics m = measure(width);
        return int(std::ceil(2 * spacingXL + m.above + m.reserved + m.below));
    }
    QSize sizeHint() const override { return {0, heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

    void relayout() {
        const qreal pad = spacingXL;
        const qreal gap = spacingXL;
        const Metrics m = measure(width());
        m_columnLeft = m.columnLeft;
        m_column = m.column;
        m_headlineW = m.headlineW;
        m_subtitleW = m.subtitleW;
        m_headlineH = m.headlineH;
        m_subtitleH = m.subtitleH;

        // The flexible spaces centre the column as if the text group had its reserved height, and
        // the group sits right above what follows it: a headline or diagnosis of another length
        // moves the ring, never the action row. Only a group taller than the room above it pushes
        // the row down.
        const qreal spare = height() - 2 * pad - m.above - m.reserved - m.below;
        const qreal reservedTop = pad + qMax<qreal>(0, spare / 2);
        const qreal belowTop = qMax(reservedTop + m.above + m.reserved, pad + m.above + m.group);
        m_groupTop = belowTop - m.group;
        const qreal centreX = m_columnLeft + m_column / 2;
        m_ring->placeFrame(QPointF(centreX - m_ring->frameSide() / 2, m_groupTop - gap - m_ring->frameSide()));
        placeTextGroup();
        qreal y = belowTop + gap;
        auto place = [&](QWidget *w, qreal wdt, qreal h) {
            if (w->isHidden())
                return;
            w->setGeometry(int(std::round(centreX - wdt / 2)), int(std::round(y)), int(std::ceil(wdt)),
                           int(std::ceil(h)));
            y += h + gap;
        };
        place(m_actionRow, m_actionRow->sizeHint().width(), m_actionRow->sizeHint().height());
        place(m_spark, kSparkWidth, kSparkHeight);
        place(m_footer, m_footer->sizeHint().width(), m_footer->sizeHint().height());
        place(m_demo, m_demo->sizeHint().width(), m_demo->sizeHint().height());
    }

    StatusRing *ring() const { return m_ring; }

protected:
    void resizeEvent(QResizeEvent *) override { relayout(); }

private:
    // The column at a width: its place and the heights of its three parts. `above` is the ring
    // and the space around it, `group` the text group, `reserved` the height kept for the group
    // while an action row shows, and `below` everything after the group with its spacing.
    struct Metrics {
        qreal columnLeft = 0, column = 0, headlineW = 0, subtitleW = 0;
        int headlineH = 0, subtitleH = 0;
        qreal above = 0, group = 0, reserved = 0, below = 0;
    };

    Metrics measure(int width) const {
        const qreal pad = spacingXL;
        const qreal gap = spacingXL;
        const qreal avail = qMax<qreal>(0, width - 2 * pad);
        Metrics m;

        // The column is as wide as its widest element; the subtitle's frame alone takes 560
        // points whenever the area offers that much.
        m.subtitleW = qMin<qreal>(kSubtitleMaxWidth, avail);
        m.headlineW = qMin<qreal>(m_headline->naturalWidth(), avail);
        qreal column = std::max({m_ring->frameSide(), m.subtitleW, m.headlineW});
        auto widen = [&](QWidget *w) {
            if (!w->isHidden())
                column = qMax<qreal>(column, w->sizeHint().width());
        };
        widen(m_plan);
        widen(m_actionRow);
        widen(m_footer);
        widen(m_demo);
        if (!m_spark->isHidden())
            column = qMax(column, kSparkWidth);
        // While an action row shows, the column keeps the whole width: a headline of another
        // length then cannot move the row sideways either.
        if (!m_actionRow->isHidden())
            column = avail;
        m.column = qMin(column, avail);
        m.columnLeft = width - pad - m.column; // the layers are aligned to the top-right corner

        m.headlineH = m_headline->heightForWidth(int(std::ceil(qMax(m.headlineW, 1.0))));
        m.subtitleH = m_subtitle->heightForWidth(int(m.subtitleW));
        const qreal planH = m_plan->isHidden() ? 0 : spacingS + m_plan->sizeHint().height();
        m.group = m.headlineH + spacingS + m.subtitleH + planH;
        m.reserved = m.group;
        if (!m_actionRow->isHidden()) {
            // Room for a two-line headline, the subtitle's every line and the plan summary.
            const auto lineHeight = [](const TextLabel *l) {
                return std::ceil(QFontMetricsF(l->font()).lineSpacing());
            };
            const qreal planLine = spacingS + m_plan->sizeHint().height();
            m.reserved = qMax(m.group, kReservedHeadlineLines * lineHeight(m_headline) + spacingS +
                                           kSubtitleMaxLines * lineHeight(m_subtitle) + planLine);
        }
        // A flexible space, the ring, and the spacing on both sides of the ring.
        m.above = gap + m_ring->frameSide() + gap;
        // The spacing after the group, then each shown child and the spacing after it (the last
        // one before the closing flexible space).
        m.below = gap;
        for (QWidget *w :
             {static_cast<QWidget *>(m_actionRow), static_cast<QWidget *>(m_footer), static_cast<QWidget *>(m_demo)})
            if (!w->isHidden())
                m.below += w->sizeHint().height() + gap;
        if (!m_spark->isHidden())
            m.below += kSparkHeight + gap;
        return m;
    }

    void placeTextGroup() {
        const qreal t = m_textIn->value();
        const qreal offset = -kHeadlineDrop * (1 - t);
        const double opacity = qBound(0.0, t, 1.0);
        const qreal centreX = m_columnLeft + m_column / 2;
        qreal y = m_groupTop + offset;
        m_headline->setGeometry(int(std::round(centreX - m_headlineW / 2)), int(std::round(y)),
                                int(std::ceil(m_headlineW)), m_headlineH);
        y += m_headlineH + spacingS;
        m_subtitle->setGeometry(int(std::round(centreX - m_subtitleW / 2)), int(std::round(y)), int(m_subtitleW),
                                m_subtitleH);
        y += m_subtitleH + spacingS;
        if (!m_plan->isHidden()) {
            const QSize s = m_plan->sizeHint();
            m_plan->setGeometry(int(std::round(centreX - s.width() / 2.0)), int(std::round(y)), s.width(), s.height());
        }
        for (TextLabel *l : {m_headline, m_subtitle, m_plan})
            l->setOpacity(opacity);
    }

    void rebuildActionRow(const state::dashboard::ActionRow &row) {
        while (QLayoutItem *item = m_actionLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const ActionItem &item : row.items) {
            QWidget *w = nullptr;
            if (item.style == ActionItem::Style::Status) {
                auto *label = new TextLabel(theme::font(fontFamily, 14, Weight::Medium), textSecondary(), m_actionRow);
                label->setPadding(QMargins(20, 10, 20, 10));
                label->setText(item.text);
                label->setObjectName(QStringLiteral("actionStatus"));
                w = label;
            } else {
                auto *button =
                    new RoundedButton(item.style == ActionItem::Style::Primary ? RoundedButton::Style::Primary
                                                                               : RoundedButton::Style::Secondary,
                                      item.text, m_actionRow);
                const Action action = item.action;
                connect(button, &QAbstractButton::clicked, m_owner,
                        [owner = m_owner, action] { owner->perform(action); });
                w = button;
            }
            w->setFixedSize(w->sizeHint());
            m_actionLayout->addWidget(w, 0, Qt::AlignVCenter);
            w->show(); // a layout would show it only on the next turn of the event loop
        }
        m_actionRow->adjustSize();
        m_shownRow = row;
    }

    DashboardView *m_owner;
    StatusRing *m_ring;
    TextLabel *m_headline;
    TextLabel *m_subtitle;
    TextLabel *m_plan;
    QWidget *m_actionRow;
    QHBoxLayout *m_actionLayout;
    SparkLine *m_spark;
    TextLabel *m_footer;
    TextButton *m_demo;
    SpringAnimator *m_textIn;
    state::dashboard::ActionRow m_shownRow;
    state::StatusRingState::Kind m_rowKind = state::StatusRingState::Kind::Starting;
    qreal m_columnLeft = 0, m_column = 0, m_groupTop = 0, m_headlineW = 0, m_subtitleW = 0;
    int m_headlineH = 0, m_subtitleH = 0;
};

// ---- multi-issue layout ---------------------------------------------------------------------------------

class DashboardView::MultiIssue : public QWidget {
public:
    explicit MultiIssue(DashboardView *owner) : QWidget(owner), m_owner(owner) {
        setAttribute(Qt::WA_TranslucentBackground);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(int(spacingM));

        auto *header = new QWidget(this);
        auto *headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(int(spacingXL), int(spacingXL), int(spacingXL), 0);
        headerRow->setSpacing(int(spacingM));
        m_ringSlot = new QWidget(header);
        m_ring = new StatusRing(state::StatusRingState::starting(), kHeaderRing, header);
        m_ring->setObjectName(QStringLiteral("headerRing"));
        m_ringSlot->setFixedSize(int(std::ceil(m_ring->frameSide())), int(std::ceil(m_ring->frameSide())) + 6);
        m_ringSlot->installEventFilter(this);
        auto *titles = new QVBoxLayout;
        titles->setContentsMargins(0, 0, 0, 0);
        titles->setSpacing(6);
        m_title = new TextLabel(theme::font(fontFamily, 22, Weight::Medium), textPrimary(), header);
        m_title->setObjectName(QStringLiteral("multiTitle"));
        m_hint = new TextLabel(theme::font(fontFamily, 13, Weight::Regular), textSecondary(), header);
        m_hint->setObjectName(QStringLiteral("multiHint"));
        m_hint->setText(QStringLiteral("Tap any issue to review and approve."));
        titles->addWidget(m_title);
        titles->addWidget(m_hint);
        headerRow->addWidget(m_ringSlot, 0, Qt::AlignTop);
        headerRow->addLayout(titles);
        headerRow->setAlignment(titles, Qt::AlignTop);
        headerRow->addStretch(1);
        column->addWidget(header);

        m_scroll = makeScrollArea(this);
        m_list = new QWidget;
        m_list->setAttribute(Qt::WA_TranslucentBackground);
        m_rows = new QVBoxLayout(m_list);
        m_rows->setContentsMargins(int(spacingXL), 4, int(spacingXL), int(spacingXL));
        m_rows->setSpacing(int(spacingXS));
        m_rows->addStretch(1);
        // The area shows the dashboard's own background through it.
        m_scroll->setWidget(m_list);
        m_list->setAutoFillBackground(false);
        column->addWidget(m_scroll, 1);
    }

    void apply(const state::dashboard::Derived &d, const QList<model::PendingTask> &tasks) {
        m_ring->setState(d.ring);
        m_title->setText(QString::number(tasks.size()) + QStringLiteral(" issues need your attention"));
        // While nothing happens every poll assigns the very list the rows already show (the same
        // shared array); there is nothing to hand to 150 rows then.
        if (!tasks.isEmpty() && tasks.size() == m_shownTasks.size() && tasks.constData() == m_shownTasks.constData())
            return;
        m_shownTasks = tasks;
        // Rows are reused by position; each takes the values of the task it now shows. A task
        // that leaves the list often comes back at the next poll: its row is kept for it.
        resizeReusedWidgets(m_issueRows, m_spareRows, kSpareRows, tasks.size(), m_rows, [this] {
            auto *row = new IssueRow(m_list);
            connect(row, &QAbstractButton::clicked, m_owner,
                    [owner = m_owner, row] { owner->approveTask(row->taskId()); });
            return row;
        });
        for (qsizetype i = 0; i < tasks.size(); ++i)
            m_issueRows[i]->setTask(tasks[i]);
    }

    StatusRing *ring() const { return m_ring; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_ringSlot && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            m_ring->placeFrame(QPointF(m_ringSlot->geometry().topLeft()) + QPointF(0, 6));
        return QWidget::eventFilter(watched, event);
    }

private:
    DashboardView *m_owner;
    QWidget *m_ringSlot;
    StatusRing *m_ring;
    TextLabel *m_title;
    TextLabel *m_hint;
    QScrollArea *m_scroll;
    QWidget *m_list;
    QVBoxLayout *m_rows;
    QList<IssueRow *> m_issueRows;
    static constexpr qsizetype kSpareRows = 4;
    QList<IssueRow *> m_spareRows;          // hidden, after the rows
    QList<model::PendingTask> m_shownTasks; // what the rows show; shares its array with the state's list
};

// ---- the view -------------------------------------------------------------------------------------------

DashboardView::DashboardView(state::AppState &state, Callbacks callbacks, QWidget *parent)
    : QWidget(parent), m_state(&state), m_callbacks(std::move(callbacks)) {
    setAutoFillBackground(false);
    m_hero = new Hero(this);
    // The hero scrolls when its texts are taller than the area, so its action row stays reachable.
    m_heroScroll = makeScrollArea(this);
    m_heroScroll->setObjectName(QStringLiteral("heroScroll"));
    m_heroScroll->setWidget(m_hero);
    m_hero->setAutoFillBackground(false); // the dashboard's own background shows through
    m_multi = new MultiIssue(this);
    m_multi->hide();
    connect(&state, &state::AppState::changed, this, &DashboardView::scheduleRefresh);
    refresh();
}

DashboardView::~DashboardView() = default;

void DashboardView::scheduleRefresh() { m_refresher.request(); }

void DashboardView::refresh() {
    m_refresher.clear();
    if (!m_state)
        return;
    const state::DashboardInputs in = state::DashboardInputs::from(*m_state);
    // "Open Docker" is offered only when there is something to open; the path is checked each
    // time the Docker-off row is built.
    const bool runtime = !in.dockerAvailable && platform::installedContainerRuntime().has_value();
    m_derived = state::dashboard::derive(in, runtime);
    m_firstTaskId = in.pendingTasks.isEmpty() ? QString() : in.pendingTasks.constFirst().id;

    const bool multi = m_derived.layout == state::dashboard::Layout::MultiIssue;
    if (multi) {
        m_multi->apply(m_derived, in.pendingTasks);
    } else {
        m_hero->apply(m_derived, in.cpuHistory, bool(m_callbacks.onRunDemo));
    }
    m_heroScroll->setVisible(!multi);
    m_multi->setVisible(multi);
    tellCoachWhetherCalm();
    if (m_coach)
        m_coach->raise();
}

void DashboardView::tellCoachWhetherCalm() {
    if (auto *coach = qobject_cast<DashboardFirstRunCoach *>(m_coach.data()))
        coach->setDashboardCalm(m_derived.ring.kind == state::StatusRingState::Kind::Calm);
}

void DashboardView::perform(Action action) {
    switch (action) {
    case Action::ApproveTask:
        approveTask(m_firstTaskId);
        break;
    case Action::SeeDiagnosis:
        if (m_callbacks.onSeeDiagnosis)
            m_callbacks.onSeeDiagnosis(m_firstTaskId);
        break;
    case Action::SeeLogs:
        if (m_callbacks.onSeeLogs)
            m_callbacks.onSeeLogs();
        break;
    case Action::SeeEvents:
        if (m_callbacks.onSeeEvents)
            m_callbacks.onSeeEvents();
        break;
    case Action::OpenDocker:
        if (m_callbacks.onOpenDocker)
            m_callbacks.onOpenDocker();
        break;
    case Action::DiagnoseCritical:
        if (m_callbacks.onDiagnoseCritical && m_derived.firstCriticalEvent)
            m_callbacks.onDiagnoseCritical(m_derived.firstCriticalEvent->summary,
                                           m_derived.firstCriticalEvent->eventId);
        break;
    case Action::None:
        break;
    }
}

void DashboardView::approveTask(const QString &taskId) {
    if (m_callbacks.onApproveTask)
        m_callbacks.onApproveTask(taskId);
}

void DashboardView::setCoachCard(QWidget *card) {
    if (m_coach)
        m_coach->deleteLater();
    m_coach = card;
    if (!card)
        return;
    card->setParent(this);
    tellCoachWhetherCalm(); // before it shows: a card shown over trouble waits
    card->show();
    card->raise();
    placeCoach();
}

void DashboardView::placeCoach() {
    if (!m_coach)
        return;
    const QSize s = m_coach->sizeHint().isValid() ? m_coach->sizeHint() : m_coach->size();
    // A card's contents margins are room for its own shadow: the inset counts from the card.
    const QMargins room = m_coach->contentsMargins();
    m_coach->setGeometry(width() - kCoachInset - s.width() + room.right(), kCoachInset - room.top(), s.width(),
                         s.height());
}

void DashboardView::resizeEvent(QResizeEvent *) {
    m_heroScroll->setGeometry(rect());
    m_multi->setGeometry(rect());
    placeCoach();
}

void DashboardView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), background());
}

} // namespace kestro::ui
