/*
 * Builds icons in two ways: by picking an icon file apart image by image, and by putting off the
 * making of an icon until it is needed. The first walks the file's directory, decodes each image
 * by its own format and keeps one per pixel size; when the directory or a single image cannot be
 * read, the images decoded so far are dropped and the whole file goes to QIcon(path). The second
 * wraps the maker in an icon engine whose clones share one result.
 */
#include "app_icon.h"

#include <QBuffer>
#include <QIconEngine>
#include <QPainter>
#include <algorithm>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>

#include <memory>
#include <optional>
#include <vector>

namespace tovra {

namespace {

// What is kept of a directory entry; offset counts from the start of the file. Width and height
// are left out, since the decoded image gives its real size.
struct IcoEntry {
    quint16 bitCount = 0;
    quint32 size = 0;
    quint32 offset = 0;
};

constexpr qsizetype kDirHeader = 6;
constexpr qsizetype kDirEntry = 16;
const QByteArray kPngMagic = QByteArrayLiteral("\x89PNG\r\n\x1a\n");

// The entries of the icon directory; empty when the file is not a plain icon.
std::vector<IcoEntry> readDirectory(const QByteArray &data)
{
    std::vector<IcoEntry> entries;
    if (data.size() < kDirHeader)
        return entries;
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const quint16 type = qFromLittleEndian<quint16>(bytes + 2);
    const quint16 count = qFromLittleEndian<quint16>(bytes + 4);
    // Two images need 6 + 2 * 16 = 38 bytes; a shorter file is refused here, before the loop reads
    // the entries.
    if (qFromLittleEndian<quint16>(bytes) != 0 || type != 1 || count == 0 ||
        data.size() < kDirHeader + qsizetype(count) * kDirEntry)
        return entries;
    for (quint16 i = 0; i < count; ++i) {
        const uchar *e = bytes + kDirHeader + qsizetype(i) * kDirEntry;
        IcoEntry entry;
        entry.bitCount = qFromLittleEndian<quint16>(e + 6);
        entry.size = qFromLittleEndian<quint32>(e + 8);
        entry.offset = qFromLittleEndian<quint32>(e + 12);
        // Added in 64 bits: in 32, offset 4294967295 with size 1 would wrap to 0 and pass. One
        // entry past the end refuses the whole file.
        if (qint64(entry.offset) + entry.size > data.size())
            return {};
        entries.push_back(entry);
    }
    return entries;
}

QImage readPng(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace

QIcon loadIcoIcon(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QIcon(path);
    const QByteArray data = file.readAll();
    const std::vector<IcoEntry> entries = readDirectory(data);
    if (entries.empty())
        return QIcon(path);

    // Images in file order; of two with one size the one of more colour depth
    // (the first on a tie).
    struct Found {
        QImage image;
        int depth;
    };
    std::vector<Found> found;
    QImageReader ico;
    for (size_t i = 0; i < entries.size(); ++i) {
        const IcoEntry &e = entries[i];
        QImage image;
        if (data.mid(e.offset, kPngMagic.size()) == kPngMagic) {
            image = readPng(data.mid(e.offset, e.size));
        } else {
            // Opened for the first image that is not PNG and kept for later ones; i is the image's
            // place in the directory, PNG images counted too. A failed jump leaves the image null,
            // which ends in the fallback below.
            if (!ico.device()) {
                ico.setFileName(path);
                ico.setFormat("ico");
                ico.setAutoDetectImageFormat(false);
            }
            if (ico.jumpToImage(int(i)))
                ico.read(&image);
        }
        if (image.isNull())
            return QIcon(path);
        const int depth = e.bitCount;
        // Sizes are those of the decoded images, depth is the directory's: 32x32 at 8 bits
        // followed by 32x32 at 32 bits leaves the second in the first one's place.
        auto same = std::find_if(found.begin(), found.end(),
                                 [&image](const Found &f) { return f.image.size() == image.size(); });
        if (same == found.end())
            found.push_back({image, depth});
        else if (depth > same->depth)
            *same = {image, depth};
    }
    QIcon icon;
    for (const Found &f : found)
        icon.addPixmap(QPixmap::fromImage(f.image));
    return icon;
}

namespace {

class DeferredIconEngine : public QIconEngine {
public:
    struct Made {
        std::function<QIcon()> make;
        std::optional<QIcon> icon;
    };
    explicit DeferredIconEngine(std::shared_ptr<Made> made) : m_made(std::move(made)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    bool isNull() override { return icon().isNull(); }
    QString iconName() override { return icon().name(); }
    QString key() const override { return QStringLiteral("tovra-deferred"); }
    // A clone points to the same Made, so a copy of the icon that detaches does not run make
    // again.
    QIconEngine *clone() const override { return new DeferredIconEngine(m_made); }

private:
    const QIcon &icon()
    {
        if (!m_made->icon) {
            // make runs once; dropping it afterwards frees what it captured. No lock guards this,
            // so the icon and its copies belong on one thread.
            m_made->icon = m_made->make();
            m_made->make = nullptr;
        }
        return *m_made->icon;
    }

    std::shared_ptr<Made> m_made;
};

} // namespace

QIcon deferredIcon(std::function<QIcon()> make)
{
    auto made = std::make_shared<DeferredIconEngine::Made>();
    made->make = std::move(make);
    return QIcon(new DeferredIconEngine(std::move(made)));
}

} // namespace tovra
