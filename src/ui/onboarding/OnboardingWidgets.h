#pragma once

// Small pieces shared by the first-run steps.

class QAbstractButton;
class QWidget;

namespace kestro::ui {

// Return (and Enter) anywhere in `owner`'s window clicks `button` while the button is shown and
// enabled, whatever its opacity, as a default action.
void bindReturnKey(QWidget *owner, QAbstractButton *button);

} // namespace kestro::ui
