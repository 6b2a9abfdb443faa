#pragma once

#include <QDateTime>
#include <QString>

#include <utility>

namespace tovra {

// The log file "tovravpn.log" in the user's Documents folder (or a folder
// given to it), for start-up, host chores, QR transfer, SNI parsing and
// update download lines. Failures of the log itself go to the debug output
// only; callers are never told.
class LogFile {
public:
    static constexpr qint64 kMaxSize = 10485760; // deleted whole at preparation when larger

    // The Documents folder, looked up at each preparation (it may appear later).
    LogFile() = default;
    explicit LogFile(QString folder) : m_folder(std::move(folder)) {}

    // Finds the file, deletes it when larger than kMaxSize, creates it.
    void initFile();
    // Appends one line; prepares the file first when that has not succeeded yet.
    void log(const QString &message);
    // The file, empty until a preparation succeeded.
    QString filePath() const { return m_file; }

private:
    QString m_folder; // empty: the Documents folder
    QString m_file;   // unset until the first successful preparation
};

// Where the lines of the run go. Each entry (the client, the command-line
// tool, a test program) makes its log file and installs it for as long as
// it runs; code that writes a line only calls Log::log().
class Log {
public:
    static constexpr qint64 kMaxSize = LogFile::kMaxSize;

    // Appends one line to the installed file; with none, to the debug output.
    static void log(const QString &message);

    // "Date: 2026-12-15 05:09:42.123[456] Message: <message>.\r\n"
    static QByteArray formatLine(const QDateTime &localTime, int microseconds, const QString &message);

    // Makes `file` the run's log while it lives; the one installed before
    // comes back when it ends. Made and ended on the main thread, before and
    // after the work that logs.
    class Installed {
    public:
        explicit Installed(LogFile &file);
        ~Installed();
        Installed(const Installed &) = delete;
        Installed &operator=(const Installed &) = delete;

    private:
        LogFile *m_previous;
    };
};

} // namespace tovra
