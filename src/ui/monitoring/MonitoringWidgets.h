#pragma once

// Small pieces of the machine screen and the events sheet: a top-padded status dot and a section
// title.

#include "ui/components/Dot.h"
#include "ui/components/TextLabel.h"

#include <QColor>
#include <QWidget>

class QHBoxLayout;

namespace kestro::ui {

// Adds to a top-aligned row an 8-point dot padded 6 on top, in `color`, and returns it.
Dot *addTopPaddedDot(QHBoxLayout *row, const QColor &color, QWidget *parent);

// A section title: the text upper-cased, Geist 11 semibold, tertiary, tracking 1.2.
TextLabel *makeSectionTitle(const QString &title, QWidget *parent);

} // namespace kestro::ui
