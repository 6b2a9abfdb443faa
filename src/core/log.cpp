#include "log.h"

#include "debug.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <chrono>
#include <utility>

namespace tovra {

namespace {
LogFile *g_installed = nullptr;
}

void LogFile::initFile()
{
    const QString docs =
        m_folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : m_folder;
    if (docs.isEmpty() || !QFileInfo(docs).isDir()) {
        TDEBUG() << "LOG init file error: Documents folder not found (" << docs << ")";
        return;
    }
    m_file = docs + QStringLiteral("/tovravpn.log");
    const QFileInfo info(m_file);
    if (info.exists() && info.size() > kMaxSize) {
        TDEBUG() << "Delete log file";
        if (!QFile::remove(m_file)) {
            TDEBUG() << "LOG init file error: cannot delete " << m_file;
            return;
        }
    }
    if (!QFileInfo::exists(m_file)) {
        QFile f(m_file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            TDEBUG() << "LOG init file error: " << f.errorString();
    }
}

QByteArray Log::formatLine(const QDateTime &localTime, int microseconds, const QString &message)
{
    QString stamp = localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // The remainder follows the three millisecond digits: 7 after .123 gives .123007, while 0
    // leaves .123.
    if (microseconds % 1000 != 0)
        stamp += QStringLiteral("%1").arg(microseconds % 1000, 3, 10, QLatin1Char('0'));
    return (QStringLiteral("Date: ") + stamp + QStringLiteral(" Message: ") + message + QStringLiteral(".\r\n")).toUtf8();
}

void LogFile::log(const QString &message)
{
    if (m_file.isEmpty())
        initFile();
    if (m_file.isEmpty())
        return;
    using namespace std::chrono;
    const qint64 us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(us / 1000);
    QFile f(m_file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        TDEBUG() << "LOG write error: " << f.errorString();
        return;
    }
    const QByteArray line = Log::formatLine(now, int(us % 1000), message);
    if (f.write(line) != line.size())
        TDEBUG() << "LOG write error: " << f.errorString();
}

void Log::log(const QString &message)
{
    if (g_installed)
        g_installed->log(message);
    else
        TDEBUG() << "LOG (no log file): " << message;
}

Log::Installed::Installed(LogFile &file) : m_previous(std::exchange(g_installed, &file)) {}

Log::Installed::~Installed()
{
    g_installed = m_previous;
}

} // namespace tovra
