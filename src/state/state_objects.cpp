#include "state_objects.h"

#include "backend/allowed_domains.h"
#include "backend/app_version_provider.h"
#include "backend/links_provider.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"
#include "state/app_state.h"

#include <QCoreApplication>

namespace tovra {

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

// Each object is made by the test's factory when there is one, else as the
// product makes it, with the registry's store, settings and registry of
// requests.
AppState &StateObjects::appState()
{
    if (!m_appState)
        m_appState = m_factories.appState
                         ? m_factories.appState(owner(), *m_preferences)
                         : new AppState(*m_preferences, m_settings, Api::Limits(), owner(), &m_networkRequests);
    return *m_appState;
}

VpnKeysProvider &StateObjects::vpnKeys()
{
    if (!m_vpnKeys)
        m_vpnKeys = m_factories.vpnKeys ? m_factories.vpnKeys(owner(), *m_preferences)
                                        : new VpnKeysProvider(*m_preferences, VpnKeyNew::kRequestTimeout, owner(),
                                                              VpnKeysProvider::Reading::atOnce, VpnKeysProvider::Access::readWrite,
                                                              VpnKeysProvider::Start::now, &m_networkRequests, keySources());
    return *m_vpnKeys;
}

ConnectionProvider &StateObjects::connection()
{
    if (!m_connection) {
        ConnectionProvider::Options options;
        options.requests = &m_networkRequests;
        options.probeUrl = m_settings.probeUrl;
        m_connection = m_factories.connection ? m_factories.connection(owner(), *m_preferences)
                                              : new ConnectionProvider(*m_preferences, options, owner());
    }
    return *m_connection;
}

AppVersionProvider &StateObjects::appVersion()
{
    if (!m_appVersion) {
        AppVersionProvider::Options options;
        options.requests = &m_networkRequests;
        options.admin = AdminApi::from(m_settings);
        m_appVersion = m_factories.appVersion ? m_factories.appVersion(owner(), *m_preferences)
                                              : new AppVersionProvider(*m_preferences, options, owner());
    }
    return *m_appVersion;
}

LinksProvider &StateObjects::links()
{
    if (!m_links) {
        LinksProvider::Options options;
        options.requests = &m_networkRequests;
        options.defaultLinks = m_settings.defaultLinks;
        options.admin = AdminApi::from(m_settings);
        m_links = m_factories.links ? m_factories.links(owner()) : new LinksProvider(options, owner());
    }
    return *m_links;
}

void StateObjects::createVpnKeys(bool storeHeldElsewhere)
{
    if (!m_vpnKeys && !m_factories.vpnKeys)
        m_vpnKeys =
            new VpnKeysProvider(*m_preferences, VpnKeyNew::kRequestTimeout, owner(), VpnKeysProvider::Reading::onWorker,
                                VpnKeysProvider::Access::readWrite,
                                storeHeldElsewhere ? VpnKeysProvider::Start::whenStoreAvailable : VpnKeysProvider::Start::now,
                                &m_networkRequests, keySources());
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
