#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace tovra {

struct Unit {};

// The outcome of an operation that can fail: a value, or an error text.
// Errors are results here, never exceptions across the event loop.
template <typename T> class Result {
public:
    static Result success(T value) { return Result(std::move(value), QString()); }
    static Result failure(QString error) { return Result(std::nullopt, std::move(error)); }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T &value() const { return *m_value; }
    T &value() { return *m_value; }
    const QString &error() const { return m_error; }

private:
    Result(std::optional<T> value, QString error) : m_value(std::move(value)), m_error(std::move(error)) {}
    std::optional<T> m_value;
    QString m_error;
};

using Status = Result<Unit>;
inline Status okStatus()
{
    return Status::success(Unit{});
}

} // namespace tovra
