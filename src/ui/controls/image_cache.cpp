#include "image_cache.h"

#include <QDir>
#include <QHash>
#include <QImageReader>

namespace tovra {

namespace {
QHash<QString, QPixmap> &cache()
{
    static QHash<QString, QPixmap> c;
    return c;
}
} // namespace

QPixmap ImageCache::pixmap(const QString &path)
{
    auto &c = cache();
    auto it = c.constFind(path);
    if (it != c.constEnd())
        return *it;
    QPixmap pm;
    if (!path.isEmpty()) {
        QImageReader reader(QDir::current().filePath(path));
        const QImage image = reader.read();
        if (!image.isNull())
            pm = QPixmap::fromImage(image);
    }
    c.insert(path, pm);
    return pm;
}

QPixmap ImageCache::scaled(const QString &path, QSize size)
{
    const QString key = path + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') +
                        QString::number(size.height());
    auto &c = cache();
    auto it = c.constFind(key);
    if (it != c.constEnd())
        return *it;
    const QPixmap source = pixmap(path);
    QPixmap pm = source.isNull() || size.isEmpty()
                     ? QPixmap()
                     : source.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    c.insert(key, pm);
    return pm;
}

void ImageCache::clear() { cache().clear(); }

} // namespace tovra
