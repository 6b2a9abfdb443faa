#include "blocking_overlay.h"

#include "ui/accessibility.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

namespace tovra {

BlockingOverlay::BlockingOverlay(QWidget *parent) : QWidget(parent)
{
    installAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoMousePropagation);
    hide();
}

void BlockingOverlay::setActive(bool active)
{
    if (active == isVisible())
        return;
    if (active) {
        // The keyboard comes back here when the layer goes.
        QWidget *focused = QApplication::focusWidget();
        m_returnFocus = focused && focused != this && !isAncestorOf(focused) ? focused : nullptr;
    }
    setVisible(active);
    if (active) {
        raise();
        setFocus(Qt::OtherFocusReason);
        announce(this);
    } else if (m_returnFocus && m_returnFocus->isVisible() && window()->isActiveWindow()) {
        m_returnFocus->setFocus(Qt::OtherFocusReason);
    }
}

void BlockingOverlay::setCentredContent(QWidget *content, QMargins margins)
{
    delete m_content;
    m_content = content;
    m_margins = margins;
    if (content) {
        content->setParent(this);
        content->show();
        placeContent();
    }
}

bool BlockingOverlay::focusNextPrevChild(bool next)
{
    moveFocusWithin(this, next);
    return true; // with nothing of its own the keyboard stays on the layer
}

void BlockingOverlay::resizeEvent(QResizeEvent *) { placeContent(); }

void BlockingOverlay::placeContent()
{
    if (!m_content)
        return;
    const QRect room = rect().marginsRemoved(m_margins);
    const int w = std::min(room.width(), m_content->maximumWidth());
    const int wanted = m_content->hasHeightForWidth() ? m_content->heightForWidth(w) : m_content->sizeHint().height();
    const int h = std::min(room.height(), wanted);
    m_content->setGeometry(room.left() + (room.width() - w) / 2, room.top() + (room.height() - h) / 2, w, h);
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
