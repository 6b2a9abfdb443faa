#include "toolkit_guard.h"

#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tovra {

namespace {

QtMessageHandler g_previous = nullptr;
std::atomic<bool> g_started{false};
std::function<void()> g_undo;
std::mutex g_ending;

// Ends the process without exit handlers. Every thread that arrives here
// waits for the first one, which has the undo step run, and the process
// ends with it.
[[noreturn]] void endNow(const char *why, bool undo)
{
    g_ending.lock(); // never released: the process ends under it
    if (undo && g_undo) {
        try {
            g_undo();
        } catch (...) {
            std::fprintf(stderr, "tovra: clearing up before the end failed\n");
        }
    }
    std::fprintf(stderr, "tovra: %s: the client ends (exit code %d)\n", why, ToolkitGuard::kExitCode);
    std::fflush(nullptr);
    std::_Exit(ToolkitGuard::kExitCode);
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The toolkit's own message first, as it would have been written.
    if (g_previous)
        g_previous(type, context, message);
    if (type == QtFatalMsg && !g_started.load())
        endNow("the toolkit could not start (no display to open?)", false);
    if (type != QtFatalMsg && ToolkitGuard::isDisplayLoss(message))
        endNow("the connection to the display is lost", true);
}

} // namespace

ToolkitGuard::ToolkitGuard()
{
    g_started = false;
    g_previous = qInstallMessageHandler(&handler);
}

ToolkitGuard::~ToolkitGuard()
{
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
    g_undo = nullptr;
}

void ToolkitGuard::toolkitStarted()
{
    g_started = true;
}

void ToolkitGuard::setOnDisplayLost(std::function<void()> undo)
{
    g_undo = std::move(undo);
}

bool ToolkitGuard::isDisplayLoss(const QString &message)
{
    // "The X11 connection broke (error N). Did the X11 server die?" and
    // "The X11 connection broke: <reason> (code N)".
    return message.startsWith(QLatin1String("The X11 connection broke"));
}

} // namespace tovra
