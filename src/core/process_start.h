#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProcess>

#include <array>
#include <coroutine>
#include <utility>

namespace tovra {

// Awaitable start of a process: `co_await ProcessStart(process)` after
// process->start() suspends until the process is running or has failed to
// start, and resumes on the event loop (never inside the process's own
// signal). Resumes with true when the process started; a process deleted
// meanwhile gives false.
class ProcessStart {
public:
    explicit ProcessStart(QProcess *process) : m_process(process) {}

    bool await_ready() const noexcept { return !m_process || m_process->state() != QProcess::Starting; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_waiter = waiter;
        m_suspended = true;
        const auto done = [this](bool started) {
            if (!m_waiter)
                return;
            m_started = started;
            for (const QMetaObject::Connection &c : m_connections)
                QObject::disconnect(c);
            const std::coroutine_handle<> h = std::exchange(m_waiter, {});
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        };
        m_connections[0] = QObject::connect(m_process, &QProcess::started, m_process, [done] { done(true); });
        m_connections[1] = QObject::connect(m_process, &QProcess::errorOccurred, m_process, [done] { done(false); });
        m_connections[2] = QObject::connect(m_process, &QObject::destroyed, [done] { done(false); });
    }

    bool await_resume() const
    {
        if (!m_process)
            return false;
        if (m_suspended)
            return m_started && m_process->state() != QProcess::NotRunning;
        // Ready at once: running already, or it failed on the spot.
        return m_process->state() == QProcess::Running;
    }

private:
    QPointer<QProcess> m_process;
    std::coroutine_handle<> m_waiter;
    std::array<QMetaObject::Connection, 3> m_connections;
    bool m_suspended = false;
    bool m_started = false;
};

} // namespace tovra
