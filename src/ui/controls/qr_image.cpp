#include "qr_image.h"

#include <QPainter>

#include <qrencode.h>

namespace tovra {

QImage renderQrCode(const QString &text, int width)
{
    const QByteArray data = text.toUtf8();
    QRcode *code = QRcode_encodeString(data.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code)
        return QImage();
    constexpr int kQuietZone = 10;
    QImage image(width, width, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const int modules = code->width;
    const double module = double(width - 2 * kQuietZone) / modules;
    QPainter p(&image);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (!(code->data[y * modules + x] & 1))
                continue;
            const QRectF cell(kQuietZone + x * module, kQuietZone + y * module, module, module);
            p.fillRect(cell.toAlignedRect().intersected(
                           QRect(QPoint(qRound(cell.left()), qRound(cell.top())),
                                 QPoint(qRound(cell.right()) - 1, qRound(cell.bottom()) - 1))),
                       Qt::black);
        }
    }
    p.end();
    QRcode_free(code);
    return image;
}

} // namespace tovra
