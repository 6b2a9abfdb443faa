#pragma once

#include "core/result.h"
#include "keys/vpn_key.h"

#include <QString>

namespace tovra {

// The two configuration documents of a connection: the Xray core's and, in
// VPN mode, sing-box's. Both are compact JSON with their keys in a fixed
// order. They hold the key's user ids: write them owner-only, never log them.
class GetConfig {
public:
    // Title texts that keep an entry out of the balancer's own choice (it can
    // still be picked by hand).
    static const QStringList kExcludedFromBalancer;

    // The Xray core's configuration for one key: the local proxy inbound
    // ("http" when proxyFlag, else "socks") at inboundPort, the gRPC API at
    // apiPort, one VLESS outbound per server entry, the least-ping balancer and
    // the observatory probing `probeUrl` (settings "probeUrl"; empty fails).
    static Result<QString> xrayVless(const VpnKeyNew &key, int inboundPort, int apiPort, bool proxyFlag, const QString &probeUrl);

    // sing-box's TUN configuration sending everything but the Xray core's own
    // traffic into Xray's SOCKS inbound, with the Clash API at controllerPort.
    static Result<QString> singBoxTun(int inboundPort, int controllerPort);
};

} // namespace tovra
