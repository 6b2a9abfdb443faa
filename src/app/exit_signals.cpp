/*
 * Passes a signal from its handler to the event loop as one byte through a socket pair, because a
 * handler may not call Qt. The constructor opens the pair before it installs the handlers, and the
 * destructor takes things down in the reverse order. The pair is global, as a plain handler has no
 * object to reach. On Windows the class does nothing.
 */
#include "exit_signals.h"

#include "core/debug.h"

#include <QSocketNotifier>

#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tovra {

#ifndef Q_OS_WIN

namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
bool g_watched[NSIG] = {};

// Runs in signal context: only an async-signal-safe write.
void onSignal(int number)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

ExitSignals::ExitSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        TDEBUG() << "Exit signals not watched: socketpair failed";
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ExitSignals::readPipe);

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals) {
        // A signal ignored by whoever started the client (nohup, a script's
        // background job) stays ignored.
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(s, &sa, nullptr);
        g_watched[s] = true;
    }
}

ExitSignals::~ExitSignals()
{
    if (g_pipe[0] < 0)
        return;
    // Handlers go first: one running after the close could write to a descriptor number reused for
    // something else.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) {
        if (g_watched[s])
            ::sigaction(s, &sa, nullptr);
        g_watched[s] = false;
    }
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void ExitSignals::readPipe()
{
    // One byte per activation; the notifier fires again while more wait, so SIGTERM followed by
    // SIGINT is reported as 15 and then 2.
    char byte = 0;
    if (::read(g_pipe[0], &byte, 1) == 1)
        emit exitRequested(int(byte));
}

#else

// Windows ends a GUI process through the session manager, handled by the entry.
ExitSignals::ExitSignals(QObject *parent) : QObject(parent) {}
ExitSignals::~ExitSignals() = default;
void ExitSignals::readPipe() {}

#endif

} // namespace tovra
