#pragma once

#include <QImage>
#include <QString>

namespace tovra {

// Quiet zone around every QR code the client draws, in pixels.
inline constexpr int kQrQuietZone = 10;

// `text` (as UTF-8 bytes) as a QR code: the smallest version that holds it,
// error-correction level L, square black modules on a transparent
// background, `quietZone` pixels of free space on every side, `width` pixels
// wide and high in all. The modules share the room left inside the quiet
// zone; their edges fall on whole pixels, so neighbouring modules differ by
// at most one pixel in size (with less than a pixel per module, as on the
// 40-pixel button face, some modules vanish: a picture of a code, not one to
// scan). A null image when the text does not fit in a QR code or no room is
// left inside the quiet zone.
QImage renderQrCode(const QString &text, int width, int quietZone = kQrQuietZone);

} // namespace tovra
