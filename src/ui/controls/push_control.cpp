#include "push_control.h"

#include "ui/accessibility.h"
#include "ui/painters/painters.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace tovra {

PushControl::PushControl(QWidget *parent) : QWidget(parent)
{
    installAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void PushControl::activate()
{
    QPointer<PushControl> self(this);
    emit activated();
    if (self && m_action) {
        // The action may close the screen that holds this control.
        const Action action = m_action;
        action();
    }
}

void PushControl::paintBackground(QPainter &p)
{
    if (m_background.isValid())
        p.fillRect(rect(), m_background);
}

void PushControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintBackground(p);
    paintContent(p);
    if (m_hasBevel) {
        if (isSunken())
            paintBorderPressed(p, size());
        else
            paintBorder(p, size());
    }
    if (showsDotted())
        paintDottedBorder(p, size(), m_dottedInset);
}

void PushControl::enterEvent(QEnterEvent *)
{
    if (isEnabled())
        setFocus(Qt::MouseFocusReason);
}

void PushControl::leaveEvent(QEvent *)
{
    if (hasFocus())
        clearFocus();
}

void PushControl::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    update();
}

void PushControl::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    update();
}

void PushControl::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !isInteractive()) {
        e->ignore();
        return;
    }
    m_dragged = false;
    m_pressPos = e->position().toPoint();
    if (m_hasPressedState) {
        m_pressed = true;
        update();
    }
}

void PushControl::mouseMoveEvent(QMouseEvent *e)
{
    if ((e->buttons() & Qt::LeftButton) &&
        (e->position().toPoint() - m_pressPos).manhattanLength() > kTouchSlop)
        m_dragged = true;
}

void PushControl::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const bool wasPressed = m_pressed || !m_hasPressedState;
    m_pressed = false;
    update();
    if (!isInteractive() || !wasPressed)
        return;
    if (m_dragged || !rect().contains(e->position().toPoint()))
        return; // a drag that ended
    activate();
}

void PushControl::giveUpFocus()
{
    // The focus goes to the group around the control, which draws none: the
    // next Tab goes on from there instead of from the top of the window, and a
    // screen reader reads the group (a key card with its new status).
    if (QWidget *group = parentWidget(); group && !group->isWindow())
        group->setFocus(Qt::OtherFocusReason);
    if (hasFocus())
        clearFocus();
}

void PushControl::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select: {
        if (e->isAutoRepeat() || !isInteractive())
            return;
        QPointer<PushControl> self(this);
        activate();
        if (self && !m_keepFocusOnKey && self->hasFocus())
            giveUpFocus();
        return;
    }
    default:
        QWidget::keyPressEvent(e);
    }
}

} // namespace tovra
