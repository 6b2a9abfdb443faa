// The stand-in Xray core as a real child process, started on configurations
// that the builder made and driven through a grpc++ client.

#include "standin_core.h"
#include "engine_test_util.h"
#include "test_support.h"

#include "core/settings.h"
#include "engine/config_file.h"
#include "engine/get_config.h"
#include "engine/utils.h"
#include "vless_servers.h"

#include "xray_proto/app/observatory/command.grpc.pb.h"
#include "xray_proto/app/router/command.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <map>
#include <memory>

using namespace tovra;
using tovra::test::await;
using tovra::test::StandinCore;

namespace obscmd = xray::core::app::observatory::command;
namespace router = xray::app::router::command;

namespace {

constexpr qint64 kFailed = 99999999;

VlessStaticPtr server(const QString &tag, const QString &title, quint16 port)
{
    auto e = std::make_shared<VlessStaticNew>();
    e->tag = tag;
    e->title = title;
    e->address = QStringLiteral("127.0.0.1");
    e->port = port;
    e->uuid = QStringLiteral("00000000-0000-4000-8000-000000000000");
    e->sni = QStringLiteral("www.example.com");
    e->security = QStringLiteral("reality");
    e->publicKey = QStringLiteral("PK");
    e->shortId = QStringLiteral("ab");
    e->fingerprint = QStringLiteral("chrome");
    e->flow = QStringLiteral("xtls-rprx-vision");
    e->type = QStringLiteral("tcp");
    return e;
}

struct Api {
    explicit Api(int port)
        : channel(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(),
                                            quickReconnect())),
          observatory(obscmd::ObservatoryService::NewStub(channel)), routing(router::RoutingService::NewStub(channel))
    {
    }
    // The core may not listen yet at the first attempt: retry soon.
    static grpc::ChannelArguments quickReconnect()
    {
        grpc::ChannelArguments args;
        args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
        args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 100);
        args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 200);
        return args;
    }
    std::unique_ptr<grpc::ClientContext> context()
    {
        auto c = std::make_unique<grpc::ClientContext>();
        c->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
        c->set_wait_for_ready(true); // the core may still be starting
        return c;
    }
    grpc::Status status(obscmd::GetOutboundStatusResponse *out)
    {
        return observatory->GetOutboundStatus(context().get(), obscmd::GetOutboundStatusRequest(), out);
    }
    grpc::Status balancer(const std::string &tag, router::GetBalancerInfoResponse *out)
    {
        router::GetBalancerInfoRequest r;
        r.set_tag(tag);
        return routing->GetBalancerInfo(context().get(), r, out);
    }
    grpc::Status override(const std::string &balancer, const std::string &target)
    {
        router::OverrideBalancerTargetRequest r;
        r.set_balancertag(balancer);
        r.set_target(target);
        router::OverrideBalancerTargetResponse out;
        return routing->OverrideBalancerTarget(context().get(), r, &out);
    }

    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<obscmd::ObservatoryService::Stub> observatory;
    std::unique_ptr<router::RoutingService::Stub> routing;
};

// A tiny HTTP origin: answers every request with 204 and keeps the request lines.
class Origin : public QObject {
public:
    Origin()
    {
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    const QByteArray head = s->readAll();
                    requestLines << QString::fromLatin1(head.left(head.indexOf("\r\n")));
                    s->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QStringList requestLines;

private:
    QTcpServer m_server;
};

} // namespace

class TstStandinXray : public QObject {
    Q_OBJECT

    // The installation's probe URL of these tests (the settings' "probeUrl").
    const QString m_probeUrl = QStringLiteral("http://127.0.0.1:9/generate_204");

    fake::VlessServers *m_servers = nullptr;
    int m_apiPort = 0;
    int m_inboundPort = 0;

    // Writes the builder's configuration for the key and starts the core on it.
    std::unique_ptr<StandinCore> startCore(const VpnKeyNew &key, bool proxyMode)
    {
        const auto api = await(utils::getRandomPort());
        const auto inbound = await(utils::getRandomPort({api.ok() ? api.value() : 0}));
        if (!api.ok() || !inbound.ok())
            return nullptr;
        m_apiPort = api.value();
        m_inboundPort = inbound.value();
        const auto config = GetConfig::xrayVless(key, m_inboundPort, m_apiPort, proxyMode, m_probeUrl);
        if (!config.ok() || !writeConfigFile(kXrayConfigPath, config.value()).ok())
            return nullptr;
        return std::make_unique<StandinCore>(QStringLiteral("xray.exe"), kXrayConfigPath);
    }

    // Polls the observatory until it reports `count` statuses.
    std::map<std::string, xray::core::app::observatory::OutboundStatus> statuses(Api &api, int count,
                                                                                 std::vector<std::string> *order = nullptr)
    {
        std::map<std::string, xray::core::app::observatory::OutboundStatus> out;
        // Waiting runs the event loop, where the VLESS servers live.
        (void)QTest::qWaitFor(
            [&] {
                obscmd::GetOutboundStatusResponse response;
                if (!api.status(&response).ok() || response.status().status_size() < count)
                    return false;
                for (const auto &s : response.status().status()) {
                    out[s.outboundtag()] = s;
                    if (order)
                        order->push_back(s.outboundtag());
                }
                return true;
            },
            30000);
        return out;
    }

private slots:
    void initTestCase()
    {
        test::enterFreshInstallationDir();
        QVERIFY(QFile::exists(QStringLiteral("lib_win/xray.exe")));
        m_servers = new fake::VlessServers(this);
        m_servers->setProbeUrl(m_probeUrl);
    }

    void apiAnswersWithRealProbes()
    {
        const quint16 fast = m_servers->add(100);
        const quint16 slow = m_servers->add(400);
        const quint16 fastest = m_servers->add(20);
        const quint16 closed = fake::VlessServers::closedPort();
        QVERIFY(fast && slow && fastest && closed);

        VpnKeyNew key;
        key.id = QStringLiteral("key");
        key.vlessStatics = {server(QStringLiteral("fi"), QStringLiteral("Finland 1"), fast),
                            server(QStringLiteral("se"), QStringLiteral("Sweden 2"), slow),
                            server(QStringLiteral("no"), QStringLiteral("Norway 3"), closed),
                            // Measured, but never the balancer's own pick.
                            server(QStringLiteral("ru"), QStringLiteral("Russia 4"), fastest)};
        auto core = startCore(key, true);
        QVERIFY(core && core->running());
        Api api(m_apiPort);

        std::vector<std::string> order;
        auto s = statuses(api, 4, &order);
        QCOMPARE(int(s.size()), 4);
        QCOMPARE(order, (std::vector<std::string>{"fi", "se", "no", "ru"}));

        QVERIFY(s["fi"].alive());
        QVERIFY2(s["fi"].delay() >= 100 && s["fi"].delay() < 5000, qPrintable(QString::number(s["fi"].delay())));
        QVERIFY(s["se"].alive());
        QVERIFY2(s["se"].delay() >= 400 && s["se"].delay() > s["fi"].delay(), qPrintable(QString::number(s["se"].delay())));
        QVERIFY(s["ru"].alive());
        QVERIFY(s["ru"].delay() < s["fi"].delay());
        QVERIFY(!s["no"].alive());
        QCOMPARE(s["no"].delay(), kFailed);
        QVERIFY(m_servers->connections(fast) >= 1);

        // The balancer's pick: the alive candidate of least delay ("Russia" is no candidate).
        router::GetBalancerInfoResponse info;
        QVERIFY(api.balancer("auto-leastping", &info).ok());
        QCOMPARE(info.balancer().principletarget().tag_size(), 1);
        QCOMPARE(info.balancer().principletarget().tag(0), std::string("fi"));
        QCOMPARE(info.balancer().override().target(), std::string());

        // Pinned by hand, excluded entries too; the own pick stays.
        QVERIFY(api.override("auto-leastping", "ru").ok());
        QVERIFY(api.balancer("auto-leastping", &info).ok());
        QCOMPARE(info.balancer().override().target(), std::string("ru"));
        QCOMPARE(info.balancer().principletarget().tag(0), std::string("fi"));

        // An empty target returns to automatic choice.
        QVERIFY(api.override("auto-leastping", "").ok());
        QVERIFY(api.balancer("auto-leastping", &info).ok());
        QCOMPARE(info.balancer().override().target(), std::string());

        // Unknown balancers are errors.
        const grpc::Status unknown = api.balancer("nope", &info);
        QVERIFY(!unknown.ok());
        QCOMPARE(unknown.error_code(), grpc::StatusCode::NOT_FOUND);
        QVERIFY(!api.override("nope", "fi").ok());

        QCOMPARE(core->stop(), 0); // SIGTERM ends it cleanly
    }

    // The probe goes to each server as a request for the configured probe
    // URL; servers answer nothing else, so a core probing another URL sees
    // every server fail.
    void probeAsksForTheConfiguredUrl_data()
    {
        QTest::addColumn<QString>("serversAnswer");
        QTest::addColumn<bool>("alive");
        QTest::newRow("the configured URL") << QString() << true;
        QTest::newRow("another path") << "http://127.0.0.1:9/other_204" << false;
        QTest::newRow("another host") << "http://probe.example/generate_204" << false;
    }
    void probeAsksForTheConfiguredUrl()
    {
        QFETCH(QString, serversAnswer);
        QFETCH(bool, alive);
        fake::VlessServers servers;
        servers.setProbeUrl(serversAnswer.isEmpty() ? m_probeUrl : serversAnswer);
        const quint16 port = servers.add(50);
        VpnKeyNew key;
        key.id = QStringLiteral("key");
        key.vlessStatics = {server(QStringLiteral("fi"), QStringLiteral("Finland 1"), port)};
        auto core = startCore(key, true);
        QVERIFY(core && core->running());
        Api api(m_apiPort);
        auto s = statuses(api, 1);
        QCOMPARE(s["fi"].alive(), alive);
        if (alive) {
            QVERIFY2(s["fi"].delay() >= 50 && s["fi"].delay() < 5000, qPrintable(QString::number(s["fi"].delay())));
            QCOMPARE(servers.answered(port), 1);
            QCOMPARE(servers.refused(port), 0);
        } else {
            QCOMPARE(s["fi"].delay(), kFailed);
            QCOMPARE(servers.answered(port), 0);
            QCOMPARE(servers.refused(port), 1);
        }
        QCOMPARE(core->stop(), 0);
    }

    void nothingAliveGivesAnEmptyPick()
    {
        VpnKeyNew key;
        key.id = QStringLiteral("key");
        key.vlessStatics = {server(QStringLiteral("a"), QStringLiteral("Finland 1"), fake::VlessServers::closedPort())};
        auto core = startCore(key, false);
        QVERIFY(core && core->running());
        Api api(m_apiPort);
        auto s = statuses(api, 1);
        QCOMPARE(s["a"].delay(), kFailed);
        router::GetBalancerInfoResponse info;
        QVERIFY(api.balancer("auto-leastping", &info).ok());
        QCOMPARE(info.balancer().principletarget().tag_size(), 1);
        QCOMPARE(info.balancer().principletarget().tag(0), std::string());
        QCOMPARE(core->stop(), 0);
    }

    void httpInboundForwards()
    {
        VpnKeyNew key;
        key.id = QStringLiteral("key");
        auto core = startCore(key, true);
        QVERIFY(core && core->running());
        Origin origin;
        QVERIFY(test::waitForListening(m_inboundPort));

        // An absolute-URI request goes out in origin form.
        QTcpSocket plain;
        plain.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(m_inboundPort));
        QTRY_VERIFY(plain.state() == QAbstractSocket::ConnectedState);
        plain.write(QStringLiteral("GET http://127.0.0.1:%1/generate_204 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                        .arg(origin.port())
                        .toLatin1());
        QTRY_VERIFY(plain.bytesAvailable() > 0);
        QVERIFY(plain.readAll().startsWith("HTTP/1.1 204"));
        QCOMPARE(origin.requestLines.value(0), QStringLiteral("GET /generate_204 HTTP/1.1"));

        // CONNECT opens a tunnel.
        QTcpSocket tunnel;
        tunnel.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(m_inboundPort));
        QTRY_VERIFY(tunnel.state() == QAbstractSocket::ConnectedState);
        tunnel.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(origin.port()).toLatin1());
        QTRY_VERIFY(tunnel.bytesAvailable() > 0);
        QVERIFY(tunnel.readAll().startsWith("HTTP/1.1 200"));
        tunnel.write("GET /inside HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_VERIFY(tunnel.bytesAvailable() > 0);
        QVERIFY(tunnel.readAll().startsWith("HTTP/1.1 204"));
        QCOMPARE(origin.requestLines.value(1), QStringLiteral("GET /inside HTTP/1.1"));
        QCOMPARE(core->stop(), 0);
    }

    void socksInboundForwards()
    {
        VpnKeyNew key;
        key.id = QStringLiteral("key");
        auto core = startCore(key, false);
        QVERIFY(core && core->running());
        Origin origin;
        QVERIFY(test::waitForListening(m_inboundPort));

        QTcpSocket s;
        s.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(m_inboundPort));
        QTRY_VERIFY(s.state() == QAbstractSocket::ConnectedState);
        s.write(QByteArray("\x05\x01\x00", 3));
        QTRY_COMPARE(s.bytesAvailable(), qint64(2));
        QCOMPARE(s.readAll(), QByteArray("\x05\x00", 2));
        QByteArray request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
        request.append(char(origin.port() >> 8)).append(char(origin.port() & 0xff));
        s.write(request);
        QTRY_COMPARE(s.bytesAvailable(), qint64(10));
        QCOMPARE(s.read(2), QByteArray("\x05\x00", 2));
        s.readAll();
        s.write("GET /via-socks HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_VERIFY(s.bytesAvailable() > 0);
        QVERIFY(s.readAll().startsWith("HTTP/1.1 204"));
        QCOMPARE(origin.requestLines.value(0), QStringLiteral("GET /via-socks HTTP/1.1"));
        QCOMPARE(core->stop(), 0);
    }

    void brokenConfiguration_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("malformed JSON") << R"("routing":{)"
                                        << R"("routing":{{)";
        QTest::newRow("rule names an unknown balancer") << R"("balancerTag":"auto-leastping")"
                                                        << R"("balancerTag":"other")";
        QTest::newRow("no inbound routed to the API") << R"("outboundTag":"api")"
                                                      << R"("outboundTag":"dns-out")";
        QTest::newRow("unknown inbound protocol") << R"("protocol":"dokodemo-door")"
                                                  << R"("protocol":"dokodemo")";
        QTest::newRow("server without port") << R"("port":443,"users")"
                                             << R"("users")";
        QTest::newRow("unknown network") << R"("network":"tcp")"
                                         << R"("network":"carrier-pigeon")";
        QTest::newRow("probe interval not a duration") << R"("probeInterval":"300s")"
                                                       << R"("probeInterval":"often")";
        QTest::newRow("port as text") << R"("protocol":"http")"
                                      << R"("protocol":"http","port":"x")";
    }

    void brokenConfiguration()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        VpnKeyNew key;
        key.id = QStringLiteral("key");
        key.vlessStatics = {server(QStringLiteral("a"), QStringLiteral("Finland 1"), 443)};
        auto config = GetConfig::xrayVless(key, 13100, 13101, true, m_probeUrl);
        QVERIFY(config.ok());
        QString text = config.value();
        QVERIFY2(text.contains(from), qPrintable(from));
        text.replace(from, to);
        QVERIFY(writeConfigFile(kXrayConfigPath, text).ok());
        StandinCore core(QStringLiteral("xray.exe"), kXrayConfigPath);
        const QString err = core.waitForExit();
        QVERIFY2(err.contains(QLatin1String("FATAL")), qPrintable(err));
        QVERIFY(core.process().exitCode() != 0);
        QVERIFY(!err.contains(QLatin1String("00000000-0000-4000"))); // no user id in its messages
    }

    void busyPortIsFatal()
    {
        QTcpServer busy;
        QVERIFY(busy.listen(QHostAddress(QHostAddress::LocalHost), 0));
        VpnKeyNew key;
        key.id = QStringLiteral("key");
        const auto config = GetConfig::xrayVless(key, busy.serverPort(), fake::VlessServers::closedPort(), true, m_probeUrl);
        QVERIFY(writeConfigFile(kXrayConfigPath, config.value()).ok());
        StandinCore core(QStringLiteral("xray.exe"), kXrayConfigPath);
        const QString err = core.waitForExit();
        QVERIFY2(err.contains(QLatin1String("FATAL")), qPrintable(err));

        // The same for the API port.
        const auto apiBusy = GetConfig::xrayVless(key, fake::VlessServers::closedPort(), busy.serverPort(), true, m_probeUrl);
        QVERIFY(writeConfigFile(kXrayConfigPath, apiBusy.value()).ok());
        StandinCore core2(QStringLiteral("xray.exe"), kXrayConfigPath);
        const QString err2 = core2.waitForExit();
        QVERIFY2(err2.contains(QLatin1String("FATAL")), qPrintable(err2));
    }
};

TOVRA_TEST_MAIN(TstStandinXray)
#include "tst_standin_xray.moc"
