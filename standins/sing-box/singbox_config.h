#pragma once

#include <optional>
#include <string>
#include <vector>

namespace standin {

// What the stand-in sing-box takes from its JSON configuration. Reading it
// checks the structure of the log, inbounds, outbounds, route and Clash API
// sections; other keys are ignored.
struct SingBoxConfig {
    bool logDisabled = false;
    std::string logLevel = "info";
    std::string logOutput; // empty: standard error
    bool logTimestamp = false;
    std::string controllerHost; // empty: no Clash API
    int controllerPort = 0;

    struct Outbound {
        std::string tag;
        std::string type;
        std::string server; // socks and http
        int serverPort = 0;
    };
    std::vector<Outbound> outbounds;
    std::string tunTag;      // the TUN inbound's tag; empty: no TUN inbound
    bool hasTun = false;
    // The outbound that TCP flows from the TUN inbound take: the first rule
    // that matches such a flow by its network and inbound only (rules on
    // process, domain, address or protocol never match a stand-in flow), else
    // "final", else the first outbound, else "direct".
    std::string tcpOutbound = "direct";

    const Outbound *outbound(const std::string &tag) const
    {
        for (const Outbound &o : outbounds)
            if (o.tag == tag)
                return &o;
        return nullptr;
    }
};

// Parses and checks the document. On a problem returns nothing and sets
// *error to a description naming the place.
std::optional<SingBoxConfig> parseSingBoxConfig(const std::string &text, std::string *error);

} // namespace standin
