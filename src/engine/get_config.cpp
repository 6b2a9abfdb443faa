#include "get_config.h"

#include "core/json_writer.h"

#include <exception>

namespace tovra {

namespace {

constexpr const char *kBalancerTag = "auto-leastping";
constexpr const char *kProxyInboundTag = "socks-in";
constexpr const char *kApiInboundTag = "api-in";

void optionalText(JsonWriter &w, std::string_view key, const std::optional<QString> &value)
{
    w.key(key);
    if (value)
        w.value(*value);
    else
        w.null();
}

void textList(JsonWriter &w, const QStringList &list)
{
    w.beginArray();
    for (const QString &s : list)
        w.value(s);
    w.endArray();
}

void streamSettings(JsonWriter &w, const VlessStaticNew &e)
{
    w.beginObject();
    w.member("network", e.type);
    w.member("security", e.security);
    if (e.security == QLatin1String("reality")) {
        w.key("realitySettings").beginObject();
        w.member("fingerprint", e.fingerprint);
        w.member("serverName", e.sni);
        optionalText(w, "publicKey", e.publicKey);
        optionalText(w, "shortId", e.shortId);
        w.endObject();
    }
    if (e.security == QLatin1String("tls")) {
        w.key("tlsSettings").beginObject();
        w.member("allowInsecure", false);
        w.member("serverName", e.sni);
        w.member("fingerprint", e.fingerprint);
        if (e.alpn) {
            w.key("alpn");
            textList(w, *e.alpn);
        }
        w.endObject();
    }
    if (e.type == QLatin1String("xhttp")) {
        // The three numbers are fixed, whatever the entry holds.
        w.key("xhttpSettings").beginObject();
        w.member("host", "");
        optionalText(w, "mode", e.xhttpParams ? std::optional<QString>(e.xhttpParams->mode) : std::nullopt);
        optionalText(w, "path", e.xhttpParams ? std::optional<QString>(e.xhttpParams->path) : std::nullopt);
        w.member("scMaxConcurrentPosts", 10);
        w.member("scMaxEachPostBytes", 1000000);
        w.member("scMinPostsIntervalMs", 30);
        w.endObject();
    }
    if (e.type == QLatin1String("ws")) {
        w.key("wsSettings").beginObject();
        if (e.wsParams)
            w.member("path", e.wsParams->path);
        else
            w.member("path", "/");
        w.key("headers").beginObject();
        w.member("Host", e.wsParams ? e.wsParams->host : e.sni);
        w.endObject();
        w.endObject();
    }
    w.endObject();
}

void vlessOutbound(JsonWriter &w, const VlessStaticNew &e)
{
    w.beginObject();
    w.member("protocol", "vless");
    w.member("tag", e.tag);
    w.key("settings").beginObject();
    w.key("vnext").beginArray().beginObject();
    w.member("address", e.address);
    w.member("port", e.port);
    w.key("users").beginArray().beginObject();
    w.member("id", e.uuid);
    w.member("flow", e.flow.value_or(QString()));
    w.member("encryption", "none");
    w.endObject().endArray(); // users
    w.endObject().endArray(); // vnext
    w.endObject();            // settings
    w.key("streamSettings");
    streamSettings(w, e);
    if (e.muxConcurrency) {
        w.key("mux").beginObject();
        w.member("enabled", true);
        w.member("concurrency", *e.muxConcurrency);
        w.endObject();
    }
    // On the outbound itself, beside "mux".
    if (e.fragmentParams) {
        w.key("fragment").beginObject();
        w.member("packets", e.fragmentParams->packets);
        w.member("length", e.fragmentParams->length);
        w.member("interval", e.fragmentParams->interval);
        w.endObject();
    }
    w.endObject();
}

bool excludedFromBalancer(const QString &title)
{
    for (const QString &word : GetConfig::kExcludedFromBalancer)
        if (title.contains(word, Qt::CaseSensitive))
            return true;
    return false;
}

void dnsServer(JsonWriter &w, const char *address)
{
    w.beginObject();
    w.member("address", address);
    w.member("port", 53);
    w.key("domains").beginArray().endArray();
    w.endObject();
}

std::string xrayDocument(const VpnKeyNew &key, int inboundPort, int apiPort, bool proxyFlag, const QString &probeUrl)
{
    JsonWriter w(2048 + key.vlessStatics.size() * 700);
    w.beginObject();
    w.member("keyID", key.id);
    w.key("log").beginObject().member("loglevel", "warning").endObject();

    w.key("dns").beginObject();
    w.key("servers").beginArray();
    dnsServer(w, "1.1.1.1");
    dnsServer(w, "8.8.8.8");
    w.endArray();
    w.member("queryStrategy", "UseIP");
    w.endObject();

    w.key("inbounds").beginArray();
    w.beginObject();
    w.member("listen", "127.0.0.1");
    w.member("port", inboundPort);
    w.member("protocol", proxyFlag ? "http" : "socks");
    w.key("settings").beginObject().member("auth", "noauth").member("udp", true).endObject();
    w.key("sniffing").beginObject().member("enabled", true);
    w.key("destOverride").beginArray().value("http").value("tls").endArray();
    w.endObject();
    w.member("tag", kProxyInboundTag);
    w.endObject();
    w.beginObject();
    w.member("tag", kApiInboundTag);
    w.member("listen", "127.0.0.1");
    w.member("port", apiPort);
    w.member("protocol", "dokodemo-door");
    w.key("settings").beginObject().member("address", "127.0.0.1").endObject();
    w.endObject();
    w.endArray();

    // One outbound per entry, in the key's present order; the tag lists fill alongside.
    QStringList allTags;
    QStringList candidates;
    w.key("outbounds").beginArray();
    for (const VlessStaticPtr &entry : key.vlessStatics) {
        if (!entry)
            continue;
        vlessOutbound(w, *entry);
        allTags << entry->tag;
        if (!excludedFromBalancer(entry->title))
            candidates << entry->tag;
    }
    w.beginObject().member("protocol", "dns").member("tag", "dns-out").endObject();
    w.endArray();

    w.key("api").beginObject().member("tag", "api");
    w.key("services").beginArray().value("RoutingService").value("ObservatoryService").endArray();
    w.endObject();

    w.key("observatory").beginObject();
    w.key("subjectSelector");
    textList(w, allTags);
    w.member("probeURL", probeUrl);
    w.member("probeInterval", "300s");
    w.member("enableConcurrency", true);
    w.endObject();

    w.key("routingSettings").beginObject().member("enableStats", true).endObject();

    w.key("routing").beginObject();
    w.member("domainStrategy", "IPIfNonMatch");
    w.key("balancers").beginArray().beginObject();
    w.member("tag", kBalancerTag);
    w.key("selector");
    textList(w, candidates.isEmpty() ? allTags : candidates);
    w.key("strategy").beginObject().member("type", "leastPing").endObject();
    w.endObject().endArray();
    w.key("rules").beginArray();
    w.beginObject().member("type", "field").member("port", 53).member("network", "udp,tcp").member("outboundTag", "dns-out");
    w.endObject();
    w.beginObject().member("type", "field");
    w.key("protocol").beginArray().value("dns").endArray();
    w.member("outboundTag", "dns-out").endObject();
    w.beginObject();
    w.key("inboundTag").beginArray().value(kApiInboundTag).endArray();
    w.member("outboundTag", "api").endObject();
    w.beginObject().member("ruleTag", "mainrule");
    w.key("inboundTag").beginArray().value(kProxyInboundTag).endArray();
    w.member("balancerTag", kBalancerTag).endObject();
    w.endArray();
    w.endObject(); // routing

    w.endObject();
    return w.text();
}

std::string tunDocument(int inboundPort, int controllerPort)
{
    JsonWriter w(1024);
    w.beginObject();
    w.key("log").beginObject();
    w.member("disabled", false).member("level", "warning").member("output", "lib_win/sing-box.log").member("timestamp", true);
    w.endObject();

    w.key("inbounds").beginArray().beginObject();
    w.member("tag", "tun-in");
    w.member("type", "tun");
    w.member("interface_name", "TovraVPN");
    w.member("domain_strategy", "prefer_ipv4");
    w.key("address").beginArray().value("172.17.0.1/30").endArray();
    w.member("mtu", 1280);
    w.member("stack", "system");
    w.member("auto_route", true);
    w.member("strict_route", true);
    w.member("sniff_override_destination", true);
    w.endObject().endArray();

    w.key("outbounds").beginArray();
    w.beginObject();
    w.member("type", "socks");
    w.member("tag", "socks-out");
    w.member("server", "127.0.0.1");
    w.member("server_port", inboundPort);
    w.member("version", "5"); // a text, not a number
    w.endObject();
    w.beginObject().member("type", "direct").member("tag", "direct").endObject();
    w.endArray();

    // The Xray core's own connections go out directly; everything else into its SOCKS inbound.
    w.key("route").beginObject();
    w.member("auto_detect_interface", true);
    w.key("rules").beginArray();
    w.beginObject();
    w.key("process_name").beginArray().value("xray").value("xray.exe").endArray();
    w.member("outbound", "direct").endObject();
    w.beginObject().member("network", "tcp,udp").member("outbound", "socks-out").endObject();
    w.endArray();
    w.member("final", "socks-out");
    w.endObject();

    w.key("experimental").beginObject().key("clash_api").beginObject();
    w.member("external_controller", "127.0.0.1:" + std::to_string(controllerPort));
    w.endObject().endObject();

    w.endObject();
    return w.text();
}

QString text(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

const QStringList GetConfig::kExcludedFromBalancer = {QStringLiteral("Russia"), QStringLiteral("Ukraine"),
                                                      QStringLiteral("Albania")};

Result<QString> GetConfig::xrayVless(const VpnKeyNew &key, int inboundPort, int apiPort, bool proxyFlag, const QString &probeUrl)
{
    if (probeUrl.isEmpty())
        return Result<QString>::failure(QStringLiteral("the settings name no connectivity probe URL (\"probeUrl\")"));
    try {
        return Result<QString>::success(text(xrayDocument(key, inboundPort, apiPort, proxyFlag, probeUrl)));
    } catch (const std::exception &e) {
        return Result<QString>::failure(QString::fromUtf8(e.what()));
    }
}

Result<QString> GetConfig::singBoxTun(int inboundPort, int controllerPort)
{
    try {
        return Result<QString>::success(text(tunDocument(inboundPort, controllerPort)));
    } catch (const std::exception &e) {
        return Result<QString>::failure(QString::fromUtf8(e.what()));
    }
}

} // namespace tovra
