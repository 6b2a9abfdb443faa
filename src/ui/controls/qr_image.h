#pragma once

#include <QImage>
#include <QString>

namespace tovra {

// A QR code of `text` (error correction L, version chosen from the length):
// square black modules on a transparent background with a quiet zone of 10
// pixels, `width` pixels wide. A text that cannot be encoded gives a null image.
QImage renderQrCode(const QString &text, int width);

} // namespace tovra
