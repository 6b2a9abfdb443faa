#pragma once

#include <QPixmap>
#include <QString>

namespace tovra {

// Images of the installation's "assets/" folder, by path relative to the
// working directory ("assets/close.webp"). Each file is read once, on first
// use; a missing or unreadable file gives a null pixmap (also cached).
class ImageCache {
public:
    static QPixmap pixmap(const QString &path);
    // The image scaled to fit `size` (aspect kept, smooth), cached per size.
    static QPixmap scaled(const QString &path, QSize size);
    static bool exists(const QString &path) { return !pixmap(path).isNull(); }
    static void clear();
};

} // namespace tovra
