#include "state_objects.h"

#include "app/app_state.h"
#include "keys/vpn_keys_provider.h"

#include <QCoreApplication>
#include <QPointer>

namespace tovra {

namespace {
QPointer<AppState> g_appState;
QPointer<VpnKeysProvider> g_vpnKeys;
} // namespace

AppState &StateObjects::appState()
{
    if (!g_appState)
        g_appState = new AppState(QCoreApplication::instance());
    return *g_appState;
}

void StateObjects::createVpnKeys()
{
    if (!g_vpnKeys)
        g_vpnKeys = new VpnKeysProvider(QCoreApplication::instance());
}

VpnKeysProvider &StateObjects::vpnKeys()
{
    createVpnKeys();
    return *g_vpnKeys;
}

} // namespace tovra
