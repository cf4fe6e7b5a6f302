/*
 * Pairs a small painted reminder with the dialog it opens. A click on the pill creates a sheet on
 * the surrounding window, and that sheet watches the state's phone connection and closes itself
 * some time after a phone comes online. Whatever closes the sheet, its finished signal leads to
 * its deletion, and the guarded pointer in the pill then clears itself. The cross only changes a
 * flag in the state and leaves this widget as it is.
 */
#include "ui/shell/SidebarPhonePairPill.h"

#include "state/AppState.h"
#include "state/PhonePairing.h"
#include "ui/components/Buttons.h"
#include "ui/components/GlyphIcon.h"
#include "ui/components/Icons.h"
#include "ui/components/KestroTheme.h"
#include "ui/onboarding/PhonePairingView.h"
#include "ui/shell/MainWindowView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kestro::ui {

using namespace theme;

namespace {

constexpr int kSheetWidth = 520;
constexpr int kSheetHeight = 560;
// These measures are used by both sizeHint() and paintContent(), which must agree or the text is
// cut off.
constexpr qreal kIconSize = 10;
constexpr qreal kPadH = 8;
constexpr qreal kPadV = 4;
constexpr qreal kGap = 6;

// The pill itself: a phone glyph and the reminder in a small raised capsule; the whole rectangle
// takes the click.
class PillButton : public PaintedButton {
public:
    explicit PillButton(QWidget *parent)
        : PaintedButton({.radius = radiusSmall,
                         .normal = {.fill = surfaceRaised(), .edge = hairline(), .content = textSecondary()}},
                        parent) {
        // The text and font come first for a reason: the accessible name is copied from the text,
        // and sizeHint() measures with both.
        setText(state::phonepairing::reminderPillText());
        setAccessibleName(text());
        setFont(theme::font(monoFontFamily, 10, Weight::Regular, 0.3));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Everything but the text takes 8 + 10 + 6 + 8 = 32 pixels across. Text 90.4 wide and 13.2
    // high gives 122.4 by 21.2, rounded up to 123 by 22 so that no fraction is clipped.
    QSize sizeHint() const override {
        const QFontMetricsF fm(font());
        const qreal w = kPadH + kIconSize + kGap + fm.horizontalAdvance(text()) + kPadH;
        const qreal h = kPadV + std::max<qreal>(kIconSize, fm.height()) + kPadV;
        return {int(std::ceil(w)), int(std::ceil(h))};
    }

protected:
    void paintContent(QPainter &p, const ButtonFace &face) override {
        const qreal midY = height() / 2.0;
        icons::paint(p, QRectF(kPadH, midY - kIconSize / 2, kIconSize, kIconSize), QStringLiteral("smartphone"),
                     face.glyphColor());
        p.setFont(font());
        p.setPen(face.content);
        // The text starts at 8 + 10 + 6 = 24 and ends one padding short of the right edge; in a
        // pill 123 wide it gets 91 pixels.
        const qreal x = kPadH + kIconSize + kGap;
        p.drawText(QRectF(x, 0, width() - x - kPadH, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   text());
    }
};

} // namespace

// ---- SidebarPhonePairSheet -------------------------------------------------------------------------------

SidebarPhonePairSheet::SidebarPhonePairSheet(state::AppState &state, QWidget *parent)
    : QDialog(parent), m_state(&state), m_phoneConnected(state.phoneConnected()) {
    setObjectName(QStringLiteral("phonePairSheet"));
    setWindowTitle(QStringLiteral("Connect your phone"));
    setWindowModality(Qt::WindowModal);
    // 520 × 560, taller only when the screen's content needs more (a larger system font).
    setFixedWidth(kSheetWidth);
    resize(kSheetWidth, kSheetHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The view is a child of this dialog, so the captured pointer stays good for as long as the
    // view can call it.
    m_view = new PhonePairingView(
        state, [this] { accept(); }, this);
    layout->addWidget(m_view);
    forwardQuitShortcut(this);
    connect(&state, &state::AppState::phoneConnectedChanged, this, &SidebarPhonePairSheet::phoneChanged);
}

void SidebarPhonePairSheet::phoneChanged() {
    if (!m_state)
        return;
    const bool connected = m_state->phoneConnected();
    // Only the step from offline to online counts. The constructor stores the connection as it is,
    // so a sheet opened with a phone already online does not close by itself. The new value is
    // stored before the early return, so a phone that drops off and comes back counts again.
    const bool cameOnline = connected && !m_phoneConnected;
    m_phoneConnected = connected;
    if (!cameOnline)
        return;
    // The state object is the timer's context, so the close runs even if this sheet's own
    // signals are gone by then; a sheet already closed by other means is simply not there.
    QTimer::singleShot(state::phonepairing::sheetAutoClose, m_state.data(), [sheet = QPointer(this)] {
        if (sheet)
            sheet->accept();
    });
}

// ---- SidebarPhonePairPill --------------------------------------------------------------------------------

SidebarPhonePairPill::SidebarPhonePairPill(state::AppState &state, QWidget *parent) : QWidget(parent), m_state(&state) {
    setObjectName(QStringLiteral("phonePairPill"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(kGap));
    m_pill = new PillButton(this);
    m_pill->setObjectName(QStringLiteral("phonePairOpen"));
    connect(m_pill, &QAbstractButton::clicked, this, &SidebarPhonePairPill::openSheet);
    row->addWidget(m_pill, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, keeping the pill at the left and the cross at the right
    // end of the row.
    row->addStretch(1);
    m_dismiss = new GlyphButton(QStringLiteral("x"), 9, textTertiary(), this);
    m_dismiss->setObjectName(QStringLiteral("phonePairDismiss"));
    m_dismiss->setToolTip(state::phonepairing::reminderDismissTip());
    m_dismiss->setAccessibleName(state::phonepairing::reminderDismissTip());
    connect(m_dismiss, &QAbstractButton::clicked, this, &SidebarPhonePairPill::dismissReminder);
    row->addWidget(m_dismiss, 0, Qt::AlignVCenter);
}

SidebarPhonePairSheet *SidebarPhonePairPill::sheet() const {
    // A closed sheet lingers until its deletion on the next turn; it is no longer presented.
    return m_sheet && m_sheet->isVisible() ? m_sheet.data() : nullptr;
}

void SidebarPhonePairPill::openSheet() {
    if (!m_state)
        return;
    // A closed sheet that still awaits deletion does not count here, so a click at that moment
    // creates a new one; the old one deletes itself through its own connection.
    if (showingSheet()) {
        m_sheet->raise();
        m_sheet->activateWindow();
        return;
    }
    m_sheet = new SidebarPhonePairSheet(*m_state, window());
    // Closing by any means (going on, the delayed close, Escape) ends the presentation.
    connect(m_sheet, &QDialog::finished, m_sheet, &QObject::deleteLater);
    // open() returns at once, unlike exec(), so the sheet is cleaned up through the finished
    // signal connected above.
    m_sheet->open();
}

void SidebarPhonePairPill::dismissReminder() {
    // Clearing the flag is what drops the reminder; nothing here hides the widget.
    if (m_state)
        m_state->setPhonePairDeferred(false);
}

} // namespace kestro::ui
