#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace tovra {

// Stale TUN adapters: when sing-box ends without removing its adapter, the
// device stays in the Windows device list with status "Unknown". These chores
// count and remove such devices through PowerShell and pnputil. Neither ever
// fails: problems go to the file log. A value: whoever runs the chores holds
// one (the connection controller in its options, the start-up chores).
class NetAdapters {
public:
    // How the chores reach the host. On Windows PowerShell does the work; on
    // Linux the TUN device goes away with the sing-box process, so there is
    // nothing to count or remove. Tests select PowerShell with a stub
    // "PowerShell.exe" on PATH.
    enum class Runner { PowerShell, Nothing };
    // This platform's runner.
    static Runner platformRunner();

    static constexpr std::chrono::milliseconds kCountLimit{5000};

    // `countLimit` bounds each count of stale adapters (tests shorten it).
    explicit NetAdapters(Runner runner = platformRunner(), std::chrono::milliseconds countLimit = kCountLimit)
        : m_runner(runner), m_countLimit(countLimit)
    {
    }
    Runner runner() const { return m_runner; }

    static const QString kPowerShell;    // "PowerShell.exe"
    static const QString kCountCommand;  // counts the stale devices
    static const QString kDeleteCommand; // removes them, one pnputil run each

    // The number of stale adapters; 0 when it cannot be told (also after the
    // count limit). The tasks do not refer to this object: it may go before
    // they end.
    QCoro::Task<int> getQuantityUnknowns() const;
    // Removes the stale adapters; waits for PowerShell without a limit.
    QCoro::Task<> deleteUnknowns() const;
    // Starts deleteUnknowns without waiting for it (the start-up sequence and
    // the disconnect use this).
    void startDeleteUnknowns() const;

private:
    static QCoro::Task<int> countWith(Runner runner, std::chrono::milliseconds limit);
    static QCoro::Task<> deleteWith(Runner runner);

    Runner m_runner;
    std::chrono::milliseconds m_countLimit;
};

} // namespace tovra
