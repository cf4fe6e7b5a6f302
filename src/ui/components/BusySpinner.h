#pragma once

// A small indeterminate spinner on its own, for a page or panel that waits.

#include "ui/components/Spinner.h"

#include <QWidget>

namespace kestro::ui {

// The busy arc drawn white, scaled to 0.8 in a 16-point box; always busy, so it turns whenever
// it can be seen.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget *parent = nullptr);
    bool isSpinning() const { return m_spinner.isSpinning(); }
    AnimationGate &gate() { return m_spinner.gate(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Spinner m_spinner{this, Spinner::stepped}; // last: it holds the gate
};

} // namespace kestro::ui
