#include "state_objects.h"

#include "backend/allowed_domains.h"
#include "backend/app_version_provider.h"
#include "backend/links_provider.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"
#include "state/app_state.h"

#include <QCoreApplication>

namespace tovra {

namespace {
template <typename T, typename Make>
T &made(QPointer<T> &slot, const std::function<T *(QObject *)> &factory, QObject *owner, Make make)
{
    if (!slot)
        slot = factory ? factory(owner) : make(owner);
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

AllowedDomains &StateObjects::allowedDomains()
{
    if (!m_allowedDomains)
        m_allowedDomains = new AllowedDomains(m_settings, owner());
    return *m_allowedDomains;
}

KeySources StateObjects::keySources()
{
    return KeySources{m_settings.subscriptionMirrorHosts, &allowedDomains()};
}

AppState &StateObjects::appState()
{
    return made(m_appState, m_factories.appState, owner(), [this](QObject *o) { return new AppState(m_settings, o); });
}

VpnKeysProvider &StateObjects::vpnKeys()
{
    return made(m_vpnKeys, m_factories.vpnKeys, owner(), [this](QObject *o) {
        return new VpnKeysProvider(VpnKeyNew::kRequestTimeout, o, VpnKeysProvider::Reading::atOnce,
                                   VpnKeysProvider::Access::readWrite, VpnKeysProvider::Start::now, keySources());
    });
}

ConnectionProvider &StateObjects::connection()
{
    return made(m_connection, m_factories.connection, owner(), [this](QObject *o) {
        ConnectionProvider::Options options;
        options.probeUrl = m_settings.probeUrl;
        return new ConnectionProvider(options, o);
    });
}

AppVersionProvider &StateObjects::appVersion()
{
    return made(m_appVersion, m_factories.appVersion, owner(), [this](QObject *o) {
        AppVersionProvider::Options options;
        options.admin = AdminApi::from(m_settings);
        return new AppVersionProvider(options, o);
    });
}

LinksProvider &StateObjects::links()
{
    return made(m_links, m_factories.links, owner(), [this](QObject *o) {
        LinksProvider::Options options;
        options.defaultLinks = m_settings.defaultLinks;
        options.admin = AdminApi::from(m_settings);
        return new LinksProvider(options, o);
    });
}

void StateObjects::createVpnKeys(bool storeHeldElsewhere)
{
    if (!m_vpnKeys && !m_factories.vpnKeys)
        m_vpnKeys = new VpnKeysProvider(
            VpnKeyNew::kRequestTimeout, owner(), VpnKeysProvider::Reading::onWorker, VpnKeysProvider::Access::readWrite,
            storeHeldElsewhere ? VpnKeysProvider::Start::whenStoreAvailable : VpnKeysProvider::Start::now, keySources());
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
    delete m_allowedDomains.data();
}

} // namespace tovra
