#pragma once

// The one way tests, benchmarks and the screenshot tool reach the client's
// private parts: each type names TestPeer its friend. Two kinds of call:
// - private steps a test drives one by one (the refresh's probe, ping and
//   balancer reads, one links fetch);
// - setters of the long-lived state objects' data (a connection state
//   without cores, an offered release without the back-end, the key store's
//   loading flag), each followed by the object's notify.
// The calls are templates, so a user includes only the headers of the types
// it passes in.

#include <QObject>

#include <optional>
#include <utility>

namespace tovra {

struct TestPeer {
    // ConnectionProvider: the refresh's connectivity probe.
    template <class Provider> static auto checkConnection(Provider &p) { return p.m_monitor.checkConnection(); }
    // ConnectionProvider: the refresh's ping read.
    template <class Provider> static auto getPings(Provider &p) { return p.m_monitor.getPings(); }
    // ConnectionProvider: the refresh's balancer read.
    template <class Provider> static auto getCurrentVlessStatic(Provider &p) { return p.m_monitor.getCurrentVlessStatic(); }
    // LinksProvider: one fetch of the links.
    template <class Provider> static auto getLinks(Provider &p) { return p._getLinks(); }

    // ConnectionProvider: the state, current key and probe result.
    template <class Provider, class State, class Key = std::nullptr_t>
    static void setConnection(Provider &c, State state, Key key = nullptr, bool working = true)
    {
        c.m_state = state;
        c.m_currentKey = std::move(key);
        c.m_isConnectionWorking = working;
        emit c.changed();
    }
    // ConnectionProvider: a pending error text.
    template <class Provider, class Text> static void setError(Provider &c, const Text &text)
    {
        c.m_errorText = text;
        emit c.changed();
    }
    // ConnectionProvider: the connectivity probe's URL from now on.
    template <class Provider, class Text> static void setProbeUrl(Provider &c, const Text &url) { c.m_options.probeUrl = url; }
    // ConnectionProvider: stops the 10-second refresh (no probe or gRPC read).
    template <class Provider> static void stopRefresh(Provider &c) { c.m_monitor.stop(); }

    // AppVersionProvider: the three release records of the version check.
    template <class Provider, class Current, class Newer, class Older = std::nullopt_t>
    static void setReleases(Provider &a, Current current, Newer newer, Older older = std::nullopt)
    {
        a.m_currentRelease = std::move(current);
        a.m_newRelease = std::move(newer);
        a.m_oldRelease = std::move(older);
        emit a.changed();
    }
    template <class Provider> static void setReceiveBeta(Provider &a, bool value)
    {
        a.m_isReceiveBeta = value;
        emit a.changed();
    }

    // VpnKeysProvider: the loading flag, and whether the stored keys have been read.
    template <class Provider> static void setLoading(Provider &k, bool loading)
    {
        k.m_isLoading = loading;
        emit k.changed();
    }
    template <class Provider> static void setLoaded(Provider &k, bool loaded)
    {
        k.m_isLoaded = loaded;
        emit k.changed();
    }
};

} // namespace tovra
