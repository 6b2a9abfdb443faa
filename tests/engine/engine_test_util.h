#pragma once

// Small helpers shared by the engine tests.

#include <QCoroTask>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tovra::test {

namespace detail {
template <typename T> QCoro::Task<> collect(QCoro::Task<T> task, std::optional<T> *out)
{
    out->emplace(co_await std::move(task));
}
} // namespace detail

// Runs a coroutine to its end in a nested event loop and returns its result
// (also for results without a default value).
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> out;
    QCoro::waitFor(detail::collect(std::move(task), &out));
    return std::move(*out);
}
inline void await(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// Collects the debug output while it lives.
class DebugCapture {
public:
    DebugCapture()
    {
        s_lines = QStringList();
        s_previous = qInstallMessageHandler(&DebugCapture::handler);
    }
    ~DebugCapture() { qInstallMessageHandler(s_previous); }
    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            QMutexLocker lock(&s_mutex);
            s_lines << message;
        }
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// The lines of the file log ("tovravpn.log" in the Documents folder).
inline QStringList fileLogLines()
{
    QFile f(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/tovravpn.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QString::fromUtf8(line.trimmed());
    return out;
}

} // namespace tovra::test
