// The two configuration documents, byte for byte.

#include "test_support.h"

#include "core/settings.h"
#include "engine/get_config.h"

#include <QtTest>

#include <nlohmann/json.hpp>

using namespace tovra;

namespace {

const QString kProbe = QStringLiteral("http://probe.example.invalid/generate_204");

VlessStaticPtr entry(const QString &tag, const QString &title)
{
    auto e = std::make_shared<VlessStaticNew>();
    e->staticLink = QStringLiteral("vless://secret@host:1#") + title;
    e->tag = tag;
    e->title = title;
    e->address = QStringLiteral("server.example.invalid");
    e->port = 443;
    e->uuid = QStringLiteral("00000000-0000-4000-8000-000000000000");
    e->sni = QStringLiteral("sni.example.com");
    e->security = QStringLiteral("reality");
    e->publicKey = QStringLiteral("PK");
    e->fingerprint = QStringLiteral("chrome");
    e->type = QStringLiteral("tcp");
    return e;
}

// One REALITY entry with mux and fragment, one TLS entry with alpn over ws,
// one xhttp entry without parameters (titled so that the balancer leaves it out).
VpnKeyNew smallKey()
{
    VpnKeyNew key;
    key.id = QStringLiteral("key-1");
    key.title = QStringLiteral("Home");

    auto reality = entry(QStringLiteral("tag-reality"), QStringLiteral("Netherlands 1"));
    reality->address = QStringLiteral("nl.example.invalid");
    reality->uuid = QStringLiteral("11111111-1111-4111-8111-111111111111");
    reality->sni = QStringLiteral("www.example.com");
    reality->publicKey = QStringLiteral("PUBKEY");
    reality->shortId = QStringLiteral("ab12");
    reality->flow = QStringLiteral("xtls-rprx-vision");
    reality->muxConcurrency = 8;
    reality->fragmentParams = FragmentParams{QStringLiteral("tlshello"), QStringLiteral("100-200"), QStringLiteral("10-20")};

    auto tls = entry(QStringLiteral("tag-tls"), QStringLiteral("Germany 2"));
    tls->address = QStringLiteral("de.example.invalid");
    tls->port = 8443;
    tls->uuid = QStringLiteral("22222222-2222-4222-8222-222222222222");
    tls->sni = QStringLiteral("de.example.com");
    tls->security = QStringLiteral("tls");
    tls->publicKey.reset();
    tls->fingerprint = QStringLiteral("firefox");
    tls->type = QStringLiteral("ws");
    tls->wsParams = WsParams{QStringLiteral("/ws"), QStringLiteral("cdn.example.com")};
    tls->alpn = QStringList{QStringLiteral("h2"), QStringLiteral("http/1.1")};

    auto xhttp = entry(QStringLiteral("tag-xhttp"), QStringLiteral("Russia 3"));
    xhttp->address = QStringLiteral("ru.example.invalid");
    xhttp->port = 2053;
    xhttp->uuid = QStringLiteral("33333333-3333-4333-8333-333333333333");
    xhttp->sni = QStringLiteral("ru.example.com");
    xhttp->publicKey = QStringLiteral("PK3");
    xhttp->type = QStringLiteral("xhttp");

    key.vlessStatics = {reality, tls, xhttp};
    return key;
}

// Written by hand from the document's description.
const char *const kSmallKeyProxy =
    R"({"keyID":"key-1","log":{"loglevel":"warning"},)"
    R"("dns":{"servers":[{"address":"1.1.1.1","port":53,"domains":[]},{"address":"8.8.8.8","port":53,"domains":[]}],"queryStrategy":"UseIP"},)"
    R"("inbounds":[)"
    R"({"listen":"127.0.0.1","port":13100,"protocol":"http","settings":{"auth":"noauth","udp":true},"sniffing":{"enabled":true,"destOverride":["http","tls"]},"tag":"socks-in"},)"
    R"({"tag":"api-in","listen":"127.0.0.1","port":13200,"protocol":"dokodemo-door","settings":{"address":"127.0.0.1"}}],)"
    R"("outbounds":[)"
    R"({"protocol":"vless","tag":"tag-reality","settings":{"vnext":[{"address":"nl.example.invalid","port":443,"users":[{"id":"11111111-1111-4111-8111-111111111111","flow":"xtls-rprx-vision","encryption":"none"}]}]},)"
    R"("streamSettings":{"network":"tcp","security":"reality","realitySettings":{"fingerprint":"chrome","serverName":"www.example.com","publicKey":"PUBKEY","shortId":"ab12"}},)"
    R"("mux":{"enabled":true,"concurrency":8},"fragment":{"packets":"tlshello","length":"100-200","interval":"10-20"}},)"
    R"({"protocol":"vless","tag":"tag-tls","settings":{"vnext":[{"address":"de.example.invalid","port":8443,"users":[{"id":"22222222-2222-4222-8222-222222222222","flow":"","encryption":"none"}]}]},)"
    R"("streamSettings":{"network":"ws","security":"tls","tlsSettings":{"allowInsecure":false,"serverName":"de.example.com","fingerprint":"firefox","alpn":["h2","http/1.1"]},)"
    R"("wsSettings":{"path":"/ws","headers":{"Host":"cdn.example.com"}}}},)"
    R"({"protocol":"vless","tag":"tag-xhttp","settings":{"vnext":[{"address":"ru.example.invalid","port":2053,"users":[{"id":"33333333-3333-4333-8333-333333333333","flow":"","encryption":"none"}]}]},)"
    R"("streamSettings":{"network":"xhttp","security":"reality","realitySettings":{"fingerprint":"chrome","serverName":"ru.example.com","publicKey":"PK3","shortId":null},)"
    R"("xhttpSettings":{"host":"","mode":null,"path":null,"scMaxConcurrentPosts":10,"scMaxEachPostBytes":1000000,"scMinPostsIntervalMs":30}}},)"
    R"({"protocol":"dns","tag":"dns-out"}],)"
    R"("api":{"tag":"api","services":["RoutingService","ObservatoryService"]},)"
    R"("observatory":{"subjectSelector":["tag-reality","tag-tls","tag-xhttp"],"probeURL":"http://probe.example.invalid/generate_204","probeInterval":"300s","enableConcurrency":true},)"
    R"("routingSettings":{"enableStats":true},)"
    R"("routing":{"domainStrategy":"IPIfNonMatch",)"
    R"("balancers":[{"tag":"auto-leastping","selector":["tag-reality","tag-tls"],"strategy":{"type":"leastPing"}}],)"
    R"("rules":[{"type":"field","port":53,"network":"udp,tcp","outboundTag":"dns-out"},)"
    R"({"type":"field","protocol":["dns"],"outboundTag":"dns-out"},)"
    R"({"inboundTag":["api-in"],"outboundTag":"api"},)"
    R"({"ruleTag":"mainrule","inboundTag":["socks-in"],"balancerTag":"auto-leastping"}]}})";

const char *const kTun =
    R"({"log":{"disabled":false,"level":"warning","output":"lib_win/sing-box.log","timestamp":true},)"
    R"("inbounds":[{"tag":"tun-in","type":"tun","interface_name":"TovraVPN","domain_strategy":"prefer_ipv4","address":["172.17.0.1/30"],"mtu":1280,"stack":"system","auto_route":true,"strict_route":true,"sniff_override_destination":true}],)"
    R"("outbounds":[{"type":"socks","tag":"socks-out","server":"127.0.0.1","server_port":13100,"version":"5"},{"type":"direct","tag":"direct"}],)"
    R"("route":{"auto_detect_interface":true,"rules":[{"process_name":["xray","xray.exe"],"outbound":"direct"},{"network":"tcp,udp","outbound":"socks-out"}],"final":"socks-out"},)"
    R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:13456"}}})";

OrderedJson parse(const QString &text)
{
    return OrderedJson::parse(text.toStdString());
}

QStringList texts(const OrderedJson &list)
{
    QStringList out;
    for (const auto &v : list)
        out << QString::fromStdString(v.get<std::string>());
    return out;
}

} // namespace

class TstGetConfig : public QObject {
    Q_OBJECT

private slots:
    void smallKeyIsByteExactInBothModes()
    {
        const VpnKeyNew key = smallKey();
        const auto proxy = GetConfig::xrayVless(key, 13100, 13200, true, kProbe);
        QVERIFY2(proxy.ok(), qPrintable(proxy.error()));
        QCOMPARE(proxy.value(), QString::fromUtf8(kSmallKeyProxy));

        // VPN mode differs in the proxy inbound's protocol alone.
        const auto vpn = GetConfig::xrayVless(key, 13100, 13200, false, kProbe);
        QVERIFY(vpn.ok());
        QString expectedVpn = QString::fromUtf8(kSmallKeyProxy);
        expectedVpn.replace(QStringLiteral(R"("protocol":"http","settings":{"auth")"),
                            QStringLiteral(R"("protocol":"socks","settings":{"auth")"));
        QCOMPARE(vpn.value(), expectedVpn);
        QVERIFY(vpn.value() != proxy.value());
    }

    void builderChangesNothing()
    {
        VpnKeyNew key = smallKey();
        key.autoVlessStatic = key.vlessStatics[1];
        key.vlessStatics[0]->ping = 120;
        const std::string before = key.toJson().dump();
        const auto first = GetConfig::xrayVless(key, 13100, 13200, true, kProbe);
        const auto second = GetConfig::xrayVless(key, 13100, 13200, true, kProbe);
        QVERIFY(first.ok() && second.ok());
        QCOMPARE(first.value(), second.value());
        QCOMPARE(key.toJson().dump(), before);
        QCOMPARE(key.autoVlessStatic, key.vlessStatics[1]);
        QCOMPARE(key.vlessStatics[0]->ping, std::optional<int>(120));
        QVERIFY(!key.currentVlessStatic);
    }

    void probeUrlComesFromTheSettings()
    {
        Settings s;
        s.probeUrl = QStringLiteral("http://127.0.0.1:9/generate_204");
        const auto r = GetConfig::xrayVless(smallKey(), 13100, 13200, true, s.probeUrl);
        QVERIFY(r.ok());
        QCOMPARE(parse(r.value())["observatory"]["probeURL"].get<std::string>(), std::string("http://127.0.0.1:9/generate_204"));

        const auto missing = GetConfig::xrayVless(smallKey(), 13100, 13200, true, Settings{}.probeUrl);
        QVERIFY(!missing.ok());
        QVERIFY(missing.error().contains(QLatin1String("probeUrl")));
    }

    void balancerSelector_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("selector");
        // Tags are "t0", "t1", ... in title order.
        QTest::newRow("all excluded: every tag")
            << QStringList{"Russia 1", "Ukraine 2", "Albania 3"} << QStringList{"t0", "t1", "t2"};
        QTest::newRow("one excluded of two: the other alone") << QStringList{"Russia 1", "Finland 2"} << QStringList{"t1"};
        QTest::newRow("none excluded") << QStringList{"Finland 1", "Sweden 2"} << QStringList{"t0", "t1"};
        QTest::newRow("substring anywhere") << QStringList{"Best of Ukraine", "USA 1"} << QStringList{"t1"};
        QTest::newRow("case-sensitive") << QStringList{"russia 1", "RUSSIA 2", "Russia 3"} << QStringList{"t0", "t1"};
        QTest::newRow("single excluded entry") << QStringList{"Albania 1"} << QStringList{"t0"};
        QTest::newRow("no entries") << QStringList{} << QStringList{};
    }

    void balancerSelector()
    {
        QFETCH(QStringList, titles);
        QFETCH(QStringList, selector);
        VpnKeyNew key;
        key.id = QStringLiteral("k");
        QStringList all;
        for (int i = 0; i < titles.size(); ++i) {
            key.vlessStatics.push_back(entry(QStringLiteral("t%1").arg(i), titles[i]));
            all << QStringLiteral("t%1").arg(i);
        }
        const auto r = GetConfig::xrayVless(key, 13100, 13200, false, kProbe);
        QVERIFY(r.ok());
        const OrderedJson doc = parse(r.value());
        QCOMPARE(texts(doc["routing"]["balancers"][0]["selector"]), selector);
        // The observatory watches every entry, excluded or not.
        QCOMPARE(texts(doc["observatory"]["subjectSelector"]), all);
        QCOMPARE(doc["outbounds"].size(), size_t(titles.size() + 1));
        QCOMPARE(doc["outbounds"].back().dump(), std::string(R"({"protocol":"dns","tag":"dns-out"})"));
    }

    void noEntries()
    {
        VpnKeyNew key;
        key.id = QStringLiteral("empty");
        const auto r = GetConfig::xrayVless(key, 13100, 13200, true, kProbe);
        QVERIFY(r.ok());
        const OrderedJson doc = parse(r.value());
        QCOMPARE(doc["outbounds"].dump(), std::string(R"([{"protocol":"dns","tag":"dns-out"}])"));
        QCOMPARE(doc["observatory"]["subjectSelector"].dump(), std::string("[]"));
        QCOMPARE(doc["routing"]["balancers"][0]["selector"].dump(), std::string("[]"));
    }

    void outboundPerEntry_data()
    {
        QTest::addColumn<QString>("security");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("withParams");
        QTest::addColumn<QString>("streamSettings");

        QTest::newRow("tls without alpn: no alpn key")
            << "tls"
            << "tcp" << false
            << R"({"network":"tcp","security":"tls","tlsSettings":{"allowInsecure":false,"serverName":"sni.example.com","fingerprint":"chrome"}})";
        QTest::newRow("neither reality nor tls, neither xhttp nor ws")
            << "none"
            << "grpc" << false << R"({"network":"grpc","security":"none"})";
        QTest::newRow("ws without parameters: path / and Host = sni")
            << "none"
            << "ws" << false
            << R"({"network":"ws","security":"none","wsSettings":{"path":"/","headers":{"Host":"sni.example.com"}}})";
        QTest::newRow("ws with parameters")
            << "none"
            << "ws" << true
            << R"({"network":"ws","security":"none","wsSettings":{"path":"/p","headers":{"Host":"h.example.com"}}})";
        QTest::newRow("xhttp with parameters")
            << "none"
            << "xhttp" << true
            << R"({"network":"xhttp","security":"none","xhttpSettings":{"host":"","mode":"packet-up","path":"/x","scMaxConcurrentPosts":10,"scMaxEachPostBytes":1000000,"scMinPostsIntervalMs":30}})";
        QTest::newRow("reality without public key and short id: nulls")
            << "reality"
            << "tcp" << false
            << R"({"network":"tcp","security":"reality","realitySettings":{"fingerprint":"chrome","serverName":"sni.example.com","publicKey":null,"shortId":null}})";
    }

    void outboundPerEntry()
    {
        QFETCH(QString, security);
        QFETCH(QString, type);
        QFETCH(bool, withParams);
        QFETCH(QString, streamSettings);
        auto e = entry(QStringLiteral("t"), QStringLiteral("Finland"));
        e->security = security;
        e->type = type;
        e->publicKey.reset();
        if (withParams) {
            e->wsParams = WsParams{QStringLiteral("/p"), QStringLiteral("h.example.com")};
            e->xhttpParams = XhttpParams{QStringLiteral("packet-up"), QStringLiteral("/x")};
        }
        VpnKeyNew key;
        key.id = QStringLiteral("k");
        key.vlessStatics = {e};
        const auto r = GetConfig::xrayVless(key, 13100, 13200, true, kProbe);
        QVERIFY(r.ok());
        const OrderedJson outbound = parse(r.value())["outbounds"][0];
        QCOMPARE(QString::fromStdString(outbound["streamSettings"].dump()), streamSettings);
        // Without mux and fragment the outbound has neither key.
        QVERIFY(!outbound.contains("mux"));
        QVERIFY(!outbound.contains("fragment"));
        QCOMPARE(QString::fromStdString(outbound["settings"]["vnext"][0]["users"][0]["flow"].get<std::string>()), QString());
    }

    void textsAreEscapedLikeTheJsonLibrary()
    {
        // Quote, backslash, control characters, non-ASCII text, a slash.
        const QString odd = QStringLiteral("q\"b\\n\nt\tc\x01\x1f ü € / 😀");
        auto e = entry(odd, odd);
        e->sni = odd;
        e->type = QStringLiteral("ws");
        VpnKeyNew key;
        key.id = odd;
        key.vlessStatics = {e, entry(QStringLiteral("plain"), QStringLiteral("Finland"))};
        const auto r = GetConfig::xrayVless(key, 13100, 13200, true, kProbe);
        QVERIFY(r.ok());
        const OrderedJson doc = parse(r.value());
        QCOMPARE(QString::fromStdString(doc["keyID"].get<std::string>()), odd);
        QCOMPARE(QString::fromStdString(doc["outbounds"][0]["tag"].get<std::string>()), odd);
        QCOMPARE(
            QString::fromStdString(doc["outbounds"][0]["streamSettings"]["wsSettings"]["headers"]["Host"].get<std::string>()),
            odd);
        // The library writes the same document byte for byte.
        QCOMPARE(QString::fromStdString(doc.dump()), r.value());
        QVERIFY(r.value().contains(QStringLiteral("\\u0001"))); // control characters as \u00xx
    }

    void tunDocumentIsByteExact()
    {
        const auto r = GetConfig::singBoxTun(13100, 13456);
        QVERIFY(r.ok());
        QCOMPARE(r.value(), QString::fromUtf8(kTun));
        const OrderedJson doc = parse(r.value());
        QCOMPARE(doc["experimental"]["clash_api"]["external_controller"].get<std::string>(), std::string("127.0.0.1:13456"));
        QVERIFY(doc["outbounds"][0]["version"].is_string());
    }
};

TOVRA_TEST_MAIN(TstGetConfig)
#include "tst_get_config.moc"
