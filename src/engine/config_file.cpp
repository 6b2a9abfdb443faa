/*
 * Narrows the target to owner-only, then swaps in the new text on commit, so a failure before that
 * keeps the old content.
 */
#include "config_file.h"

#include <QFile>
#include <QSaveFile>

namespace tovra {

namespace {
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
}

Status writeConfigFile(const QString &path, const QString &text)
{
    // QSaveFile gives its temporary file the permissions of the file it
    // replaces: make sure that file exists and is owner-only before writing.
    {
        QFile target(path);
        // An existing file is never opened here, since WriteOnly would truncate it.
        if (!target.exists() && !target.open(QIODevice::WriteOnly))
            return Status::failure(QStringLiteral("%1: %2").arg(path, target.errorString()));
        target.close();
        if (!target.setPermissions(kOwnerOnly))
            return Status::failure(QStringLiteral("%1: cannot restrict the permissions: %2").arg(path, target.errorString()));
    }
    QSaveFile file(path);
    // With no fallback, open() fails where no temporary file can be created, instead of
    // overwriting the target in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return Status::failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const QByteArray bytes = text.toUtf8();
    // Compares bytes, not characters: "é" counts as 2. A failed write returns -1 and lands here
    // too.
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return Status::failure(QStringLiteral("%1: %2").arg(path, error));
    }
    if (!file.commit())
        return Status::failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    QFile::setPermissions(path, kOwnerOnly);
    return okStatus();
}

} // namespace tovra
