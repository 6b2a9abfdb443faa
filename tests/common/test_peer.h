#pragma once

// The one way tests reach private steps of the client's types: each type
// that tests must drive step by step names TestPeer its friend. The calls
// are templates, so a test includes only the headers of the types it uses.

namespace tovra {

struct TestPeer {
    // ConnectionProvider: the refresh's connectivity probe.
    template <class Provider> static auto checkConnection(Provider &p) { return p._checkConnection(); }
    // ConnectionProvider: the refresh's ping read.
    template <class Provider> static auto getPings(Provider &p) { return p._getPings(); }
    // ConnectionProvider: the refresh's balancer read.
    template <class Provider> static auto getCurrentVlessStatic(Provider &p) { return p._getCurrentVlessStatic(); }
    // LinksProvider: one fetch of the links.
    template <class Provider> static auto getLinks(Provider &p) { return p._getLinks(); }
};

} // namespace tovra
