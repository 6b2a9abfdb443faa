#include "form_header.h"

#include "ui/controls/elided_label.h"
#include "ui/controls/icon_buttons.h"
#include "ui/controls/image_cache.h"
#include "ui/navigator.h"
#include "ui/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tovra {

FormHeader::FormHeader(const QString &title, const QString &iconPath, int iconHeight, bool closable,
                       bool centredTitle, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("formHeader"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(5, 0, closable ? 40 : 10, 0);
    row->setSpacing(0);
    if (centredTitle)
        row->addStretch(1);
    if (!iconPath.isEmpty()) {
        auto *icon = new QLabel(this);
        const QPixmap pm = ImageCache::pixmap(iconPath);
        if (!pm.isNull())
            icon->setPixmap(pm.scaledToHeight(iconHeight, Qt::SmoothTransformation));
        icon->setFixedHeight(iconHeight);
        row->addWidget(icon);
        row->addSpacing(10);
    }
    m_title = new ElidedLabel(dialogTitleStyle(), title, this);
    m_title->setObjectName(QStringLiteral("formHeaderTitle"));
    row->addWidget(m_title, centredTitle ? 0 : 1);
    if (centredTitle)
        row->addStretch(1);
    if (closable) {
        m_close = new MyButtonC(QStringLiteral("assets/close.webp"), [this] {
            if (Navigator *nav = Navigator::of(this))
                nav->maybePop();
        });
        m_close->setParent(this);
        m_close->setObjectName(QStringLiteral("closeButton"));
    }
}

void FormHeader::setTitle(const QString &title) { m_title->setText(title); }

void FormHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::navy);
}

void FormHeader::resizeEvent(QResizeEvent *)
{
    // 3 pixels from the right edge, centred vertically.
    if (m_close)
        m_close->move(width() - 3 - m_close->width(), (height() - m_close->height()) / 2);
}

} // namespace tovra
