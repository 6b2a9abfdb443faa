#include "my_button.h"

#include "ui/accessibility.h"
#include "ui/controls/image_cache.h"
#include "ui/controls/spinner.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace tovra {

namespace {
constexpr int kLeadingGap = 8;
constexpr int kVerticalFree = 8;
constexpr int kSpinnerSide = 24;
} // namespace

MyButton::MyButton(const QString &label, QColor background, Action action, QWidget *parent)
    : PushControl(parent), m_label(label)
{
    m_background = background;
    m_dottedInset = 12;
    setAction(std::move(action));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_spinner = new Spinner(palette::blue, 3, this);
    m_spinner->hide();
}

int MyButton::widthForWindow(int windowWidth)
{
    return std::clamp(int(windowWidth * 0.85), kMinWidth, kMaxWidth);
}

void MyButton::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    update();
    nameChanged(this);
}

void MyButton::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    m_spinner->setVisible(loading);
    update();
}

void MyButton::setFullWidth(bool fullWidth)
{
    m_fullWidth = fullWidth;
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Fixed);
    updateGeometry();
}

void MyButton::setLeading(const Leading &leading)
{
    m_leading = leading;
    update();
}

QSize MyButton::sizeHint() const
{
    if (m_fullWidth)
        return {kMinWidth, kHeight};
    const QWidget *w = window();
    return {widthForWindow(w && w != this ? w->width() : kMinWidth), kHeight};
}

void MyButton::showEvent(QShowEvent *e)
{
    PushControl::showEvent(e);
    // The width follows the window's.
    QWidget *w = window();
    if (w != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = w;
        if (w && w != this)
            w->installEventFilter(this);
        updateGeometry();
    }
}

bool MyButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize && !m_fullWidth)
        updateGeometry();
    return PushControl::eventFilter(watched, event);
}

void MyButton::resizeEvent(QResizeEvent *)
{
    m_spinner->setGeometry((width() - kSpinnerSide) / 2, (height() - kSpinnerSide) / 2, kSpinnerSide, kSpinnerSide);
}

void MyButton::paintContent(QPainter &p)
{
    if (m_loading)
        return; // the spinner child shows instead of the label
    const QFont font = makeFont(QString::fromLatin1(kTovraFamily), 14, 300);
    const QFontMetrics fm(font);
    const QRect area = rect().adjusted(kLeadingGap, kVerticalFree, -kLeadingGap, -kVerticalFree);
    int leadingWidth = 0;
    QPixmap icon;
    if (m_leading) {
        leadingWidth = m_leading->size.width() + kLeadingGap;
        const QSize inner = m_leading->size - QSize(2 * m_leading->inset, 2 * m_leading->inset);
        icon = ImageCache::scaled(m_leading->imagePath, inner);
    }
    const QString text = fm.elidedText(m_label, Qt::ElideRight, std::max(0, area.width() - leadingWidth));
    const int rowWidth = leadingWidth + fm.horizontalAdvance(text);
    int x = area.left() + std::max(0, (area.width() - rowWidth) / 2);
    if (m_leading) {
        const QRect box(x, (height() - m_leading->size.height()) / 2, m_leading->size.width(),
                        m_leading->size.height());
        if (!icon.isNull()) {
            const QRect inner = box.adjusted(m_leading->inset, m_leading->inset, -m_leading->inset, -m_leading->inset);
            p.drawPixmap(QRect(inner.topLeft() + QPoint((inner.width() - icon.width()) / 2,
                                                        (inner.height() - icon.height()) / 2),
                               icon.size()),
                         icon);
        }
        x += leadingWidth;
    }
    p.setFont(font);
    p.setPen(palette::black);
    p.drawText(QRect(x, area.top(), area.right() - x + 1, area.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

} // namespace tovra
