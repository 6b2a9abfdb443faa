#include "quit.h"

#include "core/debug.h"
#include "core/dll.h"

namespace tovra {

void startDisconnectForQuit()
{
    // CONNECTION SEAM: once the connection controller exists this becomes
    // "start ConnectionProvider disconnect, not awaited"; its synchronous
    // first part makes the same two native calls (and closes the control
    // channel). Until then the two calls are made here directly.
    if (const Status s = Dll::stopSingBox(); !s)
        TDEBUG() << "Quit: StopSingBox failed: " << s.error();
    if (const auto r = Dll::setSystemProxy(std::nullopt); !r)
        TDEBUG() << "Quit: SetSystemProxy failed: " << r.error();
}

} // namespace tovra
