#include "icon_buttons.h"

#include "ui/controls/image_cache.h"
#include "ui/controls/qr_image.h"
#include "ui/controls/spinner.h"
#include "ui/style/palette.h"

#include <QPainter>

namespace tovra {

void drawImageInBox(QPainter &p, const QString &path, const QRect &box)
{
    const QPixmap pm = ImageCache::scaled(path, box.size());
    if (pm.isNull())
        return;
    p.drawPixmap(QRect(box.topLeft() + QPoint((box.width() - pm.width()) / 2, (box.height() - pm.height()) / 2),
                       pm.size()),
                 pm);
}

MyButtonB::MyButtonB(const QString &imagePath, Action action, int side, QWidget *parent)
    : PushControl(parent), m_imagePath(imagePath), m_side(side)
{
    m_background = palette::silver;
    m_dottedInset = 10;
    setAction(std::move(action));
    setFixedSize(side, side);
}

void MyButtonB::setImagePath(const QString &path)
{
    m_imagePath = path;
    m_qr = QPixmap();
    update();
}

void MyButtonB::paintContent(QPainter &p)
{
    if (m_imagePath == kQrFace) {
        if (m_qr.isNull())
            m_qr = QPixmap::fromImage(renderQrCode(QStringLiteral("tovra"), m_side));
        p.drawPixmap(rect(), m_qr);
        return;
    }
    const bool inset = m_imagePath == QLatin1String("assets/sort.webp") ||
                       m_imagePath == QLatin1String("assets/update.webp");
    const int i = inset ? 12 : 0;
    drawImageInBox(p, m_imagePath, rect().adjusted(i, i, -i, -i));
}

MyButtonC::MyButtonC(const QString &imagePath, Action action, bool padded, QWidget *parent)
    : PushControl(parent), m_imagePath(imagePath), m_padded(padded)
{
    m_background = palette::silver;
    m_dottedInset = 6;
    setAction(std::move(action));
    setFixedSize(28, 28);
    m_spinner = new Spinner(palette::blue, 3, this);
    refreshSpinner();
}

void MyButtonC::setImagePath(const QString &path)
{
    if (path == m_imagePath)
        return;
    m_imagePath = path;
    refreshSpinner();
    update();
}

void MyButtonC::setPadded(bool padded)
{
    if (padded == m_padded)
        return;
    m_padded = padded;
    update();
}

QString MyButtonC::shownImage() const
{
    if (!m_imagePath.isEmpty() && ImageCache::exists(m_imagePath))
        return m_imagePath;
    if (m_imagePath.contains(QLatin1String("flags_circle")))
        return kNotFoundFlag;
    return QString();
}

void MyButtonC::refreshSpinner() { m_spinner->setVisible(showsSpinner()); }

void MyButtonC::resizeEvent(QResizeEvent *) { m_spinner->setGeometry(rect().adjusted(3, 3, -3, -3)); }

void MyButtonC::paintContent(QPainter &p)
{
    const QString shown = shownImage();
    if (shown.isEmpty())
        return; // the spinner child
    const int i = m_padded ? 6 : 0;
    drawImageInBox(p, shown, rect().adjusted(i, i, -i, -i));
}

MyButtonE::MyButtonE(Action action, QWidget *parent) : PushControl(parent)
{
    m_background = palette::silver;
    m_dottedInset = 6;
    setAction(std::move(action));
    setFixedSize(28, 28);
}

void MyButtonE::paintContent(QPainter &p)
{
    drawImageInBox(p, QStringLiteral("assets/question.png"), rect().adjusted(5, 5, -5, -5));
}

} // namespace tovra
