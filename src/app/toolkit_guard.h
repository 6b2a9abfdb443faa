#pragma once

#include <QString>

#include <functional>

namespace tovra {

// The toolkit ends the process by itself in two cases that are no fault of
// the client, and neither is a clean end:
//  - no display can be opened at start (no X server, or it went away before
//    the client reached it): a fatal message, then abort() and a core dump,
//    before the client has printed anything of its own;
//  - the connection to the display breaks while the client runs (the X
//    server ended or was killed): a warning, then exit(1) from inside the
//    event loop. exit() runs the process's exit handlers - the TLS library's
//    clean-up and the static destructors - while the network threads are
//    still working, which crashes (SIGSEGV or SIGABRT) now and then.
//
// The guard, made before the application object, turns both into an orderly
// end with kExitCode: the toolkit's message is still written, one line of
// the client's follows, and on a lost display the system proxy is cleared
// first (the event loop, and with it the "Quit" path, is gone). The process
// then ends at once, without exit handlers under running threads; the cores
// end with it through the native library's job. One instance per process.
class ToolkitGuard {
public:
    static constexpr int kExitCode = 1;

    ToolkitGuard();
    ~ToolkitGuard();
    ToolkitGuard(const ToolkitGuard &) = delete;
    ToolkitGuard &operator=(const ToolkitGuard &) = delete;

    // The application object exists: a fatal message from now on is a fault
    // of the program and aborts as usual (a core dump to look at).
    void toolkitStarted();

    // What must be undone before the process ends on a lost display. Runs
    // once, on the thread that noticed the loss, without the event loop.
    void setOnDisplayLost(std::function<void()> undo);

    // Whether a message of the toolkit says that the display's connection
    // broke (both ways the X11 platform reports it, before its exit(1)).
    static bool isDisplayLoss(const QString &message);
};

} // namespace tovra
