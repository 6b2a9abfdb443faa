#pragma once

#include "backend/app_config.h"
#include "core/settings.h"
#include "keys/vpn_key.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace tovra {

class AllowedDomains;
class AppState;
class AppVersionProvider;
class ConnectionProvider;
class LinksProvider;
class VpnKeysProvider;

// The five long-lived state objects of the run, in one place, with the
// installation's settings they are made from and the allowed-domain list.
// Screens receive the registry as a constructor argument and ask it for the
// object they read; each object is made when it is first asked for (the key
// store earlier, by the start-up sequence) and then lives as long as the
// registry's owner.
//
// Tests put in their own objects (short waits, no native calls) through the
// factories before anything asks for them.
class StateObjects {
public:
    struct Factories {
        std::function<AppState *(QObject *owner)> appState;
        std::function<VpnKeysProvider *(QObject *owner)> vpnKeys;
        std::function<ConnectionProvider *(QObject *owner)> connection;
        std::function<AppVersionProvider *(QObject *owner)> appVersion;
        std::function<LinksProvider *(QObject *owner)> links;
    };

    // `owner` becomes the parent of every object made (the application object
    // when none is given).
    explicit StateObjects(Factories factories = Factories(), QObject *owner = nullptr);
    StateObjects(const StateObjects &) = delete;
    StateObjects &operator=(const StateObjects &) = delete;
    ~StateObjects();

    // The application's settings; the platform entry sets them before the
    // window is made.
    AppConfig &appConfig() { return m_appConfig; }
    // The installation's settings, read once at start-up; the platform entry
    // sets them before the window is made, and the objects made afterwards
    // take what they need of them.
    const Settings &settings() const { return m_settings; }
    void setSettings(Settings settings) { m_settings = std::move(settings); }
    // The service's key hosts, refreshed from start-up on (the start-up
    // sequence starts them); made with the settings when first asked for.
    AllowedDomains &allowedDomains();
    // How the service's keys are told and fetched: the allowed domains and
    // the settings' subscription mirrors.
    KeySources keySources();
    AppState &appState();
    VpnKeysProvider &vpnKeys();
    ConnectionProvider &connection();
    AppVersionProvider &appVersion();
    LinksProvider &links();

    // The key store is made during start-up, before the root screen; its
    // loading starts at once, and the stored list is read on a worker
    // thread: the window's first frame does not wait for it. While another
    // process holds the store, loading waits for storeAvailable().
    void createVpnKeys(bool storeHeldElsewhere = false);

    // Whether an object has been made yet (first use has not happened).
    bool hasConnection() const { return !m_connection.isNull(); }
    bool hasAppVersion() const { return !m_appVersion.isNull(); }
    bool hasLinks() const { return !m_links.isNull(); }

    // The end of the process (after the event loop): destroys the objects
    // made so far, and with them their network clients.
    void destroyAll();

private:
    QObject *owner() const;

    Factories m_factories;
    AppConfig m_appConfig;
    Settings m_settings;
    QPointer<QObject> m_owner;
    QPointer<AllowedDomains> m_allowedDomains;
    QPointer<AppState> m_appState;
    QPointer<VpnKeysProvider> m_vpnKeys;
    QPointer<ConnectionProvider> m_connection;
    QPointer<AppVersionProvider> m_appVersion;
    QPointer<LinksProvider> m_links;
};

} // namespace tovra
