// A stand-in client for the job test: starts a long-running child, assigns it
// to the native library's job, prints the child's pid and ends (normally, or
// by SIGTERM when asked) without stopping the child itself.
//
// With --reuse, the assigned child ends at once, and a new unrelated process
// is made to take over its process id; the program prints that pid (0 when
// the system would not hand the id out again) and, on the next line, the pid
// of the job's watchdog (its other child), and then ends as above. The job
// must leave that process alone.
#include "core/dll.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A detached "sleep 60" that gets `pid`, by setting the last pid handed out
// just before it (needs the right to write ns_last_pid). 0 on failure.
qint64 startWithPid(qint64 pid)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        if (!last.open(QIODevice::WriteOnly))
            return 0;
        last.write(QByteArray::number(pid - 1));
        last.close();
        const pid_t child = fork();
        if (child == 0) {
            execlp("sleep", "sleep", "60", static_cast<char *>(nullptr));
            _exit(127);
        }
        if (child == pid)
            return pid; // left running; it ends with its own timer or the test
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    return 0;
}

// The job's watchdog: this process's child other than `pid`; 0 if none.
qint64 watchdogPid(qint64 pid)
{
    for (const qint64 child : tovra::test::liveChildrenOf(getpid()))
        if (child != pid)
            return child;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool reuse = app.arguments().contains(QStringLiteral("--reuse"));
    qint64 pid = 0;
    if (reuse) {
        QProcess first;
        first.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        if (!first.waitForStarted())
            return 2;
        const auto answer = tovra::Dll::assignToJobObject(first.processId());
        if (!answer.ok() || answer.value() != QStringLiteral("success"))
            return 3;
        const qint64 old = first.processId();
        first.kill();
        first.waitForFinished(); // reaped: the id is free again
        pid = startWithPid(old);
    } else {
        if (!QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("60")}, QString(), &pid))
            return 2;
        const auto answer = tovra::Dll::assignToJobObject(pid);
        if (!answer.ok() || answer.value() != QStringLiteral("success"))
            return 3;
    }
    if (reuse)
        std::printf("%lld\n%lld\n", static_cast<long long>(pid), static_cast<long long>(watchdogPid(pid)));
    else
        std::printf("%lld\n", static_cast<long long>(pid));
    std::fflush(stdout);
    if (app.arguments().contains(QStringLiteral("--exit")))
        return 0;
    pause(); // wait for a signal
    return 0;
}
