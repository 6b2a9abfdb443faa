#include "quit.h"

#include "app/state_objects.h"
#include "engine/connection_provider.h"

namespace tovra {

void startDisconnectForQuit(StateObjects &states)
{
    // Started, not awaited: its synchronous part stops sing-box, clears the
    // system proxy, closes the control channel and ends the Xray core.
    states.connection().disconnect();
}

} // namespace tovra
