/*
 * Keeps a widget's opacity in its graphics effect, created at the first value below 1 and reused
 * from then on.
 */
#include "ui/components/WidgetOpacity.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>

namespace kestro::ui {

void setWidgetOpacity(QWidget *widget, double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!effect) {
        if (opacity >= 1.0)
            return;
        effect = new QGraphicsOpacityEffect(widget);
        // The widget takes ownership of the effect, and Qt deletes one of another kind that it had
        // before.
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
    effect->setEnabled(opacity < 1.0);
}

double widgetOpacity(const QWidget *widget) {
    const auto *effect = qobject_cast<const QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return effect && effect->isEnabled() ? effect->opacity() : 1.0;
}

} // namespace kestro::ui
