#include "net_adapters.h"

#include "core/log.h"
#include "engine/shell_command.h"

#include <exception>

namespace tovra {

const QString NetAdapters::kPowerShell = QStringLiteral("PowerShell.exe");

const QString NetAdapters::kCountCommand = QStringLiteral(
    R"ps((Get-PnpDevice | Where-Object { $_.Name -match "sing-tun Tunnel" -and $_.Status -eq "Unknown"}).Count)ps");

const QString NetAdapters::kDeleteCommand = QStringLiteral(
    R"ps(foreach ($dev in (Get-PnpDevice | Where-Object { $_.Name -match "sing-tun Tunnel" -and $_.Status -eq "Unknown" })) { Start-Process pnputil -ArgumentList "/remove-device", "$($dev.InstanceId)" -NoNewWindow -Wait})ps");

NetAdapters::Runner NetAdapters::platformRunner()
{
#ifdef Q_OS_WIN
    return Runner::PowerShell;
#else
    return Runner::Nothing;
#endif
}

QCoro::Task<int> NetAdapters::getQuantityUnknowns() const
{
    return countWith(m_runner, m_countLimit);
}

QCoro::Task<> NetAdapters::deleteUnknowns() const
{
    return deleteWith(m_runner);
}

void NetAdapters::startDeleteUnknowns() const
{
    deleteWith(m_runner);
}

QCoro::Task<int> NetAdapters::countWith(Runner runner, std::chrono::milliseconds limit)
{
    if (runner == Runner::Nothing)
        co_return 0;
    try {
        const ShellCommand::Output out = co_await ShellCommand::run(kPowerShell, kCountCommand, limit);
        switch (out.outcome) {
        case ShellCommand::Outcome::TimedOut:
            Log::log(QStringLiteral("It takes too long to get the number of unknown adapters!"));
            co_return 0;
        case ShellCommand::Outcome::FailedToStart:
            Log::log(QStringLiteral("Received quantity unknown adapters error: ") + out.error);
            co_return 0;
        case ShellCommand::Outcome::Finished:
            break;
        }
        bool ok = false;
        const int count = QString::fromLocal8Bit(out.standardOutput).trimmed().toInt(&ok, 10);
        if (!ok) {
            Log::log(QStringLiteral("Received quantity unknown adapters process error: ") +
                     QString::fromLocal8Bit(out.standardError).trimmed());
            co_return 0;
        }
        co_return count;
    } catch (const std::exception &e) {
        Log::log(QStringLiteral("Received quantity unknown adapters error: ") + QString::fromUtf8(e.what()));
        co_return 0;
    }
}

QCoro::Task<> NetAdapters::deleteWith(Runner runner)
{
    if (runner == Runner::Nothing)
        co_return;
    try {
        const ShellCommand::Output out = co_await ShellCommand::run(kPowerShell, kDeleteCommand, std::chrono::milliseconds(-1));
        if (out.outcome != ShellCommand::Outcome::Finished)
            Log::log(QStringLiteral("Delete unknown adapters error: ") + out.error);
    } catch (const std::exception &e) {
        Log::log(QStringLiteral("Delete unknown adapters error: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace tovra
