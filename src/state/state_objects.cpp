#include "state_objects.h"

#include "state/app_state.h"
#include "backend/app_version_provider.h"
#include "backend/links_provider.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"

#include <QCoreApplication>

namespace tovra {

namespace {
template <typename T, typename... Uses>
T &made(QPointer<T> &slot, const std::function<T *(QObject *, Uses &...)> &factory, QObject *owner, Uses &...uses)
{
    if (!slot)
        slot = factory ? factory(owner, uses...) : new T(uses..., owner);
    return *slot;
}
} // namespace

StateObjects::StateObjects(Factories factories, QObject *owner, PreferencePreload preload)
    : m_preferences(std::make_unique<Preferences>(std::move(preload))), m_factories(std::move(factories)), m_owner(owner)
{
}

StateObjects::~StateObjects()
{
    destroyAll();
}

QObject *StateObjects::owner() const
{
    return m_owner ? m_owner.data() : QCoreApplication::instance();
}

AppState &StateObjects::appState()
{
    return made(m_appState, m_factories.appState, owner(), *m_preferences);
}
VpnKeysProvider &StateObjects::vpnKeys()
{
    return made(m_vpnKeys, m_factories.vpnKeys, owner(), *m_preferences);
}
ConnectionProvider &StateObjects::connection()
{
    return made(m_connection, m_factories.connection, owner(), *m_preferences);
}
AppVersionProvider &StateObjects::appVersion()
{
    return made(m_appVersion, m_factories.appVersion, owner(), *m_preferences);
}
LinksProvider &StateObjects::links() { return made(m_links, m_factories.links, owner()); }

void StateObjects::createVpnKeys(bool storeHeldElsewhere)
{
    if (!m_vpnKeys && !m_factories.vpnKeys)
        m_vpnKeys =
            new VpnKeysProvider(*m_preferences, VpnKeyNew::kRequestTimeout, owner(), VpnKeysProvider::Reading::onWorker,
                                VpnKeysProvider::Access::readWrite,
                                storeHeldElsewhere ? VpnKeysProvider::Start::whenStoreAvailable : VpnKeysProvider::Start::now);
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
