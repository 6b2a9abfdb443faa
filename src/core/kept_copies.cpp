#include "kept_copies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace tovra {

namespace {

bool sameBytes(const QString &a, const QString &b)
{
    QFile fa(a), fb(b);
    if (fa.size() != fb.size() || !fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 kChunk = 1 << 16;
    while (!fa.atEnd()) {
        if (fa.read(kChunk) != fb.read(kChunk))
            return false;
    }
    return fb.atEnd();
}

} // namespace

QString KeptCopies::pathAt(const QDateTime &when) const
{
    return m_prefix + QLatin1Char('-') + when.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + m_suffix;
}

QStringList KeptCopies::list() const
{
    const QFileInfo base(m_prefix);
    const QDir dir = base.absoluteDir();
    QStringList names = dir.entryList({base.fileName() + QLatin1Char('*') + m_suffix}, QDir::Files);
    // Code-unit order: the time stamps sort by age, a name made after the
    // newest one's (see nextPath()) right after it.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    for (QString &name : names)
        name = dir.filePath(name);
    return names;
}

QString KeptCopies::nextPath() const
{
    QString path = pathAt(QDateTime::currentDateTimeUtc());
    const QStringList copies = list();
    if (!copies.isEmpty() && path.compare(copies.last()) <= 0) {
        // Made within the newest copy's millisecond (or the clock went
        // back): named after it, so that it sorts last ("_" sorts after
        // the "." of a suffix and after every digit).
        QString newest = copies.last();
        newest.chop(m_suffix.size());
        path = newest + QStringLiteral("_1") + m_suffix;
    }
    return path;
}

void KeptCopies::prune(const QString &kept) const
{
    QStringList copies = list();
    for (auto it = copies.begin(); it != copies.end();) {
        if (*it != kept && sameBytes(*it, kept) && QFile::remove(*it))
            it = copies.erase(it);
        else
            ++it;
    }
    for (qsizetype i = 0; i + kCount < copies.size(); ++i)
        QFile::remove(copies.at(i));
}

Result<QString> KeptCopies::moveAside(const QString &path) const
{
    const QString aside = nextPath();
    QFile file(path);
    if (!file.rename(aside))
        return Result<QString>::failure(file.errorString());
    prune(aside);
    return Result<QString>::success(aside);
}

Result<QString> KeptCopies::writeAside(const QByteArray &text) const
{
    const QString aside = nextPath();
    QDir().mkpath(QFileInfo(aside).absolutePath());
    QSaveFile file(aside);
    bool kept = file.open(QIODevice::WriteOnly);
    if (kept) {
        // Stored texts hold the user's keys, user ids included: owner-only.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        kept = file.write(text) == text.size() && file.commit();
    }
    if (!kept)
        return Result<QString>::failure(file.errorString());
    prune(aside);
    return Result<QString>::success(aside);
}

} // namespace tovra
