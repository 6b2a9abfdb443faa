#include "get_config.h"

#include "core/settings.h"

#include <exception>

namespace tovra {

namespace {

using J = OrderedJson;

constexpr const char *kBalancerTag = "auto-leastping";
constexpr const char *kProxyInboundTag = "socks-in";
constexpr const char *kApiInboundTag = "api-in";

J text(const QString &s)
{
    return J(toStd(s));
}
J optionalText(const std::optional<QString> &s)
{
    return s ? text(*s) : J(nullptr);
}

J streamSettings(const VlessStaticNew &e)
{
    J ss = J::object();
    ss["network"] = text(e.type);
    ss["security"] = text(e.security);
    if (e.security == QLatin1String("reality")) {
        J r = J::object();
        r["fingerprint"] = text(e.fingerprint);
        r["serverName"] = text(e.sni);
        r["publicKey"] = optionalText(e.publicKey);
        r["shortId"] = optionalText(e.shortId);
        ss["realitySettings"] = std::move(r);
    }
    if (e.security == QLatin1String("tls")) {
        J t = J::object();
        t["allowInsecure"] = false;
        t["serverName"] = text(e.sni);
        t["fingerprint"] = text(e.fingerprint);
        if (e.alpn) {
            J alpn = J::array();
            for (const QString &a : *e.alpn)
                alpn.push_back(text(a));
            t["alpn"] = std::move(alpn);
        }
        ss["tlsSettings"] = std::move(t);
    }
    if (e.type == QLatin1String("xhttp")) {
        J x = J::object();
        x["host"] = "";
        x["mode"] = e.xhttpParams ? text(e.xhttpParams->mode) : J(nullptr);
        x["path"] = e.xhttpParams ? text(e.xhttpParams->path) : J(nullptr);
        x["scMaxConcurrentPosts"] = 10;
        x["scMaxEachPostBytes"] = 1000000;
        x["scMinPostsIntervalMs"] = 30;
        ss["xhttpSettings"] = std::move(x);
    }
    if (e.type == QLatin1String("ws")) {
        J ws = J::object();
        ws["path"] = e.wsParams ? text(e.wsParams->path) : J("/");
        J headers = J::object();
        headers["Host"] = e.wsParams ? text(e.wsParams->host) : text(e.sni);
        ws["headers"] = std::move(headers);
        ss["wsSettings"] = std::move(ws);
    }
    return ss;
}

J vlessOutbound(const VlessStaticNew &e)
{
    J user = J::object();
    user["id"] = text(e.uuid);
    user["flow"] = text(e.flow.value_or(QString()));
    user["encryption"] = "none";
    J server = J::object();
    server["address"] = text(e.address);
    server["port"] = e.port;
    server["users"] = J::array({std::move(user)});
    J settings = J::object();
    settings["vnext"] = J::array({std::move(server)});

    J o = J::object();
    o["protocol"] = "vless";
    o["tag"] = text(e.tag);
    o["settings"] = std::move(settings);
    o["streamSettings"] = streamSettings(e);
    if (e.muxConcurrency) {
        J mux = J::object();
        mux["enabled"] = true;
        mux["concurrency"] = *e.muxConcurrency;
        o["mux"] = std::move(mux);
    }
    if (e.fragmentParams) {
        J f = J::object();
        f["packets"] = text(e.fragmentParams->packets);
        f["length"] = text(e.fragmentParams->length);
        f["interval"] = text(e.fragmentParams->interval);
        o["fragment"] = std::move(f);
    }
    return o;
}

bool excludedFromBalancer(const QString &title)
{
    for (const QString &word : GetConfig::kExcludedFromBalancer)
        if (title.contains(word, Qt::CaseSensitive))
            return true;
    return false;
}

J object(std::initializer_list<std::pair<const char *, J>> members)
{
    J o = J::object();
    for (const auto &[key, value] : members)
        o[key] = value;
    return o;
}

J xrayDocument(const VpnKeyNew &key, int inboundPort, int apiPort, bool proxyFlag, const QString &probeUrl)
{
    J outbounds = J::array();
    J allTags = J::array();
    J candidates = J::array();
    for (const VlessStaticPtr &entry : key.vlessStatics) {
        if (!entry)
            continue;
        outbounds.push_back(vlessOutbound(*entry));
        allTags.push_back(text(entry->tag));
        if (!excludedFromBalancer(entry->title))
            candidates.push_back(text(entry->tag));
    }
    outbounds.push_back(object({{"protocol", "dns"}, {"tag", "dns-out"}}));

    const J dnsServer1 = object({{"address", "1.1.1.1"}, {"port", 53}, {"domains", J::array()}});
    const J dnsServer2 = object({{"address", "8.8.8.8"}, {"port", 53}, {"domains", J::array()}});

    J proxyInbound = object({{"listen", "127.0.0.1"},
                             {"port", inboundPort},
                             {"protocol", proxyFlag ? "http" : "socks"},
                             {"settings", object({{"auth", "noauth"}, {"udp", true}})},
                             {"sniffing", object({{"enabled", true}, {"destOverride", J::array({"http", "tls"})}})},
                             {"tag", kProxyInboundTag}});
    J apiInbound = object({{"tag", kApiInboundTag},
                           {"listen", "127.0.0.1"},
                           {"port", apiPort},
                           {"protocol", "dokodemo-door"},
                           {"settings", object({{"address", "127.0.0.1"}})}});

    J rules = J::array();
    rules.push_back(object({{"type", "field"}, {"port", 53}, {"network", "udp,tcp"}, {"outboundTag", "dns-out"}}));
    rules.push_back(object({{"type", "field"}, {"protocol", J::array({"dns"})}, {"outboundTag", "dns-out"}}));
    rules.push_back(object({{"inboundTag", J::array({kApiInboundTag})}, {"outboundTag", "api"}}));
    rules.push_back(
        object({{"ruleTag", "mainrule"}, {"inboundTag", J::array({kProxyInboundTag})}, {"balancerTag", kBalancerTag}}));

    J doc = J::object();
    doc["keyID"] = text(key.id);
    doc["log"] = object({{"loglevel", "warning"}});
    doc["dns"] = object({{"servers", J::array({dnsServer1, dnsServer2})}, {"queryStrategy", "UseIP"}});
    doc["inbounds"] = J::array({std::move(proxyInbound), std::move(apiInbound)});
    doc["outbounds"] = std::move(outbounds);
    doc["api"] = object({{"tag", "api"}, {"services", J::array({"RoutingService", "ObservatoryService"})}});
    doc["observatory"] = object(
        {{"subjectSelector", allTags}, {"probeURL", text(probeUrl)}, {"probeInterval", "300s"}, {"enableConcurrency", true}});
    doc["routingSettings"] = object({{"enableStats", true}});
    doc["routing"] = object({{"domainStrategy", "IPIfNonMatch"},
                             {"balancers", J::array({object({{"tag", kBalancerTag},
                                                             {"selector", candidates.empty() ? allTags : candidates},
                                                             {"strategy", object({{"type", "leastPing"}})}})})},
                             {"rules", std::move(rules)}});
    return doc;
}

J tunDocument(int inboundPort, int controllerPort)
{
    J tun = object({{"tag", "tun-in"},
                    {"type", "tun"},
                    {"interface_name", "TovraVPN"},
                    {"domain_strategy", "prefer_ipv4"},
                    {"address", J::array({"172.17.0.1/30"})},
                    {"mtu", 1280},
                    {"stack", "system"},
                    {"auto_route", true},
                    {"strict_route", true},
                    {"sniff_override_destination", true}});
    J socksOut = object(
        {{"type", "socks"}, {"tag", "socks-out"}, {"server", "127.0.0.1"}, {"server_port", inboundPort}, {"version", "5"}});
    J rules = J::array();
    rules.push_back(object({{"process_name", J::array({"xray", "xray.exe"})}, {"outbound", "direct"}}));
    rules.push_back(object({{"network", "tcp,udp"}, {"outbound", "socks-out"}}));

    J doc = J::object();
    doc["log"] = object({{"disabled", false}, {"level", "warning"}, {"output", "lib_win/sing-box.log"}, {"timestamp", true}});
    doc["inbounds"] = J::array({std::move(tun)});
    doc["outbounds"] = J::array({std::move(socksOut), object({{"type", "direct"}, {"tag", "direct"}})});
    doc["route"] = object({{"auto_detect_interface", true}, {"rules", std::move(rules)}, {"final", "socks-out"}});
    doc["experimental"] =
        object({{"clash_api", object({{"external_controller", "127.0.0.1:" + std::to_string(controllerPort)}})}});
    return doc;
}

} // namespace

const QStringList GetConfig::kExcludedFromBalancer = {QStringLiteral("Russia"), QStringLiteral("Ukraine"),
                                                      QStringLiteral("Albania")};

Result<QString> GetConfig::xrayVless(const VpnKeyNew &key, int inboundPort, int apiPort, bool proxyFlag)
{
    const QString probeUrl = Settings::current().probeUrl;
    if (probeUrl.isEmpty())
        return Result<QString>::failure(QStringLiteral("the settings name no connectivity probe URL (\"probeUrl\")"));
    try {
        return Result<QString>::success(fromStd(xrayDocument(key, inboundPort, apiPort, proxyFlag, probeUrl).dump()));
    } catch (const std::exception &e) {
        return Result<QString>::failure(QString::fromUtf8(e.what()));
    }
}

Result<QString> GetConfig::singBoxTun(int inboundPort, int controllerPort)
{
    try {
        return Result<QString>::success(fromStd(tunDocument(inboundPort, controllerPort).dump()));
    } catch (const std::exception &e) {
        return Result<QString>::failure(QString::fromUtf8(e.what()));
    }
}

} // namespace tovra
