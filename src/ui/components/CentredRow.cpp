#include "ui/components/CentredRow.h"

#include <QHBoxLayout>

namespace kestro::ui {

void addCentred(QBoxLayout *column, QWidget *wrapping) {
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The label takes what it can up to its maximum; the two stretches share the rest equally.
    row->addStretch(1);
    row->addWidget(wrapping, 100);
    row->addStretch(1);
    column->addLayout(row);
}

} // namespace kestro::ui
