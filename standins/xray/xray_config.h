#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// What the stand-in core takes from an Xray JSON configuration. Reading it
// checks the structure of the parts the core acts on (inbounds, outbounds,
// api, observatory, routing balancers and rules); anything else is ignored,
// as the real core ignores keys it does not know.
struct XrayConfig {
    struct ProxyInbound {
        std::string tag;
        std::string protocol; // "http" or "socks"
        std::string listen;
        int port = 0;
    };
    struct Outbound {
        std::string tag;
        std::string protocol;
        std::string address; // vless: the server to probe
        int port = 0;
    };
    struct Balancer {
        std::string tag;
        std::vector<std::string> selector; // tag prefixes
        std::string strategy;              // "leastPing", "random", ...
    };

    std::vector<ProxyInbound> proxyInbounds;
    std::string apiListen;
    int apiPort = 0; // 0: no API
    std::vector<std::string> apiServices;
    std::vector<Outbound> outbounds;
    bool hasObservatory = false;
    std::vector<std::string> subjectSelector; // tag prefixes
    std::string probeUrl;
    std::chrono::milliseconds probeInterval{60000};
    bool enableConcurrency = false;
    std::vector<Balancer> balancers;

    bool hasService(const std::string &name) const;
    const Balancer *balancer(const std::string &tag) const;
    // Outbounds whose tag starts with one of the prefixes, in outbound order.
    std::vector<const Outbound *> select(const std::vector<std::string> &prefixes) const;
};

// Parses and checks the document. On a problem returns nothing and sets
// *error to a description naming the place (never a value: the document
// holds user ids).
std::optional<XrayConfig> parseXrayConfig(const std::string &text, std::string *error);

// Go-style durations as the core writes them: "300s", "1m30s", "500ms", "2h".
std::optional<std::chrono::milliseconds> parseDuration(const std::string &text);

} // namespace standin
