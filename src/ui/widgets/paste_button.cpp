#include "paste_button.h"

#include "ui/controls/image_cache.h"
#include "ui/style/text_styles.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>

namespace tovra {

namespace {
constexpr int kImageWidth = 30;
constexpr int kSpace = 4;
constexpr int kSide = 8; // free on either side of the row
} // namespace

PasteButton::PasteButton(Action action, QWidget *parent) : PushControl(parent)
{
    m_background = QColor::fromRgba(0xFFEDEDED);
    m_dottedInset = 10;
    setAction(std::move(action));
    setFixedSize(kWidth, kHeight);
}

void PasteButton::mouseReleaseEvent(QMouseEvent *e)
{
    QPointer<PasteButton> self(this);
    PushControl::mouseReleaseEvent(e);
    // A click gives up focus as the keyboard does.
    if (self && e->button() == Qt::LeftButton && self->hasFocus())
        self->clearFocus();
}

void PasteButton::resizeEvent(QResizeEvent *e)
{
    PushControl::resizeEvent(e);
    const TextStyle style = usualBStyle();
    QFont font = style.font();
    const int room = width() - 2 * kSide - kImageWidth - kSpace;
    // Scaled down to fit, through the style's sizes so that pixel letters
    // stay on their grid.
    for (int px = style.size; px > 6 && QFontMetrics(font).horizontalAdvance(kLabel) > room; --px)
        font = style.withSize(px - 1).font();
    m_labelFont = font;
    m_labelWidth = QFontMetrics(font).horizontalAdvance(kLabel);
}

void PasteButton::paintContent(QPainter &p)
{
    const QPixmap image = ImageCache::scaled(QStringLiteral("assets/paste.webp"), QSize(kImageWidth, height() - 16));
    int x = (width() - (kImageWidth + kSpace + m_labelWidth)) / 2;
    p.drawPixmap(x + (kImageWidth - image.width()) / 2, (height() - image.height()) / 2, image);
    x += kImageWidth + kSpace;
    p.setFont(m_labelFont);
    p.setPen(usualBStyle().color);
    p.drawText(QRect(x, 0, m_labelWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, kLabel);
}

} // namespace tovra
