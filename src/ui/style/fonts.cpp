#include "fonts.h"

#include <QDir>
#include <QFontDatabase>

namespace tovra {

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
        if (name.endsWith(QLatin1String(".ttf"), Qt::CaseInsensitive) ||
            name.endsWith(QLatin1String(".otf"), Qt::CaseInsensitive))
            QFontDatabase::addApplicationFont(dir.filePath(name));
    }
}

} // namespace tovra
