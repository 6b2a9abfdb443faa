#include "spinner.h"

#include <QPainter>

namespace tovra {

Spinner::Spinner(QColor color, int strokeWidth, QWidget *parent)
    : QWidget(parent), m_color(color), m_stroke(strokeWidth)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void Spinner::paintArc(QPainter &p, const QRectF &rect, const QColor &color, int strokeWidth, int angle)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, strokeWidth);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    const qreal half = strokeWidth / 2.0;
    const QRectF r = rect.adjusted(half, half, -half, -half);
    // Three quarters of a circle, turning clockwise.
    p.drawArc(r, -angle * 16, 270 * 16);
    p.restore();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int side = std::min(width(), height());
    const QRectF square((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    paintArc(p, square, m_color, m_stroke, m_angle);
}

} // namespace tovra
