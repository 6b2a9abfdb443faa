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
    for (const QString &name : dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files))
        QFontDatabase::addApplicationFont(dir.filePath(name));
}

} // namespace tovra
