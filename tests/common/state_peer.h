#pragma once

// Sets the long-lived state objects' data directly, for tests, benchmarks and
// the screenshot tool: a connection state without cores, an offered release
// without the back-end, the key store's loading flag.

#include "backend/app_version_provider.h"
#include "backend/links_provider.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"

namespace tovra {

struct StatePeer {
    // The controller's state, current key and probe result, then a notify.
    static void setConnection(ConnectionProvider &c, ConnectionProviderState state, VpnKeyPtr key = nullptr,
                              bool working = true)
    {
        c.m_state = state;
        c.m_currentKey = std::move(key);
        c.m_isConnectionWorking = working;
        emit c.changed();
    }
    // A pending error text, then a notify.
    static void setError(ConnectionProvider &c, const QString &text)
    {
        c.m_errorText = text;
        emit c.changed();
    }
    // Stops the controller's 10-second refresh (no probe or gRPC read).
    static void stopRefresh(ConnectionProvider &c) { c.m_refreshTimer.stop(); }

    // The three release records of the version check, then a notify.
    static void setReleases(AppVersionProvider &a, std::optional<AppVersion> current,
                            std::optional<AppVersion> newer, std::optional<AppVersion> older = std::nullopt)
    {
        a.m_currentRelease = std::move(current);
        a.m_newRelease = std::move(newer);
        a.m_oldRelease = std::move(older);
        emit a.changed();
    }
    static void setReceiveBeta(AppVersionProvider &a, bool value)
    {
        a.m_isReceiveBeta = value;
        emit a.changed();
    }

    // The key store's loading flag, then a notify.
    static void setLoading(VpnKeysProvider &k, bool loading)
    {
        k.m_isLoading = loading;
        emit k.changed();
    }
};

} // namespace tovra
