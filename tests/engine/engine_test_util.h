#pragma once

// Small helpers shared by the engine tests.

#include "debug_capture.h"
#include "test_support.h"

#include <QCoroTask>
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

// The lines of the file log ("tovravpn.log" in the Documents folder).
inline QStringList fileLogLines()
{
    QStringList out;
    for (const QString &line : logFileText().split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            out << line.trimmed();
    return out;
}

} // namespace tovra::test
