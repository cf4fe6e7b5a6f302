/*
 * Turns a button's state into pixels. A repaint runs paintEvent(), which takes the face from
 * face(), itself driven by visualState(), fills the plate, hands the content to paintContent() and
 * lays the focus ring on top. Subclasses steer this through plateRect(), contentScale() and
 * paintContent(), while paintEvent() keeps the order. The state is not cached but read from the
 * widget when it is needed.
 */
#include "ui/components/PaintedButton.h"

#include "ui/components/Accessibility.h"
#include "ui/components/Buttons.h"
#include "ui/components/KestroTheme.h"

#include <QPainter>

#include <cstdlib>

namespace kestro::ui {

namespace {
constexpr qreal kRingWidth = 2;
constexpr qreal kBareRingRadius = 4; // the ring's corner around a button without a plate

// The ring is the accent, except on a plate filled with the accent itself (a primary button),
// where an accent ring would not show: there it takes the text colour.
QColor ringColor(const ButtonFace &face) {
    const QColor ring = theme::accent();
    const QColor fill = face.fill;
    if (!fill.isValid() || fill.alphaF() < 0.5)
        return ring;
    // The summed channel differences run from 0 to 765. A fill of (10, 20, 30) against a ring of
    // (40, 50, 60) gives 90, under 96, so the ring takes the text colour.
    const int distance =
        std::abs(fill.red() - ring.red()) + std::abs(fill.green() - ring.green()) + std::abs(fill.blue() - ring.blue());
    return distance < 96 ? theme::textPrimary() : ring;
}
} // namespace

ButtonFace faded(ButtonFace face, double opacity) {
    face.opacity = opacity;
    return face;
}

PaintedButton::PaintedButton(const ButtonLook &look, QWidget *parent) : QAbstractButton(parent), m_look(look) {
    accessibility::install();
    // Hover changes the face, so entering and leaving repaint.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::toggled, this, [this] {
        // The flags name which states changed, not their new values, so they are true on
        // unchecking as well.
        QAccessible::State changed;
        changed.checked = true;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    });
}

void PaintedButton::setLook(const ButtonLook &look) {
    m_look = look;
    update();
}

PaintedButton::State PaintedButton::visualState() const {
    if (!isEnabled())
        return State::Disabled;
    if (isDown())
        return State::Pressed;
    if (isChecked())
        return State::Checked;
    if (underMouse())
        return State::Hover;
    return State::Normal;
}

const ButtonFace &PaintedButton::face() const {
    // Null stands for Normal, an empty optional for a state the look leaves out; both reach the
    // fallbacks below. A disabled checked button without a disabled face also gets the checked
    // one.
    const std::optional<ButtonFace> *chosen = nullptr;
    switch (visualState()) {
    case State::Disabled:
        chosen = &m_look.disabled;
        break;
    case State::Pressed:
        chosen = &m_look.pressed;
        break;
    case State::Checked:
        chosen = &m_look.checked;
        break;
    case State::Hover:
        chosen = &m_look.hover;
        break;
    case State::Normal:
        break;
    }
    // A pressed checked button without a pressed face keeps its checked face.
    if ((!chosen || !*chosen) && isChecked() && m_look.checked)
        return *m_look.checked;
    return chosen && *chosen ? **chosen : m_look.normal;
}

bool PaintedButton::showsFocusRing() const { return hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange); }

qreal PaintedButton::plateRadius() const {
    return m_look.radius == ButtonLook::kCapsule ? plateRect().height() / 2 : m_look.radius;
}

void PaintedButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal scale = contentScale();
    if (scale != 1.0) {
        // A point moves to centre + scale × (point − centre): at 0.5 with the centre (50, 20), the
        // corner (0, 0) lands on (25, 10).
        const QPointF centre = QRectF(rect()).center();
        p.translate(centre);
        p.scale(scale, scale);
        p.translate(-centre);
    }
    const ButtonFace &f = face();
    const QRectF plate = plateRect();
    const qreal radius = plateRadius();
    // The restore drops the face's opacity and whatever paintContent() set, so neither reaches the
    // ring; the scale was set before the save and still applies to it.
    p.save();
    p.setOpacity(f.opacity);
    if (f.fill.isValid() || f.edge.isValid())
        paintRoundedCard(p, plate, radius, f.fill.isValid() ? f.fill : QColor(Qt::transparent), f.edge);
    paintContent(p, f);
    p.restore();
    if (!showsFocusRing())
        return;
    // A stroke straddles its path, so moving the path in by half the width keeps the ring inside
    // the plate: a plate radius of 8 gives a ring radius of 7.
    const qreal inset = kRingWidth / 2;
    const qreal ringRadius = radius > 0 ? std::max<qreal>(radius - inset, 0) : kBareRingRadius;
    p.setPen(QPen(ringColor(f), kRingWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(plate.adjusted(inset, inset, -inset, -inset), ringRadius, ringRadius);
}

void PaintedButton::paintContent(QPainter &p, const ButtonFace &f) {
    p.setFont(font());
    p.setPen(f.content);
    p.drawText(plateRect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace kestro::ui
