#pragma once

namespace tovra {

class AppState;
class VpnKeysProvider;

// The long-lived state objects of the run, reachable from every screen. They
// live until the application object goes; nothing else disposes them.
class StateObjects {
public:
    // Created on first use (the root screen's first build).
    static AppState &appState();
    // Created during start-up, before the root screen (createVpnKeys); its
    // loading starts at once.
    static VpnKeysProvider &vpnKeys();
    static void createVpnKeys();

    // ConnectionProvider, AppVersionProvider and LinksProvider join here,
    // each created on first use.
};

} // namespace tovra
