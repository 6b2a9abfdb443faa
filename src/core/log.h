#pragma once

#include <QDateTime>
#include <QString>

namespace tovra {

// The log file "tovravpn.log" in the user's Documents folder, for start-up,
// host chores, QR transfer, SNI parsing and update download lines. Failures
// of the log itself go to the debug output only; callers are never told.
class Log {
public:
    static constexpr qint64 kMaxSize = 10485760; // deleted whole at start when larger

    // Finds the file, deletes it when larger than kMaxSize, creates it.
    static void initFile();
    // Appends one line; prepares the file first when that has not succeeded yet.
    static void log(const QString &message);

    // "Date: 2026-12-15 05:09:42.123[456] Message: <message>.\r\n"
    static QByteArray formatLine(const QDateTime &localTime, int microseconds, const QString &message);

    // The remembered file, empty until a preparation succeeded.
    static QString filePath();
    static void resetForTesting();
};

} // namespace tovra
