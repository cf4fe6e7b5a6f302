/*
 * Draws QR matrices as images and shows one in a widget. setPayload() encodes the text and drops
 * the cached image; image() renders it again on demand at the current pixel ratio, and
 * paintEvent() draws the result. makeQrCode() takes the same path from text to image without a
 * widget or a cache.
 */
#include "ui/components/QrCodeView.h"

#include "ui/components/Accessibility.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace kestro::ui {

QImage renderQrImage(const state::qrcode::Matrix &matrix, int sidePixels) {
    if (sidePixels <= 0 || matrix.size <= 0)
        return {};
    QImage image(sidePixels, sidePixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    const int span = matrix.size + 2 * state::qrcode::quietZone;
    const int module = sidePixels / span;
    // Where module i (counted inside the symbol) starts, in pixels.
    auto edge = [&](int i) -> int {
        // With 21 modules, a quiet zone of 4 and 100 pixels, the span is 29 and a module 3 pixels:
        // the symbol starts at (100 - 63) / 2 = 18 and ends at 81.
        if (module > 0)
            return (sidePixels - module * matrix.size) / 2 + i * module;
        // At 20 pixels for a span of 29, modules 0, 1, 2 and 3 start at 2, 3, 4 and 4, so module 2
        // has no width. The 64-bit product keeps large sides from overflowing.
        return int(qint64(i + state::qrcode::quietZone) * sidePixels / span);
    };
    QPainter p(&image);
    for (int y = 0; y < matrix.size; ++y) {
        // A module ends where the next one starts, so neighbouring dark modules meet without gaps
        // or overlaps even when their sizes differ.
        const int top = edge(y);
        const int bottom = edge(y + 1);
        for (int x = 0; x < matrix.size; ++x) {
            if (matrix.dark(x, y)) {
                const int left = edge(x);
                p.fillRect(left, top, edge(x + 1) - left, bottom - top, Qt::black);
            }
        }
    }
    return image;
}

QImage makeQrCode(const QString &text, qreal side, qreal devicePixelRatio) {
    const std::optional<state::qrcode::Matrix> matrix = state::qrcode::encode(text.toUtf8());
    if (!matrix)
        return {};
    QImage image = renderQrImage(*matrix, qRound(side * devicePixelRatio));
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QrCodeView::QrCodeView(int side, QWidget *parent) : QWidget(parent), m_side(side) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
    accessibility::setRole(this, QAccessible::Graphic);
    setAccessibleName(QStringLiteral("QR code"));
}

void QrCodeView::setPayload(const QString &payload) {
    if (payload == m_payload)
        return;
    m_payload = payload;
    m_matrix = payload.isEmpty() ? std::nullopt : state::qrcode::encode(payload.toUtf8());
    // The cache in image() is checked by width alone, so without this reset a new payload would
    // still show the old code.
    m_image = QImage();
    update();
    Q_EMIT codeChanged();
}

void QrCodeView::setCornerRadius(qreal radius) {
    m_cornerRadius = radius;
    // The radius is applied as a clip while painting, so the cached image stays valid.
    update();
}

QImage QrCodeView::image() const {
    if (!m_matrix)
        return {};
    const qreal ratio = devicePixelRatioF();
    const int pixels = qRound(m_side * ratio);
    if (m_image.isNull() || m_image.width() != pixels) {
        m_image = renderQrImage(*m_matrix, pixels);
        m_image.setDevicePixelRatio(ratio);
    }
    return m_image;
}

void QrCodeView::paintEvent(QPaintEvent *) {
    const QImage code = image();
    if (code.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRectF area(0, 0, m_side, m_side);
    if (m_cornerRadius > 0) {
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath clip;
        clip.addRoundedRect(area, m_cornerRadius, m_cornerRadius);
        p.setClipPath(clip);
    }
    p.drawImage(area, code);
}

} // namespace kestro::ui
