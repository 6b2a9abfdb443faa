#include "form_dialog.h"

#include "ui/accessibility.h"
#include "ui/controls/form_header.h"
#include "ui/painters/painters.h"
#include "ui/style/palette.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

FormDialog::FormDialog(const Header &header, QWidget *body, QWidget *parent) : QWidget(parent), m_body(body)
{
    installAccessibility();
    setObjectName(QStringLiteral("formDialog"));
    setMaximumWidth(kMaxWidth);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_inner = new QWidget;
    m_inner->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new FormHeader(header.title, header.iconPath, header.iconHeight, header.closable, header.centredTitle, m_inner);
    column->addWidget(m_header);
    if (body)
        column->addWidget(body);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: it shows no focus, and it scrolls to
    // whichever of its controls takes the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(m_inner);
    m_inner->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(kInset, kInset, kInset, kInset);
    outer->addWidget(m_scroll);
}

int FormDialog::heightForWidth(int width) const
{
    const int innerWidth = width - 2 * kInset;
    QLayout *l = m_inner->layout();
    const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(innerWidth) : l->sizeHint().height();
    return h + 2 * kInset;
}

QSize FormDialog::sizeHint() const
{
    return {kMaxWidth, heightForWidth(kMaxWidth)};
}

void FormDialog::updateScrollBar()
{
    const bool fits = height() >= heightForWidth(width());
    m_scroll->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

void FormDialog::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    updateScrollBar();
}

bool FormDialog::event(QEvent *e)
{
    // The content changed its size: the navigator places the dialog again,
    // which may leave its size as it was.
    if (e->type() == QEvent::LayoutRequest)
        updateScrollBar();
    return QWidget::event(e);
}

void FormDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::silver);
    paintBorder(p, size());
}

} // namespace tovra
