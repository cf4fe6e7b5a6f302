/*
 * Builds the model settings as one column of controls that write to the shared state and redraw
 * from its change signals. The constructor runs its build steps from top to bottom, because each
 * one appends to the same column. A pick in a tier row goes to the state through a setter, and the
 * change signal brings it back through refreshPickers, which is also the path of a change made
 * elsewhere. The click handlers reach the state through a guarded pointer and do nothing once it
 * is gone.
 */
#include "ui/settings/LlmTab.h"

#include "state/AppState.h"
#include "state/SettingsPage.h"
#include "ui/components/Buttons.h"
#include "ui/components/FocusedWheel.h"
#include "ui/components/Icons.h"
#include "ui/components/InsetField.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/Surfaces.h"
#include "ui/components/TextLabel.h"
#include "ui/settings/SettingsWidgets.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace kestro::ui {

using namespace theme;

namespace {

constexpr int kPickerWidth = 220;
constexpr int kEmbeddingMaxWidth = 300;
constexpr qreal kChevron = 10;
constexpr qreal kChevronGap = 4;

// Each tier row's property of the state.
struct TierProperty {
    // Pointers to members, so that one loop can read, write and watch a tier without naming it.
    const QString &(state::AppState::*get)() const;
    void (state::AppState::*set)(const QString &);
    void (state::AppState::*changed)();
};
// Indexed by row, so the order has to match tierRows(): entry 0 belongs to the first row. The
// build loop and refreshPickers index this table without a bounds check, so there may be no more
// rows than the four entries here.
constexpr TierProperty kTierProperties[] = {
    {&state::AppState::tier1Model, &state::AppState::setTier1Model, &state::AppState::tier1ModelChanged},
    {&state::AppState::tier2Model, &state::AppState::setTier2Model, &state::AppState::tier2ModelChanged},
    {&state::AppState::tier3Model, &state::AppState::setTier3Model, &state::AppState::tier3ModelChanged},
    {&state::AppState::tier4Model, &state::AppState::setTier4Model, &state::AppState::tier4ModelChanged},
};

QFont smallMedium() { return theme::font(fontFamily, 11, Weight::Medium); }

// The parent owns the returned field. The name is read as Latin-1, so it has to stay plain ASCII
// text.
InsetField *makeField(const QString &placeholder, const char *name, QWidget *parent) {
    auto *field = new InsetField(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder); // the placeholder is the field's only label
    field->setObjectName(QLatin1String(name));
    return field;
}

} // namespace

// ---- DisclosureButton ----------------------------------------------------------------------------------

DisclosureButton::DisclosureButton(const QString &text, QWidget *parent)
    : PaintedButton({.normal = {.content = textPrimary(), .glyph = textSecondary()}}, parent) {
    setText(text);
    setAccessibleName(text);
    setFont(smallMedium());
    // Fixed in both directions, so a layout keeps the button at its sizeHint and the clickable
    // area ends with the label.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Only turns the chevron; showing the content is left to the caller, as buildAdvanced does. The
// size is the same open or closed, so a repaint is enough.
void DisclosureButton::setOpen(bool open) {
    m_open = open;
    update();
}

// Rounded up so that a fractional width does not cut the last letter: a label 52.3 wide needs 10 +
// 4 + 52.3 = 66.3 and gets 67.
QSize DisclosureButton::sizeHint() const {
    const QFontMetricsF fm(font());
    return {int(std::ceil(kChevron + kChevronGap + fm.horizontalAdvance(text()))),
            int(std::ceil(std::max(fm.height(), kChevron)))};
}

void DisclosureButton::paintContent(QPainter &p, const ButtonFace &face) {
    const QRectF glyph(0, (height() - kChevron) / 2, kChevron, kChevron);
    // Moves the origin to the glyph's centre, rotates and moves back, so the chevron turns in
    // place instead of swinging around the widget's corner. Positive angles turn clockwise on
    // screen, so 90 makes the right-pointing chevron point down. Without the restore the label
    // would be drawn rotated as well.
    p.save();
    p.translate(glyph.center());
    p.rotate(m_open ? 90 : 0);
    p.translate(-glyph.center());
    icons::paint(p, glyph, QStringLiteral("chevron-right"), face.glyphColor());
    p.restore();
    p.setFont(font());
    p.setPen(face.content);
    // The text starts at 10 + 4 = 14, the same sum sizeHint reserves, so the two have to change
    // together.
    const qreal x = kChevron + kChevronGap;
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// ---- LlmTab -----------------------------------------------------------------------------------------

LlmTab::LlmTab(state::AppState &state, QWidget *parent) : QWidget(parent), m_state(&state) {
    setObjectName(QStringLiteral("llmTab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, int(spacingM));
    column->setSpacing(int(spacingM));
    buildHeader(column);
    buildTierRows(state, column);
    column->addWidget(new Divider(this));
    buildEmbeddings(state, column);
    column->addWidget(new Divider(this));
    buildAdvanced(state, column);
    buildSaveRow(column);
}

// The header: "Models" and "Use Recommended".
void LlmTab::buildHeader(QVBoxLayout *column) {
    auto *header = new QHBoxLayout;
    header->addWidget(makeHeading(QStringLiteral("Models"), this), 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_recommended = new RoundedButton(RoundedButton::Style::Secondary, QStringLiteral("Use Recommended"), this);
    m_recommended->setObjectName(QStringLiteral("useRecommended"));
    m_recommended->setFont(smallMedium());
    // The handler touches no picker: a tier that changes reports it, and refreshPickers then shows
    // the new model.
    connect(m_recommended, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            state::settingspage::applyRecommendedModels(*m_state);
    });
    header->addWidget(m_recommended, 0, Qt::AlignVCenter);
    column->addLayout(header);
}

// One row per tier: title and subtitle, then the picker.
void LlmTab::buildTierRows(state::AppState &state, QVBoxLayout *column) {
    const QList<state::settingspage::TierRow> &rows = state::settingspage::tierRows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 4, 0, 4);
        auto *labels = new QVBoxLayout;
        labels->setSpacing(2);
        auto *title = new TextLabel(theme::font(fontFamily, 14, Weight::Semibold), textPrimary(), this);
        title->setText(rows[i].title);
        labels->addWidget(title);
        labels->addWidget(makeCaption(rows[i].subtitle, this));
        row->addLayout(labels);
        row->addStretch(1);
        auto *picker = new QComboBox(this);
        // Object names count from 1 while i counts from 0, so the first row holds tier1Picker.
        picker->setObjectName(QStringLiteral("tier%1Picker").arg(i + 1));
        picker->setAccessibleName(rows[i].title);
        // By default a combo box takes wheel steps and emits activated for them, so scrolling the
        // page across a picker could write another model to the state.
        takeWheelOnlyWhenFocused(picker);
        picker->setFixedWidth(kPickerWidth);
        // Added in catalogue order, because refreshPickers uses the position from catalogIndex as
        // the combo box index.
        for (const state::settingspage::ModelOption &m : state::settingspage::modelCatalog())
            picker->addItem(m.name, m.id);
        // A copy, captured by value below, so each picker keeps its own tier after the loop has
        // moved on.
        const TierProperty tier = kTierProperties[i];
        // Only a pick by the user writes the tier; an id outside the catalogue stays until then.
        connect(picker, &QComboBox::activated, this, [this, picker, tier](int index) {
            if (m_state && index >= 0)
                (m_state.data()->*tier.set)(picker->itemData(index).toString());
        });
        connect(&state, tier.changed, this, &LlmTab::refreshPickers);
        row->addWidget(picker, 0, Qt::AlignVCenter);
        m_pickers.append(picker);
        column->addLayout(row);
    }
    // Comes after the loop, when m_pickers is complete. The signals report only later changes, so
    // the first picks are set here.
    refreshPickers();
}

// Embeddings: the title, its caption and the model field.
void LlmTab::buildEmbeddings(state::AppState &state, QVBoxLayout *column) {
    auto *embeddings = new QVBoxLayout;
    embeddings->setSpacing(4);
    auto *embeddingTitle = new TextLabel(theme::font(fontFamily, 14, Weight::Semibold), textPrimary(), this);
    embeddingTitle->setText(QStringLiteral("Embeddings"));
    embeddings->addWidget(embeddingTitle);
    embeddings->addWidget(makeCaption(QStringLiteral("Semantic search over past sessions"), this));
    m_embedding = makeField(QStringLiteral("Embedding model"), "embeddingModel", this);
    m_embedding->setMaximumWidth(kEmbeddingMaxWidth);
    // Takes the getter, setter and change signal of one property, the same three that
    // kTierProperties holds for a picker.
    bindField(m_embedding, state, &state::AppState::embeddingModel, &state::AppState::setEmbeddingModel,
              &state::AppState::embeddingModelChanged);
    embeddings->addWidget(m_embedding);
    column->addLayout(embeddings);
}

// "Advanced": the proxy, open while the state says so.
void LlmTab::buildAdvanced(state::AppState &state, QVBoxLayout *column) {
    m_advanced = new DisclosureButton(QStringLiteral("Advanced"), this);
    m_advanced->setObjectName(QStringLiteral("advanced"));
    // A click flips the property only. The handler at the end of this method opens or closes the
    // block, so a change made elsewhere has the same effect.
    connect(m_advanced, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->setShowAdvanced(!m_state->showAdvanced());
    });
    column->addWidget(m_advanced, 0, Qt::AlignLeft);
    // The proxy controls are children of this one widget, so hiding it takes all of them out of
    // the column together.
    m_advancedContent = new QWidget(this);
    m_advancedContent->setObjectName(QStringLiteral("advancedContent"));
    auto *proxy = new QVBoxLayout(m_advancedContent);
    proxy->setContentsMargins(0, 8, 0, 0);
    proxy->setSpacing(8);
    proxy->addWidget(makeCaption(QStringLiteral("Proxy Configuration"), m_advancedContent));
    m_proxyUrl = makeField(QStringLiteral("Proxy URL"), "proxyURL", m_advancedContent);
    bindField(m_proxyUrl, state, &state::AppState::proxyURL, &state::AppState::setProxyURL,
              &state::AppState::proxyURLChanged);
    proxy->addWidget(m_proxyUrl);
    m_proxyKey = makeField(QStringLiteral("Proxy API Key"), "proxyApiKey", m_advancedContent);
    // A secret: masked, and kept out of the clipboard.
    m_proxyKey->setEchoMode(QLineEdit::Password);
    bindField(m_proxyKey, state, &state::AppState::proxyApiKey, &state::AppState::setProxyApiKey,
              &state::AppState::proxyApiKeyChanged);
    proxy->addWidget(m_proxyKey);
    column->addWidget(m_advancedContent);
    // Sets the chevron and the content from one value, so they cannot disagree; with the state
    // gone, both count as closed.
    const auto showAdvanced = [this] {
        const bool open = m_state && m_state->showAdvanced();
        m_advanced->setOpen(open);
        m_advancedContent->setVisible(open);
    };
    connect(&state, &state::AppState::showAdvancedChanged, this, showAdvanced);
    // Run once by hand for the current value. Without this the content would appear with the tab
    // even while the property is false.
    showAdvanced();
}

// Save & Restart Daemon, at the trailing edge.
void LlmTab::buildSaveRow(QVBoxLayout *column) {
    auto *saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    m_save = new RoundedButton(RoundedButton::Style::Primary, QStringLiteral("Save & Restart Daemon"), this);
    m_save->setObjectName(QStringLiteral("saveRestart"));
    m_save->setFont(theme::font(fontFamily, 12, Weight::Medium));
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            state::settingspage::saveAndRestartDaemon(*m_state);
    });
    saveRow->addWidget(m_save);
    column->addLayout(saveRow);
}

// Sets every picker again, whichever tier changed, so one slot can serve all four signals.
// setCurrentIndex does not emit activated, so nothing is written back to the state and the round
// trip ends here.
void LlmTab::refreshPickers() {
    if (!m_state)
        return;
    for (qsizetype i = 0; i < m_pickers.size(); ++i) {
        const QString &id = (m_state.data()->*kTierProperties[i].get)();
        const std::optional<qsizetype> index = state::settingspage::catalogIndex(id);
        // No entry is shown as picked for an id outside the catalogue.
        m_pickers[i]->setCurrentIndex(index ? int(*index) : -1);
    }
}

} // namespace kestro::ui
