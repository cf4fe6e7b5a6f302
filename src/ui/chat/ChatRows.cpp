#include "ui/chat/ChatRows.h"

#include "state/chat/ChatController.h"
#include "state/chat/ChatSessionModel.h"
#include "ui/chat/ChatWidgets.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/SystemColors.h"
#include "ui/components/TextLabel.h"

#include <QBoxLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

namespace kestro::ui::chat {

using namespace theme;
namespace display = state::chat::display;
using display::RowKind;

namespace {

QVBoxLayout *bareColumn(QWidget *w) {
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// The user's bubble: plain text on the soft accent with an accent edge.
class Bubble : public TextLabel {
public:
    explicit Bubble(QWidget *parent) : TextLabel(theme::font(fontFamily, 14, Weight::Regular), textPrimary(), parent) {
        setWordWrap(true);
        setPadding(QMargins(14, 9, 14, 9));
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        {
            QPainter p(this);
            paintRoundedCard(p, QRectF(rect()), 12, accentSoft(), withAlpha(accent(), 0.35));
        }
        TextLabel::paintEvent(event);
    }
};

class RiskBar : public QWidget {
public:
    RiskBar(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color) {
        setFixedWidth(3);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        paintRoundedCard(p, QRectF(rect()), 2, m_color);
    }

private:
    QColor m_color;
};

} // namespace

ChatRow::ChatRow(const state::chat::ChatMessage &message, QWidget *parent)
    : QWidget(parent), m_message(message), m_kind(display::rowKind(message.role, message.type)) {}

bool ChatRow::apply(const state::chat::ChatMessage &message) { return message == m_message; }

ChatRow *makeMessageRow(const state::chat::ChatMessage &message, state::chat::ChatSessionModel *session,
                        state::chat::ChatController *controller, QWidget *parent) {
    switch (display::rowKind(message.role, message.type)) {
    case RowKind::UserBubble:
        return new UserBubbleRow(message, parent);
    case RowKind::Diagnosis:
    case RowKind::Text:
        return new TextCardRow(message, parent);
    case RowKind::Plan:
        return new PlanCardRow(message, session, controller, parent);
    case RowKind::Diff:
        return new DiffRow(message, parent);
    case RowKind::Result:
    case RowKind::Error:
        return new ResultRow(message, controller, parent);
    }
    return new TextCardRow(message, parent);
}

// ---- user bubble -------------------------------------------------------------------------------------

UserBubbleRow::UserBubbleRow(const state::chat::ChatMessage &message, QWidget *parent) : ChatRow(message, parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    m_bubble = new Bubble(this);
    m_bubble->setText(message.content);
    row->addWidget(m_bubble);
}

bool UserBubbleRow::apply(const state::chat::ChatMessage &message) {
    if (display::rowKind(message.role, message.type) != m_kind)
        return false;
    m_message = message;
    m_bubble->setText(message.content);
    return true;
}

// ---- text and diagnosis cards -----------------------------------------------------------------------------

TextCardRow::TextCardRow(const state::chat::ChatMessage &message, QWidget *parent) : ChatRow(message, parent) {
    const bool diagnosis = m_kind == RowKind::Diagnosis;
    const QColor risk = toneColor(display::riskTone(message.severity));
    m_card = new FramedBox(radiusMedium, surfaceRaised(), diagnosis ? withAlpha(risk, 0.25) : hairline(), this);
    bareColumn(this)->addWidget(m_card);
    auto *row = new QHBoxLayout(m_card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    if (diagnosis) {
        m_riskBar = new RiskBar(risk, m_card);
        row->addWidget(m_riskBar);
    }
    m_text = new SelectableText(theme::font(fontFamily, 14, Weight::Regular), textPrimary(), m_card);
    m_text->setMarkdown(message.content);
    row->addWidget(m_text, 1);
}

bool TextCardRow::apply(const state::chat::ChatMessage &message) {
    if (display::rowKind(message.role, message.type) != m_kind || message.severity != m_message.severity)
        return false;
    if (message.content != m_message.content)
        m_text->setMarkdown(message.content);
    m_message = message;
    return true;
}

// ---- plan card ------------------------------------------------------------------------------------------------

PlanCardRow::PlanCardRow(const state::chat::ChatMessage &message, state::chat::ChatSessionModel *session,
                         state::chat::ChatController *controller, QWidget *parent)
    : ChatRow(message, parent), m_session(session), m_controller(controller) {
    auto *card = new FramedBox(radiusMedium, surfaceRaised(), hairline(), this);
    bareColumn(this)->addWidget(card);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(int(spacingS));

    auto *header = new TextLabel(theme::font(fontFamily, 10, Weight::Semibold, 1.2), textTertiary(), card);
    header->setText(QStringLiteral("PLAN"));
    column->addWidget(header);

    auto *steps = new QVBoxLayout;
    steps->setSpacing(12);
    const QList<model::TaskStep> planSteps = message.steps.value_or(QList<model::TaskStep>{});
    for (qsizetype i = 0; i < planSteps.size(); ++i) {
        auto *step = new PlanStepRow(int(i), planSteps[i], card);
        steps->addWidget(step);
        m_steps.append(step);
    }
    column->addLayout(steps);

    m_actions = new QWidget(card);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 6, 0, 0);
    actions->setSpacing(8);
    m_approve = new CapsuleButton(primaryCapsule(success()), QStringLiteral("Approve"), m_actions);
    m_reject = new CapsuleButton(secondaryCapsule(), QStringLiteral("Reject"), m_actions);
    actions->addWidget(m_approve);
    actions->addWidget(m_reject);
    actions->addStretch(1);
    column->addWidget(m_actions);

    connect(m_approve, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->approveTask();
    });
    connect(m_reject, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->rejectTask();
    });
    if (session) {
        connect(session, &state::chat::ChatSessionModel::currentTaskIdChanged, this, &PlanCardRow::syncActions);
        connect(session, &state::chat::ChatSessionModel::isApprovingChanged, this, &PlanCardRow::syncActions);
    }
    syncActions();
}

void PlanCardRow::syncActions() {
    const bool offered = m_session && display::planOffersActions(m_message, m_session->currentTaskId());
    const bool approving = m_session && m_session->isApproving();
    m_actions->setVisible(offered);
    m_approve->setEnabled(!approving);
    m_reject->setEnabled(!approving);
    m_approve->setBusy(approving, QStringLiteral("Approving…"));
}

// ---- diff
// ------------------------------------------------------------------------------------------------------------

DiffRow::DiffRow(const state::chat::ChatMessage &message, QWidget *parent) : ChatRow(message, parent) {
    auto *box = new FramedBox(radiusMedium, surfaceSunken(), hairline(), this);
    bareColumn(this)->addWidget(box);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    m_text = new SelectableText(theme::font(monoFontFamily, 12, Weight::Regular), textPrimary(), box);
    m_text->setNoWrap();
    layout->addWidget(m_text);

    QTextDocument *doc = m_text->document();
    doc->clear();
    QTextCursor cursor(doc);
    const QStringList lines = display::diffLines(message.content);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const display::DiffLineStyle style = display::diffLineStyle(lines[i]);
        QTextBlockFormat block;
        block.setLeftMargin(6);
        block.setRightMargin(6);
        block.setTopMargin(i == 0 ? 0 : 1);
        switch (style.background) {
        case display::LineBackground::Green:
            block.setBackground(withAlpha(systemcolors::green(), 0.08));
            break;
        case display::LineBackground::Red:
            block.setBackground(withAlpha(systemcolors::red(), 0.08));
            break;
        case display::LineBackground::Clear:
            break;
        }
        QTextCharFormat chars;
        chars.setForeground(toneColor(style.text));
        if (i == 0)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        cursor.insertText(lines[i], chars);
    }
}

// ---- results
// ------------------------------------------------------------------------------------------------------------

ResultRow::ResultRow(const state::chat::ChatMessage &message, state::chat::ChatController *controller, QWidget *parent)
    : ChatRow(message, parent) {
    const bool ok = m_kind == RowKind::Result;
    const display::ResultDisplay shown = display::classifyResult(message.content, message.summary.has_value());
    m_form = shown.form;
    QVBoxLayout *layout = bareColumn(this);
    switch (shown.form) {
    case display::ResultDisplay::Form::Summary: {
        auto *card = new StructuredSummaryCard(*message.summary, this);
        QPointer<state::chat::ChatController> handler(controller);
        connect(card, &StructuredSummaryCard::actionPressed, this,
                [handler](const state::chat::TaskSummary::NextAction &action) {
                    if (handler)
                        handler->handleNextAction(action);
                });
        m_content = card;
        break;
    }
    case display::ResultDisplay::Form::Block:
        m_content = new ResultBlock(shown.icon, shown.command, shown.output, ok, this);
        break;
    case display::ResultDisplay::Form::Plain: {
        m_markColor = ok ? success() : critical();
        m_markIcon = ok ? QStringLiteral("circle-check") : QStringLiteral("triangle-alert");
        auto *card = new FramedBox(radiusMedium, surfaceRaised(), withAlpha(m_markColor, 0.25), this);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(10);
        auto *icon = new IconView(m_markIcon, 14, m_markColor, card);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *text = new SelectableText(theme::font(fontFamily, 13, Weight::Regular), textPrimary(), card);
        text->setPlain(message.content);
        row->addWidget(text, 1);
        m_content = card;
        break;
    }
    }
    layout->addWidget(m_content);
}

} // namespace kestro::ui::chat
