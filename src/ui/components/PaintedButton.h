#pragma once

// The base of every hand-painted button. A button describes its look once, as a face per state
// (normal, hover, pressed, checked, disabled: plate fill and edge, content colours, opacity) and
// the plate's corner; the base picks the face for the button's state, paints the plate, lets the
// button paint its content in that face, and draws a focus ring while the focus came from the
// keyboard (the rule QStyle uses: the button has focus and its window saw a keyboard focus
// change). Assistive technology reads it as a button (or the role it is given) with its checked
// state.

#include <QAbstractButton>
#include <QAccessible>
#include <QColor>

#include <optional>

namespace kestro::ui {

// How a button looks in one state. An invalid colour draws nothing.
struct ButtonFace {
    QColor fill = {};
    QColor edge = {};    // a 0.5-point line just inside the plate
    QColor content = {}; // the label
    QColor glyph = {};   // the icon beside the label; invalid: the label's colour
    double opacity = 1.0;

    QColor glyphColor() const { return glyph.isValid() ? glyph : content; }
};

// A button's whole look. A state the look leaves out shows the normal face.
struct ButtonLook {
    static constexpr qreal kCapsule = -1; // a corner of half the plate's height
    qreal radius = 0;
    ButtonFace normal = {};
    std::optional<ButtonFace> hover = {};
    std::optional<ButtonFace> pressed = {};
    std::optional<ButtonFace> checked = {};
    std::optional<ButtonFace> disabled = {};
};

// `face` at `opacity` (the usual disabled and pressed looks).
ButtonFace faded(ButtonFace face, double opacity);

class PaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class State { Normal, Hover, Pressed, Checked, Disabled };

    explicit PaintedButton(const ButtonLook &look, QWidget *parent = nullptr);

    const ButtonLook &look() const { return m_look; }
    void setLook(const ButtonLook &look);
    // The state shown now: disabled, then held down, then checked, then under the pointer.
    State visualState() const;
    // The face of the state shown now.
    const ButtonFace &face() const;
    // Whether the keyboard focus ring shows.
    bool showsFocusRing() const;

    QAccessible::Role accessibleRole() const { return m_role; }
    void setAccessibleRole(QAccessible::Role role) { m_role = role; }

protected:
    void paintEvent(QPaintEvent *) final;
    // Paints the label and glyphs over the plate, in the state's face. The painter holds the
    // face's opacity and the scale of contentScale().
    virtual void paintContent(QPainter &painter, const ButtonFace &face);
    // The plate's rectangle; the whole button by default.
    virtual QRectF plateRect() const { return QRectF(rect()); }
    // A scale about the centre for everything the button paints (a press that shrinks it).
    virtual qreal contentScale() const { return 1.0; }
    qreal plateRadius() const;

private:
    ButtonLook m_look;
    QAccessible::Role m_role = QAccessible::Button;
};

} // namespace kestro::ui
