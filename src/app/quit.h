#pragma once

#include <memory>

namespace tovra {

class MyApp;
class StateObjects;

// First step of "Quit" and of every other orderly end of the process: starts
// the disconnect without waiting for it. Its synchronous part stops sing-box
// and removes the system proxy before this returns.
void startDisconnectForQuit(StateObjects &states);

// For an end without the event loop (the display is gone): the synchronous
// part of the disconnect on its own. Stops sing-box and clears the system
// proxy through the native library, touching no object of the run.
void undoSystemChangesNow();

// Stops the network at the start of "Quit" and of every other orderly end:
// the requests in flight are aborted and no new one starts, so that their
// coroutines end and drop their clients while the event loop still runs.
// The requests are those of the run's registry in `states`.
void stopNetworkForQuit(StateObjects &states);

// The last step before the process ends, after the event loop has returned:
// lets the aborted requests unwind (at most a few seconds) and destroys the
// long-lived state objects and their network clients, so that no network
// thread is still running when the TLS library cleans up.
void releaseNetworkAtExit(StateObjects &states);

// The end of the run, after the event loop has returned: the window goes
// first, and with it every screen and dialog (they hold references to the
// state objects), then releaseNetworkAtExit() destroys the state objects.
// No event, timer or coroutine can reach a screen that reads a freed object.
void endRun(std::unique_ptr<MyApp> window, StateObjects &states);

} // namespace tovra
