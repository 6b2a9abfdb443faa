#pragma once

#include <QIcon>
#include <QString>

#include <functional>

namespace tovra {

// The icon of a Windows icon file (".ico"), every image in it, the deepest
// one where two share a size, as QIcon(path) would hold it. Images stored as
// PNG inside the file are decoded directly as PNG: the ico reader hands them
// to an image reader that asks every image-format plugin first, which loads
// all of them (a dozen libraries) for one picture. Anything unreadable falls
// back to QIcon(path).
QIcon loadIcoIcon(const QString &path);

// An icon made by `make` the first time anything of it is asked for (its
// sizes, a pixmap, a drawing), and shared by its copies from then on. The
// window and tray icons are decoded so only when the platform shows them.
QIcon deferredIcon(std::function<QIcon()> make);

} // namespace tovra
