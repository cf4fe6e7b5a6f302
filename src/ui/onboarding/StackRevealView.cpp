/*
 * Builds the step's fixed widgets once, in the constructor, and from then on redraws them from the
 * model. Clicks, check boxes and typed names go into the model or to commit(); the model's changed
 * signal leads back to sync(), which shows, hides, relabels and fills what is on screen. Only the
 * typed rows and the check boxes are made later, as the model's lists call for them. Detection
 * waits for the first show event. The build methods must all have run before setUpMotion() and
 * sync(), because both use the widget pointers without testing them.
 */
#include "ui/onboarding/StackRevealView.h"

#include "platform/MotionPreference.h"
#include "ui/components/AddRow.h"
#include "ui/components/AnimatedText.h"
#include "ui/components/BrandMark.h"
#include "ui/components/Buttons.h"
#include "ui/components/Dot.h"
#include "ui/components/InsetField.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/ReusedWidgets.h"
#include "ui/components/ScrollBars.h"
#include "ui/components/SpringAnimator.h"
#include "ui/components/Surfaces.h"
#include "ui/components/TextLabel.h"
#include "ui/components/WidgetOpacity.h"
#include "ui/onboarding/OnboardingWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kestro::ui {

using namespace theme;
using state::stackreveal::Phase;

namespace {
// Shared by the "Detecting stack" title and the typed rows under it, so all of these lines keep
// one height.
constexpr int kRowHeight = 22;
constexpr int kSideMargin = 32;
constexpr int kPanelMaxWidth = 560;
constexpr int kPanelSpacing = 14; // between the customise panel's rows, each check box one of them

// The label belongs to `parent`, so a caller whose text never changes can drop the returned
// pointer.
TextLabel *makeText(const QFont &font, const QColor &color, const QString &text, QWidget *parent) {
    auto *label = new TextLabel(font, color, parent);
    label->setText(text);
    return label;
}

} // namespace

// The model is built from m_reduceMotion, so that member has to stay declared before m_model in
// the class. The preference is read once here; a change made while the step is open does not reach
// the view.
StackRevealView::StackRevealView(state::LocalStack &stack, Commit onCommit, QWidget *parent,
                                 state::stackreveal::Timing timing)
    : QWidget(parent), m_onCommit(std::move(onCommit)), m_reduceMotion(platform::reduceMotion()),
      m_model(new state::StackRevealModel(stack, m_reduceMotion, timing, this)) {
    setObjectName(QStringLiteral("stackStep"));
    paintBackground(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 20, 0, 28);
    column->setSpacing(20);
    buildHeader(column);
    buildPhaseArea(column);
    buildFooter(column);
    setUpMotion();
    connect(m_model, &state::StackRevealModel::changed, this, &StackRevealView::sync);
    // Gives every widget its first state without waiting for a signal. It also hides the message
    // block and the panel explicitly when they have nothing to show, so they do not appear along
    // with their parent.
    sync();
}

// The header: the small mark.
void StackRevealView::buildHeader(QVBoxLayout *column) {
    auto *header = new QHBoxLayout;
    header->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    header->addWidget(new KestroMark(24, textPrimary(), this));
    header->addStretch(1);
    column->addLayout(header);
}

// The phase area. It scrolls: ten typed lines and an open customise panel are taller than the
// smallest window the flow allows.
void StackRevealView::buildPhaseArea(QVBoxLayout *column) {
    auto *scroll = makeScrollArea(this);
    scroll->setObjectName(QStringLiteral("stackScroll"));
    // Widgets below are created with the view as parent, but adding them to a layout installed on
    // `content` makes them children of `content`, and so they scroll with it.
    auto *content = new QWidget(scroll);
    auto *area = new QVBoxLayout(content);
    area->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    area->setSpacing(10);
    buildDetectingRow(area);
    // A layout of its own holds the place between the detecting row and the message, so rows that
    // syncReveal() adds much later still land there.
    m_revealLayout = new QVBoxLayout;
    m_revealLayout->setSpacing(10);
    area->addLayout(m_revealLayout);
    buildMessageBlock(area);
    m_panel = buildCustomizePanel();
    // No alignment: the panel takes the column's width up to its maximum, at the leading edge.
    area->addWidget(m_panel);
    // Takes the spare height, so a short result stays at the top instead of spreading out.
    area->addStretch(1);
    scroll->setWidget(content);
    // The stretch factor gives the scroll area all the height that the header and footer leave,
    // which keeps the footer's buttons in view however long the content grows.
    column->addWidget(scroll, 1);
}

// "Detecting stack" and its breathing dot.
void StackRevealView::buildDetectingRow(QVBoxLayout *area) {
    auto *detecting = new QHBoxLayout;
    detecting->setSpacing(int(spacingXS));
    auto *title = makeText(theme::font(monoFontFamily, 15, Weight::Regular, 0.3), textSecondary(),
                           QStringLiteral("Detecting stack"), this);
    title->setFixedHeight(kRowHeight);
    detecting->addWidget(title);
    m_dot = new Dot(6, accent(), false, this);
    m_dot->setObjectName(QStringLiteral("detectingDot"));
    detecting->addWidget(m_dot, 0, Qt::AlignVCenter);
    detecting->addStretch(1);
    area->addLayout(detecting);
}

// An empty result's or a time-out's message, with the runtime button under an empty result.
void StackRevealView::buildMessageBlock(QVBoxLayout *area) {
    m_messageBlock = new QWidget(this);
    auto *messageColumn = new QVBoxLayout(m_messageBlock);
    messageColumn->setContentsMargins(0, 8, 0, 0);
    messageColumn->setSpacing(10);
    m_message = new TextLabel(theme::font(fontFamily, 16, Weight::Medium), textPrimary(), m_messageBlock);
    m_message->setObjectName(QStringLiteral("stackMessage"));
    m_message->setWordWrap(true);
    messageColumn->addWidget(m_message);
    // Made without text: sync() fills in the label and the enabled state from the model's
    // runtimeButton().
    m_runtimeButton = new RoundedButton(RoundedButton::Style::OnboardingSecondary, QString(), m_messageBlock);
    m_runtimeButton->setObjectName(QStringLiteral("stackRuntimeButton"));
    connect(m_runtimeButton, &QAbstractButton::clicked, this, &StackRevealView::runtimeAction);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 4, 0, 0);
    buttonRow->setSpacing(10);
    buttonRow->addWidget(m_runtimeButton);
    buttonRow->addStretch(1);
    messageColumn->addLayout(buttonRow);
    area->addWidget(m_messageBlock);
}

// The footer: the link at the leading edge, the primary button at the trailing one.
void StackRevealView::buildFooter(QVBoxLayout *column) {
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    footer->setSpacing(12);
    m_link = new QuietLinkButton(QString(), this);
    m_link->setObjectName(QStringLiteral("stackLink"));
    connect(m_link, &QAbstractButton::clicked, this, &StackRevealView::linkAction);
    footer->addWidget(m_link);
    footer->addStretch(1);
    m_primary = new RoundedButton(RoundedButton::Style::OnboardingPrimary, QString(), this);
    m_primary->setObjectName(QStringLiteral("stackPrimary"));
    connect(m_primary, &QAbstractButton::clicked, this, &StackRevealView::commit);
    bindReturnKey(this, m_primary);
    footer->addWidget(m_primary);
    column->addLayout(footer);
}

// The detecting dot's breathing and the fades of the message and the customise panel.
void StackRevealView::setUpMotion() {
    // The dot breathes between its two opacities for as long as it can be seen.
    connect(&m_breathe, &BreathingAnimation::valueChanged, this, &StackRevealView::setDotOpacity);
    connect(&m_gate, &AnimationGate::openChanged, this, &StackRevealView::syncBreathing);
    // Draws the resting opacity at once. Under reduced motion syncBreathing() keeps the animation
    // off, so nothing replaces this value.
    setDotOpacity(state::stackreveal::detectingDotOpacity(m_reduceMotion, false));

    // The opacity lives in the springs; these handlers only pass each value on to the block.
    // present() is what starts a fade.
    connect(&m_messageFade, &SpringAnimator::valueChanged, this,
            [this](double v) { setWidgetOpacity(m_messageBlock, v); });
    connect(&m_panelFade, &SpringAnimator::valueChanged, this, [this](double v) { setWidgetOpacity(m_panel, v); });
}

// Returns the panel without placing it; buildPhaseArea() adds it to the scrolled column. Both name
// lists start empty and are filled by syncBoxes() once the panel is open.
QWidget *StackRevealView::buildCustomizePanel() {
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("stackCustomize"));
    panel->setMaximumWidth(kPanelMaxWidth);
    auto *outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 8, 0, 0);
    outer->setSpacing(kPanelSpacing);
    const QFont heading = theme::font(fontFamily, 13, Weight::Semibold);

    // Heading, list and add row share one widget so that sync() can hide them together. The
    // process section has no such block: it stays, and shows a line of text when its list is
    // empty.
    m_containersBlock = new QWidget(panel);
    auto *containers = new QVBoxLayout(m_containersBlock);
    containers->setContentsMargins(0, 0, 0, 0);
    containers->setSpacing(kPanelSpacing);
    containers->addWidget(makeText(heading, textSecondary(), QStringLiteral("Docker Containers"), m_containersBlock));
    m_containerList = new QVBoxLayout;
    m_containerList->setSpacing(kPanelSpacing); // each box is a row of the panel
    containers->addLayout(m_containerList);
    auto *addContainer =
        new AddRow({.placeholder = QStringLiteral("add container…"), .fieldName = QStringLiteral("Container to watch")},
                   m_containersBlock);
    containers->addWidget(addContainer);
    // The field belongs to the add row. The pointer is kept because sync() reads its text and
    // addFromField() clears it.
    m_containerField = addContainer->field();
    m_containerField->setObjectName(QStringLiteral("addContainerField"));
    addContainer->button()->setObjectName(QStringLiteral("addContainerButton"));
    // The flag picks the model's list: true adds a container, false, as for the process row below,
    // a process.
    connect(addContainer, &AddRow::addRequested, this, [this] { addFromField(m_containerField, true); });
    outer->addWidget(m_containersBlock);

    outer->addWidget(new Divider(panel));

    outer->addWidget(makeText(heading, textSecondary(), QStringLiteral("Server Processes"), panel));
    m_processList = new QVBoxLayout;
    m_processList->setSpacing(kPanelSpacing);
    outer->addLayout(m_processList);
    m_noProcesses = makeText(theme::font(fontFamily, 11, Weight::Medium), textTertiary(),
                             QStringLiteral("no processes detected"), panel);
    outer->addWidget(m_noProcesses);
    auto *addProcess = new AddRow({.placeholder = QStringLiteral("add process (nginx, postgres, node)…"),
                                   .fieldName = QStringLiteral("Process to watch")},
                                  panel);
    outer->addWidget(addProcess);
    m_processField = addProcess->field();
    m_processField->setObjectName(QStringLiteral("addProcessField"));
    addProcess->button()->setObjectName(QStringLiteral("addProcessButton"));
    connect(addProcess, &AddRow::addRequested, this, [this] { addFromField(m_processField, false); });
    // The containers block also stays while something is typed into its field.
    connect(m_containerField, &QLineEdit::textChanged, this, &StackRevealView::sync);
    return panel;
}

void StackRevealView::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // The detection starts when the step appears, once.
    if (!m_started) {
        // Show events come again each time the widget is hidden and shown, so without this flag a
        // return to the step would start another detection.
        m_started = true;
        m_model->detect();
    }
}

bool StackRevealView::dotShown() const { return state::stackreveal::showsDetectingDot(m_model->phase()); }

// Scales the accent's own alpha: an accent alpha of 0.8 at opacity 0.5 is drawn at 0.4. The colour
// is fetched afresh on each call, so successive breaths do not multiply into one another.
// m_dotOpacity keeps the unscaled factor.
void StackRevealView::setDotOpacity(double opacity) {
    m_dotOpacity = opacity;
    QColor color = accent();
    color.setAlphaF(float(color.alphaF() * opacity));
    m_dot->setColor(color);
}

// Runs the animation only while all three conditions hold. The phase can change through sync() and
// the gate through its own signal, so both paths end here.
void StackRevealView::syncBreathing() { m_breathe.setRunning(!m_reduceMotion && dotShown() && m_gate.isOpen()); }

// Runs after every model change and every edit of the container field, so it must be harmless to
// repeat. The checks in present() and syncReveal() are what keep a repeat from restarting a fade
// or the typing.
void StackRevealView::sync() {
    const Phase phase = m_model->phase();
    m_dot->setVisible(dotShown());
    syncBreathing();
    syncReveal();

    const std::optional<QString> message = state::stackreveal::message(phase);
    // When the message goes away, its last text stays on the label, which is hidden with the
    // block.
    present(m_messageBlock, m_messageFade, message.has_value());
    if (message)
        m_message->setText(*message);
    const auto runtime = m_model->runtimeButton();
    // The button sits inside the message block, so it is seen only while a message is shown too.
    m_runtimeButton->setVisible(runtime.has_value());
    if (runtime) {
        m_runtimeButton->setText(runtime->text);
        m_runtimeButton->setEnabled(runtime->enabled);
    }

    // The customise flag alone does not open the panel; outside the Done phase it stays hidden
    // even with the flag set.
    const bool panel = phase == Phase::Done && m_model->showCustomize();
    present(m_panel, m_panelFade, panel);
    if (panel) {
        m_containersBlock->setVisible(!m_model->allContainers().isEmpty() || !m_containerField->text().isEmpty());
        // The boxes are updated only while the panel shows, so the lists behind containerBoxes()
        // and processBoxes() can lag behind the model while it is closed.
        syncBoxes(m_containerBoxes, m_containerList, m_model->allContainers());
        syncBoxes(m_processBoxes, m_processList, m_model->allProcesses());
        m_noProcesses->setVisible(m_model->allProcesses().isEmpty());
    }

    // One function of the phase and the customise flag decides both buttons. An absent label hides
    // its button, whose old text stays until a new one arrives.
    const state::stackreveal::Footer footer = state::stackreveal::footer(phase, m_model->showCustomize());
    m_link->setVisible(footer.link.has_value());
    if (footer.link && m_link->text() != *footer.link) {
        m_link->setText(*footer.link);
        // A new label can need another width, so the layout is told to ask for the size again. The
        // comparison above spares this on the many calls that change nothing.
        m_link->updateGeometry();
    }
    m_primary->setVisible(footer.primary.has_value());
    if (footer.primary && m_primary->text() != *footer.primary) {
        m_primary->setText(*footer.primary);
        m_primary->updateGeometry();
    }
}

void StackRevealView::present(QWidget *block, SpringAnimator &fade, bool shown) {
    // isHidden() is the block's own flag and stays false when only a parent is hidden. With
    // isVisible(), each sync() before the window appears would start the fade again.
    if (shown && block->isHidden()) {
        // The spring is put at 0 before setVisible() below, so the block does not flash at full
        // opacity first. Hiding has no fade; it takes effect at once.
        fade.jumpTo(0);
        fade.setTarget(1); // at once under reduced motion
    }
    block->setVisible(shown);
}

// The typed rows are made anew only when the lines change: a row keeps its reveal in progress.
void StackRevealView::syncReveal() {
    const QStringList &lines = m_model->revealLines();
    if (lines == m_shownLines)
        return;
    // Any difference in the list, even one added line, remakes all the rows, and the typing starts
    // over from the first.
    m_shownLines = lines;
    for (TypewriterText *row : std::as_const(m_revealRows))
        row->deleteLater();
    // Emptied at once because deleteLater() destroys the old rows only when control is back in the
    // event loop; revealRows() must not hand them out until then.
    m_revealRows.clear();
    const QFont mono = theme::font(monoFontFamily, 15, Weight::Regular);
    for (int i = 0; i < lines.size(); ++i) {
        auto *row = new TypewriterText(lines[i], mono, textPrimary(), state::stackreveal::perCharDelay,
                                       state::stackreveal::lineStartDelay(i), {}, this);
        row->setFixedHeight(kRowHeight);
        m_revealLayout->addWidget(row);
        m_revealRows.append(row);
    }
}

// Boxes are reused by position, not by name. If "api", "db" becomes "api", "cache", "db", one box
// is added, the second is renamed to "cache" and the third takes "db" with its check state from
// the model.
void StackRevealView::syncBoxes(QList<QCheckBox *> &boxes, QVBoxLayout *layout, const QStringList &names) {
    resizeReusedWidgets(boxes, names.size(), layout, [this] {
        auto *box = new QCheckBox(m_panel);
        box->setFont(theme::font(fontFamily, 13, Weight::Regular));
        // One check state per name: the model is the only place it lives.
        connect(box, &QCheckBox::toggled, this, [this, box](bool on) { m_model->setSelected(box->text(), on); });
        return box;
    });
    for (qsizetype i = 0; i < names.size(); ++i) {
        QCheckBox *box = boxes[i];
        // Without the blocker, setChecked() would emit toggled, write back to the model and could
        // lead into sync() again from inside this loop. It lasts for one pass, so the user's own
        // clicks still get through.
        const QSignalBlocker block(box);
        box->setText(names[i]);
        box->setChecked(m_model->isSelected(names[i]));
    }
}

// Asks the model again at the time of the click instead of relying on what the button last showed.
// Any action other than StartRuntime runs the detection again.
void StackRevealView::runtimeAction() {
    const auto runtime = m_model->runtimeButton();
    if (!runtime || !runtime->enabled)
        return;
    if (runtime->action == state::stackreveal::RuntimeButton::Action::StartRuntime)
        m_model->startRuntime();
    else
        m_model->detect();
}

// Uses the same footer() result that sync() takes the label from, so the link acts according to
// the text it shows.
void StackRevealView::linkAction() {
    const state::stackreveal::Footer footer = state::stackreveal::footer(m_model->phase(), m_model->showCustomize());
    if (footer.linkCommits)
        commit();
    else
        m_model->toggleCustomize();
}

// A name the model does not accept stays in the field, where the user can correct it.
void StackRevealView::addFromField(QLineEdit *field, bool container) {
    const bool added = container ? m_model->addContainer(field->text()) : m_model->addProcess(field->text());
    if (added)
        field->clear();
}

void StackRevealView::commit() {
    if (m_committed)
        return;
    // Set before the callback runs, so a second click, or a call back into this method from the
    // callback, cannot deliver the choice twice. It is set even when there is no callback.
    m_committed = true;
    if (m_onCommit)
        m_onCommit(m_model->choice());
}

} // namespace kestro::ui
