#pragma once

// Centring a wrapping text in a column.

class QBoxLayout;
class QWidget;

namespace kestro::ui {

// Adds `wrapping` (a word-wrapping label with a maximum width) to `column`, centred across the
// column's width. Centred by stretches rather than by an alignment: a layout gives an aligned item
// the height it needs at the whole row's width, which cuts the last lines off a label that is
// narrower than the row.
void addCentred(QBoxLayout *column, QWidget *wrapping);

} // namespace kestro::ui
