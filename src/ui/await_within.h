#pragma once

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tovra {

namespace detail {
template <typename T> QCoro::Task<> awaitInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out, QPointer<QTimer> wake)
{
    T value = co_await std::move(task);
    // Nobody waits any more once the limit has passed.
    if (!wake)
        co_return;
    *out = std::move(value);
    wake->start(0);
}
} // namespace detail

// Waits for `task` at most `limit`: its result, or none when the limit ran
// out first. The task itself goes on after a time-out; its late result is
// dropped.
template <typename T> QCoro::Task<std::optional<T>> awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    auto out = std::make_shared<std::optional<T>>();
    auto wake = std::make_unique<QTimer>();
    wake->setSingleShot(true);
    detail::awaitInto(std::move(task), out, QPointer<QTimer>(wake.get()));
    if (!out->has_value()) {
        wake->start(limit);
        co_await qCoro(wake.get()).waitForTimeout();
    }
    co_return std::move(*out);
}

} // namespace tovra
