// The fake service itself: scripting, strictness and the transport faults
// that the client tests rely on, over real TLS connections.

#include "backend/api.h"
#include "demo.h"
#include "fake_service.h"
#include "qr_transfer.h"
#include "test_support.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include <utility>

using namespace tovra;
using namespace tovra::fake;

namespace {

struct Answer {
    int status = 0; // 0: no HTTP answer
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

// One request; gives up after `limitMs`.
Answer send(const QByteArray &method, const QString &url, const QByteArray &body = {}, const Headers &headers = {},
            int limitMs = 5000)
{
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    for (const auto &h : headers)
        req.setRawHeader(h.first, h.second);
    QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(limitMs, reply, &QNetworkReply::abort);
    loop.exec();
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.error = reply->error();
    a.body = reply->readAll();
    delete reply;
    return a;
}

Headers jsonHeaders()
{
    return {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
}

} // namespace

class TstFakeService : public QObject {
    Q_OBJECT
    FakeService *m_service = nullptr;

    QByteArray listBody() const { return "{\"secret_code\":\"" + m_service->listAccessCode().toUtf8() + "\"}"; }

private slots:
    void init()
    {
        m_service = new FakeService;
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        trustExtraCaFiles(m_service->settings().extraCaFiles);
    }
    void cleanup()
    {
        delete m_service;
        m_service = nullptr;
    }

    void scriptedAnswersAreQueuedAndTheLastStays()
    {
        m_service->script("api1", "POST", FakeService::kAllowedSniPath, Reply::json(500, R"({"n":1})"));
        m_service->script("api1", "POST", FakeService::kAllowedSniPath, Reply::json(200, R"({"n":2})"));
        const QString url = m_service->apiBaseUrl(1) + "get_allowed_sni/";
        QCOMPARE(send("POST", url, listBody(), jsonHeaders()).status, 500);
        const Answer second = send("POST", url, listBody(), jsonHeaders());
        QCOMPARE(second.status, 200);
        QCOMPARE(second.body, QByteArray(R"({"n":2})"));
        QCOMPARE(send("POST", url, listBody(), jsonHeaders()).status, 200);

        const QList<Request> seen = m_service->requests();
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[0].listener, QStringLiteral("api1"));
        QCOMPARE(seen[0].method, QByteArray("POST"));
        QCOMPARE(seen[0].path, FakeService::kAllowedSniPath);
        QCOMPARE(seen[0].host, QStringLiteral("127.0.0.1"));
        QCOMPARE(seen[0].port, m_service->port("api1"));
        QCOMPARE(seen[0].body, listBody());
        QVERIFY(m_service->unexpected().isEmpty());
    }

    void strictAboutUnscriptedRequestsAndTheRequestForm_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("jsonHeaders");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        const QByteArray ok = "CODE";
        QTest::newRow("not scripted") << QByteArray("GET") << "/api/other" << QByteArray() << true << 404 << "not scripted";
        QTest::newRow("doubled slash") << QByteArray("POST") << "/api//get_allowed_sni/" << ok << true << 404 << "not scripted";
        QTest::newRow("GET") << QByteArray("GET") << "/api/get_allowed_sni/" << QByteArray() << true << 400 << "expected POST";
        QTest::newRow("no JSON headers") << QByteArray("POST") << "/api/get_allowed_sni/" << ok << false << 400 << "Accept";
        QTest::newRow("extra key") << QByteArray("POST") << "/api/get_allowed_sni/"
                                   << QByteArray(R"({"secret_code":"CODE","x":"1"})") << true << 400 << "body keys";
        QTest::newRow("QR keys out of order")
            << QByteArray("POST") << "/api/new_qr_connect/" << QByteArray(R"({"secret_code":"T","qr_sec":"abc"})") << true << 400
            << "body keys [secret_code,qr_sec]";
        QTest::newRow("wrong code") << QByteArray("POST") << "/api/get_allowed_sni/" << QByteArray(R"({"secret_code":"wrong"})")
                                    << true << 403 << "";
    }
    void strictAboutUnscriptedRequestsAndTheRequestForm()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, jsonHeaders);
        QFETCH(int, status);
        QFETCH(QString, reason);
        m_service->scriptAllMirrors("POST", FakeService::kAllowedSniPath, Reply::json(200, "{}"));
        m_service->scriptAllMirrors("POST", FakeService::kNewQrPath, Reply::json(200, "{}"));
        if (body == "CODE")
            body = listBody();
        const QString url = QStringLiteral("https://127.0.0.1:%1").arg(m_service->port("api0")) + path;
        QCOMPARE(send(method, url, body, jsonHeaders ? ::jsonHeaders() : Headers{}).status, status);
        if (reason.isEmpty()) {
            QVERIFY(m_service->unexpected().isEmpty());
        } else {
            QCOMPARE(m_service->unexpected().size(), 1);
            QVERIFY2(m_service->unexpected().first().contains(reason), qPrintable(m_service->unexpected().first()));
        }
    }

    void adminChecksTheSecret()
    {
        m_service->script("admin", "GET", FakeService::kLinksPath, Reply::json(200, "{}"));
        const QString url = m_service->adminBaseUrl() + "/app_links";
        const Headers right{{"Content-Type", "application/json"}, {"X-App-Secret", m_service->adminSecret().toLatin1()}};
        const Headers wrong{{"Content-Type", "application/json"}, {"X-App-Secret", "nope"}};
        QCOMPARE(send("GET", url, {}, right).status, 200);
        QCOMPARE(send("GET", url, {}, wrong).status, 403);
        QVERIFY(m_service->unexpected().isEmpty());
    }

    void refusingListenerRefusesAndComesBack()
    {
        m_service->script("api0", "POST", FakeService::kAllowedSniPath, Reply::json(200, "{}"));
        const QString url = m_service->apiBaseUrl(0) + "get_allowed_sni/";
        m_service->setRefusing("api0", true);
        QCOMPARE(send("POST", url, listBody(), jsonHeaders()).error, QNetworkReply::ConnectionRefusedError);
        m_service->setRefusing("api0", false);
        QCOMPARE(send("POST", url, listBody(), jsonHeaders()).status, 200);
        QCOMPARE(m_service->requests().size(), 1);
    }

    void delayStallAndClose()
    {
        const QString path = FakeService::kAllowedSniPath;
        const QString url = m_service->apiBaseUrl(2) + "get_allowed_sni/";
        m_service->script("api2", "POST", path, Reply::json(200, "{}", 600));
        m_service->script("api2", "POST", path, Reply::stall(200, R"({"snis":["a","b","c"]})"));
        m_service->script("api2", "POST", path, Reply::close(100));

        QElapsedTimer t;
        t.start();
        QCOMPARE(send("POST", url, listBody(), jsonHeaders()).status, 200);
        QVERIFY(t.elapsed() >= 550);

        // The stalled answer never completes: the client gives up.
        const Answer stalled = send("POST", url, listBody(), jsonHeaders(), 800);
        QCOMPARE(stalled.error, QNetworkReply::OperationCanceledError);

        const Answer closed = send("POST", url, listBody(), jsonHeaders());
        QCOMPARE(closed.status, 0);
        QVERIFY(closed.error != QNetworkReply::NoError);
    }

    void subscriptionHostsShareOnePortAndAnswerSeparately()
    {
        const QStringList hosts = m_service->subscriptionHosts();
        QCOMPARE(hosts.size(), 10);
        QCOMPARE(hosts.first(), QStringLiteral("127.0.0.2"));
        QCOMPARE(hosts.last(), QStringLiteral("127.0.0.11"));
        for (const QString &h : hosts)
            QCOMPARE(m_service->port(h), m_service->subscriptionPort());
        m_service->script("127.0.0.7", "GET", "/sub/abc", Reply::json(200, "vless://x"));
        QCOMPARE(send("GET", m_service->subscriptionUrl("127.0.0.7", "/sub/abc?x=1")).body, QByteArray("vless://x"));
        QCOMPARE(send("GET", m_service->subscriptionUrl("127.0.0.8", "/sub/abc")).status, 404);
        QCOMPARE(m_service->requests().first().listener, QStringLiteral("127.0.0.7"));
        QCOMPARE(m_service->requests().first().path, QStringLiteral("/sub/abc?x=1"));
        QCOMPARE(m_service->unexpected(), QStringList{"127.0.0.8 GET /sub/abc: not scripted"});
    }

    void streamedDownloadArrivesWhole()
    {
        Reply r;
        r.body = QByteArray(300 * 1024, 'z');
        r.chunkSize = 64 * 1024;
        r.chunkDelayMs = 5;
        r.omitContentLength = true;
        m_service->script("reserve", "GET", "/files/WINDOWS_TovraVPN_x.exe", r);
        QCOMPARE(send("GET", m_service->reserveBaseUrl() + "WINDOWS_TovraVPN_x.exe").body.size(), 300 * 1024);
    }

    // QR transfers scripted per mirror: a secret registered through one
    // mirror is known to all, each mirror counts its polls per secret on its
    // own, unknown secrets get 404.
    void qrTransferPerMirror()
    {
        using namespace std::chrono_literals;
        QrTransferScript patient;
        patient.pendingPolls = 2;
        patient.handover = qrKeyReply("vless://k@h:1#x", "From the phone");
        scriptQrTransfer(*m_service, "api0", patient);
        QrTransferScript failing;
        failing.handover = Reply::json(500, R"({"detail":"boom"})");
        scriptQrTransfer(*m_service, "api1", failing);
        QrTransferScript silent;
        silent.registration = silentReply();
        scriptQrTransfer(*m_service, "api2", silent);

        const QString newPath = "new_qr_connect/";
        const QString getPath = "get_qr_connect/";
        auto body = [this](const QString &secret) {
            return "{\"qr_sec\":\"" + secret.toUtf8() + "\",\"secret_code\":\"" + m_service->transferAccessCode().toUtf8() +
                   "\"}";
        };
        auto post = [&](int mirror, const QString &path, const QString &secret, int limitMs = 5000) {
            return send("POST", m_service->apiBaseUrl(mirror) + path, body(secret), jsonHeaders(), limitMs);
        };

        QCOMPARE(post(0, getPath, "s1").status, 404); // not registered yet
        QCOMPARE(post(0, newPath, "s1").status, 200);
        QCOMPARE(post(0, getPath, "s1").status, 425);
        QCOMPARE(post(0, newPath, "s2").status, 200);
        QCOMPARE(post(0, getPath, "s2").status, 425); // counted per secret
        QCOMPARE(post(0, getPath, "s1").status, 425);
        const Answer key = post(0, getPath, "s1");
        QCOMPARE(key.status, 200);
        const QJsonObject o = QJsonDocument::fromJson(key.body).object();
        QCOMPARE(o.value("key_value").toString(), QStringLiteral("vless://k@h:1#x"));
        QCOMPARE(o.value("key_name").toString(), QStringLiteral("From the phone"));
        QCOMPARE(post(0, getPath, "s1").status, 200); // the handover stays

        QCOMPARE(post(1, getPath, "s1").status, 500); // registered through mirror 0, known to all
        QCOMPARE(post(1, getPath, "s3").status, 404);

        // Silence: the request is read, no byte comes back; the secret is not registered.
        QElapsedTimer t;
        t.start();
        const Answer nothing = post(2, newPath, "s3", 700);
        QCOMPARE(nothing.error, QNetworkReply::OperationCanceledError);
        QVERIFY(t.elapsed() >= 650);
        QCOMPARE(m_service->requests("api2").size(), 1);
        QCOMPARE(post(2, getPath, "s3").status, 404);
        QCOMPARE(m_service->unexpected(), QStringList());
    }

    // The demo data set through the client's own key-API client.
    void demoDataSet()
    {
        DemoOptions options;
        installDemo(*m_service, options);

        const auto domains = QCoro::waitFor(Api::getAllowedDomains(m_service->settings()));
        QVERIFY(domains);
        QCOMPARE(domains->data.toObject().value("domains").toArray().first().toString(), kDemoSubscriptionDomain);
        QVERIFY(demoSubscriptionLink(*m_service).contains(kDemoSubscriptionDomain));

        // A QR transfer: registered, then "not yet" three times, then the key.
        Api api(m_service->settings());
        const auto registered = QCoro::waitFor(api.newQrConnect("transfer-1"));
        QVERIFY(registered);
        QCOMPARE(registered->statusCode, 200);
        // Each mirror counts the polls it received; the next poll goes out
        // once all three have the last one, so none overtakes another.
        auto received = [this](const QString &path) {
            int n = 0;
            for (const Request &r : m_service->requests())
                n += r.path == path ? 1 : 0;
            return n;
        };
        QTRY_COMPARE(received(FakeService::kNewQrPath), 3);
        for (int i = 0; i < options.qrPendingPolls; ++i) {
            QCOMPARE(QCoro::waitFor(api.getQrConnect("transfer-1"))->statusCode, 425);
            QTRY_COMPARE(received(FakeService::kGetQrPath), 3 * (i + 1));
        }
        // The key handed over is the second demo key, not the one a user
        // pastes (which would be a duplicate).
        const auto key = QCoro::waitFor(api.getQrConnect("transfer-1"));
        QCOMPARE(key->statusCode, 200);
        QCOMPARE(key->data.toObject().value("key_value").toString(), demoPhoneKeyLink(*m_service));
        QVERIFY(demoPhoneKeyLink(*m_service) != demoSubscriptionLink(*m_service));
        QCOMPARE(QCoro::waitFor(api.getQrConnect("unknown"))->statusCode, 404);

        // Both subscriptions on a mirror host: base64 of one link per server.
        for (const auto &[path, count] : {std::pair{kDemoSubscriptionPath, options.servers.size()},
                                          std::pair{kDemoPhoneKeyPath, options.phoneServers.size()}}) {
            const Answer sub = send("GET", m_service->subscriptionUrl("127.0.0.9", path));
            QCOMPARE(sub.status, 200);
            const QList<QByteArray> links = QByteArray::fromBase64(sub.body).split('\n');
            QCOMPARE(links.size(), count);
            for (const QByteArray &l : links)
                QVERIFY(l.startsWith("vless://") && l.contains("security=reality") && l.contains("#"));
        }

        // The offered release can be downloaded from its first URL.
        const Headers admin{{"Content-Type", "application/json"}, {"X-App-Secret", m_service->adminSecret().toLatin1()}};
        const Answer version = send("POST", m_service->adminBaseUrl() + "/app_version/check",
                                    "{\"os\":\"windows\",\"version\":\"1.4.20\",\"lang\":\"en\"}", admin);
        QCOMPARE(version.status, 200);
        const QString url = QJsonDocument::fromJson(version.body)["new_version"]["download_urls"][0].toString();
        QVERIFY(url.contains("WINDOWS_TovraVPN"));
        QCOMPARE(send("GET", url).body.size(), 2 * 1024 * 1024);
        QCOMPARE(m_service->unexpected(), QStringList());
    }

    // With a ports file the demo keeps its subscription and its servers at
    // the same addresses from one run to the next; a kept port that another
    // program holds is replaced by a free one, and the file follows.
    void demoKeepsItsAddressesAcrossRuns()
    {
        QTemporaryDir dir;
        const QString portsFile = dir.filePath("demo-ports.json");
        // One run until it is ready: its subscription link and its ports file.
        auto runOnce = [&](QString *link, QJsonObject *ports, QByteArray *output) {
            QProcess p;
            p.start(QStringLiteral(TOVRA_FAKE_SERVICE_EXE), {"--demo", "--ports-file", portsFile});
            QVERIFY(p.waitForStarted());
            QByteArray out;
            QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("ready\n"), 10000);
            const qsizetype at = out.indexOf("demo subscription link: ");
            QVERIFY(at >= 0);
            *link = QString::fromUtf8(out.mid(at).split('\n').first().mid(int(qstrlen("demo subscription link: "))));
            QFile f(portsFile);
            QVERIFY(f.open(QIODevice::ReadOnly));
            *ports = QJsonDocument::fromJson(f.readAll()).object();
            *output = out;
            p.terminate();
            QVERIFY(p.waitForFinished(5000));
        };
        QString first, second, third;
        QJsonObject firstPorts, secondPorts, thirdPorts;
        QByteArray out;
        // Between two runs another program on this machine may take one of
        // the freed ports; the second run then moves it and says so. That
        // pair of runs proves nothing: it is made again from a fresh file.
        for (int attempt = 0;; ++attempt) {
            QFile::remove(portsFile);
            runOnce(&first, &firstPorts, &out);
            QCOMPARE(firstPorts.value("serverPorts").toObject().size(),
                     DemoOptions().servers.size() + DemoOptions().phoneServers.size());
            QVERIFY(first.endsWith(
                QStringLiteral(":%1%2").arg(firstPorts.value("subscriptionPort").toInt()).arg(kDemoSubscriptionPath)));
            runOnce(&second, &secondPorts, &out);
            if (!out.contains(" is in use; ") || attempt == 4)
                break;
        }
        QCOMPARE(second, first);
        QCOMPARE(secondPorts, firstPorts);

        // Another program holds the subscription port on one host and the
        // port of one server.
        QTcpServer subscriptionSquatter, serverSquatter;
        QVERIFY(subscriptionSquatter.listen(QHostAddress(QStringLiteral("127.0.0.5")),
                                            quint16(firstPorts.value("subscriptionPort").toInt())));
        const int germany = firstPorts.value("serverPorts").toObject().value("Germany 1").toInt();
        QVERIFY(serverSquatter.listen(QHostAddress::LocalHost, quint16(germany)));
        runOnce(&third, &thirdPorts, &out);
        QVERIFY(third != first);
        QVERIFY2(out.contains("in use"), out.constData());
        QVERIFY(thirdPorts.value("subscriptionPort").toInt() != firstPorts.value("subscriptionPort").toInt());
        QVERIFY(thirdPorts.value("serverPorts").toObject().value("Germany 1").toInt() != germany);
        QCOMPARE(thirdPorts.value("serverPorts").toObject().value("Poland 1"),
                 firstPorts.value("serverPorts").toObject().value("Poland 1"));
    }

    // The executable writes settings that lead the client to it, and ends
    // cleanly on SIGTERM.
    void executableServesTheDemo()
    {
        QTemporaryDir dir;
        const QString settingsFile = dir.filePath("settings.json");
        QProcess p;
        p.start(QStringLiteral(TOVRA_FAKE_SERVICE_EXE), {"--demo", "--settings-out", settingsFile, "--qr-pending", "1"});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("ready\n"), 30000);

        QString problem;
        const Settings s = Settings::fromFile(settingsFile, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(s.apiBaseUrls.size(), 3);
        QCOMPARE(s.subscriptionMirrorHosts.size(), 10);
        QCOMPARE(s.extraCaFiles.size(), 1);
        QVERIFY(QFileInfo::exists(s.extraCaFiles.first()));
        trustExtraCaFiles(s.extraCaFiles);
        const auto snis = QCoro::waitFor(Api::getAllowedDomains(s));
        QVERIFY(snis);
        QCOMPARE(snis->statusCode, 200);

        p.terminate();
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(s.extraCaFiles.first()));
    }
};

TOVRA_TEST_MAIN(TstFakeService)
#include "tst_fake_service.moc"
