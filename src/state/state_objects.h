#pragma once

#include "backend/app_config.h"
#include "backend/network_requests.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "keys/vpn_key.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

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
// factories before anything asks for them; a factory is handed the
// registry's preference store for the objects that read or write it, and an
// object a factory makes is handed networkRequests() only where the factory
// passes it.
class StateObjects {
public:
    struct Factories {
        std::function<AppState *(QObject *owner, Preferences &preferences)> appState;
        std::function<VpnKeysProvider *(QObject *owner, Preferences &preferences)> vpnKeys;
        std::function<ConnectionProvider *(QObject *owner, Preferences &preferences)> connection;
        std::function<AppVersionProvider *(QObject *owner, Preferences &preferences)> appVersion;
        std::function<LinksProvider *(QObject *owner)> links;
    };

    // `owner` becomes the parent of every object made (the application object
    // when none is given). The preference store of the run is made first,
    // taking `preload` (the file read ahead while the process started).
    explicit StateObjects(Factories factories = Factories(), QObject *owner = nullptr,
                          PreferencePreload preload = PreferencePreload());
    StateObjects(const StateObjects &) = delete;
    StateObjects &operator=(const StateObjects &) = delete;
    // Destroys the objects still there (destroyAll()) before the store they
    // read.
    ~StateObjects();

    // The preference store of the run; every object made here reads and
    // writes this one.
    Preferences &preferences() { return *m_preferences; }

    // The application's settings; the platform entry sets them before the
    // window is made.
    AppConfig &appConfig() { return m_appConfig; }
    // The run's one registry of requests: the objects made here follow
    // their requests with it; the platform entry holds it during start-up
    // and closes and drains it at the end.
    NetworkRequests &networkRequests() { return m_networkRequests; }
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

    // First: it outlives every object below.
    std::unique_ptr<Preferences> m_preferences;
    Factories m_factories;
    AppConfig m_appConfig;
    // Before the objects: it outlives them.
    NetworkRequests m_networkRequests;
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
