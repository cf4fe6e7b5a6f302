#pragma once

// A single-line entry field in the theme's inset look: the sunken surface with a hairline edge
// (the accent while it has the focus) and room between the text and the edge, in the system font.

#include <QLineEdit>

namespace kestro::ui {

class InsetField : public QLineEdit {
    Q_OBJECT
public:
    explicit InsetField(QWidget *parent = nullptr);

    // Room between the text and the field's edge.
    static constexpr int paddingH = 10;
    static constexpr int paddingV = 7;

    // The corner radius (the theme's small radius unless set) and whether the edge takes the
    // accent while the field has the focus (it does unless turned off).
    void setCornerRadius(qreal radius);
    void setFocusAccent(bool on);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal m_cornerRadius;
    bool m_focusAccent = true;
};

} // namespace kestro::ui
