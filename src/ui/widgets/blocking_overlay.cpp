#include "blocking_overlay.h"

#include <QKeyEvent>
#include <QPainter>

namespace tovra {

BlockingOverlay::BlockingOverlay(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoMousePropagation);
    hide();
}

void BlockingOverlay::setActive(bool active)
{
    if (active == isVisible())
        return;
    setVisible(active);
    if (active) {
        raise();
        setFocus(Qt::OtherFocusReason);
    }
}

void BlockingOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, qRound(0.7 * 255)));
}

void BlockingOverlay::mousePressEvent(QMouseEvent *e) { e->accept(); }
void BlockingOverlay::mouseReleaseEvent(QMouseEvent *e) { e->accept(); }
void BlockingOverlay::mouseDoubleClickEvent(QMouseEvent *e) { e->accept(); }
void BlockingOverlay::wheelEvent(QWheelEvent *e) { e->accept(); }
void BlockingOverlay::keyPressEvent(QKeyEvent *e) { e->accept(); }

} // namespace tovra
