#include "shell_command.h"

#include "core/win_command_line.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QProcess>
#include <QTimer>

namespace tovra {

namespace {


void prepare(QProcess &process, const QString &program, const QString &argument)
{
#ifdef Q_OS_WIN
    // cmd.exe /s /c "<program> <argument>": /s strips the outer quotes and runs
    // the rest as one command line.
    process.setProgram(QStringLiteral("cmd.exe"));
    const QString quoted = QString::fromStdWString(wincmd::quoteArgument(argument.toStdWString()));
    process.setNativeArguments(QStringLiteral("/d /s /c \"") + program + QLatin1Char(' ') + quoted + QLatin1Char('"'));
#else
    // The argument travels as the shell's positional parameter $1, never as
    // shell text; exec leaves no shell process behind to outlive a kill.
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$1\""), program, argument});
#endif
}

} // namespace

QCoro::Task<ShellCommand::Output> ShellCommand::run(QString program, QString argument, std::chrono::milliseconds limit)
{
    Output out;
    QProcess process;
    prepare(process, program, argument);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadOnly);
    // Running once started, NotRunning when it failed to start.
    while (process.state() == QProcess::Starting)
        co_await qCoro(&process, &QProcess::stateChanged);
    if (process.state() != QProcess::Running) {
        out.outcome = Outcome::FailedToStart;
        out.error = process.errorString();
        co_return out;
    }
    // A precise timer: a coarse one may fire a few percent early.
    bool timedOut = false;
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    limitTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limitTimer, &QTimer::timeout, &process, [&timedOut, &process] {
        timedOut = true;
        process.kill();
    });
    if (limit.count() >= 0)
        limitTimer.start(limit);
    if (process.state() != QProcess::NotRunning)
        co_await qCoro(process).waitForFinished(-1);
    limitTimer.stop();
    if (timedOut) {
        out.outcome = Outcome::TimedOut;
        co_return out;
    }
    out.standardOutput = process.readAllStandardOutput();
    out.standardError = process.readAllStandardError();
    if (process.exitStatus() == QProcess::CrashExit) {
        out.outcome = Outcome::FailedToStart;
        out.error = process.errorString();
        co_return out;
    }
    out.outcome = Outcome::Finished;
    out.exitCode = process.exitCode();
    co_return out;
}

} // namespace tovra
