#pragma once

// Drawing QR Code symbols: the matrix rendered into an image with hard-edged modules and a quiet
// zone, and a fixed-size view that shows the code of a text (the pairing payload) on white.

#include "state/QrCode.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

namespace kestro::ui {

// The symbol on white, `sidePixels` square, the quiet zone included. Every module is the same
// whole number of pixels when the side allows it, the symbol centred (the spare pixels widen the
// quiet zone); below one pixel per module the modules are spread over the side as evenly as whole
// pixels allow.
QImage renderQrImage(const state::qrcode::Matrix &matrix, int sidePixels);

// The QR code of the text's UTF-8 bytes as an image of side × side logical pixels at the given
// pixel ratio; a null image when the text cannot be encoded.
QImage makeQrCode(const QString &text, qreal side, qreal devicePixelRatio = 1.0);

// A side × side view of the code of one text. The text is encoded only when it changes, the image
// rendered again only when the screen's pixel ratio changes; it is drawn without smoothing. While
// there is no code (no text yet, or one that does not fit) the view draws nothing and the owner
// shows its own fallback.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(int side, QWidget *parent = nullptr);

    void setPayload(const QString &payload);
    const QString &payload() const { return m_payload; }
    bool hasCode() const { return m_matrix.has_value(); }
    const std::optional<state::qrcode::Matrix> &matrix() const { return m_matrix; }

    // Corners of the drawn code rounded with this radius (0: square).
    void setCornerRadius(qreal radius);

    // What the view draws now, at its current pixel ratio; null without a code.
    QImage image() const;

Q_SIGNALS:
    // The code changed: a new text was encoded (hasCode() says whether it fit).
    void codeChanged();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_side;
    qreal m_cornerRadius = 0;
    QString m_payload;
    std::optional<state::qrcode::Matrix> m_matrix;
    mutable QImage m_image;
};

} // namespace kestro::ui
