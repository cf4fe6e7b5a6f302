/*
 * Draws an open arc around a filled dot, at rest or animated. Each painter takes its path from
 * markgeometry::arcPath and hands it to strokeArc and fillDot, so the shapes agree and only the
 * proportions and the trimming differ. In the animated widget, start() drives two animations whose
 * values land in m_strokeTo and m_dotOpacity; each change asks for a repaint, and paintEvent reads
 * both. The dot's fade and the completion callback are timed from the same start, not chained to
 * the end of the previous step.
 */
#include "ui/components/BrandMark.h"

#include "platform/MotionPreference.h"
#include "ui/components/SpringAnimator.h"

#include <QCoreApplication>
#include <QPainter>
#include <QTimer>
#include <QtMath>

#include <cmath>

namespace kestro::ui {

namespace markgeometry {

// Small marks get relatively heavier lines and dots. A size equal to a bound takes the next entry:
// 17.9 gives a stroke of 0.11, 18 gives 0.10.
Proportions proportions(double s) {
    if (s < 18)
        return {0.11, 0.09};
    if (s < 28)
        return {0.10, 0.08};
    if (s < 36)
        return {0.09, 0.07};
    if (s < 52)
        return {0.08, 0.065};
    return {0.07, 0.055};
}

QPointF arcPoint(const QPointF &centre, double radius, double angle) {
    const double r = qDegreesToRadians(angle);
    // The sine is subtracted because y grows downwards on screen: 90 degrees lies straight above
    // the centre.
    return {centre.x() + radius * std::cos(r), centre.y() - radius * std::sin(r)};
}

QPainterPath arcPath(const QRectF &rect, double trimTo) {
    const double f = qBound(0.0, trimTo, 1.0);
    // Leaves room for the stroke: at the widest ratio, 0.11, its outer edge lies 0.4 + 0.055 =
    // 0.455 of the side from the centre, inside the half side of 0.5.
    const double radius = radiusRatio * qMin(rect.width(), rect.height());
    const QPointF centre = rect.center();
    // Built from short cubic segments with exact end points (QPainterPath::arcTo's own
    // approximation drifts by about 1e-4 of the radius at the ends).
    QPainterPath path(arcPoint(centre, radius, startAngle));
    const double total = sweep * f;
    // No segment spans more than 15 degrees. The full arc of about 60.9 degrees gives 5 segments
    // of about 12.2; half of it gives 3 of about 10.2. At least one segment keeps the division
    // below valid when the trim is 0; the loop then adds nothing and the path holds just its start
    // point.
    const int segments = qMax(1, int(std::ceil(total / 15.0)));
    const double step = total / segments;
    // The derivative of arcPoint by the angle in radians, so it points the way the arc is drawn,
    // towards larger angles.
    auto tangent = [&](double degrees) {
        const double a = qDegreesToRadians(degrees);
        return QPointF(-radius * std::sin(a), -radius * std::cos(a));
    };
    for (int i = 0; f > 0 && i < segments; ++i) {
        const double a = startAngle + step * i;
        const double b = a + step;
        // The usual handle length for a cubic that follows a circular arc, as a fraction of the
        // radius; the tangents already carry the radius.
        const double k = 4.0 / 3.0 * std::tan(qDegreesToRadians(step) / 4);
        path.cubicTo(arcPoint(centre, radius, a) + k * tangent(a), arcPoint(centre, radius, b) - k * tangent(b),
                     arcPoint(centre, radius, b));
    }
    return path;
}

} // namespace markgeometry

namespace {
void strokeArc(QPainter &p, const QPainterPath &path, const QColor &color, double width) {
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}
void fillDot(QPainter &p, const QPointF &centre, double radius, const QColor &color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(centre, radius, radius);
}
} // namespace

void paintKestroMark(QPainter &p, double size, const QSizeF &canvas, const QColor &color) {
    const double m = qMin(canvas.width(), canvas.height());
    if (m <= 0)
        return;
    // The proportions follow the nominal size, the scale follows the canvas: size 20 on a 40 x 30
    // canvas gives m = 30, a stroke of 0.10 * 30 = 3 and a dot radius of 2.4.
    const auto ratio = markgeometry::proportions(size);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, m, m);
    strokeArc(p, markgeometry::arcPath(square), color, ratio.strokeRatio * m);
    fillDot(p, square.center(), ratio.dotRatio * m, color);
    p.restore();
}

bool drawKestroMarkIcon(QPainter *p, double size) {
    if (!p || !p->isActive())
        return false;
    // One hundredth of the side, so the numbers below read as percentages: a 22-point icon has a
    // stroke of 2.42.
    const double u = size / 100.0;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, 100 * u, 100 * u);
    strokeArc(*p, markgeometry::arcPath(square), Qt::black, 11 * u);
    fillDot(*p, square.center(), 8 * u, Qt::black);
    p->restore();
    return true;
}

// ---- KestroMark -------------------------------------------------------------------------------

KestroMark::KestroMark(double size, const QColor &color, QWidget *parent)
    : QWidget(parent), m_size(size), m_color(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

void KestroMark::setMarkSize(double size) {
    m_size = size;
    setFixedSize(sizeHint());
    update();
}

void KestroMark::setColor(const QColor &color) {
    m_color = color;
    update();
}

// Rounded up so that a fractional size still fits: 20.5 gives a 21 x 21 widget.
QSize KestroMark::sizeHint() const { return {qCeil(m_size), qCeil(m_size)}; }

void KestroMark::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintKestroMark(p, m_size, size(), m_color);
}

// ---- AnimatedKestroMark -------------------------------------------------------------------------

AnimatedKestroMark::AnimatedKestroMark(double size, const QColor &color, Timing timing,
                                       std::function<void()> onComplete, QWidget *parent)
    : QWidget(parent), m_size(size), m_color(color), m_timing(timing), m_onComplete(std::move(onComplete)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    m_strokeAnimation.setEasingCurve(easeOutCurve());
    m_dotAnimation.setEasingCurve(easeOutCurve());
    connect(&m_strokeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_strokeTo = v.toDouble();
        update();
    });
    connect(&m_dotAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_dotOpacity = v.toDouble();
        update();
    });
}

QSize AnimatedKestroMark::sizeHint() const { return {qCeil(m_size), qCeil(m_size)}; }

void AnimatedKestroMark::showEvent(QShowEvent *) {
    if (!m_started)
        start();
}

void AnimatedKestroMark::start() {
    // Set before anything else, so a show that follows an explicit start() doesn't run the
    // sequence again.
    m_started = true;
    if (platform::reduceMotion()) {
        // Stopped first, or a run already under way would overwrite the final values set here. The
        // callback then runs before start() returns, not from the event loop.
        m_strokeAnimation.stop();
        m_dotAnimation.stop();
        m_strokeTo = 1;
        m_dotOpacity = 1;
        update();
        if (m_onComplete)
            m_onComplete();
        return;
    }
    // Begins at what is drawn now, so calling start() again midway doesn't make the arc jump back.
    m_strokeAnimation.setStartValue(m_strokeTo);
    m_strokeAnimation.setEndValue(1.0);
    m_strokeAnimation.setDuration(qRound(m_timing.strokeDuration * 1000));
    m_strokeAnimation.start();

    // Both delayed steps are scheduled now and outlive the widget: the completion still runs
    // when the mark has gone away meanwhile.
    QPointer<AnimatedKestroMark> self(this);
    // With the default timing the dot begins at 850 ms, 50 ms after the arc has closed its run.
    const int dotAt = qRound((m_timing.strokeDuration + m_timing.dotDelay) * 1000);
    QTimer::singleShot(dotAt, QCoreApplication::instance(), [self] {
        if (!self)
            return;
        self->m_dotAnimation.setStartValue(self->m_dotOpacity);
        self->m_dotAnimation.setEndValue(1.0);
        self->m_dotAnimation.setDuration(qRound(self->m_timing.dotDuration * 1000));
        self->m_dotAnimation.start();
    });
    const int doneAt = qRound((m_timing.strokeDuration + m_timing.dotDelay + m_timing.dotDuration) * 1000);
    // Captures a copy of the callback rather than the widget, so it needs nothing from the mark
    // when it fires, at 1050 ms by default.
    QTimer::singleShot(doneAt, QCoreApplication::instance(), [onComplete = m_onComplete] {
        if (onComplete)
            onComplete();
    });
}

void AnimatedKestroMark::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto ratio = markgeometry::proportions(m_size);
    const QRectF frame(0, 0, m_size, m_size);
    if (m_strokeTo > 0)
        strokeArc(p, markgeometry::arcPath(frame, m_strokeTo), m_color, m_size * ratio.strokeRatio);
    if (m_dotOpacity > 0) {
        // Set after the arc is stroked, so only the dot fades.
        p.setOpacity(m_dotOpacity);
        fillDot(p, frame.center(), ratio.dotRatio * m_size, m_color);
    }
}

} // namespace kestro::ui
