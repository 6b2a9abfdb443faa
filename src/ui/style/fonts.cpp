#include "fonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QList>

#include <algorithm>
#include <utility>

namespace tovra {

namespace {

// The size the face named "tovra" is drawn for.
constexpr int kTovraBaseSize = 16;

// (grid size, family) of every "tovra" face registered, smallest first.
QList<std::pair<int, QString>> &tovraFaces()
{
    static QList<std::pair<int, QString>> faces;
    return faces;
}

void noteFamily(const QString &family)
{
    const QString base = QString::fromLatin1(kTovraFamily);
    int size = 0;
    if (family == base) {
        size = kTovraBaseSize;
    } else if (family.startsWith(base + u' ')) {
        bool ok = false;
        size = family.mid(base.size() + 1).toInt(&ok);
        if (!ok)
            size = 0;
    }
    if (size <= 0)
        return;
    QList<std::pair<int, QString>> &faces = tovraFaces();
    for (const auto &face : faces)
        if (face.first == size)
            return;
    faces.append({size, family});
    std::sort(faces.begin(), faces.end());
}

} // namespace

void ensureFontsLoaded()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    const QDir dir(QDir::current().filePath(QStringLiteral("assets/fonts")));
    // Filtered by hand: QDir's name filters compile regular expressions,
    // which would load their engine for this alone.
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)) {
        if (!name.endsWith(QLatin1String(".ttf"), Qt::CaseInsensitive) &&
            !name.endsWith(QLatin1String(".otf"), Qt::CaseInsensitive))
            continue;
        const int id = QFontDatabase::addApplicationFont(dir.filePath(name));
        if (id >= 0)
            for (const QString &family : QFontDatabase::applicationFontFamilies(id))
                noteFamily(family);
    }
}

PixelFace tovraFace(int pixelSize)
{
    const QList<std::pair<int, QString>> &faces = tovraFaces();
    if (faces.isEmpty())
        return {QString::fromLatin1(kTovraFamily), pixelSize};
    PixelFace best;
    for (const auto &[grid, family] : faces) {
        // The largest whole multiple of this grid that still fits.
        const int size = pixelSize / grid * grid;
        if (size > best.pixelSize)
            best = {family, size};
    }
    if (best.pixelSize == 0)
        best = {faces.first().second, faces.first().first};
    return best;
}

} // namespace tovra
