#include "my_label.h"

#include "ui/controls/icon_buttons.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"

#include <QFontMetrics>
#include <QPainter>

namespace tovra {

namespace {
QFont captionFont() { return makeFont(QString::fromLatin1(kRobotoMonoFamily), 14, 400); }
} // namespace

MyLabel::MyLabel(const QString &iconPath, const QString &caption, Action action, QWidget *parent)
    : PushControl(parent), m_iconPath(iconPath), m_caption(caption)
{
    m_hasBevel = false;
    m_hasPressedState = false;
    m_keepFocusOnKey = true;
    m_dottedInset = 0;
    setAction(std::move(action));
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

void MyLabel::setCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    updateGeometry();
    update();
}

QSize MyLabel::sizeHint() const
{
    const QFontMetrics fm(captionFont());
    const int contentWidth = std::max(kIcon, fm.horizontalAdvance(m_caption));
    const int contentHeight = kIcon + kGap + fm.height();
    return {contentWidth + 2 * kFree, contentHeight + 2 * kFree};
}

void MyLabel::paintContent(QPainter &p)
{
    const QFontMetrics fm(captionFont());
    const int contentHeight = kIcon + kGap + fm.height();
    const int top = (height() - contentHeight) / 2;
    const QRect icon((width() - kIcon) / 2, top, kIcon, kIcon);
    drawImageInBox(p, m_iconPath, icon);
    // The anchor, 12 wide, over the icon's bottom-left corner.
    drawImageInBox(p, QStringLiteral("assets/anchor.webp"), QRect(icon.left(), icon.bottom() - 11, 12, 12));
    p.setFont(captionFont());
    p.setPen(palette::white);
    p.drawText(QRect(0, icon.bottom() + 1 + kGap, width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop,
               fm.elidedText(m_caption, Qt::ElideRight, width()));
}

} // namespace tovra
