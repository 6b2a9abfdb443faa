#include "thin_scroll_bar.h"

#include "ui/style/palette.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace tovra {

ThinScrollBar *ThinScrollBar::install(QAbstractScrollArea *area, const QString &name)
{
    auto *bar = new ThinScrollBar(area, area->verticalScrollBar());
    bar->setObjectName(name);
    return bar;
}

ThinScrollBar::ThinScrollBar(QAbstractScrollArea *area, QScrollBar *source)
    : QWidget(area), m_area(area), m_source(source)
{
    // The area's own bar never shows (it would take its width from the
    // content); its range and value still follow the content.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(source, &QScrollBar::rangeChanged, this, &ThinScrollBar::follow);
    connect(source, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    area->installEventFilter(this);
    area->viewport()->installEventFilter(this);
    place();
    follow();
}

bool ThinScrollBar::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::LayoutRequest)
        place();
    return false;
}

void ThinScrollBar::place()
{
    const QRect view = m_area->viewport()->geometry();
    setGeometry(view.right() + 1 - kThickness, view.top(), kThickness, view.height());
    raise();
}

void ThinScrollBar::follow()
{
    setVisible(m_source && m_source->maximum() > m_source->minimum());
    update();
}

QRect ThinScrollBar::thumbRect() const
{
    if (!m_source || m_source->maximum() <= m_source->minimum() || height() <= 0)
        return {};
    const QScrollBar &s = *m_source;
    const int h = height();
    const qint64 total = qint64(s.maximum()) - s.minimum() + s.pageStep();
    const int length = std::min(h, std::max(kMinThumb, int(qint64(h) * s.pageStep() / std::max<qint64>(1, total))));
    const int top = int(qint64(h - length) * (s.value() - s.minimum()) / (s.maximum() - s.minimum()));
    return QRect(0, top, width(), length);
}

void ThinScrollBar::paintEvent(QPaintEvent *)
{
    const QRect thumb = thumbRect();
    if (thumb.isEmpty())
        return;
    QPainter p(this);
    p.fillRect(thumb, palette::grey7E);
}

void ThinScrollBar::mousePressEvent(QMouseEvent *e)
{
    const QRect thumb = thumbRect();
    if (thumb.isEmpty())
        return;
    const int y = e->position().toPoint().y();
    if (y < thumb.top() || y > thumb.bottom()) {
        // A press beside the thumb centres it there.
        m_dragOffset = thumb.height() / 2;
        mouseMoveEvent(e);
    }
    m_dragOffset = y - thumbRect().top();
}

void ThinScrollBar::mouseMoveEvent(QMouseEvent *e)
{
    const QRect thumb = thumbRect();
    if (m_dragOffset < 0 || thumb.isEmpty())
        return;
    const int room = height() - thumb.height();
    if (room <= 0)
        return;
    const int top = std::clamp(int(e->position().y()) - m_dragOffset, 0, room);
    m_source->setValue(m_source->minimum() + int(qint64(m_source->maximum() - m_source->minimum()) * top / room));
}

void ThinScrollBar::mouseReleaseEvent(QMouseEvent *)
{
    m_dragOffset = -1;
}

void ThinScrollBar::wheelEvent(QWheelEvent *e)
{
    // The wheel over the thumb scrolls the content, as anywhere else.
    if (m_source)
        QApplication::sendEvent(m_source, e);
}

} // namespace tovra
