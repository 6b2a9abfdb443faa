// The stand-in sing-box as a real child process on the builder's TUN
// configuration, and the Clash API request that drops open connections.

#include "standin_core.h"
#include "engine_test_util.h"
#include "test_support.h"

#include "core/settings.h"
#include "engine/config_file.h"
#include "engine/get_config.h"
#include "engine/utils.h"
#include "vless_servers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace tovra;
using tovra::test::await;
using tovra::test::StandinCore;
using tovra::test::DebugCapture;

namespace {

QStringList matching(const QStringList &lines, const QString &prefix)
{
    QStringList out;
    for (const QString &l : lines)
        if (l.startsWith(prefix))
            out << l;
    return out;
}

// Accepts connections and answers each request with a fixed reply (or never).
class Responder : public QObject {
public:
    explicit Responder(QByteArray reply) : m_reply(std::move(reply))
    {
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    const QByteArray head = s->readAll();
                    requests << head;
                    if (!m_reply.isEmpty())
                        s->write(m_reply);
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections = 0;
    QList<QByteArray> requests;

private:
    QTcpServer m_server;
    QByteArray m_reply;
};

} // namespace

// The port of the stand-in's TUN listener, from its log (0 until announced).
int tunStandInPort()
{
    QFile log(QStringLiteral("lib_win/sing-box.log"));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpression re(QStringLiteral("tun stand-in listening on 127\\.0\\.0\\.1:(\\d+)"));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(log.readAll()));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

class TstStandinSingBox : public QObject {
    Q_OBJECT

    int m_controllerPort = 0;

    std::unique_ptr<StandinCore> start(int controllerPort)
    {
        const auto config = GetConfig::singBoxTun(fake::VlessServers::closedPort(), controllerPort);
        if (!config.ok() || !writeConfigFile(kSingBoxConfigPath, config.value()).ok())
            return nullptr;
        return std::make_unique<StandinCore>(QStringLiteral("sing-box.exe"), kSingBoxConfigPath);
    }

private slots:
    void initTestCase()
    {
        test::enterFreshInstallationDir();
        QVERIFY(QFile::exists(QStringLiteral("lib_win/sing-box.exe")));
    }

    void clashApiDropsConnections()
    {
        const auto port = await(utils::getRandomPort());
        QVERIFY(port.ok());
        auto core = start(port.value());
        QVERIFY(core && core->running());
        QVERIFY(test::waitForListening(port.value()));

        DebugCapture capture(DebugCapture::Categories::All);
        await(utils::deleteConnections(port.value()));
        const QStringList lines = capture.lines();
        QCOMPARE(matching(lines, QStringLiteral("deleteConnections STATUS CODE: ")),
                 QStringList{QStringLiteral("deleteConnections STATUS CODE: 204")});
        QCOMPARE(matching(lines, QStringLiteral("deleteConnections RESPONSE: ")),
                 QStringList{QStringLiteral("deleteConnections RESPONSE: ")});
        QCOMPARE(matching(lines, QStringLiteral("ERROR deleteConnections")), QStringList());

        // It logs to the file its configuration names, relative to the working directory.
        QFile log(QStringLiteral("lib_win/sing-box.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("WARN"));
        QCOMPARE(core->stop(), 0);
    }

    void busyControllerPortIsFatal()
    {
        QTcpServer busy;
        QVERIFY(busy.listen(QHostAddress(QHostAddress::LocalHost), 0));
        auto core = start(busy.serverPort());
        QVERIFY(core);
        const QString err = core->waitForExit();
        QVERIFY2(err.contains(QLatin1String("FATAL")), qPrintable(err));
        QVERIFY(core->process().exitCode() != 0);
    }

    void brokenConfiguration_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("version as a number") << R"("version":"5")"
                                             << R"("version":5)";
        QTest::newRow("rule names an unknown outbound") << R"("outbound":"direct")"
                                                        << R"("outbound":"elsewhere")";
        QTest::newRow("controller without port") << "\"external_controller\":\"127.0.0.1:"
                                                 << "\"external_controller\":\"127.0.0.1";
        QTest::newRow("malformed JSON") << R"("route":{)"
                                        << R"("route":{{)";
    }

    void brokenConfiguration()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QString text = GetConfig::singBoxTun(13100, 13101).value();
        QVERIFY2(text.contains(from), qPrintable(from));
        text.replace(from, to);
        QVERIFY(writeConfigFile(kSingBoxConfigPath, text).ok());
        StandinCore core(QStringLiteral("sing-box.exe"), kSingBoxConfigPath);
        const QString err = core.waitForExit();
        QVERIFY2(err.contains(QLatin1String("FATAL")), qPrintable(err));
        QVERIFY(core.process().exitCode() != 0);
    }

    void noPortSendsNothing()
    {
        DebugCapture capture(DebugCapture::Categories::All);
        await(utils::deleteConnections(std::nullopt));
        QCOMPARE(matching(capture.lines(), QStringLiteral("deleteConnections")), QStringList());
        QCOMPARE(matching(capture.lines(), QStringLiteral("ERROR deleteConnections")), QStringList());
    }

    void requestForm()
    {
        Responder responder("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
        await(utils::deleteConnections(responder.port()));
        QCOMPARE(responder.requests.size(), 1);
        const QByteArray request = responder.requests[0];
        QVERIFY2(request.startsWith("DELETE /connections/ HTTP/1.1\r\n"), request.constData());
        QVERIFY(request.contains("\r\nContent-Type: application/json\r\n"));
        QVERIFY(request.endsWith("\r\n\r\n")); // no body
    }

    void failuresGoToTheDebugOutput_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("listening");
        QTest::newRow("refused") << QByteArray() << false;
        QTest::newRow("error status") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found") << true;
        QTest::newRow("no answer within the limit") << QByteArray() << true;
    }

    void failuresGoToTheDebugOutput()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, listening);
        Responder responder(reply);
        const quint16 port = listening ? responder.port() : fake::VlessServers::closedPort();
        DebugCapture capture(DebugCapture::Categories::All);
        await(utils::deleteConnections(port, std::chrono::milliseconds(500)));
        const QStringList errors = matching(capture.lines(), QStringLiteral("ERROR deleteConnections: "));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(matching(capture.lines(), QStringLiteral("deleteConnections STATUS CODE")), QStringList());
    }

    void flowsGoThroughTheSocksOutbound_data()
    {
        QTest::addColumn<bool>("rightPort");
        QTest::newRow("TUN configuration names Xray's inbound") << true;
        QTest::newRow("TUN configuration names another port") << false;
    }
    void flowsGoThroughTheSocksOutbound()
    {
        // End to end: a flow caught by sing-box goes into the Xray core's
        // SOCKS inbound (VPN mode) and from there to its destination.
        QFETCH(bool, rightPort);
        Settings settings;
        settings.probeUrl = QStringLiteral("http://127.0.0.1:9/generate_204");
        const auto api = await(utils::getRandomPort());
        const auto inbound = await(utils::getRandomPort({api.value()}));
        const auto controller = await(utils::getRandomPort({api.value(), inbound.value()}));
        QVERIFY(api.ok() && inbound.ok() && controller.ok());
        VpnKeyNew key;
        key.id = QStringLiteral("key");
        const auto xrayConfig = GetConfig::xrayVless(key, inbound.value(), api.value(), false, settings.probeUrl);
        QVERIFY(xrayConfig.ok() && writeConfigFile(kXrayConfigPath, xrayConfig.value()).ok());
        StandinCore xray(QStringLiteral("xray.exe"), kXrayConfigPath);
        QVERIFY(test::waitForListening(inbound.value()));

        const int socksPort = rightPort ? inbound.value() : fake::VlessServers::closedPort();
        const auto tun = GetConfig::singBoxTun(socksPort, controller.value());
        QVERIFY(tun.ok() && writeConfigFile(kSingBoxConfigPath, tun.value()).ok());
        QFile::remove(QStringLiteral("lib_win/sing-box.log"));
        StandinCore singBox(QStringLiteral("sing-box.exe"), kSingBoxConfigPath);
        QVERIFY(singBox.running());
        int tunPort = 0;
        QTRY_VERIFY((tunPort = tunStandInPort()) > 0);

        Responder origin("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
        QTcpSocket flow;
        flow.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(tunPort));
        QVERIFY(flow.waitForConnected(20000));
        flow.write(QByteArray("127.0.0.1:") + QByteArray::number(origin.port()) + "\n" +
                   "GET /through HTTP/1.1\r\nHost: origin\r\n\r\n");
        // Until the whole answer is in or the flow is closed.
        QByteArray answer;
        (void)QTest::qWaitFor(
            [&] {
                answer += flow.readAll();
                return flow.state() != QAbstractSocket::ConnectedState || answer.endsWith("hello");
            },
            30000);
        answer += flow.readAll();
        if (rightPort) {
            QCOMPARE(answer, QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"));
            QCOMPARE(origin.requests.size(), 1);
            QVERIFY(origin.requests[0].startsWith("GET /through HTTP/1.1\r\n"));
        } else {
            // Nothing reaches the destination; the flow is closed unanswered.
            QTRY_COMPARE(flow.state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(answer, QByteArray());
            QCOMPARE(origin.connections, 0);
        }
        QCOMPARE(singBox.stop(), 0);
        QCOMPARE(xray.stop(), 0);
    }

    void deleteConnectionsGivesUpAfterItsLimit()
    {
        // A controller that accepts and never answers: the request ends by
        // its own limit, not by the caller's patience.
        Responder silent{QByteArray()};
        DebugCapture capture(DebugCapture::Categories::All);
        QElapsedTimer clock;
        clock.start();
        await(utils::deleteConnections(silent.port()));
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= utils::kDeleteConnectionsLimit.count() - 100, qPrintable(QString::number(took)));
        QCOMPARE(utils::kDeleteConnectionsLimit, std::chrono::milliseconds(5000));
        QCOMPARE(matching(capture.lines(), QStringLiteral("ERROR deleteConnections: ")).size(), 1);
    }
};

TOVRA_TEST_MAIN(TstStandinSingBox)
#include "tst_standin_singbox.moc"
