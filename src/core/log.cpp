/*
 * Appends timestamped lines to a log in the Documents folder, opening and closing the file for
 * each one. log() runs initFile() while no path is remembered, then splits one clock reading into
 * a millisecond date and leftover microseconds for formatLine(). The size limit is checked in
 * initFile() and not on each write, so the file can grow past it.
 */
#include "log.h"

#include "debug.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <chrono>

namespace tovra {

namespace {
QString g_file; // unset until the first successful preparation
}

void Log::initFile()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty() || !QFileInfo(docs).isDir()) {
        TDEBUG() << "LOG init file error: Documents folder not found (" << docs << ")";
        return;
    }
    // Remembered before the steps below, so when deleting or creating fails, log() still tries to
    // open this path.
    g_file = docs + QStringLiteral("/tovravpn.log");
    const QFileInfo info(g_file);
    if (info.exists() && info.size() > kMaxSize) {
        TDEBUG() << "Delete log file";
        if (!QFile::remove(g_file)) {
            TDEBUG() << "LOG init file error: cannot delete " << g_file;
            return;
        }
    }
    if (!QFileInfo::exists(g_file)) {
        QFile f(g_file);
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

void Log::log(const QString &message)
{
    if (g_file.isEmpty())
        initFile();
    // Still empty when there is no Documents folder: the line is dropped and the next call tries
    // again.
    if (g_file.isEmpty())
        return;
    using namespace std::chrono;
    const qint64 us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(us / 1000);
    QFile f(g_file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        TDEBUG() << "LOG write error: " << f.errorString();
        return;
    }
    const QByteArray line = formatLine(now, int(us % 1000), message);
    if (f.write(line) != line.size())
        TDEBUG() << "LOG write error: " << f.errorString();
}

QString Log::filePath()
{
    return g_file;
}

void Log::resetForTesting()
{
    g_file.clear();
}

} // namespace tovra
