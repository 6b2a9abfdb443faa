// The key-API client's mirror strategies against the fake service's three
// mirrors, with shortened time limits (tst_api_limits runs the real ones).

#include "backend/api.h"
#include "backend/network_requests.h"
#include "backend_test_support.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

using namespace tovra;
using namespace tovra::fake;
using namespace std::chrono_literals;

namespace {

QString mirror(int i)
{
    return QStringLiteral("api%1").arg(i);
}

} // namespace

class TstApi : public QObject, test::ServiceFixture {
    Q_OBJECT
    // The program's registry of requests: every request of these tests.
    NetworkRequests m_requests;

    int requestsOn(const QString &listener) const { return int(m_service->requests(listener).size()); }

private slots:
    // A race's losing attempts run on past their test: they end with the
    // program's requests, before the toolkit's network threads go at exit.
    void cleanupTestCase() { QVERIFY(m_requests.drain(20000)); }
    void init() { startFixture(); }
    void cleanup() { endFixture(); }

    void joinUrlCollapsesTheDoubledSlash_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("both slashes") << "https://h:1/api/"
                                      << "/get_allowed_sni/"
                                      << "https://h:1/api/get_allowed_sni/";
        QTest::newRow("base slash only") << "https://h/api/"
                                         << "x/"
                                         << "https://h/api/x/";
        QTest::newRow("path slash only") << "https://h/api"
                                         << "/x/"
                                         << "https://h/api/x/";
    }
    void joinUrlCollapsesTheDoubledSlash()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, url);
        QCOMPARE(Api::joinUrl(base, path).toString(), url);
    }

    // The first mirror refuses at once, the second answers: its answer is
    // used, the third is never asked; only the SNI walk leaves a trace.
    void walksMoveOnFromARefusingMirror()
    {
        m_service->setRefusing(mirror(0), true);
        m_service->script(mirror(1), "POST", FakeService::kAllowedDomainPath, Reply::json(200, R"({"domains":["d1"]})"));
        m_service->script(mirror(1), "POST", FakeService::kAllowedSniPath, Reply::json(200, R"({"snis":["s1"]})"));

        const auto domains = QCoro::waitFor(Api::getAllowedDomains(m_service->settings(), test::shortApiLimits().walkAttempt, &m_requests));
        QVERIFY(domains);
        QCOMPARE(domains->statusCode, 200);
        QCOMPARE(domains->data.toObject().value("domains").toArray().first().toString(), QStringLiteral("d1"));
        QCOMPARE(test::DebugCapture::startingWith("SNIS RESPONSE: ").size(), 0);

        Api api(m_service->settings(), test::shortApiLimits(), &m_requests);
        const auto snis = QCoro::waitFor(api.getAllowedSni());
        QVERIFY(snis);
        QCOMPARE(snis->statusCode, 200);
        QCOMPARE(snis->data.toObject().value("snis").toArray().first().toString(), QStringLiteral("s1"));
        const QStringList trace = test::DebugCapture::startingWith("SNIS RESPONSE: ");
        QCOMPARE(trace.size(), 1);
        QVERIFY2(trace.first().contains("refused", Qt::CaseInsensitive), qPrintable(trace.first()));
        QCOMPARE(api.mirrorIndex(), 1);
        QCOMPARE(api.mirrorBaseUrl(), m_service->apiBaseUrl(1));

        QCOMPARE(requestsOn(mirror(1)), 2);
        QCOMPARE(requestsOn(mirror(2)), 0);
        QCOMPARE(m_service->requests(mirror(1)).first().body,
                 "{\"secret_code\":\"" + m_service->listAccessCode().toUtf8() + "\"}");
    }

    // Any status is an answer: the first mirror decides, even with 500.
    void anHttpErrorStatusEndsTheWalk_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("500") << 500;
        QTest::newRow("404") << 404;
        QTest::newRow("425") << 425;
    }
    void anHttpErrorStatusEndsTheWalk()
    {
        QFETCH(int, status);
        m_service->scriptAllMirrors("POST", FakeService::kAllowedDomainPath, Reply::json(status, R"({"detail":"x"})"));
        m_service->scriptAllMirrors("POST", FakeService::kAllowedSniPath, Reply::json(status, R"({"detail":"x"})"));

        const auto domains = QCoro::waitFor(Api::getAllowedDomains(m_service->settings(), test::shortApiLimits().walkAttempt, &m_requests));
        QVERIFY(domains);
        QCOMPARE(domains->statusCode, status);
        Api api(m_service->settings(), test::shortApiLimits(), &m_requests);
        const auto snis = QCoro::waitFor(api.getAllowedSni());
        QVERIFY(snis);
        QCOMPARE(snis->statusCode, status);
        QCOMPARE(api.mirrorIndex(), 0);

        QCOMPARE(requestsOn(mirror(0)), 2);
        QCOMPARE(requestsOn(mirror(1)), 0);
        QCOMPARE(requestsOn(mirror(2)), 0);
        QVERIFY(test::DebugCapture::startingWith("SNIS RESPONSE: ").isEmpty());
    }

    // Failures of several kinds on the first two mirrors; the third answers.
    void transportFailuresMoveOn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("connection dropped") << 0;
        QTest::newRow("stalled mid-body") << 1;
        QTest::newRow("no TLS handshake") << 2;
        QTest::newRow("JSON body that is not JSON") << 3;
        QTest::newRow("answer too late") << 4;
    }
    void transportFailuresMoveOn()
    {
        QFETCH(int, kind);
        for (int i = 0; i < 2; ++i) {
            for (const QString &path : {FakeService::kAllowedDomainPath, FakeService::kAllowedSniPath}) {
                switch (kind) {
                case 0:
                    m_service->script(mirror(i), "POST", path, Reply::close());
                    break;
                case 1:
                    m_service->script(mirror(i), "POST", path, Reply::stall(200, R"({"snis":["a","b","c","d"]})"));
                    break;
                case 2:
                    m_service->setSilent(mirror(i), true);
                    break;
                case 3:
                    m_service->script(mirror(i), "POST", path, Reply::json(200, "<html>oops</html>"));
                    break;
                case 4:
                    m_service->script(mirror(i), "POST", path, Reply::json(200, "{}", 2000));
                    break;
                }
            }
        }
        m_service->script(mirror(2), "POST", FakeService::kAllowedDomainPath, Reply::json(200, R"({"domains":[]})"));
        m_service->script(mirror(2), "POST", FakeService::kAllowedSniPath, Reply::json(200, R"({"snis":[]})"));

        const auto domains = QCoro::waitFor(Api::getAllowedDomains(m_service->settings(), test::shortApiLimits().walkAttempt, &m_requests));
        QVERIFY(domains);
        QCOMPARE(domains->statusCode, 200);
        QCOMPARE(m_service->requests(mirror(2)).size(), 1);

        Api api(m_service->settings(), test::shortApiLimits(), &m_requests);
        const auto snis = QCoro::waitFor(api.getAllowedSni());
        QVERIFY(snis);
        QCOMPARE(snis->data.toObject().value("snis").toArray().size(), 0);
        QCOMPARE(test::DebugCapture::startingWith("SNIS RESPONSE: ").size(), 2);
        QCOMPARE(api.mirrorIndex(), 2);
    }

    void allMirrorsUnreachableGiveNoResponse()
    {
        for (int i = 0; i < 3; ++i)
            m_service->setRefusing(mirror(i), true);
        QVERIFY(!QCoro::waitFor(Api::getAllowedDomains(m_service->settings(), test::shortApiLimits().walkAttempt, &m_requests)));
        Api api(m_service->settings(), test::shortApiLimits(), &m_requests);
        QVERIFY(!QCoro::waitFor(api.getAllowedSni()));
        QCOMPARE(test::DebugCapture::startingWith("SNIS RESPONSE: ").size(), 3);
        QCOMPARE(api.mirrorIndex(), 3);
        // A later call starts again with the first mirror.
        m_service->setRefusing(mirror(0), false);
        m_service->script(mirror(0), "POST", FakeService::kAllowedSniPath, Reply::json(200, "{}"));
        QVERIFY(QCoro::waitFor(api.getAllowedSni()));
        QCOMPARE(api.mirrorIndex(), 0);
    }

    // The receive limit bounds the pauses, not the whole answer; the send
    // limit ends once the request is out.
    void sniLimitsArePerPhase()
    {
        ApiLimits limits = test::shortApiLimits();
        limits.send = 300ms;
        limits.receive = 500ms;
        Reply slowBody = Reply::json(200, R"({"snis":["a.example","b.example","c.example"]})");
        slowBody.chunkSize = 8;
        slowBody.chunkDelayMs = 150; // about 1 s in all, pauses of 150 ms
        m_service->script(mirror(0), "POST", FakeService::kAllowedSniPath, slowBody);
        m_service->script(mirror(0), "POST", FakeService::kAllowedSniPath, Reply::json(200, R"({"snis":["late"]})", 420));

        Api api(m_service->settings(), limits, &m_requests);
        QElapsedTimer t;
        t.start();
        const auto first = QCoro::waitFor(api.getAllowedSni());
        QVERIFY(first);
        QCOMPARE(first->data.toObject().value("snis").toArray().size(), 3);
        QVERIFY(t.elapsed() > 700);
        // Answered after 420 ms: beyond the send limit, within the receive limit.
        const auto second = QCoro::waitFor(api.getAllowedSni());
        QVERIFY(second);
        QCOMPARE(second->data.toObject().value("snis").toArray().first().toString(), QStringLiteral("late"));
        QVERIFY(test::DebugCapture::startingWith("SNIS RESPONSE: ").isEmpty());
        QCOMPARE(requestsOn(mirror(1)), 0);
    }

    void redirectsAreFollowed()
    {
        Reply moved = Reply::json(307, "{}");
        moved.headers << qMakePair(QByteArray("Location"), QByteArray("/api/moved/"));
        m_service->script(mirror(0), "POST", FakeService::kAllowedDomainPath, moved);
        m_service->script(mirror(0), "POST", "/api/moved/", Reply::json(200, R"({"domains":["r"]})"));
        const auto domains = QCoro::waitFor(Api::getAllowedDomains(m_service->settings(), test::shortApiLimits().walkAttempt, &m_requests));
        QVERIFY(domains);
        QCOMPARE(domains->statusCode, 200);
        QCOMPARE(domains->data.toObject().value("domains").toArray().first().toString(), QStringLiteral("r"));
        QCOMPARE(m_service->requests(mirror(0)).last().method, QByteArray("POST"));
    }

    // The first answer of any status wins the race, however the others end.
    void raceTakesTheFirstAnswer_data()
    {
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<int>("firstDelay");
        QTest::addColumn<int>("secondStatus");
        QTest::addColumn<int>("secondDelay");
        QTest::addColumn<int>("winner");
        // The losing answer comes long after the race must have ended.
        QTest::newRow("425 after 1 s beats a later 200") << 425 << 1000 << 200 << 40000 << 425;
        QTest::newRow("200 first") << 425 << 40000 << 200 << 100 << 200;
        QTest::newRow("500 is an answer too") << 500 << 50 << 200 << 40000 << 500;
    }
    void raceTakesTheFirstAnswer()
    {
        QFETCH(int, firstStatus);
        QFETCH(int, firstDelay);
        QFETCH(int, secondStatus);
        QFETCH(int, secondDelay);
        QFETCH(int, winner);
        ApiLimits limits = test::shortApiLimits();
        limits.raceAttempt = 60s;
        limits.race = 60s;
        m_service->script(mirror(0), "POST", FakeService::kGetQrPath, Reply::json(firstStatus, "{}", firstDelay));
        m_service->script(mirror(1), "POST", FakeService::kGetQrPath, Reply::json(secondStatus, "{}", secondDelay));
        m_service->setRefusing(mirror(2), true);

        Api api(m_service->settings(), limits, &m_requests);
        // Ended well before the later answer: the race did not wait for it.
        const auto answer = test::finishedWithin(api.getQrConnect(QStringLiteral("abc123")), 20s);
        QVERIFY(answer);
        QVERIFY(*answer);
        QCOMPARE((*answer)->statusCode, winner);

        // Both mirrors were asked at once, in the transfer request's form.
        QTRY_COMPARE(requestsOn(mirror(0)), 1);
        QTRY_COMPARE(requestsOn(mirror(1)), 1);
        QCOMPARE(m_service->requests(mirror(0)).first().body,
                 "{\"qr_sec\":\"abc123\",\"secret_code\":\"" + m_service->transferAccessCode().toUtf8() + "\"}");
    }

    // Failing mirrors end nothing early: without an answer the race runs to
    // its limit.
    void raceWithoutAnswerEndsAtItsLimit()
    {
        m_service->setRefusing(mirror(0), true);
        m_service->script(mirror(1), "POST", FakeService::kNewQrPath, Reply::close(50));
        m_service->setSilent(mirror(2), true);
        // The silent mirror's attempt would run far longer than the race.
        ApiLimits limits = test::shortApiLimits();
        limits.raceAttempt = 60s;
        Api api(m_service->settings(), limits, &m_requests);
        QElapsedTimer t;
        t.start();
        const auto answer = test::finishedWithin(api.newQrConnect(QStringLiteral("s")), 20s);
        QVERIFY(answer);
        QVERIFY(!*answer);
        QVERIFY2(t.elapsed() >= 590, qPrintable(QString::number(t.elapsed())));
    }

    // An answer after an attempt's own limit does not count.
    void raceAttemptLimit()
    {
        ApiLimits limits = test::shortApiLimits();
        limits.raceAttempt = 300ms;
        limits.race = 1000ms;
        m_service->scriptAllMirrors("POST", FakeService::kNewQrPath, Reply::json(200, "{}", 600));
        Api api(m_service->settings(), limits, &m_requests);
        QVERIFY(!QCoro::waitFor(api.newQrConnect(QStringLiteral("s"))));
    }

    void wrongAccessCodeIsJustAnAnswer()
    {
        Settings s = m_service->settings();
        s.transferAccessCode = QStringLiteral("0").repeated(128);
        m_service->scriptAllMirrors("POST", FakeService::kNewQrPath, Reply::json(200, "{}"));
        Api api(s, test::shortApiLimits(), &m_requests);
        const auto answer = QCoro::waitFor(api.newQrConnect(QStringLiteral("s")));
        QVERIFY(answer);
        QCOMPARE(answer->statusCode, 403);
    }
};

TOVRA_TEST_MAIN(TstApi)
#include "tst_api.moc"
