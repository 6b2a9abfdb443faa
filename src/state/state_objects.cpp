#include "state_objects.h"

#include "state/app_state.h"
#include "backend/app_version_provider.h"
#include "backend/links_provider.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"

#include <QCoreApplication>

namespace tovra {

namespace {
// The product's own objects, each handed the run's registry of requests.
template <typename T> T *standard(QObject *owner, NetworkRequests &requests, T *)
{
    typename T::Options options;
    options.requests = &requests;
    return new T(options, owner);
}
AppState *standard(QObject *owner, NetworkRequests &requests, AppState *)
{
    return new AppState(Api::Limits(), owner, &requests);
}
VpnKeysProvider *standard(QObject *owner, NetworkRequests &requests, VpnKeysProvider *)
{
    return new VpnKeysProvider(VpnKeyNew::kRequestTimeout, owner, VpnKeysProvider::Reading::atOnce,
                               VpnKeysProvider::Access::readWrite, VpnKeysProvider::Start::now, &requests);
}

template <typename T>
T &made(QPointer<T> &slot, const std::function<T *(QObject *)> &factory, QObject *owner, NetworkRequests &requests)
{
    if (!slot)
        slot = factory ? factory(owner) : standard(owner, requests, static_cast<T *>(nullptr));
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

AppState &StateObjects::appState()
{
    return made(m_appState, m_factories.appState, owner(), m_networkRequests);
}

VpnKeysProvider &StateObjects::vpnKeys()
{
    return made(m_vpnKeys, m_factories.vpnKeys, owner(), m_networkRequests);
}

ConnectionProvider &StateObjects::connection()
{
    return made(m_connection, m_factories.connection, owner(), m_networkRequests);
}

AppVersionProvider &StateObjects::appVersion()
{
    return made(m_appVersion, m_factories.appVersion, owner(), m_networkRequests);
}

LinksProvider &StateObjects::links()
{
    return made(m_links, m_factories.links, owner(), m_networkRequests);
}

void StateObjects::createVpnKeys(bool storeHeldElsewhere)
{
    if (!m_vpnKeys && !m_factories.vpnKeys)
        m_vpnKeys = new VpnKeysProvider(VpnKeyNew::kRequestTimeout, owner(), VpnKeysProvider::Reading::onWorker,
                                        VpnKeysProvider::Access::readWrite,
                                        storeHeldElsewhere ? VpnKeysProvider::Start::whenStoreAvailable
                                                           : VpnKeysProvider::Start::now,
                                        &m_networkRequests);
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
