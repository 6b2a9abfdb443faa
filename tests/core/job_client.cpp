// A stand-in client for the job test: starts a long-running child, assigns it
// to the native library's job, prints the child's pid and ends (normally, or
// by SIGTERM when asked) without stopping the child itself.
#include "core/dll.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 pid = 0;
    if (!QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("60")}, QString(), &pid))
        return 2;
    const auto answer = tovra::Dll::assignToJobObject(pid);
    if (!answer.ok() || answer.value() != QStringLiteral("success"))
        return 3;
    std::printf("%lld\n", static_cast<long long>(pid));
    std::fflush(stdout);
    if (app.arguments().contains(QStringLiteral("--exit")))
        return 0;
    pause(); // wait for a signal
    return 0;
}
