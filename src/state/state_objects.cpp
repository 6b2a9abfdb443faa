#include "state_objects.h"

#include "state/app_state.h"
#include "backend/app_version_provider.h"
#include "backend/links_provider.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"

#include <QCoreApplication>

namespace tovra {

namespace {
template <typename T> T &made(QPointer<T> &slot, const std::function<T *(QObject *)> &factory, QObject *owner)
{
    if (!slot)
        slot = factory ? factory(owner) : new T(owner);
    return *slot;
}
} // namespace

StateObjects::StateObjects(Factories factories, QObject *owner)
    : m_factories(std::move(factories)), m_owner(owner)
{
}

StateObjects::~StateObjects() = default;

QObject *StateObjects::owner() const
{
    return m_owner ? m_owner.data() : QCoreApplication::instance();
}

AppState &StateObjects::appState() { return made(m_appState, m_factories.appState, owner()); }
VpnKeysProvider &StateObjects::vpnKeys() { return made(m_vpnKeys, m_factories.vpnKeys, owner()); }
ConnectionProvider &StateObjects::connection() { return made(m_connection, m_factories.connection, owner()); }
AppVersionProvider &StateObjects::appVersion() { return made(m_appVersion, m_factories.appVersion, owner()); }
LinksProvider &StateObjects::links() { return made(m_links, m_factories.links, owner()); }

void StateObjects::createVpnKeys(bool storeHeldElsewhere)
{
    if (!m_vpnKeys && !m_factories.vpnKeys)
        m_vpnKeys = new VpnKeysProvider(VpnKeyNew::kRequestTimeout, owner(), VpnKeysProvider::Reading::onWorker,
                                        VpnKeysProvider::Access::readWrite,
                                        storeHeldElsewhere ? VpnKeysProvider::Start::whenStoreAvailable
                                                           : VpnKeysProvider::Start::now);
    vpnKeys();
}

void StateObjects::destroyAll()
{
    // Screens and later objects read the earlier ones: the reverse order.
    delete m_links.data();
    delete m_appVersion.data();
    delete m_connection.data();
    delete m_vpnKeys.data();
    delete m_appState.data();
}

} // namespace tovra
