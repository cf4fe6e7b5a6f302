/*
 * Answers Qt's request for the accessible description of a widget. The factory tries painted
 * buttons first, then stepped sliders, then widgets that carry a role property, and returns null
 * for the rest so that Qt describes them itself. setRole writes that property and installs the
 * factory. The description objects keep no state of their own for buttons and sliders: name,
 * checked state and value are read from the live widget at each question.
 */
#include "ui/components/Accessibility.h"

#include "ui/components/PaintedButton.h"
#include "ui/components/SteppedSlider.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace kestro::ui::accessibility {

namespace {

constexpr const char *kRoleProperty = "kestroAccessibleRole";

class ButtonAccessible : public QAccessibleWidget {
public:
    // The base class keeps the role it is given here, so role() is overridden to ask the button
    // each time.
    explicit ButtonAccessible(PaintedButton *button) : QAccessibleWidget(button, button->accessibleRole()) {}

    QAccessible::Role role() const override { return button()->accessibleRole(); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            // A name set explicitly wins; without one the button's own text is read out.
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const PaintedButton *b = button();
        if (b->isCheckable()) {
            s.checkable = true;
            s.checked = b->isChecked();
            // A tab or list entry is "selected" rather than "checked" to a screen reader.
            if (b->accessibleRole() == QAccessible::PageTab || b->accessibleRole() == QAccessible::ListItem) {
                s.selectable = true;
                s.selected = b->isChecked();
            }
        }
        s.pressed = b->isDown();
        return s;
    }

    QStringList actionNames() const override {
        QStringList names;
        // A disabled button offers neither press nor toggle; the actions Qt adds itself follow
        // either way.
        if (widget()->isEnabled())
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override {
        if (!widget()->isEnabled())
            return;
        // Both names end in click(), so an assistive press takes the same route as a mouse click,
        // signals and check change included.
        if (name == pressAction() || name == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    // The cast holds because the constructor accepts nothing but a PaintedButton.
    PaintedButton *button() const { return static_cast<PaintedButton *>(widget()); }
};

// A stepped slider reads in the values the page shows.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SliderAccessible(SteppedSlider *slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    // Qt finds the value methods only through this call. The cast to the interface comes before
    // the conversion to void *, since the second base lies at a different address than the object
    // itself.
    void *interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return slider()->shownText();
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return slider()->shownValue(); }
    // The incoming value is in shown units, so positionOf turns it into a slider position first.
    void setCurrentValue(const QVariant &value) override { slider()->setValue(slider()->positionOf(value.toDouble())); }
    // Positions become shown values: origin 10, step 5 and a maximum position of 4 give 10 + 4 * 5
    // = 30.
    QVariant maximumValue() const override { return slider()->origin() + slider()->maximum() * slider()->step(); }
    QVariant minimumValue() const override { return slider()->origin() + slider()->minimum() * slider()->step(); }
    QVariant minimumStepSize() const override { return slider()->step(); }

private:
    SteppedSlider *slider() const { return static_cast<SteppedSlider *>(widget()); }
};

QAccessibleInterface *describe(const QString &, QObject *object) {
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (auto *button = qobject_cast<PaintedButton *>(widget))
        return new ButtonAccessible(button);
    if (auto *slider = qobject_cast<SteppedSlider *>(widget))
        return new SliderAccessible(slider);
    // The property is invalid unless setRole was called. The role is read once, when the
    // description is built, so it has to be set before the widget is first queried.
    const QVariant role = widget->property(kRoleProperty);
    if (role.isValid())
        return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
    return nullptr;
}

} // namespace

void install() {
    // The local static runs its initialiser once, so the repeated calls from setRole do not
    // register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&describe);
        return true;
    }();
    Q_UNUSED(installed);
}

void setRole(QWidget *widget, QAccessible::Role role) {
    install();
    widget->setProperty(kRoleProperty, int(role));
}

} // namespace kestro::ui::accessibility
