/*
 * Turns the text of an Xray JSON configuration into an XrayConfig and refuses a document whose
 * checked parts have the wrong shape. parseXrayConfig hands parse to check::readConfig; parse then
 * takes the sections in an order set by their cross-references: outbounds, api, inbounds,
 * observatory and last routing, whose rules name tags gathered before. A path such as
 * outbounds[0].settings grows with the descent, so that a failure can name its place. Much of what
 * is checked is not stored: stream settings, for one, leave no trace in the result. The lookup
 * methods work on the filled structure, and parseDuration reads the probe interval.
 */
#include "xray_config.h"

#include "config_check.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace standin {

using nlohmann::json;

namespace {

using namespace check;

// Validates only; nothing is handed back. The tls, ws and xhttp blocks are checked whenever they
// are present, whatever network and security say, while realitySettings is demanded, and looked
// at, only when security is "reality".
void checkStreamSettings(const json &ss, const std::string &where)
{
    object(ss, where);
    if (ss.contains("network"))
        oneOf(string(ss["network"], where + ".network"),
              {"tcp", "raw", "ws", "xhttp", "splithttp", "grpc", "httpupgrade", "kcp", "mkcp", "h2", "http", "quic"},
              where + ".network");
    std::string security = "none";
    if (ss.contains("security"))
        security = string(ss["security"], where + ".security");
    // Also runs on the default, so a missing key counts as "none". An explicit empty string passes
    // too and asks for no realitySettings.
    oneOf(security, {"", "none", "tls", "reality"}, where + ".security");
    if (security == "reality") {
        const std::string w = where + ".realitySettings";
        const json &r = object(member(ss, where, "realitySettings"), w);
        string(member(r, w, "publicKey"), w + ".publicKey", true);
        string(member(r, w, "serverName"), w + ".serverName");
        string(member(r, w, "fingerprint"), w + ".fingerprint", true);
        // A null shortId counts as absent. The contains() test has to come first: operator[] on a
        // const json object must not be given a key that is not there.
        if (r.contains("shortId") && !r["shortId"].is_null())
            string(r["shortId"], w + ".shortId");
    }
    if (ss.contains("tlsSettings")) {
        const std::string w = where + ".tlsSettings";
        const json &t = object(ss["tlsSettings"], w);
        optionalBool(t, w, "allowInsecure", false);
        if (t.contains("serverName"))
            string(t["serverName"], w + ".serverName");
        if (t.contains("alpn"))
            strings(t["alpn"], w + ".alpn");
    }
    if (ss.contains("wsSettings")) {
        const std::string w = where + ".wsSettings";
        const json &ws = object(ss["wsSettings"], w);
        if (ws.contains("path"))
            string(ws["path"], w + ".path");
        if (ws.contains("headers")) {
            const json &h = object(ws["headers"], w + ".headers");
            // Header names are free, but each value must be a string. The path takes the header's
            // name, so the message can point at it without showing its value.
            for (auto it = h.begin(); it != h.end(); ++it)
                string(it.value(), w + ".headers." + it.key());
        }
    }
    if (ss.contains("xhttpSettings")) {
        const std::string w = where + ".xhttpSettings";
        const json &x = object(ss["xhttpSettings"], w);
        for (const char *key : {"host", "mode", "path"})
            if (x.contains(key) && !x[key].is_null())
                string(x[key], w + "." + key);
        // Either an integer or a string will do, since a range is written as text, such as
        // "100-200". The text itself is not parsed here.
        for (const char *key : {"scMaxConcurrentPosts", "scMaxEachPostBytes", "scMinPostsIntervalMs"})
            if (x.contains(key) && !x[key].is_number_integer() && !x[key].is_string())
                fail(w + "." + key, "not a number or range");
    }
}

// Checks one element of the outbounds array and keeps its tag and protocol. Only vless fills
// address and port, from the first user-bearing server entry; for other protocols they stay empty
// and 0, and the settings are not looked at.
XrayConfig::Outbound readOutbound(const json &o, const std::string &where)
{
    object(o, where);
    XrayConfig::Outbound out;
    out.protocol = string(member(o, where, "protocol"), where + ".protocol", true);
    oneOf(out.protocol, {"vless", "vmess", "trojan", "shadowsocks", "freedom", "blackhole", "dns", "socks", "http"},
          where + ".protocol");
    // The tag is optional. An outbound without one keeps an empty tag, which parse does not
    // register and select() passes over.
    if (o.contains("tag"))
        out.tag = string(o["tag"], where + ".tag");
    if (out.protocol == "vless") {
        const std::string ws = where + ".settings";
        const json &settings = object(member(o, where, "settings"), ws);
        const json &vnext = array(member(settings, ws, "vnext"), ws + ".vnext");
        // Has to come before vnext[0]: operator[] on a const json array does not check the index,
        // so the code below relies on fail() not returning. Servers after the first are ignored.
        if (vnext.empty())
            fail(ws + ".vnext", "no server");
        const std::string wv = ws + ".vnext[0]";
        const json &server = object(vnext[0], wv);
        out.address = string(member(server, wv, "address"), wv + ".address", true);
        out.port = port(member(server, wv, "port"), wv + ".port");
        const json &users = array(member(server, wv, "users"), wv + ".users");
        // The same guard for users[0]; later users are not checked.
        if (users.empty())
            fail(wv + ".users", "no user");
        const std::string wu = wv + ".users[0]";
        const json &user = object(users[0], wu);
        // The id must be there, but it is dropped after the check: Outbound has no field for it.
        string(member(user, wu, "id"), wu + ".id", true);
        if (user.contains("flow"))
            oneOf(string(user["flow"], wu + ".flow"), {"", "xtls-rprx-vision", "xtls-rprx-vision-udp443"}, wu + ".flow");
        if (user.contains("encryption"))
            oneOf(string(user["encryption"], wu + ".encryption"), {"none"}, wu + ".encryption");
    }
    if (o.contains("streamSettings"))
        checkStreamSettings(o["streamSettings"], where + ".streamSettings");
    if (o.contains("mux")) {
        const json &mux = object(o["mux"], where + ".mux");
        optionalBool(mux, where + ".mux", "enabled", false);
        // 8 passes, while 8.5 and "8" fail. The sign and size of the number are not examined.
        if (mux.contains("concurrency") && !mux["concurrency"].is_number_integer())
            fail(where + ".mux.concurrency", "not a number");
    }
    if (o.contains("fragment")) {
        const json &f = object(o["fragment"], where + ".fragment");
        for (const char *key : {"packets", "length", "interval"})
            if (f.contains(key))
                string(f[key], where + ".fragment." + key);
    }
    return out;
}

// Only inbounds and outbounds must exist; the other top-level sections are optional and leave the
// defaults of XrayConfig in place when absent.
XrayConfig parse(const json &doc)
{
    object(doc, "config");
    XrayConfig c;

    // The log and dns sections are checked for shape only; nothing from them reaches the result.
    if (doc.contains("log")) {
        const json &log = object(doc["log"], "log");
        if (log.contains("loglevel"))
            oneOf(string(log["loglevel"], "log.loglevel"), {"debug", "info", "warning", "error", "none"}, "log.loglevel");
    }
    if (doc.contains("dns")) {
        const json &dns = object(doc["dns"], "dns");
        if (dns.contains("servers")) {
            const json &servers = array(dns["servers"], "dns.servers");
            for (size_t i = 0; i < servers.size(); ++i) {
                const std::string w = "dns.servers[" + std::to_string(i) + "]";
                // A server is either a plain string, taken without a look at its text, or an
                // object that must have an address.
                if (servers[i].is_string())
                    continue;
                object(servers[i], w);
                string(member(servers[i], w, "address"), w + ".address", true);
                if (servers[i].contains("port"))
                    port(servers[i]["port"], w + ".port");
                if (servers[i].contains("domains"))
                    strings(servers[i]["domains"], w + ".domains");
            }
        }
        if (dns.contains("queryStrategy"))
            oneOf(string(dns["queryStrategy"], "dns.queryStrategy"), {"UseIP", "UseIPv4", "UseIPv6"}, "dns.queryStrategy");
    }

    // Outbounds first: inbound rules and balancers refer to their tags.
    std::set<std::string> outboundTags;
    const json &outbounds = array(member(doc, "config", "outbounds"), "outbounds");
    for (size_t i = 0; i < outbounds.size(); ++i) {
        const std::string w = "outbounds[" + std::to_string(i) + "]";
        XrayConfig::Outbound o = readOutbound(outbounds[i], w);
        // Empty tags stay out of the set, so several untagged outbounds can coexist. With two
        // outbounds tagged "proxy", the second insert() returns false in .second and the document
        // is refused.
        if (!o.tag.empty() && !outboundTags.insert(o.tag).second)
            fail(w + ".tag", "duplicate outbound tag");
        // Moving is fine here because the set holds its own copy of the tag. The vector keeps
        // document order, which select() passes on.
        c.outbounds.push_back(std::move(o));
    }

    // Stays empty without an api section; the code below takes an empty apiTag to mean that there
    // is no API.
    std::string apiTag;
    if (doc.contains("api")) {
        const json &api = object(doc["api"], "api");
        apiTag = string(member(api, "api", "tag"), "api.tag", true);
        c.apiServices = strings(member(api, "api", "services"), "api.services");
        for (size_t i = 0; i < c.apiServices.size(); ++i)
            oneOf(
                c.apiServices[i],
                {"HandlerService", "LoggerService", "StatsService", "RoutingService", "ObservatoryService", "ReflectionService"},
                "api.services[" + std::to_string(i) + "]");
        // A rule's outboundTag may name an outbound or the API, so one tag for both would be
        // ambiguous. The test needs the complete set of outbound tags, hence its place after their
        // loop.
        if (outboundTags.count(apiTag))
            fail("api.tag", "clashes with an outbound tag");
    }

    // Keeps every inbound, dokodemo-door included, until the routing rules have shown which one
    // serves the API. Only then are the proxy inbounds copied to the result.
    struct InboundInfo {
        std::string tag, protocol, listen;
        int port;
    };
    std::vector<InboundInfo> inbounds;
    std::set<std::string> inboundTags;
    std::set<int> ports;
    const json &ins = array(member(doc, "config", "inbounds"), "inbounds");
    for (size_t i = 0; i < ins.size(); ++i) {
        const std::string w = "inbounds[" + std::to_string(i) + "]";
        const json &in = object(ins[i], w);
        InboundInfo info;
        info.protocol = string(member(in, w, "protocol"), w + ".protocol", true);
        oneOf(info.protocol, {"http", "socks", "dokodemo-door", "mixed"}, w + ".protocol");
        info.port = port(member(in, w, "port"), w + ".port");
        // Ports are compared without the listen address: two inbounds on 1080 are refused even if
        // they listen on different addresses.
        if (!ports.insert(info.port).second)
            fail(w + ".port", "two inbounds on one port");
        info.listen = in.contains("listen") ? string(in["listen"], w + ".listen", true) : std::string("127.0.0.1");
        if (!isLoopback(info.listen))
            fail(w + ".listen", "the stand-in core listens on loopback only");
        if (in.contains("tag")) {
            info.tag = string(in["tag"], w + ".tag");
            if (!info.tag.empty() && !inboundTags.insert(info.tag).second)
                fail(w + ".tag", "duplicate inbound tag");
        }
        if (info.protocol == "http" || info.protocol == "socks" || info.protocol == "mixed") {
            if (in.contains("settings")) {
                const json &s = object(in["settings"], w + ".settings");
                if (s.contains("auth"))
                    oneOf(string(s["auth"], w + ".settings.auth"), {"noauth", "password"}, w + ".settings.auth");
                optionalBool(s, w + ".settings", "udp", false);
            }
        } else {
            // Given the protocols accepted above, only dokodemo-door gets here. Its settings
            // object is mandatory, unlike that of the proxy protocols, though the address inside
            // is optional.
            const json &s = object(member(in, w, "settings"), w + ".settings");
            if (s.contains("address"))
                string(s["address"], w + ".settings.address", true);
        }
        if (in.contains("sniffing")) {
            const json &sn = object(in["sniffing"], w + ".sniffing");
            optionalBool(sn, w + ".sniffing", "enabled", false);
            if (sn.contains("destOverride"))
                strings(sn["destOverride"], w + ".sniffing.destOverride");
        }
        inbounds.push_back(info);
    }

    // Read before routing, because a leastPing balancer is accepted only if hasObservatory is
    // already set.
    if (doc.contains("observatory")) {
        const json &obs = object(doc["observatory"], "observatory");
        c.hasObservatory = true;
        c.subjectSelector = strings(member(obs, "observatory", "subjectSelector"), "observatory.subjectSelector");
        if (obs.contains("probeURL"))
            c.probeUrl = string(obs["probeURL"], "observatory.probeURL", true);
        if (obs.contains("probeInterval")) {
            auto d = parseDuration(string(obs["probeInterval"], "observatory.probeInterval"));
            // Catches unreadable text as well as intervals that come to zero: "0s", but also
            // "500us", which is 0.5 ms and is cut to 0. Without the key the default of 60000 ms
            // stays.
            if (!d || d->count() <= 0)
                fail("observatory.probeInterval", "not a duration");
            c.probeInterval = *d;
        }
        c.enableConcurrency = optionalBool(obs, "observatory", "enableConcurrency", false);
    }

    // Filled by the balancers loop and consulted by the rules loop, so balancers must be read
    // first, wherever they stand in the document.
    std::set<std::string> balancerTags;
    if (doc.contains("routing")) {
        const json &routing = object(doc["routing"], "routing");
        if (routing.contains("domainStrategy"))
            oneOf(string(routing["domainStrategy"], "routing.domainStrategy"), {"AsIs", "IPIfNonMatch", "IPOnDemand"},
                  "routing.domainStrategy");
        if (routing.contains("balancers")) {
            const json &bs = array(routing["balancers"], "routing.balancers");
            for (size_t i = 0; i < bs.size(); ++i) {
                const std::string w = "routing.balancers[" + std::to_string(i) + "]";
                const json &b = object(bs[i], w);
                XrayConfig::Balancer bal;
                bal.tag = string(member(b, w, "tag"), w + ".tag", true);
                if (!balancerTags.insert(bal.tag).second)
                    fail(w + ".tag", "duplicate balancer tag");
                bal.selector = strings(member(b, w, "selector"), w + ".selector");
                // Holds when strategy is missing and also when it is an object without a type.
                bal.strategy = "random";
                if (b.contains("strategy")) {
                    const json &st = object(b["strategy"], w + ".strategy");
                    if (st.contains("type"))
                        bal.strategy = string(st["type"], w + ".strategy.type");
                    oneOf(bal.strategy, {"random", "roundRobin", "leastPing", "leastLoad"}, w + ".strategy.type");
                }
                if (bal.strategy == "leastPing" && !c.hasObservatory)
                    fail(w + ".strategy", "leastPing needs the observatory");
                c.balancers.push_back(std::move(bal));
            }
        }
        if (routing.contains("rules")) {
            const json &rules = array(routing["rules"], "routing.rules");
            for (size_t i = 0; i < rules.size(); ++i) {
                const std::string w = "routing.rules[" + std::to_string(i) + "]";
                const json &r = object(rules[i], w);
                if (r.contains("type"))
                    oneOf(string(r["type"], w + ".type"), {"field"}, w + ".type");
                const bool toOutbound = r.contains("outboundTag");
                const bool toBalancer = r.contains("balancerTag");
                // The two flags are equal when both keys are present or both are missing, and
                // either case is refused.
                if (toOutbound == toBalancer)
                    fail(w, "needs exactly one of outboundTag and balancerTag");
                if (toOutbound) {
                    const std::string t = string(r["outboundTag"], w + ".outboundTag", true);
                    // The API's tag is a valid target although no outbound carries it.
                    if (!outboundTags.count(t) && t != apiTag)
                        fail(w + ".outboundTag", "no such outbound");
                } else if (!balancerTags.count(string(r["balancerTag"], w + ".balancerTag", true))) {
                    fail(w + ".balancerTag", "no such balancer");
                }
                // A single port may be a number, 443; a range has to be text, "1000-2000", whose
                // content is not parsed here.
                if (r.contains("port") && !r["port"].is_number_integer() && !r["port"].is_string())
                    fail(w + ".port", "not a port or range");
                if (r.contains("network"))
                    string(r["network"], w + ".network");
                if (r.contains("protocol"))
                    strings(r["protocol"], w + ".protocol");
                if (r.contains("inboundTag")) {
                    const auto tags = strings(r["inboundTag"], w + ".inboundTag");
                    for (const std::string &t : tags)
                        if (!inboundTags.count(t))
                            fail(w + ".inboundTag", "no such inbound");
                    // The API is served on the inbounds routed to the api tag.
                    if (toOutbound && !apiTag.empty() && r["outboundTag"] == apiTag) {
                        // Finds the address of the API: a rule to the api tag that lists inbound
                        // tags gives the listen address and port of a dokodemo-door inbound among
                        // them. Inbounds of other protocols are passed over. If several match, the
                        // last one stays, as neither loop stops at the first.
                        for (const InboundInfo &in : inbounds)
                            if (std::find(tags.begin(), tags.end(), in.tag) != tags.end() && in.protocol == "dokodemo-door") {
                                c.apiListen = in.listen;
                                c.apiPort = in.port;
                            }
                    }
                }
                if (r.contains("ruleTag"))
                    string(r["ruleTag"], w + ".ruleTag");
            }
        }
    }
    // Can be decided only after all rules are read. A port still at its initial 0 means that no
    // rule led to a suitable inbound, also when routing is missing altogether.
    if (!apiTag.empty() && c.apiPort == 0)
        fail("api", "no dokodemo-door inbound is routed to the api tag");

    // The braces fill ProxyInbound by position, so the values must follow the order of its fields.
    for (const InboundInfo &in : inbounds)
        if (in.protocol != "dokodemo-door")
            c.proxyInbounds.push_back({in.tag, in.protocol, in.listen, in.port});
    return c;
}

} // namespace

// The comparison is exact, so letter case matters.
bool XrayConfig::hasService(const std::string &name) const
{
    return std::find(apiServices.begin(), apiServices.end(), name) != apiServices.end();
}

// The pointer leads into balancers: it holds only while this object lives and the vector is not
// changed. An unknown tag gives nullptr.
const XrayConfig::Balancer *XrayConfig::balancer(const std::string &tag) const
{
    for (const Balancer &b : balancers)
        if (b.tag == tag)
            return &b;
    return nullptr;
}

// The pointers lead into outbounds and become invalid when that vector changes or the object goes
// away. The prefix "proxy" takes "proxy-1" but not "prox", since compare() clips at the end of a
// shorter tag. An empty prefix takes every tagged outbound.
std::vector<const XrayConfig::Outbound *> XrayConfig::select(const std::vector<std::string> &prefixes) const
{
    std::vector<const Outbound *> out;
    for (const Outbound &o : outbounds) {
        if (o.tag.empty())
            continue;
        for (const std::string &p : prefixes)
            if (o.tag.compare(0, p.size(), p) == 0) {
                out.push_back(&o);
                // Keeps an outbound that matches several prefixes from being listed twice.
                break;
            }
    }
    return out;
}

std::optional<XrayConfig> parseXrayConfig(const std::string &text, std::string *error)
{
    return check::readConfig(text, error, parse);
}

// Adds up pairs of number and unit in milliseconds: "1m30s" gives 60000 + 30000 = 90000. Units may
// repeat and come in any order. Empty text, a sign, a space or a number without a unit gives
// nothing.
std::optional<std::chrono::milliseconds> parseDuration(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    double total = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        // The cast matters: isdigit() and isalpha() are undefined for a negative char, which a
        // non-ASCII byte can be.
        while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
            ++i;
        if (start == i)
            return std::nullopt;
        double value = 0;
        // stod() throws for a lone "." and for a number beyond the range of double; both count as
        // unreadable text.
        try {
            value = std::stod(text.substr(start, i - start));
        } catch (...) {
            return std::nullopt;
        }
        size_t unitStart = i;
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])))
            ++i;
        // All letters up to the next non-letter form the unit, so "5ms" is not taken for 5
        // minutes, and an unknown run such as "sec" is refused.
        const std::string unit = text.substr(unitStart, i - unitStart);
        if (unit == "h")
            total += value * 3600000.0;
        else if (unit == "m")
            total += value * 60000.0;
        else if (unit == "s")
            total += value * 1000.0;
        else if (unit == "ms")
            total += value;
        else if (unit == "us")
            total += value / 1000.0;
        else if (unit == "ns")
            total += value / 1000000.0;
        else
            return std::nullopt;
    }
    // The fraction is cut only from the sum: "1.5ms" gives 1, and "500us500us" gives 0.5 + 0.5 = 1
    // rather than 0.
    return std::chrono::milliseconds(static_cast<long long>(total));
}

} // namespace standin
