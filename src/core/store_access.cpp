#include "store_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace tovra {

QString replaceFailureReason(const QString &path, const QString &toolkitError)
{
#if defined(Q_OS_UNIX)
    // The toolkit refuses an existing file it may not write with a text of
    // its own; the system's answer to the same question names the cause.
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), F_OK) == 0 && ::access(native.constData(), W_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::access(folder.constData(), W_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
#else
    Q_UNUSED(path);
#endif
    return toolkitError;
}

Status checkReplaceable(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
#if defined(Q_OS_UNIX)
    // An immutable or append-only file cannot be renamed over, whatever
    // the folder allows; the system says so when asked for write access.
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), F_OK) == 0 && ::access(native.constData(), W_OK) != 0)
        return Status::failure(QString::fromLocal8Bit(std::strerror(errno)));
#endif
    // The folder must take a new file: made, then dropped unused.
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly))
        return Status::failure(replaceFailureReason(path, probe.errorString()));
    probe.cancelWriting();
    return okStatus();
}

} // namespace tovra
