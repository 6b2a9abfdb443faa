#include "singbox_config.h"

#include "config_check.h"

#include <QHostAddress>
#include <QString>

#include <algorithm>
#include <set>

namespace standin {

using nlohmann::json;

namespace {

using namespace check;

// A text or a list of texts ("Listable" in sing-box's options).
void listable(const json &v, const std::string &where)
{
    if (!v.is_string())
        strings(v, where);
}

void checkTun(const json &in, const std::string &w)
{
    if (in.contains("interface_name"))
        string(in["interface_name"], w + ".interface_name", true);
    if (in.contains("address")) {
        const json &addresses = array(in["address"], w + ".address");
        for (size_t i = 0; i < addresses.size(); ++i) {
            const std::string wa = w + ".address[" + std::to_string(i) + "]";
            const auto subnet = QHostAddress::parseSubnet(QString::fromStdString(string(addresses[i], wa)));
            if (subnet.first.isNull())
                fail(wa, "not an address prefix");
        }
    }
    if (in.contains("mtu")) {
        if (!in["mtu"].is_number_integer() || in["mtu"].get<long long>() < 576 || in["mtu"].get<long long>() > 65535)
            fail(w + ".mtu", "not an MTU");
    }
    if (in.contains("stack"))
        oneOf(string(in["stack"], w + ".stack"), {"system", "gvisor", "mixed"}, w + ".stack");
    if (in.contains("domain_strategy"))
        oneOf(string(in["domain_strategy"], w + ".domain_strategy"), {"", "prefer_ipv4", "prefer_ipv6", "ipv4_only", "ipv6_only"},
              w + ".domain_strategy");
    for (const char *key : {"auto_route", "strict_route", "sniff", "sniff_override_destination", "endpoint_independent_nat"})
        optionalBool(in, w, key);
}

// The texts of a listable value.
std::vector<std::string> texts(const json &v)
{
    if (v.is_string())
        return {v.get<std::string>()};
    std::vector<std::string> out;
    for (const json &e : v)
        if (e.is_string())
            out.push_back(e.get<std::string>());
    return out;
}

bool contains(const std::vector<std::string> &list, const std::string &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether a route rule takes a TCP flow of the TUN inbound: it may name the
// network and the inbound, nothing else (a stand-in flow has no process,
// domain, address or protocol to match).
bool matchesTunTcp(const json &rule, const std::string &tunTag)
{
    for (auto it = rule.begin(); it != rule.end(); ++it) {
        const std::string &key = it.key();
        if (key == "outbound")
            continue;
        if (key == "network") {
            std::vector<std::string> networks;
            for (const std::string &t : texts(*it)) {
                // "tcp,udp" as one text, as the configuration writes it.
                size_t from = 0;
                for (size_t comma; (comma = t.find(',', from)) != std::string::npos; from = comma + 1)
                    networks.push_back(t.substr(from, comma - from));
                networks.push_back(t.substr(from));
            }
            if (!contains(networks, "tcp"))
                return false;
            continue;
        }
        if (key == "inbound") {
            if (!contains(texts(*it), tunTag))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

SingBoxConfig parse(const json &doc)
{
    object(doc, "config");
    SingBoxConfig c;

    if (doc.contains("log")) {
        const json &log = object(doc["log"], "log");
        optionalBool(log, "log", "disabled");
        optionalBool(log, "log", "timestamp");
        c.logDisabled = log.value("disabled", false);
        c.logTimestamp = log.value("timestamp", false);
        if (log.contains("level")) {
            c.logLevel = string(log["level"], "log.level");
            oneOf(c.logLevel, {"trace", "debug", "info", "warn", "warning", "error", "fatal", "panic"}, "log.level");
            if (c.logLevel == "warning")
                c.logLevel = "warn";
        }
        if (log.contains("output"))
            c.logOutput = string(log["output"], "log.output");
    }

    std::set<std::string> inboundTags;
    if (doc.contains("inbounds")) {
        const json &ins = array(doc["inbounds"], "inbounds");
        for (size_t i = 0; i < ins.size(); ++i) {
            const std::string w = "inbounds[" + std::to_string(i) + "]";
            const json &in = object(ins[i], w);
            const std::string type = string(member(in, w, "type"), w + ".type", true);
            oneOf(type, {"tun", "mixed", "socks", "http", "direct"}, w + ".type");
            const std::string tag = in.contains("tag") ? string(in["tag"], w + ".tag") : std::string();
            if (in.contains("tag") && !inboundTags.insert(tag).second)
                fail(w + ".tag", "duplicate inbound tag");
            if (type == "tun") {
                checkTun(in, w);
                if (!c.hasTun) {
                    c.hasTun = true;
                    c.tunTag = tag;
                }
            }
            else if (in.contains("listen_port"))
                port(in["listen_port"], w + ".listen_port");
        }
    }

    std::set<std::string> outboundTags;
    if (doc.contains("outbounds")) {
        const json &outs = array(doc["outbounds"], "outbounds");
        for (size_t i = 0; i < outs.size(); ++i) {
            const std::string w = "outbounds[" + std::to_string(i) + "]";
            const json &out = object(outs[i], w);
            const std::string type = string(member(out, w, "type"), w + ".type", true);
            oneOf(type, {"direct", "block", "dns", "socks", "http", "selector"}, w + ".type");
            const std::string tag = out.contains("tag") ? string(out["tag"], w + ".tag") : type;
            if (!outboundTags.insert(tag).second)
                fail(w + ".tag", "duplicate outbound tag");
            SingBoxConfig::Outbound o{tag, type, {}, 0};
            if (type == "socks" || type == "http") {
                o.server = string(member(out, w, "server"), w + ".server", true);
                o.serverPort = port(member(out, w, "server_port"), w + ".server_port");
            }
            c.outbounds.push_back(o);
            if (type == "socks" && out.contains("version"))
                oneOf(string(out["version"], w + ".version"), {"4", "4a", "5"}, w + ".version");
        }
    }
    if (outboundTags.empty())
        outboundTags.insert("direct"); // the default outbound

    if (!c.outbounds.empty())
        c.tcpOutbound = c.outbounds.front().tag;
    if (doc.contains("route")) {
        const json &route = object(doc["route"], "route");
        bool matched = false;
        optionalBool(route, "route", "auto_detect_interface");
        if (route.contains("rules")) {
            const json &rules = array(route["rules"], "route.rules");
            for (size_t i = 0; i < rules.size(); ++i) {
                const std::string w = "route.rules[" + std::to_string(i) + "]";
                const json &r = object(rules[i], w);
                const std::string outbound = string(member(r, w, "outbound"), w + ".outbound", true);
                if (!outboundTags.count(outbound))
                    fail(w + ".outbound", "no such outbound");
                for (const char *key : {"process_name", "network", "domain", "domain_suffix", "ip_cidr", "protocol"})
                    if (r.contains(key))
                        listable(r[key], w + "." + key);
                if (r.contains("inbound")) {
                    listable(r["inbound"], w + ".inbound");
                }
                if (!matched && matchesTunTcp(r, c.tunTag)) {
                    matched = true;
                    c.tcpOutbound = outbound;
                }
            }
        }
        if (route.contains("final")) {
            const std::string final = string(route["final"], "route.final", true);
            if (!outboundTags.count(final))
                fail("route.final", "no such outbound");
            if (!matched)
                c.tcpOutbound = final;
        }
    }

    if (doc.contains("experimental")) {
        const json &ex = object(doc["experimental"], "experimental");
        if (ex.contains("clash_api")) {
            const std::string w = "experimental.clash_api";
            const json &api = object(ex["clash_api"], w);
            if (api.contains("external_controller")) {
                const std::string ctl = string(api["external_controller"], w + ".external_controller", true);
                const auto colon = ctl.rfind(':');
                if (colon == std::string::npos || colon == 0)
                    fail(w + ".external_controller", "not host:port");
                std::string host = ctl.substr(0, colon);
                if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                    host = host.substr(1, host.size() - 2);
                // The stand-in's controller needs no secret: it stays on loopback.
                if (!isLoopback(host))
                    fail(w + ".external_controller", "the stand-in listens on loopback only");
                const std::string portText = ctl.substr(colon + 1);
                if (portText.empty() || portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5)
                    fail(w + ".external_controller", "not host:port");
                c.controllerHost = host;
                c.controllerPort = port(json(std::stoi(portText)), w + ".external_controller");
            }
        }
    }
    return c;
}

} // namespace

std::optional<SingBoxConfig> parseSingBoxConfig(const std::string &text, std::string *error)
{
    return check::readConfig(text, error, parse);
}

} // namespace standin
