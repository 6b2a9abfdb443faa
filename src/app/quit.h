#pragma once

namespace tovra {

class StateObjects;

// First step of "Quit" and of every other orderly end of the process: starts
// the disconnect without waiting for it. Its synchronous part stops sing-box
// and removes the system proxy before this returns.
void startDisconnectForQuit(StateObjects &states);

} // namespace tovra
