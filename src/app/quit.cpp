#include "quit.h"

#include "engine/connection_provider.h"

namespace tovra {

void startDisconnectForQuit()
{
    // Started, not awaited: its synchronous part stops sing-box, clears the
    // system proxy, closes the control channel and ends the Xray core.
    ConnectionProvider::instance().disconnect();
}

} // namespace tovra
