#include "quit.h"

#include "app/my_app.h"
#include "state/state_objects.h"
#include "backend/network_requests.h"
#include "core/debug.h"
#include "core/dll.h"
#include "engine/connection_provider.h"

namespace tovra {

void startDisconnectForQuit(StateObjects &states)
{
    // Started, not awaited: its synchronous part stops sing-box, clears the
    // system proxy, closes the control channel and ends the Xray core.
    states.connection().disconnect();
}

void undoSystemChangesNow()
{
    // Failures are not reported: nothing is left to report them to.
    Dll::stopSingBox();
    Dll::setSystemProxy(std::nullopt);
}

void stopNetworkForQuit(StateObjects &states)
{
    states.networkRequests().closeAll();
}

void releaseNetworkAtExit(StateObjects &states)
{
    NetworkRequests &requests = states.networkRequests();
    if (!requests.drain())
        TDEBUG() << "Quit: " << requests.inFlight() << " requests still open at the end";
    states.destroyAll();
    requests.drain(500);
}

void endRun(std::unique_ptr<MyApp> window, StateObjects &states)
{
    window.reset();
    releaseNetworkAtExit(states);
}

} // namespace tovra
