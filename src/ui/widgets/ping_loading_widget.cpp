#include "ui/widgets/ping_loading_widget.h"

#include "ui/style/palette.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace tovra {

namespace signal_bars {

namespace {

// Bar k (0..3) in the 24 x 24 design box: 4 wide, 2 apart, bottoms at 22.
QRectF barRect(int k, double top = -1)
{
    static constexpr double heights[] = {6, 10, 15, 20};
    const double x = 1 + k * 6;
    const double bottom = 22;
    const double t = top >= 0 ? top : bottom - heights[k];
    return QRectF(x, t, 4, bottom - t);
}

void withBox(QPainter &p, const QRectF &box, const std::function<void()> &draw)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
    p.setPen(Qt::NoPen);
    draw();
    p.restore();
}

} // namespace

void paint(QPainter &p, const QRectF &box, int filled, const QColor &on, const QColor &off)
{
    withBox(p, box, [&] {
        for (int k = 0; k < 4; ++k) {
            p.setBrush(k + 1 <= filled ? on : off);
            p.drawRoundedRect(barRect(k), 1.2, 1.2);
        }
    });
}

void paintFailed(QPainter &p, const QRectF &box)
{
    withBox(p, box, [&] {
        p.setBrush(palette::grey7E);
        p.drawRoundedRect(barRect(0), 1.2, 1.2);
        p.drawRoundedRect(barRect(1), 1.2, 1.2);
        // The two tallest bars stop below the cross in the top-right corner.
        p.drawRoundedRect(barRect(2, 12), 1.2, 1.2);
        p.drawRoundedRect(barRect(3, 12), 1.2, 1.2);
        QPen pen(palette::grey7E, 2.2, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(14.5, 1.5), QPointF(21.5, 8.5));
        p.drawLine(QPointF(21.5, 1.5), QPointF(14.5, 8.5));
    });
}

} // namespace signal_bars

PingLoadingWidget::PingLoadingWidget(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(kWidth, kWidth);
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, &PingLoadingWidget::tick);
}

void PingLoadingWidget::restart()
{
    m_step = 0;
    if (isVisible())
        m_timer.start();
    update();
}

void PingLoadingWidget::showEvent(QShowEvent *)
{
    if (!m_timer.isActive())
        m_timer.start();
}

void PingLoadingWidget::tick()
{
    if (!isVisible()) {
        m_timer.stop();
        return;
    }
    m_step = (m_step + 1) % 5;
    update();
}

void PingLoadingWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    signal_bars::paint(p, QRectF(0, (height() - kWidth) / 2.0, kWidth, kWidth), m_step, palette::navy, kOffColor);
}

} // namespace tovra
