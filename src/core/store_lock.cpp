#include "store_lock.h"

#include "preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tovra {

QString StoreLock::path()
{
    return QFileInfo(Preferences::filePath()).absoluteDir().filePath(QStringLiteral("tovravpn.lock"));
}

StoreLock::~StoreLock()
{
    unlock();
}

#ifdef Q_OS_WIN

bool StoreLock::tryLock()
{
    if (m_handle)
        return true;
    m_error.clear();
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // No sharing: a second opener fails until this handle is closed, which
    // the system does when the process ends.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path()).utf16()),
                                 GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION)
            m_error = QStringLiteral("cannot open the lock file (error %1)").arg(code);
        return false;
    }
    m_handle = h;
    return true;
}

void StoreLock::unlock()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
}

bool StoreLock::isLocked() const
{
    return m_handle != nullptr;
}

#else

bool StoreLock::tryLock()
{
    if (m_fd >= 0)
        return true;
    m_error.clear();
    QDir().mkpath(QFileInfo(path()).absolutePath());
    int fd = ::open(QFile::encodeName(path()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A folder that takes no writes still locks with a lock file already
    // there: the writes then fail with their own reason.
    if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
        fd = ::open(QFile::encodeName(path()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open the lock file: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // flock() belongs to the open file description, which the proxy cores
    // never inherit (close-on-exec), so the lock ends with this process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            m_error = QStringLiteral("cannot lock: ") + QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void StoreLock::unlock()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool StoreLock::isLocked() const
{
    return m_fd >= 0;
}

#endif

} // namespace tovra
