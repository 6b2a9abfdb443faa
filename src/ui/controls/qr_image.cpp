#include "qr_image.h"

#include <QPainter>

#include <qrencode.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tovra {

QImage renderQrCode(const QString &text, int width, int quietZone)
{
    const QByteArray data = text.toUtf8();
    // Version 0: the smallest that holds the data. Case-sensitive 8-bit mode.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(data.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1),
                                                         &QRcode_free);
    if (!code)
        return {};
    const int modules = code->width;
    const int room = width - 2 * quietZone;
    if (modules <= 0 || room <= 0)
        return {};

    // Edge i of the module grid, on a whole pixel.
    std::vector<int> edge(modules + 1);
    for (int i = 0; i <= modules; ++i)
        edge[i] = quietZone + int(std::lround(double(room) * i / modules));

    QImage image(width, width, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int y = 0; y < modules; ++y) {
        const unsigned char *row = code->data + size_t(y) * size_t(modules);
        for (int x = 0; x < modules;) {
            // Bit 0 of each byte: the module is dark. Runs of dark modules in
            // a row are filled as one rectangle.
            if (!(row[x] & 1)) {
                ++x;
                continue;
            }
            int end = x + 1;
            while (end < modules && (row[end] & 1))
                ++end;
            painter.drawRect(QRect(QPoint(edge[x], edge[y]), QPoint(edge[end] - 1, edge[y + 1] - 1)));
            x = end;
        }
    }
    painter.end();
    return image;
}

} // namespace tovra
